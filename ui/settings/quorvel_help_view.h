#pragma once

#include "settings_widgets.h"

#include <QPointer>
#include <QScrollArea>
#include <QUrl>

#include <optional>

class AppModel;
class QLabel;

// The help window's content: a short guide to the library window, its shortcuts, the version
// and links to the complete help and to a feedback mail. Reads only the model's accent.
class QuorvelHelpView final : public QScrollArea {
    Q_OBJECT
public:
    // Values of the build; tests give their own.
    struct BuildValues {
        QString shortVersion;
        QString buildNumber;
        QString helpPage;
        QString feedbackAddress;
        static BuildValues ofThisBuild();
    };

    explicit QuorvelHelpView(AppModel& model, LinkOpener opener = defaultLinkOpener(),
        BuildValues values = BuildValues::ofThisBuild(), QWidget* parent = nullptr);

    // "Version <short> (<build>)", "Unknown" in place of a missing value.
    static QString versionDescription(const QString& shortVersion, const QString& buildNumber);
    // A mailto address with the subject "Quorvel Feedback"; none when the address forms no URL.
    static std::optional<QUrl> feedbackURL(const QString& address);

    QSize minimumSizeHint() const override { return { 580, 540 }; }

protected:
    void showEvent(QShowEvent* event) override;
    // Return and Enter press the focused link, as in a dialog.
    void keyPressEvent(QKeyEvent* event) override;

private:
    void updateSymbol();

    QPointer<AppModel> m_model;
    LinkOpener m_opener;
    QLabel* m_symbol = nullptr;
};

// The feedback mail of this build (its address with the subject "Quorvel Feedback"), for the help
// window and the Help menu; none when the address forms no URL.
std::optional<QUrl> feedbackURL();

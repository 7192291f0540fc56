/*
 * Declares the installer window. It exposes its stage, the bundled app path, the destination and
 * every child widget as public members, next to the public actions render, beginInstall, finish,
 * primaryAction and secondaryAction. The install operations stay private and are reachable
 * read-only through operations().
 */
#pragma once

#include "installer_environment.h"
#include "installer_error.h"
#include "installer_operations.h"

#include <QString>
#include <QWidget>

#include <optional>

class QCheckBox;
class QFrame;
class QLabel;
class QPushButton;
class InstallerSpinner;

// The installer's single window: its four stages, the install behind Install or Try Again,
// and the finishing steps behind Open Quorvel and Done.
class InstallerWindowController final : public QWidget {
    Q_OBJECT
public:
    // message is read only in Failed; the other kinds leave it empty.
    struct Stage {
        enum Kind { Ready, Installing, Complete, Failed } kind = Ready;
        QString message; // the failure's text in Failed
    };

    explicit InstallerWindowController(InstallerEnvironment environment = {}, QWidget* parent = nullptr);

    // Empty when the operations report no bundled app; render then shows no icon and disables
    // Install.
    std::optional<QString> bundledApp;
    QString destination;
    Stage stage;
    // Once set, it replaces the completion message in Complete.
    std::optional<QString> trashFailureMessage;

    // These are null until buildInterface creates the widgets as children of the window, which
    // then owns them.
    QLabel* statusImage = nullptr;
    QLabel* titleLabel = nullptr;
    QLabel* messageLabel = nullptr;
    InstallerSpinner* progress = nullptr;
    QFrame* locationCard = nullptr;
    QLabel* locationLabel = nullptr;
    QLabel* pathLabel = nullptr;
    QLabel* folderIcon = nullptr;
    QLabel* noteLabel = nullptr;
    QCheckBox* trashCheckbox = nullptr;
    QPushButton* secondaryButton = nullptr;
    QPushButton* primaryButton = nullptr;

    const InstallerOperations& operations() const { return m_operations; }

    void render();
    void beginInstall();
    void finish(bool openApp);
    void primaryAction();
    void secondaryAction();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    void buildInterface();
    void layoutControls();
    void installEnded(const std::optional<InstallerError>& failure);
    void openStep(bool openApp);
    void terminate();

    // Declared after bundledApp and destination, so the constructor assigns those two in its body
    // from this member rather than in its initializer list.
    InstallerOperations m_operations;
};

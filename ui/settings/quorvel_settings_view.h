#pragma once

#include "accent_save_scheduler.h"
#include "cancellation_token.h"
#include "retired_widgets.h"
#include "settings_drafts.h"
#include "settings_widgets.h"

#include <QDialog>
#include <QList>
#include <QPointer>

class AppModel;
class QLabel;
class QPushButton;
class QVBoxLayout;
class SettingsSection;

// The settings window: every setting of the library as drafts over five tabs, saved together
// by Save. Made once by the application; every show reloads the drafts from the model, and
// Cancel, Escape, the Close Window key (Ctrl+W) or closing only hide it. The draft font and
// accent style this window at once; the accent also previews everywhere through the model.
class QuorvelSettingsView final : public QDialog {
    Q_OBJECT
public:
    enum class Tab { appearance, libraries, goodreads, publishing, data };

    explicit QuorvelSettingsView(AppModel& model, LinkOpener opener = defaultLinkOpener(), QWidget* parent = nullptr);
    ~QuorvelSettingsView() override;

    // Copies the model's settings into the drafts (not the typed secrets, not the tab).
    void load();

    const SettingsDrafts& drafts() const { return m_drafts; }
    Tab selectedTab() const { return m_selectedTab; }
    void selectTab(Tab tab);

    // The footer's line about the last publish.
    QString lastUpdatedText() const;
    // The accent the drafts describe, and the tint of the window's controls (ink for a very light accent).
    QColor selectedAccentColor() const { return m_drafts.selectedAccentColor(); }
    QColor windowTint() const;

    // The address of the maker's help page with a fragment ("#rss-setup").
    static QUrl helpPage(const QString& fragment);

signals:
    // The window took the font and accent drafts anew.
    void restyled();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    // Return on a focused button presses it; elsewhere it saves, as the default button.
    void keyPressEvent(QKeyEvent* event) override;

private:
    enum class FontRole { plain, secondary, ink, accent };
    // Sets a widget's interface font now and again whenever the font draft changes.
    void styleWidget(QWidget* widget, qreal size, QFont::Weight weight, FontRole role);
    template <class Widget> Widget* styled(Widget* widget, qreal size, QFont::Weight weight, FontRole role = FontRole::plain)
    {
        styleWidget(widget, size, weight, role);
        return widget;
    }
    QLabel* note(const QString& text, qreal size = 11, QFont::Weight weight = QFont::Normal);
    QPushButton* button(const QString& text);
    // A button that starts work of the model: enabled only while none runs. Disabled under the
    // focus, it leaves the focus on the tab, where a key changes nothing.
    QPushButton* idleButton(const QString& text);
    QPushButton* link(const QString& text, const QUrl& url);
    static void setLinkTarget(QPushButton* link, const QUrl& url);

    void buildTab();
    QWidget* appearanceSettings();
    QWidget* librariesSettings();
    QWidget* goodreadsSettings();
    QWidget* publishingSettings();
    QWidget* dataSettings();

    void restyle();
    void scheduleAccentSave();
    // Marks the swatch the accent drafts choose and paints the custom colour.
    void showAccentDrafts();
    void showCustomColorPanel();
    void save();
    // Ends the watch of a move that Save started: the move is refused and the library stays.
    void stopMove();
    void openLogs();
    // The footer's line: what a move waits for, with Cancel Move, else the last publish.
    void updateLastUpdated();

    struct StyledWidget {
        QPointer<QWidget> widget;
        qreal size;
        QFont::Weight weight;
    };

    QPointer<AppModel> m_model;
    LinkOpener m_opener;
    SettingsDrafts m_drafts;
    AccentSaveScheduler m_accentSaver;
    Tab m_selectedTab = Tab::appearance;
    QList<StyledWidget> m_styled;
    QVBoxLayout* m_cardHolder = nullptr;
    QPointer<SettingsSection> m_card;
    RetiredWidgets m_retired;
    QLabel* m_status = nullptr;
    QLabel* m_moveStatus = nullptr;
    QPushButton* m_cancelMove = nullptr;
    // Stops the moves of the saves started since the last stop.
    CancellationToken m_moveStop;
    SegmentedControl* m_tabPicker = nullptr;
    QPushButton* m_save = nullptr;
};

// The five tab contents of the settings window.

#include "quorvel_settings_view.h"

#include "app_directories.h"
#include "app_model.h"
#include "number_field.h"
#include "settings_style.h"
#include "text_field_chrome.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Uppercases only the first character, so "snow" becomes "Snow"; an empty string comes back
// unchanged.
QString capitalised(const QString& raw)
{
    return raw.isEmpty() ? raw : raw.left(1).toUpper() + raw.mid(1);
}

// The layout is installed on owner at once and has no margins, so nested columns add only the
// given spacing.
QVBoxLayout* column(QWidget* owner, int spacing)
{
    auto* layout = new QVBoxLayout(owner);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

// The holder has no parent until a layout takes it. A trailing stretch takes the spare width, so
// the widgets pack to the left.
QWidget* row(const QList<QWidget*>& widgets, int spacing, bool trailingStretch)
{
    auto* holder = new QWidget;
    auto* layout = new QHBoxLayout(holder);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    for (QWidget* widget : widgets)
        layout->addWidget(widget);
    if (trailingStretch)
        layout->addStretch(1);
    return holder;
}

// setText does not emit textEdited, so filling the field from the draft never writes the draft
// back.
QLineEdit* textField(const QString& placeholder, const QString& accessibleName, const QString& text)
{
    auto* field = new QuorvelTextField(34);
    field->setPlaceholderText(placeholder);
    field->setAccessibleName(accessibleName);
    field->setText(text);
    return field;
}

// A path shown on one line, cut in the middle when it is too long.
class ElidedPath final : public QLabel {
public:
    // No text is set here. elide first sets it at the first resize, when the width is known; until
    // then only the tooltip carries the path.
    explicit ElidedPath(QString path)
        : m_path(std::move(path))
    {
        setObjectName(QStringLiteral("libraryFolder"));
        setTextFormat(Qt::PlainText);
        setFixedHeight(34);
        // With a minimum of 60, a narrow row shrinks the label and elides more of the path instead
        // of forcing the row wider.
        setMinimumWidth(60);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setToolTip(m_path);
    }

    const QString& path() const { return m_path; }
    void setPath(const QString& path)
    {
        // A new path is elided again at once, at the current width, and the tooltip always keeps
        // the full path.
        m_path = path;
        setToolTip(m_path);
        elide();
    }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QLabel::resizeEvent(event);
        elide();
    }

private:
    // Twenty pixels of the contents width are held back. For example, a 300-pixel contents rect
    // fits the path into 280, and its middle is replaced by an ellipsis.
    void elide() { setText(fontMetrics().elidedText(m_path, Qt::ElideMiddle, contentsRect().width() - 20)); }

    QString m_path;
};

}

QWidget* QuorvelSettingsView::appearanceSettings()
{
    auto* content = new QWidget;
    QVBoxLayout* layout = column(content, 14);
    // The font is read once, when the tab is built, and is used for the field titles below.
    const InterfaceFontChoice font = m_drafts.interfaceFont;

    QStringList sidebarNames;
    // The segments follow the allCases order, so an index from the control maps straight back
    // through the same list.
    for (const SidebarAppearance appearance : SidebarAppearance::allCases())
        sidebarNames << capitalised(appearance.rawValue());
    auto* sidebar = new SegmentedControl(sidebarNames, QStringLiteral("Sidebar"));
    sidebar->setObjectName(QStringLiteral("sidebarPicker"));
    sidebar->setMaximumWidth(360);
    for (int index = 0; index < sidebarNames.size(); ++index)
        styled(sidebar->button(index), 12, QFont::Medium);
    // The index is set before the connect, so this initial choice sends no save.
    sidebar->setCurrentIndex(int(SidebarAppearance::allCases().indexOf(m_drafts.sidebarAppearance)));
    connect(sidebar, &SegmentedControl::currentIndexChanged, this, [this](int index) {
        const SidebarAppearance chosen = SidebarAppearance::allCases()[index];
        // Picking the same appearance again, or having no model, does nothing. Otherwise the
        // choice goes to the model at once rather than waiting for Save.
        if (chosen == m_drafts.sidebarAppearance || !m_model)
            return;
        m_drafts.sidebarAppearance = chosen;
        m_model->saveSidebarAppearance(chosen);
    });
    layout->addWidget(settingsField(QStringLiteral("Sidebar"), row({ sidebar }, 0, true), font));

    auto* fonts = new QComboBox;
    fonts->setObjectName(QStringLiteral("fontPicker"));
    fonts->setAccessibleName(QStringLiteral("App Font"));
    for (const InterfaceFontChoice choice : InterfaceFontChoice::allCases()) {
        fonts->addItem(choice.label());
        // Each item is drawn in its own font at size 13 through Qt::FontRole, so the list previews
        // the fonts.
        fonts->setItemData(fonts->count() - 1, choice.font(13, QFont::Normal), Qt::FontRole);
    }
    // Like the sidebar, the index is set before the connect, so building the tab changes no draft.
    fonts->setCurrentIndex(int(InterfaceFontChoice::allCases().indexOf(m_drafts.interfaceFont)));
    styled(fonts, 12, QFont::Normal);
    // The font choice stays in the drafts and restyle re-applies the window's styling; the font is
    // stored with the rest at Save.
    connect(fonts, &QComboBox::currentIndexChanged, this, [this](int index) {
        m_drafts.interfaceFont = InterfaceFontChoice::allCases()[index];
        restyle();
    });
    layout->addWidget(settingsField(QStringLiteral("App Font"), row({ fonts }, 0, true), font));

    QList<QWidget*> swatches;
    for (const AccentColorChoice choice : AccentColorChoice::allCases()) {
        auto* swatch = new AccentSwatch(AccentSwatch::Kind::preset, choice.color());
        const QString name = capitalised(choice.rawValue());
        swatch->setAccessibleName(name);
        swatch->setToolTip(name);
        swatch->setProperty("accentChoice", choice.rawValue());
        // A preset shows as selected only while no custom colour is in use, so at most one preset
        // and the custom swatch are never selected together.
        swatch->setSelected(!m_drafts.usesCustomAccentColor && m_drafts.accentColor == choice);
        // Picking a preset turns the custom colour off but leaves its value in the drafts, so the
        // custom swatch can return to it later.
        connect(swatch, &QAbstractButton::clicked, this, [this, choice] {
            m_drafts.accentColor = choice;
            m_drafts.usesCustomAccentColor = false;
            scheduleAccentSave();
            showAccentDrafts();
        });
        swatches << swatch;
    }
    // The custom swatch shows the draft custom colour, which load seeds with the palette colour
    // when none was stored.
    auto* custom = new AccentSwatch(AccentSwatch::Kind::custom, m_drafts.customAccentColor);
    custom->setObjectName(QStringLiteral("customColor"));
    custom->setAccessibleName(QStringLiteral("Custom Color"));
    custom->setToolTip(QStringLiteral("Custom Color"));
    custom->setSelected(m_drafts.usesCustomAccentColor);
    // Clicking the custom swatch opens the colour panel instead of switching the accent at once.
    connect(custom, &QAbstractButton::clicked, this, &QuorvelSettingsView::showCustomColorPanel);
    swatches << custom;
    layout->addWidget(settingsField(QStringLiteral("Accent Color"), row(swatches, 9, true), font));

    layout->addWidget(note(QStringLiteral("Quorvel uses the Nordic Snow, Fjord, Pine, and Cabin palette for both accents and "
                                          "sidebars; Glass remains available for the sidebar. The color wheel accepts any custom accent.")));
    return content;
}

QWidget* QuorvelSettingsView::librariesSettings()
{
    auto* content = new QWidget;
    QVBoxLayout* layout = column(content, 14);

    // Makes a checkbox bound to one bool of the drafts through a pointer to member. The box starts
    // from the draft and writes back on every toggle; the stored value changes only at Save.
    auto toggle = [this](const QString& title, bool SettingsDrafts::*field) {
        auto* box = new QCheckBox(title);
        box->setAccessibleName(title);
        box->setChecked(m_drafts.*field);
        connect(box, &QCheckBox::toggled, this, [this, field](bool on) { m_drafts.*field = on; });
        return box;
    };
    auto* sections = new QWidget;
    // The fixed width of 180 places the sync column at the same spot whatever the lengths of the
    // labels.
    sections->setFixedWidth(180);
    QVBoxLayout* sectionsColumn = column(sections, 10);
    sectionsColumn->addWidget(styled(new QLabel(QStringLiteral("Visible Sections")), 11, QFont::Bold, FontRole::secondary));
    sectionsColumn->addWidget(toggle(QStringLiteral("Books"), &SettingsDrafts::showBooksSection));
    sectionsColumn->addWidget(toggle(QStringLiteral("Audio"), &SettingsDrafts::showAudioSection));
    auto* sync = new QWidget;
    QVBoxLayout* syncColumn = column(sync, 10);
    syncColumn->addWidget(styled(new QLabel(QStringLiteral("Automatic Sync")), 11, QFont::Bold, FontRole::secondary));
    syncColumn->addWidget(toggle(QStringLiteral("Goodreads when Quorvel opens"), &SettingsDrafts::automaticGoodreadsSync));
    syncColumn->addWidget(toggle(QStringLiteral("Audible when Quorvel opens"), &SettingsDrafts::automaticAudibleSync));
    auto* columns = row({ sections, sync }, 34, true);
    // The cast holds because row always installs a QHBoxLayout on its holder.
    static_cast<QHBoxLayout*>(columns->layout())->setAlignment(Qt::AlignTop);
    layout->addWidget(columns);

    auto* line = new QFrame;
    line->setObjectName(QStringLiteral("divider"));
    line->setFixedHeight(1);
    layout->addWidget(line);

    QList<QWidget*> actions;
    QPushButton* syncButton = idleButton(QStringLiteral("Sync"));
    syncButton->setIcon(QIcon(symbolPixmap(QStringLiteral("arrow.triangle.2.circlepath"), 14, SettingsStyle::ink())));
    // Sync acts at once through the model and does not read the drafts, so unsaved toggles have no
    // effect on it.
    connect(syncButton, &QPushButton::clicked, this, [this] {
        if (m_model)
            m_model->synchronizeAll();
    });
    // follow below renames this button to "Open Audible" once the app is installed.
    QPushButton* audible = button(QStringLiteral("Get Audible"));
    connect(audible, &QPushButton::clicked, this, [this] {
        if (m_model)
            m_model->openAudible();
    });
    QPushButton* grant = button(QStringLiteral("Grant Access…"));
    connect(grant, &QPushButton::clicked, this, [this] {
        if (m_model)
            m_model->grantAudibleLibraryAccess();
    });
    QPushButton* privacy = button(QStringLiteral("Privacy Settings"));
    connect(privacy, &QPushButton::clicked, this, [this] {
        if (m_model)
            m_model->openQuorvelPrivacySettings();
    });
    actions << syncButton << audible << grant << privacy;
    layout->addWidget(row(actions, 8, true));

    auto* statusSymbol = new QLabel;
    statusSymbol->setObjectName(QStringLiteral("audibleStatusSymbol"));
    auto* statusText = styled(new QLabel, 12, QFont::Medium);
    statusText->setObjectName(QStringLiteral("audibleStatus"));
    layout->addWidget(row({ statusSymbol, statusText }, 5, true));
    // Both notes start empty; follow fills them from the model's availability.
    QLabel* detail = note(QString());
    layout->addWidget(detail);
    QLabel* permissions = note(QString(), 11, QFont::Medium);
    layout->addWidget(permissions);

    // The status of an installed app is in the draft accent, previewed as it changes.
    auto showStatus = [this, statusSymbol, statusText] {
        const bool installed = m_model && m_model->audibleAvailability().isInstalled();
        const QColor statusColour = installed ? selectedAccentColor() : SettingsStyle::secondaryText();
        statusSymbol->setPixmap(symbolPixmap(
            installed ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("exclamationmark.triangle"), 13, statusColour));
        statusText->setText(installed ? QStringLiteral("Audible detected") : QStringLiteral("Audible not detected"));
        // The colour is set both in the palette and as a style sheet, so the text shows it
        // whichever of the two applies to the label.
        QPalette statusPalette = statusText->palette();
        statusPalette.setColor(QPalette::WindowText, statusColour);
        statusText->setPalette(statusPalette);
        statusText->setStyleSheet(QStringLiteral("color: %1;").arg(SettingsStyle::css(statusColour)));
    };
    // content is the context of the connection, so it ends when this tab's widget is deleted.
    connect(this, &QuorvelSettingsView::restyled, content, showStatus);

    // The Audible part follows the model while the window is open.
    auto follow = [this, audible, grant, privacy, showStatus, detail, permissions] {
        // With no model, a default-constructed availability is shown.
        const AudibleAppAvailability availability = m_model ? m_model->audibleAvailability() : AudibleAppAvailability();
        const bool installed = availability.isInstalled();
        const bool hasLibrary = availability.libraryURL().has_value();
        const QString audibleTitle = installed ? QStringLiteral("Open Audible") : QStringLiteral("Get Audible");
        audible->setText(audibleTitle);
        audible->setAccessibleName(audibleTitle);
        // Grant Access and Privacy Settings show only while the app is installed and no library
        // address is known.
        grant->setVisible(installed && !hasLibrary);
        privacy->setVisible(installed && !hasLibrary);
        showStatus();

        detail->setText(availability.detail());
        // The permissions note gives the first-sync steps until a library address is known, and
        // the shorter prompt steps after that.
        permissions->setText(hasLibrary
                ? QStringLiteral("macOS may ask before Quorvel reads Audible data. Choose Allow. If macOS reports Quorvel was blocked, enable "
                                 "Quorvel in System Settings › Privacy & Security (usually Full Disk Access), then quit and reopen Quorvel.")
                : QStringLiteral("First sync permission: macOS may report that Quorvel was blocked from data belonging to another app. "
                                 "Choose Allow. If access remains blocked, open System Settings › Privacy & Security, enable Quorvel in "
                                 "the privacy section macOS presents (usually Full Disk Access), quit and reopen Quorvel, then click "
                                 "Grant Access."));
    };
    // Runs once now, so the tab opens in the current state, then again on each availability change
    // while content lives.
    follow();
    if (m_model)
        connect(m_model, &AppModel::audibleAvailabilityChanged, content, follow);
    layout->addWidget(note(QStringLiteral("Audible syncing requires the Audible app from the Mac App Store. Quorvel reads only audiobook "
                                          "information from its local library. Goodreads and Audible may add titles, fill empty details, or "
                                          "advance status; they never remove data or replace your Quorvel ratings, notes, or other existing values.")));
    return content;
}

QWidget* QuorvelSettingsView::goodreadsSettings()
{
    auto* content = new QWidget;
    QVBoxLayout* layout = column(content, 14);
    const InterfaceFontChoice font = m_drafts.interfaceFont;

    // textEdited fires only for the user's edits, so the draft follows typing and never
    // programmatic changes.
    QLineEdit* user = textField(QStringLiteral("User ID"), QStringLiteral("Goodreads User ID"), m_drafts.goodreadsUserID);
    user->setObjectName(QStringLiteral("goodreadsUserID"));
    connect(user, &QLineEdit::textEdited, this, [this](const QString& text) { m_drafts.goodreadsUserID = text; });
    layout->addWidget(settingsField(QStringLiteral("Goodreads User ID"), user, font));

    // The field starts from the draft, which holds only what was typed; a saved key is never put
    // in it, only hinted at by the placeholder.
    QLineEdit* key = textField(QString(), QStringLiteral("Goodreads RSS Key"), m_drafts.goodreadsKey);
    key->setObjectName(QStringLiteral("goodreadsKey"));
    key->setEchoMode(QLineEdit::Password);
    // Whether a key is saved follows the model.
    auto followKey = [this, key] {
        key->setPlaceholderText(m_model && m_model->settings().goodreadsRSSKeySet ? QStringLiteral("Saved; enter a new key to replace it")
                                                                                   : QStringLiteral("RSS key from Goodreads"));
    };
    followKey();
    // The field is the context, so the connection ends with the field.
    if (m_model)
        connect(m_model, &AppModel::settingsChanged, key, followKey);
    connect(key, &QLineEdit::textEdited, this, [this](const QString& text) { m_drafts.goodreadsKey = text; });
    layout->addWidget(settingsField(QStringLiteral("Goodreads RSS Key"), key, font));

    QPushButton* userHelp = styled(link(QStringLiteral("How to find your Goodreads User ID"), helpPage(QStringLiteral("goodreads-setup"))), 11, QFont::Medium);
    QPushButton* keyHelp = styled(link(QStringLiteral("How to obtain the RSS key"), helpPage(QStringLiteral("rss-setup"))), 11, QFont::Medium);
    layout->addWidget(row({ userHelp, keyHelp }, 12, true));
    layout->addWidget(note(QStringLiteral("Automatic and manual sync controls are in Libraries. Goodreads data complements Quorvel and "
                                          "never replaces your existing values.")));
    return content;
}

QWidget* QuorvelSettingsView::publishingSettings()
{
    auto* content = new QWidget;
    QVBoxLayout* layout = column(content, 14);
    const InterfaceFontChoice font = m_drafts.interfaceFont;

    // The link starts with no text or target; follow sets both when there is a web address.
    QPushButton* pageLink = styled(link(QString(), QUrl()), 13, QFont::Normal);
    QLabel* notConnected = styled(new QLabel(QStringLiteral("Not connected")), 13, QFont::Normal, FontRole::secondary);
    auto* page = row({ pageLink, notConnected }, 0, true);
    layout->addWidget(settingsField(QStringLiteral("Published Page"), page, font));

    QLineEdit* token = textField(QString(), QStringLiteral("Netlify Token"), m_drafts.netlifyToken);
    token->setObjectName(QStringLiteral("netlifyToken"));
    token->setEchoMode(QLineEdit::Password);
    connect(token, &QLineEdit::textEdited, this, [this](const QString& text) { m_drafts.netlifyToken = text; });
    layout->addWidget(settingsField(QStringLiteral("Netlify Token"), token, font));

    // The published page and whether a token is saved follow the model.
    auto follow = [this, pageLink, notConnected, token] {
        const SettingsSnapshot settings = m_model ? m_model->settings() : SettingsSnapshot {};
        // Only a web address is offered as a link.
        const QUrl site(settings.netlifySiteURL, QUrl::StrictMode);
        const QString scheme = site.scheme().toLower();
        const bool linked = !settings.netlifySiteURL.isEmpty() && site.isValid() && !site.host().isEmpty()
            && (scheme == u"http" || scheme == u"https");
        if (linked) {
            QString shown = settings.netlifySiteURL;
            // A single "&" in a button label marks a shortcut, so each one is doubled to show
            // literally; the accessible name keeps the raw address.
            pageLink->setText(shown.replace(QLatin1Char('&'), QStringLiteral("&&")));
            pageLink->setAccessibleName(settings.netlifySiteURL);
            setLinkTarget(pageLink, site);
        }
        pageLink->setVisible(linked);
        notConnected->setVisible(!linked);
        // The row's one shown page carries the name.
        pageLink->setObjectName(linked ? QStringLiteral("publishedPage") : QString());
        notConnected->setObjectName(linked ? QString() : QStringLiteral("publishedPage"));
        token->setPlaceholderText(settings.hasNetlifyToken ? QStringLiteral("Saved; enter a new token to replace it")
                                                           : QStringLiteral("Token for the reading website"));
    };
    follow();
    if (m_model)
        connect(m_model, &AppModel::settingsChanged, content, follow);

    layout->addWidget(styled(link(QStringLiteral("Netlify setup and token instructions"), helpPage(QStringLiteral("netlify-setup"))), 11, QFont::Medium));

    // The placeholder shows while the draft path is empty, which the plan treats as no local copy.
    QLineEdit* folder = textField(QStringLiteral("No local copy"), QStringLiteral("Local Publishing Folder"), m_drafts.localPublishPath);
    folder->setObjectName(QStringLiteral("localPublishPath"));
    QPushButton* choose = button(QStringLiteral("Choose…"));
    choose->setAccessibleName(QStringLiteral("Choose Local Publishing Folder"));
    QPushButton* clear = button(QStringLiteral("Clear"));
    clear->setAccessibleName(QStringLiteral("Clear Local Publishing Folder"));
    clear->setObjectName(QStringLiteral("clearLocalPublishPath"));
    clear->setVisible(!m_drafts.localPublishPath.isEmpty());
    // Both widgets are held through QPointer because setFolder also runs after the folder panel
    // returns. The text comparison keeps typing, where the field already matches, from resetting
    // the field with setText.
    auto setFolder = [this, folder = QPointer<QLineEdit>(folder), clear = QPointer<QPushButton>(clear)](const QString& text) {
        m_drafts.localPublishPath = text;
        if (folder && folder->text() != text)
            folder->setText(text);
        if (clear)
            clear->setVisible(!text.isEmpty());
    };
    connect(folder, &QLineEdit::textEdited, this, setFolder);
    // Clear empties the draft and the field, and setFolder then hides the button.
    connect(clear, &QPushButton::clicked, this, [setFolder] { setFolder(QString()); });
    // The panel waits in its own event loop; what it returns to is checked again after it.
    connect(choose, &QPushButton::clicked, this, [view = QPointer(this), setFolder] {
        if (!view || !view->m_model)
            return;
        // The current draft is passed to the panel; an empty result leaves the draft and field as
        // they were.
        const std::optional<QString> chosen = view->m_model->chooseLocalPublishFolder(view->m_drafts.localPublishPath);
        if (chosen && view)
            setFolder(*chosen);
    });
    auto* folderRow = row({ folder, choose, clear }, 8, false);
    // Stretch on index 0 gives the path field all the spare width, and the buttons keep their
    // size.
    static_cast<QHBoxLayout*>(folderRow->layout())->setStretch(0, 1);
    layout->addWidget(settingsField(QStringLiteral("Local Publishing Folder (Optional)"), folderRow, font));

    // The range is the same as the bounds planSettingsSave checks, so the field cannot hold a
    // value the plan would refuse.
    auto* minutes = new NumberField(1, 10080, QStringLiteral("Minutes"), 100);
    minutes->setObjectName(QStringLiteral("publishInterval"));
    minutes->setValue(m_drafts.publishInterval);
    connect(minutes, &NumberField::valueChanged, this, [this](qint64 value) { m_drafts.publishInterval = value; });
    layout->addWidget(settingsField(QStringLiteral("Minutes Between Updates"), row({ minutes }, 0, true), font));

    auto* automatic = new QCheckBox(QStringLiteral("Publish automatically while Quorvel is open"));
    automatic->setAccessibleName(automatic->text());
    automatic->setChecked(m_drafts.automaticPublishing);
    connect(automatic, &QCheckBox::toggled, this, [this](bool on) { m_drafts.automaticPublishing = on; });
    layout->addWidget(automatic);

    layout->addWidget(note(QStringLiteral("The local folder is optional. Leave it blank to publish only to Netlify. Automatic publishing is "
                                          "off by default; manual updates remain available in the sidebar.")));
    return content;
}

QWidget* QuorvelSettingsView::dataSettings()
{
    auto* content = new QWidget;
    QVBoxLayout* layout = column(content, 12);
    const InterfaceFontChoice font = m_drafts.interfaceFont;

    // The library folder is only shown, never typed; it changes through Choose… or Default.
    auto* libraryPath = styled(new ElidedPath(m_drafts.databaseFolderPath), 12, QFont::Normal);
    libraryPath->setAccessibleName(QStringLiteral("Library Folder"));
    QPushButton* chooseLibrary = button(QStringLiteral("Choose…"));
    chooseLibrary->setAccessibleName(QStringLiteral("Choose Library Folder"));
    // The label is held through QPointer because this also runs after the folder panel returns.
    auto setLibraryPath = [this, libraryPath = QPointer<ElidedPath>(libraryPath)](const QString& path) {
        m_drafts.databaseFolderPath = path;
        if (libraryPath)
            libraryPath->setPath(path);
    };
    connect(chooseLibrary, &QPushButton::clicked, this, [view = QPointer(this), setLibraryPath] {
        if (!view || !view->m_model)
            return;
        // The chosen path only changes the draft here; saveSettings moves the library to it at
        // Save.
        const std::optional<QString> chosen = view->m_model->chooseDatabaseFolder(view->m_drafts.databaseFolderPath);
        if (chosen && view)
            setLibraryPath(*chosen);
    });
    QPushButton* defaultLibrary = button(QStringLiteral("Default"));
    defaultLibrary->setAccessibleName(QStringLiteral("Default Library Folder"));
    connect(defaultLibrary, &QPushButton::clicked, this,
        [setLibraryPath] { setLibraryPath(QDir::cleanPath(AppDirectories::supportDirectory())); });
    auto* libraryRow = row({ libraryPath, chooseLibrary, defaultLibrary }, 8, false);
    static_cast<QHBoxLayout*>(libraryRow->layout())->setStretch(0, 1);
    layout->addWidget(settingsField(QStringLiteral("Library Folder"), libraryRow, font));

    layout->addWidget(note(QStringLiteral("Quorvel keeps the database in Application Support by default. A locally synchronized Dropbox, "
                                          "iCloud Drive, Google Drive, or other cloud folder can be shared between Macs. Use Quorvel on only "
                                          "one Mac at a time, close it, and let the service finish syncing before opening it elsewhere.")));

    QLineEdit* backupFolder = textField(QStringLiteral("Folder"), QStringLiteral("Backup Folder"), m_drafts.backupPath);
    backupFolder->setObjectName(QStringLiteral("backupPath"));
    // The typed text goes into the draft as is; tilde expansion and trimming happen only in
    // planSettingsSave.
    connect(backupFolder, &QLineEdit::textEdited, this, [this](const QString& text) { m_drafts.backupPath = text; });
    QPushButton* chooseBackup = button(QStringLiteral("Choose…"));
    chooseBackup->setAccessibleName(QStringLiteral("Choose Backup Folder"));
    // setText does not emit textEdited, so this handler writes the draft itself before updating
    // the field.
    connect(chooseBackup, &QPushButton::clicked, this, [view = QPointer(this), backupFolder = QPointer<QLineEdit>(backupFolder)] {
        if (!view || !view->m_model)
            return;
        const std::optional<QString> chosen = view->m_model->chooseBackupFolder(view->m_drafts.backupPath);
        if (!chosen || !view)
            return;
        view->m_drafts.backupPath = *chosen;
        if (backupFolder)
            backupFolder->setText(*chosen);
    });
    auto* backupRow = row({ backupFolder, chooseBackup }, 8, false);
    static_cast<QHBoxLayout*>(backupRow->layout())->setStretch(0, 1);
    layout->addWidget(settingsField(QStringLiteral("Backup Folder"), backupRow, font));

    auto* days = new NumberField(1, 365, QStringLiteral("Days"), 64);
    days->setObjectName(QStringLiteral("backupInterval"));
    days->setValue(m_drafts.backupInterval);
    // The unit word follows the value: 1 gives "day", and any other value gives "days".
    auto* dayWord = new QLabel(m_drafts.backupInterval == 1 ? QStringLiteral("day") : QStringLiteral("days"));
    dayWord->setObjectName(QStringLiteral("dayWord"));
    connect(days, &NumberField::valueChanged, this, [this, dayWord](qint64 value) {
        m_drafts.backupInterval = value;
        dayWord->setText(value == 1 ? QStringLiteral("day") : QStringLiteral("days"));
    });
    // As with the days field, the range is the same as the plan's bounds.
    auto* files = new NumberField(1, 200, QStringLiteral("Files"), 64);
    files->setObjectName(QStringLiteral("maximumBackupFiles"));
    files->setValue(m_drafts.maximumBackupFiles);
    connect(files, &NumberField::valueChanged, this, [this](qint64 value) { m_drafts.maximumBackupFiles = value; });
    auto* every = row({ new QLabel(QStringLiteral("Every")), days, dayWord }, 6, false);
    auto* keep = row({ new QLabel(QStringLiteral("Keep")), files, new QLabel(QStringLiteral("files")) }, 6, false);
    layout->addWidget(settingsField(QStringLiteral("Automatic Backups"), row({ every, keep }, 16, true), font));

    QPushButton* backUp = button(QStringLiteral("Back Up Database"));
    // Back Up is passed the draft folder as typed, before Save and without the plan's checks.
    connect(backUp, &QPushButton::clicked, this, [this] {
        if (m_model)
            m_model->backUpDatabase(m_drafts.backupPath);
    });
    QPushButton* refresh = idleButton(QStringLiteral("Refresh Audio Covers"));
    connect(refresh, &QPushButton::clicked, this, [this] {
        if (m_model)
            m_model->refreshAudiobookCovers();
    });
    QPushButton* openBackups = button(QStringLiteral("Open Backups"));
    connect(openBackups, &QPushButton::clicked, this, [this] {
        if (m_model)
            m_model->openBackupFolder(m_drafts.backupPath);
    });
    QPushButton* openData = button(QStringLiteral("Open Data Folder"));
    connect(openData, &QPushButton::clicked, this, [this] {
        if (m_model)
            m_model->openDataFolder();
    });
    QPushButton* openLogsButton = button(QStringLiteral("Open Logs"));
    connect(openLogsButton, &QPushButton::clicked, this, &QuorvelSettingsView::openLogs);
    layout->addWidget(row({ backUp, refresh, openBackups, openData, openLogsButton }, 6, true));

    // The artwork status starts from the model and follows artworkStatusChanged while the label
    // lives; with no model it stays empty.
    QLabel* artwork = note(m_model ? m_model->artworkStatus() : QString());
    artwork->setObjectName(QStringLiteral("artworkStatus"));
    if (m_model) {
        connect(m_model, &AppModel::artworkStatusChanged, artwork, [this, artwork] {
            if (m_model)
                artwork->setText(m_model->artworkStatus());
        });
    }
    layout->addWidget(artwork);
    layout->addWidget(note(QStringLiteral("Backup timing is independent from publishing. Sync-related safety backups respect this interval, "
                                          "and Quorvel keeps only the newest number of files you choose.")));
    return content;
}

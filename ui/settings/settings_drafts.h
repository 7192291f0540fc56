#pragma once

#include "app_records.h"
#include "cancellation_token.h"
#include "choices.h"

#include <QColor>
#include <QCoroTask>
#include <QList>
#include <QPair>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

class AppModel;

// What the settings window edits before Save: every stored setting as the user is changing it.
// The two secrets are only ever typed here, never read back from storage.
struct SettingsDrafts final {
    QString goodreadsUserID;
    QString goodreadsKey;
    QString netlifyToken;
    QString localPublishPath;
    QString backupPath;
    QString databaseFolderPath;
    qint64 publishInterval = 15;
    qint64 backupInterval = 1;
    qint64 maximumBackupFiles = 20;
    bool showBooksSection = true;
    bool showAudioSection = true;
    bool automaticGoodreadsSync = true;
    bool automaticAudibleSync = true;
    bool automaticPublishing = false;
    SidebarAppearance sidebarAppearance = SidebarAppearance::snow;
    InterfaceFontChoice interfaceFont = InterfaceFontChoice::avenirNext;
    AccentColorChoice accentColor = AccentColorChoice::fjord;
    bool usesCustomAccentColor = false;
    QColor customAccentColor = AccentColorChoice(AccentColorChoice::fjord).color();

    // Copies the snapshot in; the typed secrets stay as they are.
    void load(const SettingsSnapshot& settings);

    // The custom colour while it is in use, else the palette colour of the choice.
    QColor selectedAccentColor() const;
};

// The outcome of checking the drafts: the first failing check's notice, or the settings to write
// in their order with the library folder to move to.
struct SettingsSavePlan final {
    std::optional<AppNotice> refusal;
    QList<QPair<QString, QString>> writes;
    QString libraryFolder;
};

// Checks the drafts in the fixed order and lists the writes; reads nothing but the drafts and
// the home folder.
SettingsSavePlan planSettingsSave(const SettingsDrafts& drafts);

// Save: moves the library when its folder changed, writes the planned settings one at a time into
// the library then in use, reloads the model, keeps the main window on a visible section, restarts the publishing and
// backup loops, confirms with a toast and calls dismiss. A refusal or a failure becomes the
// model's notice and ends the save there. stopMove ends a move that waits to watch another
// machine's owner record in the folder: the move is then refused. Holds the model weakly.
QCoro::Task<> saveSettings(QPointer<AppModel> model, SettingsDrafts drafts, std::function<void()> dismiss,
    CancellationToken stopMove = CancellationToken());

/*
 * Turns the settings window's drafts into a checked plan and carries it out. load copies a stored
 * snapshot into the drafts. planSettingsSave checks the intervals and folders in a fixed order
 * and, when none fails, lists the key/value writes. saveSettings runs that plan as a coroutine:
 * first the library move, then each write through the store actor, awaited one at a time, then a
 * model reload. The weakly held model is checked again after every await, and any failure becomes
 * the model's notice and skips the remaining steps.
 */
#include "settings_drafts.h"

#include "app_model.h"
#include "library_store_actor.h"
#include "number_text.h"
#include "publishing_service.h"
#include "quorvel_error.h"
#include "user_path.h"

#include <QCoroFuture>
#include <QFileInfo>

#include <exception>
#include <utility>

namespace {

// Stored flags are the text "1" or "0"; every boolean draft below is written through this.
QString flagText(bool on)
{
    return on ? QStringLiteral("1") : QStringLiteral("0");
}

// A leading "~" is expanded before trimming, so " ~/x" stays relative.
QString expandedFolder(const QString& text)
{
    return UserPath::expandingTilde(text).trimmed();
}

// Only a leading slash counts as absolute. A "~" left after expansion fails, and so does an empty
// path, e.g. an empty backup folder.
bool isAbsolute(const QString& folder)
{
    return folder.startsWith(QLatin1Char('/'));
}

// Something other than a folder where a folder is chosen: every backup or publish there would fail.
bool isNotAFolder(const QString& folder)
{
    // A path that does not exist yet passes, so a folder can be named before it is made; only an
    // existing non-folder is refused.
    const QFileInfo info(folder);
    return info.exists() && !info.isDir();
}

QString notAFolderMessage(const QString& folder)
{
    return QStringLiteral("“%1” exists and is not a folder. Choose a folder path.").arg(folder);
}

const QString absoluteFolderMessage = QStringLiteral("Choose an absolute folder path.");
const QString saveFailureTitle = QStringLiteral("Settings Could Not Be Saved");

}

void SettingsDrafts::load(const SettingsSnapshot& settings)
{
    goodreadsUserID = settings.goodreadsUserID;
    localPublishPath = settings.localPublishPath;
    backupPath = settings.backupPath;
    databaseFolderPath = settings.databaseFolderPath;
    publishInterval = settings.publishIntervalMinutes;
    backupInterval = settings.backupIntervalDays;
    maximumBackupFiles = settings.maximumBackupFiles;
    showBooksSection = settings.showBooksSection;
    showAudioSection = settings.showAudioSection;
    automaticGoodreadsSync = settings.automaticGoodreadsSync;
    automaticAudibleSync = settings.automaticAudibleSync;
    automaticPublishing = settings.automaticPublishing;
    sidebarAppearance = settings.sidebarAppearance;
    interfaceFont = settings.interfaceFont;
    accentColor = settings.accentColor;
    usesCustomAccentColor = settings.usesCustomAccentColor;
    // A stored custom colour wins. Without one, the custom draft starts as the palette colour of
    // the stored choice, so the custom swatch never starts from an unrelated colour.
    if (settings.customAccentColor) {
        const CustomAccentColor& custom = *settings.customAccentColor;
        customAccentColor = QColor::fromRgbF(float(custom.red()), float(custom.green()), float(custom.blue()));
    } else {
        customAccentColor = settings.accentColor.color();
    }
}

QColor SettingsDrafts::selectedAccentColor() const
{
    return usesCustomAccentColor ? customAccentColor : accentColor.color();
}

SettingsSavePlan planSettingsSave(const SettingsDrafts& drafts)
{
    SettingsSavePlan plan;
    // The publish folder goes through the publishing service's own normalisation, the other two
    // only through tilde expansion and trimming; these cleaned values, not the raw drafts, are
    // checked and written.
    const QString publishFolder = PublishingService::normalizedPublishPath(drafts.localPublishPath);
    const QString backupFolder = expandedFolder(drafts.backupPath);
    const QString libraryFolder = expandedFolder(drafts.databaseFolderPath);

    // The checks run in this order and only the first failure is kept. For example, a publish
    // interval of 0 together with an empty backup folder reports only the interval. The bounds are
    // the same as the NumberField ranges in the tabs: 1–10080, 1–365 and 1–200.
    if (drafts.publishInterval < 1 || drafts.publishInterval > 10080) {
        plan.refusal = AppNotice::error(QStringLiteral("Invalid Publishing Interval"),
            QStringLiteral("Choose a whole number from 1 to 10,080 minutes."));
    } else if (drafts.backupInterval < 1 || drafts.backupInterval > 365) {
        plan.refusal = AppNotice::error(
            QStringLiteral("Invalid Backup Interval"), QStringLiteral("Choose a whole number from 1 to 365 days."));
    } else if (drafts.maximumBackupFiles < 1 || drafts.maximumBackupFiles > 200) {
        plan.refusal = AppNotice::error(
            QStringLiteral("Invalid Backup Limit"), QStringLiteral("Choose to keep between 1 and 200 backup files."));
    } else if (!publishFolder.isEmpty() && !isAbsolute(publishFolder)) {
        plan.refusal = AppNotice::error(QStringLiteral("Invalid Publishing Folder"), absoluteFolderMessage);
    } else if (!publishFolder.isEmpty() && isNotAFolder(publishFolder)) {
        plan.refusal = AppNotice::error(QStringLiteral("Invalid Publishing Folder"), notAFolderMessage(publishFolder));
    } else if (!isAbsolute(backupFolder)) {
        plan.refusal = AppNotice::error(QStringLiteral("Invalid Backup Folder"), absoluteFolderMessage);
    } else if (isNotAFolder(backupFolder)) {
        plan.refusal = AppNotice::error(QStringLiteral("Invalid Backup Folder"), notAFolderMessage(backupFolder));
    } else if (!isAbsolute(libraryFolder)) {
        plan.refusal = AppNotice::error(QStringLiteral("Invalid Library Folder"), absoluteFolderMessage);
    }
    if (plan.refusal)
        return plan;

    // The draft QColor is turned into components here; they are written below as shortest number
    // text.
    const CustomAccentColor custom(drafts.customAccentColor);
    // An empty secret draft means no change: its key is left out of the writes, so whatever secret
    // is stored stays.
    const QString key = drafts.goodreadsKey.trimmed();
    const QString token = drafts.netlifyToken.trimmed();
    auto& writes = plan.writes;
    // The user ID is written even when empty, so clearing the field clears the stored ID.
    writes.append({ QStringLiteral("goodreadsUserId"), drafts.goodreadsUserID.trimmed() });
    if (!key.isEmpty())
        writes.append({ QStringLiteral("goodreadsRssKey"), key });
    if (!token.isEmpty())
        writes.append({ QStringLiteral("netlifyToken"), token });
    writes.append({ QStringLiteral("localPublishPath"), publishFolder });
    writes.append({ QStringLiteral("backupPath"), backupFolder });
    writes.append({ QStringLiteral("publishIntervalMinutes"), QString::number(drafts.publishInterval) });
    writes.append({ QStringLiteral("backupIntervalDays"), QString::number(drafts.backupInterval) });
    writes.append({ QStringLiteral("maximumBackupFiles"), QString::number(drafts.maximumBackupFiles) });
    writes.append({ QStringLiteral("showBooksSection"), flagText(drafts.showBooksSection) });
    writes.append({ QStringLiteral("showAudioSection"), flagText(drafts.showAudioSection) });
    writes.append({ QStringLiteral("automaticGoodreadsSync"), flagText(drafts.automaticGoodreadsSync) });
    writes.append({ QStringLiteral("automaticAudibleSync"), flagText(drafts.automaticAudibleSync) });
    writes.append({ QStringLiteral("automaticPublishing"), flagText(drafts.automaticPublishing) });
    writes.append({ QStringLiteral("sidebarAppearance"), drafts.sidebarAppearance.rawValue() });
    writes.append({ QStringLiteral("interfaceFont"), drafts.interfaceFont.rawValue() });
    writes.append({ QStringLiteral("accentColor"), drafts.accentColor.rawValue() });
    writes.append({ QStringLiteral("usesCustomAccentColor"), flagText(drafts.usesCustomAccentColor) });
    writes.append({ QStringLiteral("customAccentRed"), shortestNumberText(custom.red()) });
    writes.append({ QStringLiteral("customAccentGreen"), shortestNumberText(custom.green()) });
    writes.append({ QStringLiteral("customAccentBlue"), shortestNumberText(custom.blue()) });
    plan.libraryFolder = libraryFolder;
    return plan;
}

QCoro::Task<> saveSettings(
    QPointer<AppModel> model, SettingsDrafts drafts, std::function<void()> dismiss, CancellationToken stopMove)
{
    // The model may be gone by the time the task runs; then nothing is checked, written or shown.
    if (!model)
        co_return;
    const SettingsSavePlan plan = planSettingsSave(drafts);
    // A refusal only sets the notice: no move, no write, and dismiss is not called, so the window
    // stays open with the drafts intact.
    if (plan.refusal) {
        model->setNotice(*plan.refusal);
        co_return;
    }

    // moved means data was copied and picks the toast text; switched means the store is on the
    // library in the new folder; reloadTried stops the recovery reload below from repeating the
    // main one.
    bool moved = false;
    bool switched = false;
    bool reloadTried = false;
    std::exception_ptr failure;
    try {
        // The move first: the settings then go into the library in use, also one that was already
        // in the chosen folder. A refused move writes nothing.
        QCoro::Task<AppModel::LibraryMove> moving = model->moveLibrary(plan.libraryFolder, stopMove);
        const AppModel::LibraryMove outcome = co_await std::move(moving);
        // copied and switched can differ: a folder that already held a library switches without
        // copying, so the toast then says only "Settings saved".
        moved = outcome.copied;
        switched = outcome.switched;
        // Each await can outlive the model, so it is checked after every one; returning here
        // leaves no notice and no toast.
        if (!model)
            co_return;
        // The writes run strictly one after another, each awaited before the next is queued. A
        // write that throws stops the loop, and the writes before it stay stored.
        for (const auto& [key, value] : plan.writes) {
            // Named first: GCC 12 destroys a temporary inside a co_await expression twice.
            QFuture<void> writing = model->store().run([key, value](LibraryStore& store) { store.setSetting(key, value); });
            co_await writing;
            if (!model)
                co_return;
        }
        // Set before the reload starts, so a reload that throws is not tried a second time below.
        reloadTried = true;
        QCoro::Task<> reloading = model->reload();
        co_await std::move(reloading);
    } catch (...) {
        // Every exception is caught and kept rather than let out of the coroutine, so it can be
        // told through the notice after the recovery reload.
        failure = std::current_exception();
    }
    if (!model)
        co_return;
    // The window shows the library the store is on now, also when a write after the move failed.
    if (failure && switched && !reloadTried) {
        // Runs only when the store moved to another library and the main reload never began, e.g.
        // when the third write threw.
        try {
            QCoro::Task<> reloading = model->reload();
            co_await std::move(reloading);
        } catch (...) {
            // The failure before it is the one to tell.
        }
        if (!model)
            co_return;
    }
    if (failure) {
        // The user ended the move's wait: nothing was found in use, the move was called off.
        const bool called = stopMove.isCancelled() && !switched;
        // A cancelled wait that still switched libraries is told with the real error text. The
        // cancel message names the folder from the model's current settings, which is the library
        // that stayed in use.
        model->setNotice(AppNotice::error(saveFailureTitle,
            called ? QStringLiteral("The move was cancelled, so the library stays in “%1” and these settings were not saved.")
                         .arg(model->settings().databaseFolderPath)
                   : errorDescription(failure)));
        co_return;
    }

    // The saved visibility flags may have hidden the selected section, so the selection is passed
    // through visibleTab.
    model->setSelectedTab(model->visibleTab(model->selectedTab()));
    // These run only after a save with no failure, so a failed save leaves the publishing and
    // backup loops as they were.
    model->scheduleAutomaticPublishing();
    model->scheduleAutomaticBackups();
    model->showToast(moved ? QStringLiteral("Settings saved and Quorvel library moved") : QStringLiteral("Settings saved"), 3.2);
    // dismiss is optional; an empty function simply leaves the window open.
    if (dismiss)
        dismiss();
}

/*
 * Exercises the settings Save path from edited drafts to stored settings. planSettingsSave turns
 * drafts into either a titled refusal or an ordered list of key/value writes, and saveSettings
 * carries that plan out against the model and its library store. A table of SaveCase rows drives
 * one parameterized test covering range limits, path clean-up and which refusal is reported first.
 * The fixed tests after it check refusal wording, paths that are files, the write order, blank
 * secrets, moving or adopting a library folder, and what a failure partway through leaves stored.
 * Each case starts from the drafts a freshly shown window would hold, and save() waits for the
 * asynchronous save and lets queued work settle before anything is read back.
 */
#include "settings_drafts.h"

#include "app_directories.h"
#include "settings_fixture.h"
#include "sqlite_database.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gmock/gmock.h>

#include <functional>
#include <optional>

using namespace Qt::StringLiterals;

namespace {

// Adds two helpers on top of SettingsFixture, whose model(), stored(), settle() and finishWithin()
// the tests rely on.
class SettingsSaveTest : public SettingsFixture {
protected:
    // Drafts as a freshly shown window holds them.
    SettingsDrafts loadedDrafts()
    {
        SettingsDrafts drafts;
        // Loading from the model's current snapshot makes each edit start from what is stored,
        // including anything a test stored beforehand.
        drafts.load(model().settings());
        return drafts;
    }

    // Runs one save to its end; true when it closed the window.
    bool save(const SettingsDrafts& drafts)
    {
        // Set only when saveSettings invokes the close callback, so a refused or failing save
        // returns false.
        bool dismissed = false;
        // The model goes in as a QPointer, which becomes null if the model is deleted during the
        // save. EXPECT rather than ASSERT lets an overrunning save be reported while this helper
        // still returns.
        EXPECT_TRUE(finishWithin(saveSettings(QPointer<AppModel>(&model()), drafts, [&] { dismissed = true; })));
        // Processes whatever the finished save queued, so the notice, toast and snapshot are up to
        // date when the caller checks them.
        settle();
        return dismissed;
    }
};

// One row of the save table; name becomes the test name suffix.
struct SaveCase {
    const char* name;
    // Applied to freshly loaded drafts before the save.
    std::function<void(SettingsDrafts&)> edit;
    // The refusal's title; none: the save goes through.
    std::optional<QString> refusal;
    // Settings the save leaves stored (only checked when it goes through).
    std::function<QMap<QString, QString>()> expected = [] { return QMap<QString, QString> {}; };
};

// Called from inside the expected lambdas, so the home path is read when the case runs, not when
// the table is built.
QString home()
{
    return QDir::homePath();
}

// Shared message of every folder refusal; the parameterized test checks it only for titles
// containing "Folder".
const QString absoluteFolder = u"Choose an absolute folder path."_s;

// The boundary rows pin the accepted ranges: 1 to 10080 minutes, 1 to 365 days and 1 to 200 backup
// files. The top value passes, while one above and zero are refused.
std::vector<SaveCase> saveCases()
{
    // Path rows show the clean-up: "  site/../page " is trimmed, resolved against the current
    // directory and cleaned to its absolute "page" path. Whitespace-only text makes the publish
    // folder empty, whereas an empty backup or library folder is refused. A tilde is expanded only
    // as the very first character of the untrimmed text, so " ~/Backups" stays relative and is
    // refused.
    return {
        { "PublishIntervalAtItsTop", [](auto& d) { d.publishInterval = 10080; }, std::nullopt,
            [] { return QMap<QString, QString> { { u"publishIntervalMinutes"_s, u"10080"_s } }; } },
        { "PublishIntervalAboveItsTop", [](auto& d) { d.publishInterval = 10081; }, u"Invalid Publishing Interval"_s },
        { "PublishIntervalZero", [](auto& d) { d.publishInterval = 0; }, u"Invalid Publishing Interval"_s },
        { "BackupDaysAtTheirTop", [](auto& d) { d.backupInterval = 365; }, std::nullopt,
            [] { return QMap<QString, QString> { { u"backupIntervalDays"_s, u"365"_s } }; } },
        { "BackupDaysAboveTheirTop", [](auto& d) { d.backupInterval = 366; }, u"Invalid Backup Interval"_s },
        { "BackupDaysZero", [](auto& d) { d.backupInterval = 0; }, u"Invalid Backup Interval"_s },
        { "BackupFilesAtTheirTop", [](auto& d) { d.maximumBackupFiles = 200; }, std::nullopt,
            [] { return QMap<QString, QString> { { u"maximumBackupFiles"_s, u"200"_s } }; } },
        { "BackupFilesAboveTheirTop", [](auto& d) { d.maximumBackupFiles = 201; }, u"Invalid Backup Limit"_s },
        { "BackupFilesZero", [](auto& d) { d.maximumBackupFiles = 0; }, u"Invalid Backup Limit"_s },
        { "OnlyTheFirstFailingCheckIsReported",
            [](auto& d) {
                // All four checks fail together, yet only the backup interval is reported. The
                // checks therefore stop at the first failure, and the interval is checked before
                // the file count and both folders.
                d.backupInterval = 0;
                d.maximumBackupFiles = 0;
                d.backupPath.clear();
                d.databaseFolderPath.clear();
            },
            u"Invalid Backup Interval"_s },
        { "FoldersAreCheckedAfterTheNumbers",
            [](auto& d) {
                // With every number valid and both folders relative, the backup folder is
                // reported, not the library folder. So folders come after the numbers, and the
                // backup folder is checked before the library folder.
                d.backupPath = u"relative"_s;
                d.databaseFolderPath = u"relative"_s;
            },
            u"Invalid Backup Folder"_s },
        { "RelativePublishFolderIsMadeAbsolute", [](auto& d) { d.localPublishPath = u"  site/../page "_s; }, std::nullopt,
            [] { return QMap<QString, QString> { { u"localPublishPath"_s, QDir::current().absoluteFilePath(u"page"_s) } }; } },
        { "EmptyPublishFolderIsWrittenEmpty", [](auto& d) { d.localPublishPath = u"   "_s; }, std::nullopt,
            [] { return QMap<QString, QString> { { u"localPublishPath"_s, QString() } }; } },
        { "RelativeBackupFolder", [](auto& d) { d.backupPath = u"Backups"_s; }, u"Invalid Backup Folder"_s },
        { "EmptyBackupFolder", [](auto& d) { d.backupPath.clear(); }, u"Invalid Backup Folder"_s },
        { "HomeRelativeBackupFolderIsExpanded", [](auto& d) { d.backupPath = u"~/Backups"_s; }, std::nullopt,
            [] { return QMap<QString, QString> { { u"backupPath"_s, home() + u"/Backups"_s } }; } },
        { "SpaceBeforeTheTildeIsNotExpanded", [](auto& d) { d.backupPath = u" ~/Backups"_s; }, u"Invalid Backup Folder"_s },
        { "AbsoluteBackupFolderIsTrimmed", [](auto& d) { d.backupPath = u"  /srv/backups \n"_s; }, std::nullopt,
            [] { return QMap<QString, QString> { { u"backupPath"_s, u"/srv/backups"_s } }; } },
        { "RelativeLibraryFolder", [](auto& d) { d.databaseFolderPath = u"Library"_s; }, u"Invalid Library Folder"_s },
        { "EmptyLibraryFolder", [](auto& d) { d.databaseFolderPath.clear(); }, u"Invalid Library Folder"_s },
        { "UserIDIsTrimmedAndFlagsAndChoicesWritten",
            [](auto& d) {
                // The user ID loses its spaces and tab and is stored as "4242". Flags are written
                // as "0"/"1" and choices by their raw names. showBooksSection is untouched yet
                // still expected as "1", because every key is written on each save.
                d.goodreadsUserID = u"  4242 \t"_s;
                d.showAudioSection = false;
                d.automaticPublishing = true;
                d.sidebarAppearance = SidebarAppearance::glass;
                d.interfaceFont = InterfaceFontChoice::gillSans;
                d.accentColor = AccentColorChoice::cabin;
            },
            std::nullopt,
            [] {
                return QMap<QString, QString> { { u"goodreadsUserId"_s, u"4242"_s }, { u"showAudioSection"_s, u"0"_s },
                    { u"showBooksSection"_s, u"1"_s }, { u"automaticPublishing"_s, u"1"_s },
                    { u"sidebarAppearance"_s, u"glass"_s }, { u"interfaceFont"_s, u"gillSans"_s }, { u"accentColor"_s, u"cabin"_s } };
            } },
        { "WhiteCustomColourIsWrittenAsWholeNumbers",
            [](auto& d) {
                // Channels are written as fractions of one with a decimal point: white stores
                // "1.0" for red, green and blue.
                d.usesCustomAccentColor = true;
                d.customAccentColor = Qt::white;
            },
            std::nullopt,
            [] {
                return QMap<QString, QString> { { u"usesCustomAccentColor"_s, u"1"_s }, { u"customAccentRed"_s, u"1.0"_s },
                    { u"customAccentGreen"_s, u"1.0"_s }, { u"customAccentBlue"_s, u"1.0"_s } };
            } },
    };
}

// Combines the save fixture with a SaveCase parameter.
class SettingsSaveCaseTest : public SettingsSaveTest, public ::testing::WithParamInterface<SaveCase> { };

TEST_P(SettingsSaveCaseTest, RefusesOrWritesAsChecked)
{
    const SaveCase& c = GetParam();
    SettingsDrafts drafts = loadedDrafts();
    c.edit(drafts);
    // Taken after the edit but before saving, so a refused save can be shown to have written
    // nothing.
    const QMap<QString, QString> before = stored();

    const bool dismissed = save(drafts);

    // A refusal must surface as an error notice, leave storage unchanged, keep the window open and
    // show no toast.
    if (c.refusal) {
        ASSERT_TRUE(model().notice().has_value());
        EXPECT_EQ(model().notice()->kind, AppNotice::Kind::error);
        EXPECT_EQ(model().notice()->title, *c.refusal);
        // Number refusals carry range-specific messages, which RefusalMessagesNameTheRange checks
        // instead.
        if (c.refusal->contains(u"Folder"_s)) {
            EXPECT_EQ(model().notice()->message, absoluteFolder);
        }
        EXPECT_EQ(stored(), before);
        EXPECT_FALSE(dismissed);
        EXPECT_FALSE(model().toastMessage().has_value());
        return;
    }
    // The streamed title is evaluated only when this expectation fails, which is exactly when a
    // notice exists, so the dereference always has a value.
    EXPECT_FALSE(model().notice().has_value()) << model().notice()->title.toStdString();
    EXPECT_TRUE(dismissed);
    const QMap<QString, QString> after = stored();
    const QMap<QString, QString> expected = c.expected();
    // Only the keys a row lists are compared. "(missing)" as the default tells an absent key apart
    // from a key stored with an empty value.
    for (auto it = expected.begin(); it != expected.end(); ++it)
        EXPECT_EQ(after.value(it.key(), u"(missing)"_s), it.value()) << it.key().toStdString();
    // A save that goes through without a library move reports exactly this toast.
    EXPECT_EQ(model().toastMessage(), std::optional(u"Settings saved"_s));
}

// The row name becomes the test name, so each name must be unique and a valid identifier.
INSTANTIATE_TEST_SUITE_P(Drafts, SettingsSaveCaseTest, ::testing::ValuesIn(saveCases()),
    [](const auto& info) { return std::string(info.param.name); });

// Checks the refusal message by planning alone; planSettingsSave takes only the drafts, so no save
// has to run.
TEST_F(SettingsSaveTest, RefusalMessagesNameTheRange)
{
    struct Row {
        std::function<void(SettingsDrafts&)> edit;
        QString message;
    };
    const QList<Row> rows {
        { [](auto& d) { d.publishInterval = 0; }, u"Choose a whole number from 1 to 10,080 minutes."_s },
        { [](auto& d) { d.backupInterval = 0; }, u"Choose a whole number from 1 to 365 days."_s },
        { [](auto& d) { d.maximumBackupFiles = 0; }, u"Choose to keep between 1 and 200 backup files."_s },
    };
    for (const Row& row : rows) {
        SettingsDrafts drafts = loadedDrafts();
        row.edit(drafts);
        const SettingsSavePlan plan = planSettingsSave(drafts);
        ASSERT_TRUE(plan.refusal.has_value());
        EXPECT_EQ(plan.refusal->message, row.message);
        // A refused plan carries no writes at all, so a refusal cannot leave a partial save
        // behind.
        EXPECT_TRUE(plan.writes.isEmpty());
    }
}

// Every backup or publish into a file would fail; the refusal names it. A folder, also one
// reached through a link, passes.
TEST_F(SettingsSaveTest, AFolderThatExistsAndIsNotAFolderIsRefusedByName)
{
    // Sets up a regular file, a real folder and a link to that folder, one per row below.
    writeFile(path(u"taken"_s), "x");
    QDir().mkpath(path(u"folder"_s));
    // QFile::link makes a symbolic link on Unix. The last row shows that a folder reached through
    // it passes both checks.
    ASSERT_TRUE(QFile::link(path(u"folder"_s), path(u"linked"_s)));
    struct Row {
        QString publish;
        QString backup;
        std::optional<QString> refusal;
    };
    // A file as the publish folder is refused even when the backup folder is fine. An empty
    // publish folder passes, so the second row reaches the backup check and is refused there.
    const QList<Row> rows {
        { path(u"taken"_s), path(u"folder"_s), u"Invalid Publishing Folder"_s },
        { QString(), path(u"taken"_s), u"Invalid Backup Folder"_s },
        { path(u"linked"_s), path(u"linked"_s), std::nullopt },
    };
    for (const Row& row : rows) {
        // Labels any failure with the row's two paths, since the loop shares one test.
        SCOPED_TRACE((row.publish + u" / "_s + row.backup).toStdString());
        SettingsDrafts drafts = loadedDrafts();
        drafts.localPublishPath = row.publish;
        drafts.backupPath = row.backup;
        const SettingsSavePlan plan = planSettingsSave(drafts);
        if (!row.refusal) {
            EXPECT_FALSE(plan.refusal.has_value());
            continue;
        }
        ASSERT_TRUE(plan.refusal.has_value());
        EXPECT_EQ(plan.refusal->title, *row.refusal);
        // The message quotes the offending path, which is the same file in both refused rows.
        EXPECT_EQ(plan.refusal->message, u"“%1” exists and is not a folder. Choose a folder path."_s.arg(path(u"taken"_s)));
        EXPECT_TRUE(plan.writes.isEmpty());
    }
}

// Each save plans a write for every key below, in this order, whether or not the draft changed it.
TEST_F(SettingsSaveTest, WritesEveryKeyInTheFixedOrder)
{
    SettingsDrafts drafts = loadedDrafts();
    // Both secrets get values here so the list shows where their keys fall in the order.
    drafts.goodreadsKey = u" key "_s;
    drafts.netlifyToken = u"token"_s;
    QStringList keys;
    // Each write is a key/value pair; only the keys are compared.
    for (const auto& write : planSettingsSave(drafts).writes)
        keys << write.first;
    EXPECT_EQ(keys,
        QStringList({ u"goodreadsUserId"_s, u"goodreadsRssKey"_s, u"netlifyToken"_s, u"localPublishPath"_s, u"backupPath"_s,
            u"publishIntervalMinutes"_s, u"backupIntervalDays"_s, u"maximumBackupFiles"_s, u"showBooksSection"_s,
            u"showAudioSection"_s, u"automaticGoodreadsSync"_s, u"automaticAudibleSync"_s, u"automaticPublishing"_s,
            u"sidebarAppearance"_s, u"interfaceFont"_s, u"accentColor"_s, u"usesCustomAccentColor"_s, u"customAccentRed"_s,
            u"customAccentGreen"_s, u"customAccentBlue"_s }));
}

// Loaded drafts hold an empty secret even when one is stored. An empty or whitespace-only draft
// keeps the stored secret, while typed text replaces it after trimming.
TEST_F(SettingsSaveTest, BlankSecretsKeepTheSavedOnesAndTypedOnesReplaceThem)
{
    storeSetting(u"goodreadsRssKey"_s, u"saved-key"_s);
    storeSetting(u"netlifyToken"_s, u"saved-token"_s);
    SettingsDrafts drafts = loadedDrafts();
    // The stored key never comes back into the field.
    EXPECT_TRUE(drafts.goodreadsKey.isEmpty());
    drafts.goodreadsKey = u"   "_s;
    drafts.netlifyToken.clear();
    ASSERT_TRUE(save(drafts));
    EXPECT_EQ(stored().value(u"goodreadsRssKey"_s), u"saved-key"_s);
    EXPECT_EQ(stored().value(u"netlifyToken"_s), u"saved-token"_s);

    // The drafts are reused, so the token is still blank and keeps its saved value while the
    // trimmed new key replaces the old one.
    drafts.goodreadsKey = u" new-key "_s;
    ASSERT_TRUE(save(drafts));
    EXPECT_EQ(stored().value(u"goodreadsRssKey"_s), u"new-key"_s);
    EXPECT_EQ(stored().value(u"netlifyToken"_s), u"saved-token"_s);
}

// A folder without a library gets the library moved into it, with its own toast. A folder that
// already holds one is taken over as it is.
TEST_F(SettingsSaveTest, MovingToAnEmptyFolderSaysSoAndAdoptingDoesNot)
{
    SettingsDrafts drafts = loadedDrafts();
    const QString moved = path(u"Moved Library"_s);
    drafts.databaseFolderPath = moved;
    drafts.goodreadsUserID = u"carried"_s;
    ASSERT_TRUE(save(drafts));
    EXPECT_EQ(model().toastMessage(), std::optional(u"Settings saved and Quorvel library moved"_s));
    // The library database file now exists in the new folder.
    EXPECT_TRUE(QFileInfo::exists(moved + u"/quorvel.db"_s));
    // canonicalFilePath resolves links and returns an empty string for a path that does not exist,
    // so this also proves the folder was created.
    EXPECT_EQ(model().settings().databaseFolderPath, QFileInfo(moved).canonicalFilePath());
    // Settings edited in the same save land in the moved library, which stored() now reads.
    EXPECT_EQ(stored().value(u"goodreadsUserId"_s), u"carried"_s);

    // The same folder again: nothing moves.
    drafts = loadedDrafts();
    // Reloaded drafts already hold the canonical path of the current folder, so nothing moves and
    // the plain toast shows.
    ASSERT_TRUE(save(drafts));
    EXPECT_EQ(model().toastMessage(), std::optional(u"Settings saved"_s));

    // A folder that already holds a library is adopted as it is.
    const QString other = path(u"Other Library"_s);
    {
        // The block ends this store's lifetime before the save opens the same folder.
        LibraryStore existing(other);
        existing.prepare(false);
        existing.setSetting(u"goodreadsUserId"_s, u"theirs"_s);
    }
    drafts = loadedDrafts();
    drafts.databaseFolderPath = other;
    ASSERT_TRUE(save(drafts));
    // Adopting an existing library reports the plain toast, not the moved one.
    EXPECT_EQ(model().toastMessage(), std::optional(u"Settings saved"_s));
    EXPECT_EQ(model().settings().databaseFolderPath, QFileInfo(other).canonicalFilePath());
}

// A folder that already holds a library: the settings of this Save go into that library, the one
// now in use, and the user is told which library opened and that the one left stays where it is.
TEST_F(SettingsSaveTest, AdoptingALibrarySavesIntoItAndSaysWhichLibraryOpened)
{
    // Cleaned so the path matches the way it appears in the notice text.
    const QString support = QDir::cleanPath(AppDirectories::supportDirectory());
    const QString other = path(u"Other Library"_s);
    {
        LibraryStore existing(other);
        existing.prepare(false);
        existing.setSetting(u"goodreadsUserId"_s, u"theirs"_s);
    }
    // Written into the library still in use, before the drafts are loaded.
    storeSetting(u"goodreadsUserId"_s, u"left behind"_s);
    SettingsDrafts drafts = loadedDrafts();
    drafts.databaseFolderPath = other;
    drafts.goodreadsUserID = u"mine"_s;
    drafts.publishInterval = 77;

    ASSERT_TRUE(save(drafts));

    EXPECT_EQ(model().toastMessage(), std::optional(u"Settings saved"_s));
    // stored() now reads the adopted library, which takes this save's values over its own
    // "theirs".
    EXPECT_EQ(stored().value(u"goodreadsUserId"_s), u"mine"_s);
    EXPECT_EQ(stored().value(u"publishIntervalMinutes"_s), u"77"_s);
    EXPECT_EQ(model().settings().goodreadsUserID, u"mine"_s);
    // Adoption is announced as an information notice rather than an error.
    ASSERT_TRUE(model().notice().has_value());
    EXPECT_EQ(model().notice()->kind, AppNotice::Kind::information);
    EXPECT_EQ(model().notice()->title, u"Library Opened As It Was"_s);
    // Only the opening and closing parts of the message are checked; the text between "on " and
    // the semicolon is not.
    EXPECT_THAT(model().notice()->message.toStdString(),
        ::testing::StartsWith((u"Quorvel opened the library left in “"_s + other + u"” on "_s).toStdString()));
    EXPECT_THAT(model().notice()->message.toStdString(),
        ::testing::EndsWith((u"; the library you used in “"_s + support + u"” stays there."_s).toStdString()));
    // Opens the abandoned library file directly to show that the save did not touch it.
    EXPECT_EQ(SQLiteDatabase(support + u"/quorvel.db"_s, true)
                  .scalar(u"SELECT value FROM settings WHERE key = 'goodreadsUserId'"_s),
        SQLiteValue(u"left behind"_s))
        << "the library left keeps its own settings";
}

// The library was adopted, then a write failed: the window shows the library now in use.
TEST_F(SettingsSaveTest, AWriteThatFailsAfterTheMoveStillShowsTheLibraryInUse)
{
    const QString other = path(u"Other Library"_s);
    // A prepared library in the target folder, so the save adopts it.
    LibraryStore(other).prepare(false);
    // The credential file's place is taken by a folder, so storing the key fails.
    ASSERT_TRUE(QDir().mkpath(AppDirectories::supportDirectory() + u"/Credentials.plist"_s));
    SettingsDrafts drafts = loadedDrafts();
    drafts.databaseFolderPath = other;
    drafts.goodreadsKey = u"key"_s;

    // The key write fails, so the window stays open.
    EXPECT_FALSE(save(drafts));

    ASSERT_TRUE(model().notice().has_value());
    EXPECT_EQ(model().notice()->title, u"Settings Could Not Be Saved"_s);
    // The adopted folder stays in use after the failure, and the window's settings show that
    // folder rather than the old one.
    EXPECT_EQ(model().settings().databaseFolderPath, QFileInfo(other).canonicalFilePath());
}

// A move the store refuses leaves every setting as it was: nothing of the Save is half done.
TEST_F(SettingsSaveTest, ARefusedMoveSavesNoSetting)
{
    // A sync client's placeholder where the library should be.
    const QString placeholder = path(u"Placeholder"_s);
    // An empty file in place of the library database makes the store refuse the move.
    writeFile(placeholder + u"/quorvel.db"_s, {});
    const QMap<QString, QString> before = stored();
    SettingsDrafts drafts = loadedDrafts();
    drafts.databaseFolderPath = placeholder;
    drafts.goodreadsUserID = u"not saved"_s;

    EXPECT_FALSE(save(drafts));

    ASSERT_TRUE(model().notice().has_value());
    EXPECT_EQ(model().notice()->title, u"Settings Could Not Be Saved"_s);
    // Even the user ID, which would be written early in a normal save, is not stored; the refused
    // move stops everything.
    EXPECT_EQ(stored(), before);
    EXPECT_FALSE(model().toastMessage().has_value());
}

TEST_F(SettingsSaveTest, SwitchingOffTheShownSectionMovesTheMainWindowToInsights)
{
    // Books is the tab shown when its section is switched off.
    model().setSelectedTab(LibraryTab::books);
    SettingsDrafts drafts = loadedDrafts();
    drafts.showBooksSection = false;
    ASSERT_TRUE(save(drafts));
    // Switching off the shown section moves the main window to Insights, and the model records the
    // section as hidden.
    EXPECT_EQ(model().selectedTab(), LibraryTab::insights);
    EXPECT_FALSE(model().settings().showBooksSection);
}

// Writes run in the fixed order and stop at the first failure. goodreadsUserId precedes
// goodreadsRssKey, so it is written. localPublishPath and publishIntervalMinutes come after the
// key and keep their old values.
TEST_F(SettingsSaveTest, AFailingKeyWriteStopsTheSaveWithKeysBeforeItWritten)
{
    SettingsDrafts drafts = loadedDrafts();
    // The credential file's place is taken by a folder, so storing the key fails.
    ASSERT_TRUE(QDir().mkpath(AppDirectories::supportDirectory() + u"/Credentials.plist"_s));
    // The snapshot is taken after the credential path is blocked but before any save.
    const QMap<QString, QString> before = stored();
    drafts.goodreadsUserID = u"written first"_s;
    drafts.goodreadsKey = u"key"_s;
    drafts.localPublishPath = u"/never/written"_s;
    drafts.publishInterval = 99;

    EXPECT_FALSE(save(drafts));

    ASSERT_TRUE(model().notice().has_value());
    EXPECT_EQ(model().notice()->title, u"Settings Could Not Be Saved"_s);
    EXPECT_FALSE(model().notice()->message.isEmpty());
    const QMap<QString, QString> after = stored();
    EXPECT_EQ(after.value(u"goodreadsUserId"_s), u"written first"_s);
    EXPECT_EQ(after.value(u"localPublishPath"_s), before.value(u"localPublishPath"_s));
    EXPECT_EQ(after.value(u"publishIntervalMinutes"_s), before.value(u"publishIntervalMinutes"_s));
    // A failed save shows no toast.
    EXPECT_FALSE(model().toastMessage().has_value());
}

}

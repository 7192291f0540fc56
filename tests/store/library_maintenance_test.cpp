/*
 * Tests LibraryStore's start-up maintenance. It covers recording background job events in
 * background_job_history, and post-crash checks that add an interrupted row for each job cut short
 * and then one maintenance success row. It also covers an integrity failure that aborts recovery
 * before anything is written, and the sweep that removes leftovers of killed runs without
 * following links. Each test prepares and shuts down a store, then opens a second connection to
 * read history and write settings directly. The leftover cases make every entry an hour old, so
 * that only entries older than this process are swept, and a same-named link checks that nothing
 * outside is touched.
 */
#include "library_store.h"

#include "app_log.h"
#include "audible_snapshot_folder.h"
#include "database_error.h"
#include "session_health.h"

#include "temp_environment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

// Expected message on every row that marks a job interrupted.
const QString interruptedMessage = "The previous Quorvel session ended before this operation completed.";

// One history row in the form the tests compare it; a nullopt message stands for SQL NULL.
struct HistoryRow {
    QString kind;
    QString state;
    qint64 attempt;
    std::optional<QString> message;

    bool operator==(const HistoryRow&) const = default;
    // Lets gtest print a mismatched row readably, with "NULL" for a missing message.
    friend void PrintTo(const HistoryRow& row, std::ostream* out)
    {
        *out << row.kind.toStdString() << "/" << row.state.toStdString() << "/" << row.attempt << "/"
             << (row.message ? row.message->toStdString() : "NULL");
    }
};

class LibraryMaintenanceTest : public TempEnvironmentTest {
protected:
    // A second connection to the prepared library, as prepare hands one to its steps.
    std::unique_ptr<SQLiteDatabase> openLibrary(LibraryStore& store)
    {
        // Uses the store's own location and directory, so the connection reaches the same file
        // prepare set up.
        return store.openPreparedDatabase(store.databaseLocation(), store.libraryDirectory());
    }

    // Returns rows with an id above afterId, in insertion order; the default 0 takes every row
    // with a positive id.
    static std::vector<HistoryRow> history(SQLiteDatabase& database, qint64 afterId = 0)
    {
        std::vector<HistoryRow> rows;
        for (const SQLiteRow& row : database.query(
                 "SELECT job_kind, state, attempt, message FROM background_job_history WHERE id > ? ORDER BY id",
                 { afterId })) {
            // The attempt is dereferenced, so every row read here must hold a whole-number
            // attempt.
            rows.push_back({ row.string(u"job_kind"), row.string(u"state"), *row.value(u"attempt").intValue(),
                row.optionalString(u"message") });
        }
        return rows;
    }

    static qint64 lastHistoryId(SQLiteDatabase& database)
    {
        // COALESCE gives 0 on an empty table, so a later history(database, before) still returns
        // every new row.
        return database.scalar("SELECT COALESCE(MAX(id), 0) FROM background_job_history")->intValue().value_or(0);
    }

    static void setSetting(SQLiteDatabase& database, const QString& key, const QString& value)
    {
        // OR REPLACE lets the loops below set the same keys again without an insert error.
        database.execute("INSERT OR REPLACE INTO settings (key, value) VALUES (?, ?)", { key, value });
    }

    void touch(const QString& relative) { writeFile(path(relative), "x"); }
    void link(const QString& target, const QString& relative)
    {
        // The link's parent folder is made first, because creating a symlink does not create
        // missing folders.
        QDir().mkpath(QFileInfo(path(relative)).absolutePath());
        ASSERT_TRUE(QFile::link(path(target), path(relative)));
    }
    bool exists(const QString& relative) const
    {
        // exists() follows links, so a link alone would read as absent if its target were missing;
        // isSymLink makes the link itself count.
        return QFileInfo(path(relative)).exists() || QFileInfo(path(relative)).isSymLink();
    }
};

// Recording before prepare has no connection and throws missingDatabase. After prepare, each call
// adds exactly one row with recorded_at filled.
TEST_F(LibraryMaintenanceTest, RecordBackgroundJobAddsOneRowAndNeedsAConnection)
{
    LibraryStore store(path("library"));
    try {
        store.recordBackgroundJob({ QuorvelBackgroundJob::publishing, "running", 1, std::nullopt });
        FAIL() << "recorded without a connection";
    } catch (const DatabaseError& error) {
        EXPECT_EQ(error.kind(), DatabaseError::Kind::missingDatabase);
    }

    store.prepare(false);
    store.recordBackgroundJob({ QuorvelBackgroundJob::goodreadsSync, "running", 1, std::nullopt });
    store.recordBackgroundJob({ QuorvelBackgroundJob::goodreadsSync, "failed", 3, "The feed could not be read." });
    // Shut down before the second connection reads the rows.
    store.shutdown();

    auto database = openLibrary(store);
    EXPECT_EQ(history(*database),
        (std::vector<HistoryRow> { { "goodreadsSync", "running", 1, std::nullopt },
            { "goodreadsSync", "failed", 3, "The feed could not be read." } }));
    EXPECT_EQ(database->scalar("SELECT COUNT(*) FROM background_job_history WHERE recorded_at IS NULL")->intValue(), 0);
}

TEST_F(LibraryMaintenanceTest, PostCrashChecksMarkOnlyJobsCutShortThenRecordTheMaintenance)
{
    LibraryStore store(path("library"));
    store.prepare(false);
    // Last state per job: publishing running attempt 2, backup retrying attempt 4, and maintenance
    // running. The sync job succeeded, and the failed snapshot-sync job has already ended. The
    // expected rows below mark only publishing, backup and the raw artwork row as interrupted,
    // keeping each one's attempt. They appear in the order their last events were recorded. The
    // maintenance job left running gets no interrupted row; the checks end with one maintenance
    // success row instead.
    const QuorvelJobEvent events[] = {
        { QuorvelBackgroundJob::publishing, "running", 1, std::nullopt },
        { QuorvelBackgroundJob::goodreadsSync, "running", 1, std::nullopt },
        { QuorvelBackgroundJob::publishing, "retrying", 1, "Could not connect to the server." },
        { QuorvelBackgroundJob::goodreadsSync, "succeeded", 1, std::nullopt },
        { QuorvelBackgroundJob::audibleSync, "running", 2, std::nullopt },
        { QuorvelBackgroundJob::audibleSync, "failed", 2, "No library." },
        { QuorvelBackgroundJob::publishing, "running", 2, std::nullopt },
        { QuorvelBackgroundJob::backup, "retrying", 4, std::nullopt },
        { QuorvelBackgroundJob::maintenance, "running", 1, std::nullopt },
    };
    for (const QuorvelJobEvent& event : events)
        store.recordBackgroundJob(event);
    store.shutdown();

    auto database = openLibrary(store);
    // An attempt that is not a whole number counts as the first.
    database->execute(
        "INSERT INTO background_job_history (job_kind, state, attempt) VALUES ('artwork', 'running', 'x')");
    // Taken after the 'x' row is inserted, so history reads only rows the checks add, and the 'x'
    // attempt is never dereferenced.
    const qint64 before = lastHistoryId(*database);

    store.runPostCrashChecks(*database);

    EXPECT_EQ(history(*database, before),
        (std::vector<HistoryRow> {
            { "publishing", "interrupted", 2, interruptedMessage },
            { "backup", "interrupted", 4, interruptedMessage },
            { "artwork", "interrupted", 1, interruptedMessage },
            { "maintenance", "succeeded", 1, "Post-crash recovery checks completed" },
        }));

    // Marked jobs are no longer running, so a second pass adds nothing.
    const qint64 afterFirst = lastHistoryId(*database);
    // Called on its own: jobs already marked interrupted are not picked up again.
    store.markInterruptedJobs(*database);
    EXPECT_EQ(lastHistoryId(*database), afterFirst);
}

// A library that fails the integrity check throws an open error with the stated description. No
// interrupted or maintenance rows are written, even though a publishing job was left running.
TEST_F(LibraryMaintenanceTest, AFailedIntegrityCheckStopsTheRecovery)
{
    LibraryStore store(path("library"));
    store.prepare(false);
    store.recordBackgroundJob({ QuorvelBackgroundJob::publishing, "running", 1, std::nullopt });
    store.shutdown();
    {
        // An index that no longer matches its table: the file opens, the full check fails.
        SQLiteDatabase raw(store.databaseLocation(), false);
        // Rewriting the index definition to column b leaves its stored entries keyed on column a.
        // Opening reads only the schema, but a full check compares index entries with table rows
        // and finds the mismatch.
        raw.executeScript(
            "CREATE TABLE scratch (a TEXT, b TEXT);"
            "CREATE INDEX scratch_a ON scratch (a);"
            "INSERT INTO scratch VALUES ('1', 'z'), ('2', 'y'), ('3', 'x');"
            "PRAGMA writable_schema = ON;"
            "UPDATE sqlite_master SET sql = 'CREATE INDEX scratch_a ON scratch (b)' WHERE name = 'scratch_a';"
            "PRAGMA writable_schema = OFF;");
    }

    auto database = openLibrary(store);
    const qint64 before = lastHistoryId(*database);
    try {
        store.runPostCrashChecks(*database);
        FAIL() << "a corrupt library passed";
    } catch (const DatabaseError& error) {
        EXPECT_EQ(error.kind(), DatabaseError::Kind::open);
        EXPECT_EQ(error.description(),
            "Could not open the Quorvel database: The library failed its post-crash integrity check.");
    }
    EXPECT_EQ(lastHistoryId(*database), before) << "neither interrupted jobs nor the maintenance row";
}

// The sweep after a crash, for the default backup folder and one given with "~".
class StaleFileCleanupTest : public LibraryMaintenanceTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(StaleFileCleanupTest, RemovesOnlyLeftoversOfInterruptedRunsAndNeverFollowsLinks)
{
    // "" leaves the default backup folder inside the library. " ~/Backups/ " checks that the
    // setting is trimmed and "~" expanded to home/Backups.
    const QString backupSetting = QString::fromUtf8(GetParam());
    const QString backups = backupSetting.isEmpty() ? "library/Database Backups" : "home/Backups";
    const QString publish = "home/Documents/Reading";
    // A backup beside its ".incomplete" marker was cut short, so it goes along with its manifest
    // and marker. The finished backup has no marker and stays.
    const QString failed = backups + "/Quorvel Database 2026-03-14T09-26-53.589Z.db";
    const QString finished = backups + "/Quorvel Database 2026-03-13T08-00-00.000Z.db";
    // A backup name that is itself a link: its marker is removed, but the link and its target
    // stay.
    const QString pointedAt = backups + "/Quorvel Database 2026-03-15T00-00-00.000Z.db";

    // Only the hidden, numbered ".tmp" name the publishing run makes is removed. The finished
    // file, a ".txt" variant and a name with another prefix stay.
    for (const QString& folder : { QString("library/deploy"), publish }) {
        touch(folder + "/.quorvel.md.512.tmp");
        touch(folder + "/quorvel.md");
        touch(folder + "/.quorvel.md.512.txt");
        touch(folder + "/notes.quorvel.md.1.tmp");
    }
    touch("outside/precious.md");
    // A link carrying the removable name: the link stays and the file outside keeps its content.
    link("outside/precious.md", publish + "/.quorvel.md.9.tmp");

    for (const QString& file : { failed, failed + ".manifest.json", failed + ".incomplete", finished,
             finished + ".manifest.json", backups + "/thesis.docx", backups + "/thesis.docx.incomplete" })
        touch(file);
    // A marker that is a link, and a real marker whose backup name is a link: no link is
    // removed and nothing they point to.
    touch("outside/Quorvel Database 2026-03-16T00-00-00.000Z.db");
    link("outside/Quorvel Database 2026-03-16T00-00-00.000Z.db",
        backups + "/Quorvel Database 2026-03-16T00-00-00.000Z.db.incomplete");
    touch("outside/copy.db");
    link("outside/copy.db", pointedAt);
    touch(pointedAt + ".incomplete");

    LibraryStore store(path("library"));
    store.prepare(false);
    store.shutdown();
    auto database = openLibrary(store);
    // Padding and "~" here check that the publish path is trimmed and expanded too.
    setSetting(*database, "localPublishPath", "  ~/Documents/Reading \n");
    setSetting(*database, "backupPath", backupSetting);

    store.cleanStaleTemporaryFiles(*database);

    for (const QString& folder : { QString("library/deploy"), publish }) {
        EXPECT_FALSE(exists(folder + "/.quorvel.md.512.tmp")) << folder.toStdString();
        EXPECT_TRUE(exists(folder + "/quorvel.md"));
        EXPECT_TRUE(exists(folder + "/.quorvel.md.512.txt"));
        EXPECT_TRUE(exists(folder + "/notes.quorvel.md.1.tmp")) << "not a name the publishing run makes";
    }
    EXPECT_TRUE(QFileInfo(path(publish + "/.quorvel.md.9.tmp")).isSymLink());
    EXPECT_TRUE(exists("outside/precious.md"));

    EXPECT_FALSE(exists(failed));
    EXPECT_FALSE(exists(failed + ".manifest.json"));
    EXPECT_FALSE(exists(failed + ".incomplete"));
    EXPECT_TRUE(exists(finished));
    EXPECT_TRUE(exists(finished + ".manifest.json"));
    EXPECT_TRUE(exists(backups + "/thesis.docx"));
    EXPECT_TRUE(exists(backups + "/thesis.docx.incomplete"));
    EXPECT_TRUE(QFileInfo(path(backups + "/Quorvel Database 2026-03-16T00-00-00.000Z.db.incomplete")).isSymLink());
    EXPECT_TRUE(exists("outside/Quorvel Database 2026-03-16T00-00-00.000Z.db"));
    EXPECT_TRUE(QFileInfo(path(pointedAt)).isSymLink());
    EXPECT_TRUE(exists("outside/copy.db"));
    // The marker beside a linked backup name is removed even though the link stays.
    EXPECT_FALSE(exists(pointedAt + ".incomplete"));
}

// The empty value uses the default backup folder; the padded "~" value uses the home folder.
INSTANTIATE_TEST_SUITE_P(BackupFolders, StaleFileCleanupTest, ::testing::Values("", " ~/Backups/ "));

// A side folder that cannot be listed keeps its leftovers and is logged; the library still opens
// and the other folders are swept.
TEST_F(LibraryMaintenanceTest, CleanupSkipsMissingFoldersAndLogsFoldersItCannotList)
{
    // Missing folders are skipped quietly. A path that exists but cannot be listed is logged once
    // per sweep, while the other folders are still cleaned.
    LibraryStore store(path("library"));
    store.prepare(false);
    store.shutdown();
    auto database = openLibrary(store);

    setSetting(*database, "localPublishPath", path("missing/Reading"));
    setSetting(*database, "backupPath", path("missing/Backups"));
    EXPECT_NO_THROW(store.cleanStaleTemporaryFiles(*database));

    // A plain file where a folder is expected, so listing fails instead of finding nothing.
    writeFile(path("not-a-folder"), "x");
    const QString notListed = QString("Could not read the folder “%1”").arg(path("not-a-folder"));
    const QStringList leftovers { "library/deploy/.quorvel.md.512.tmp", "publish/.quorvel.md.512.tmp",
        "backups/Quorvel Database 2026-03-14T09-26-53.589Z.db",
        "backups/Quorvel Database 2026-03-14T09-26-53.589Z.db.incomplete" };
    int logged = 0;
    // Each pass points one key at the unlistable file and the other at a real folder, so exactly
    // one side folder is skipped.
    for (const char* key : { "localPublishPath", "backupPath" }) {
        SCOPED_TRACE(key);
        // Recreated each pass because the previous pass removed most of them.
        for (const QString& leftover : leftovers)
            touch(leftover);
        setSetting(*database, "localPublishPath", path("publish"));
        setSetting(*database, "backupPath", path("backups"));
        setSetting(*database, key, path("not-a-folder"));

        // A fresh store per pass, so prepare runs the sweep again.
        LibraryStore restarted(path("library"));
        ASSERT_NO_THROW(restarted.prepare(false));
        // The sweep's failure does not stop prepare or change the stored setting.
        EXPECT_EQ(restarted.setting(key), path("not-a-folder"));
        restarted.shutdown();

        // Only the folder the setting no longer names keeps what it holds.
        const QString unnamed = QString(key) == "localPublishPath" ? "publish/" : "backups/";
        // The library's deploy leftover is removed in both passes; only the skipped side folder
        // keeps its files.
        for (const QString& leftover : leftovers)
            EXPECT_EQ(exists(leftover), leftover.startsWith(unnamed)) << leftover.toStdString();
        // Waits for pending log writes before reading the file. The log accumulates, so the
        // message count rises by one each pass.
        AppLog::shared().waitUntilWritten();
        EXPECT_EQ(QString::fromUtf8(readFile(AppLog::logPath())).count(notListed), ++logged);
    }
}

// The whole start-up: the app model reads the run record and prepares the store with its answer.
TEST_F(LibraryMaintenanceTest, StartUpRecoversOnlyAfterAnUncleanRunAndAlwaysSweeps)
{
    // Run state kept in a file under the test data folder. beginRun's result tells prepare whether
    // to recover.
    const QuorvelSessionHealth health(path("data/Quorvel/Session State.json"));
    touch("library/deploy/.quorvel.md.512.tmp");
    {
        LibraryStore store(path("library"));
        // The sweep runs in this prepare as well, as the check below shows.
        store.prepare(health.beginRun());
        store.recordBackgroundJob({ QuorvelBackgroundJob::artwork, "running", 1, std::nullopt });
        store.shutdown();
        // No markClean: the run ends abruptly.
    }
    EXPECT_FALSE(exists("library/deploy/.quorvel.md.512.tmp"));

    LibraryStore store(path("library"));
    // The first run never called markClean, so this run is reported as recovering.
    const bool recovering = health.beginRun();
    EXPECT_TRUE(recovering);
    store.prepare(recovering);
    store.shutdown();
    health.markClean();

    auto database = openLibrary(store);
    // The artwork job left running gets one interrupted row with its attempt, followed by the
    // maintenance success row.
    EXPECT_EQ(history(*database),
        (std::vector<HistoryRow> { { "artwork", "running", 1, std::nullopt },
            { "artwork", "interrupted", 1, interruptedMessage },
            { "maintenance", "succeeded", 1, "Post-crash recovery checks completed" } }));
}

// Leftovers of a process killed at a random moment, one kind per case. Everything is made an hour
// before this process began, as a killed earlier run leaves it; the next start-up sweeps it.
struct LeftoverCase {
    const char* name;
    QStringList left; // removed; a name ending in "/" is a folder, made before the files in it
    QStringList kept; // finished work, and similar names the program does not make
    QString link; // a same-named link to a file or folder outside: what it points to stays
    // When true, the link points to a folder holding a file, not to a single file.
    bool linksFolder = false;
};

// Names a case by its label only, so failures stay short.
void PrintTo(const LeftoverCase& leftover, std::ostream* out) { *out << leftover.name; }

const QString backups = "library/Database Backups/";
const QString cutShortName = "Quorvel Database 2026-03-14T09-26-53.589Z.db";
const QString cutShort = backups + cutShortName;
const QString rotated = backups + "Quorvel Database 2026-03-12T07-00-00.000Z.db";
const QString finished = backups + "Quorvel Database 2026-03-13T08-00-00.000Z.db";
const QString support = "data/Quorvel/";
// A 16-character lowercase hex suffix. The kept entries show that a 15-character or uppercase
// suffix is not swept.
const QString hex = "0123456789abcdef";
// A freshly generated snapshot folder name. The kept cases show lowercase, non-id and other-prefix
// variants staying.
const QString snapshot = "tmp/" + AudibleSnapshotFolder::newName() + "/";
// Under the cloud folder that QUORVEL_CLOUD_DRIVE_DIR points to in each test.
const QString mirror = "cloud/Quorvel/Database Backups/";
const QString locks = "library/.Quorvel Locks/";

// The cases show these rules. Journal, WAL and SHM companions are removed when their backup is cut
// short or absent, but kept beside a finished backup. A manifest is removed only when its backup
// is missing. Atomic-write temporaries go only in known folders, with a dot prefix and an exact
// hex suffix. Moved-aside lock folders go only with an uppercase id and only when they hold
// regular files alone.
const LeftoverCase leftoverCases[] = {
    { "BackupCompanions",
        { cutShort, cutShort + ".incomplete", cutShort + "-journal", cutShort + "-wal", cutShort + "-shm",
            rotated + "-wal", rotated + "-shm", rotated + "-journal" },
        { finished, finished + ".manifest.json", finished + "-journal", backups + "notes.db-wal",
            backups + "Quorvel Database copy.db-journal", backups + "Quorvel Database 2026-03-12T07-00-00.000Z.db-wal.bak" },
        backups + "Quorvel Database 2026-03-11T07-00-00.000Z.db-wal" },
    { "ManifestWithoutBackup", { rotated + ".manifest.json" },
        { finished, finished + ".manifest.json", backups + "Quorvel Database copy.db.manifest.json",
            backups + "notes.db.manifest.json" },
        backups + "Quorvel Database 2026-03-11T07-00-00.000Z.db.manifest.json" },
    { "AudibleSnapshot", { snapshot, snapshot + "Library-library.sqlite", snapshot + "Library-library.sqlite-wal",
                             snapshot + "Library-library.sqlite-shm" },
        { "tmp/Quorvel-Audible-1b4e28ba-2fa1-11d2-883f-0016d3cca427/", "tmp/Quorvel-Audible-notes/",
            "tmp/Other-Audible-1B4E28BA-2FA1-11D2-883F-0016D3CCA427/",
            "tmp/Quorvel-Audible-1B4E28BA-2FA1-11D2-883F-0016D3CCA427.sqlite" },
        "tmp/Quorvel-Audible-6F9619FF-8B86-D011-B42D-00C04FC964FF", true },
    { "AtomicWriteTemporaries",
        { support + ".Launch Appearance.plist." + hex + ".tmp", support + ".Launch Library.plist." + hex + ".tmp",
            support + ".Session State.json." + hex + ".tmp", support + ".Library Location.json." + hex + ".tmp",
            support + "deploy/.index.html." + hex + ".tmp", "library/.Credentials.plist." + hex + ".tmp",
            "library/.Quorvel Import.txt." + hex + ".tmp", "library/deploy/..site-id." + hex + ".tmp",
            "library/Cloud Library State/." + QString(64, u'a') + ".json." + hex + ".tmp", "logs/.quorvel.log." + hex + ".tmp",
            backups + "." + cutShortName + ".manifest.json." + hex + ".tmp",
            backups + "." + cutShortName + ".incomplete." + hex + ".tmp" },
        { support + "Launch Appearance.plist", support + ".Launch Appearance.plist.0123456789abcde.tmp",
            support + ".Launch Appearance.plist.0123456789ABCDEF.tmp", support + ".notes.txt." + hex + ".tmp",
            "library/.Credentials.plist." + hex + ".tmp.bak", "library/Credentials.plist." + hex + ".tmp",
            "home/.Credentials.plist." + hex + ".tmp", "library/Cloud Library State/.notes.json." + hex + ".tmp",
            cutShort + ".manifest.json." + hex + ".tmp", backups + ".Quorvel Database copy.db.incomplete." + hex + ".tmp" },
        "library/.Credentials.plist.fedcba9876543210.tmp" },
    { "MirrorTemporaries",
        { mirror + "." + cutShortName + "." + hex + ".tmp",
            mirror + "." + cutShortName + ".manifest.json." + hex + ".tmp" },
        { mirror + cutShortName, mirror + cutShortName + ".manifest.json",
            mirror + ".Quorvel Database copy.db." + hex + ".tmp",
            mirror + "." + cutShortName + ".incomplete." + hex + ".tmp", mirror + ".notes.txt." + hex + ".tmp",
            backups + "." + cutShortName + "." + hex + ".tmp" },
        mirror + ".Quorvel Database 2026-03-11T07-00-00.000Z.db." + hex + ".tmp" },
    { "MovedAsideLocks",
        { locks + "Abandoned 1B4E28BA-2FA1-11D2-883F-0016D3CCA427/",
            locks + "Abandoned 1B4E28BA-2FA1-11D2-883F-0016D3CCA427/Owner.json",
            locks + "Abandoned 1B4E28BA-2FA1-11D2-883F-0016D3CCA427/.Owner.json." + hex + ".tmp",
            locks + "Released 6F9619FF-8B86-D011-B42D-00C04FC964FF/",
            locks + "Released 6F9619FF-8B86-D011-B42D-00C04FC964FF/Owner.json",
            locks + "Abandoned 00000000-1111-2222-3333-444444444444/" },
        { locks + "Abandoned 1b4e28ba-2fa1-11d2-883f-0016d3cca427/", locks + "Released notes/",
            locks + "Abandoned 1B4E28BA-2FA1-11D2-883F-0016D3CCA427.bak/",
            locks + "Kept 1B4E28BA-2FA1-11D2-883F-0016D3CCA427/",
            locks + "Released 11111111-2222-4333-8444-555555555555/",
            locks + "Released 11111111-2222-4333-8444-555555555555/inside/",
            locks + "Released 11111111-2222-4333-8444-555555555555/inside/Owner.json" },
        locks + "Released 21EC2020-3AEA-1069-A2DD-08002B30309D", true },
    // A moved-aside lock holding anything but regular files stays whole.
    { "MovedAsideLockHoldingALink", {},
        { locks + "Abandoned 3F2504E0-4F89-11D3-9A0C-0305E82C3301/",
            locks + "Abandoned 3F2504E0-4F89-11D3-9A0C-0305E82C3301/Owner.json" },
        locks + "Abandoned 3F2504E0-4F89-11D3-9A0C-0305E82C3301/.Owner.json." + hex + ".tmp" },
};

// Makes entries with chosen times, so the sweep's age test can be driven from each case.
class LeftoverTest : public LibraryMaintenanceTest {
protected:
    // Sets the entry's own times, a link's included, this many seconds away from now.
    void age(const QString& relative, int seconds)
    {
        // Zeroed first, then filled with the current time.
        timespec times[2] {};
        ::clock_gettime(CLOCK_REALTIME, &times[0]);
        times[0].tv_sec += seconds;
        // Access and modification times are set to the same value.
        times[1] = times[0];
        // AT_SYMLINK_NOFOLLOW changes the link's own times and leaves its target alone.
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path(relative)).constData(), times, AT_SYMLINK_NOFOLLOW), 0)
            << relative.toStdString();
    }

    // Makes the entries, then gives every one of them the time.
    void make(const QStringList& entries, int seconds)
    {
        // Every entry is made before any is aged, because adding a file to a folder updates that
        // folder's time.
        for (const QString& entry : entries) {
            if (entry.endsWith(u'/'))
                ASSERT_TRUE(QDir().mkpath(path(entry)));
            else
                writeFile(path(entry), "leftover");
        }
        for (const QString& entry : entries)
            age(entry.endsWith(u'/') ? entry.chopped(1) : entry, seconds);
    }
};

class LeftoverCleanupTest : public LeftoverTest, public ::testing::WithParamInterface<LeftoverCase> {};

TEST_P(LeftoverCleanupTest, StartUpRemovesWhatAKillLeftAndNothingElse)
{
    const LeftoverCase& leftover = GetParam();
    // One hour before now. This counts as before this process began only while the process is less
    // than an hour old.
    constexpr int anHourBeforeThisProcess = -3600;
    make(leftover.left, anHourBeforeThisProcess);
    make(leftover.kept, anHourBeforeThisProcess);
    const QString outside = leftover.linksFolder ? "outside/folder/inside.sqlite" : "outside/precious";
    writeFile(path(outside), "precious");
    // A link named like a leftover. Only the link is expected to stay; the expected checks cover
    // its target.
    link(leftover.linksFolder ? "outside/folder" : outside, leftover.link);
    // As old as the leftovers, so only not following the link keeps what it points to.
    for (const QString& entry : { outside, QFileInfo(outside).path(), leftover.link, QFileInfo(leftover.link).path() })
        age(entry, anHourBeforeThisProcess);
    // Puts the cloud backup mirror under the test's own folder.
    setEnv("QUORVEL_CLOUD_DRIVE_DIR", QFile::encodeName(path("cloud")));

    LibraryStore store(path("library"));
    // Prepared as recovering, so the full post-crash sweep runs.
    store.prepare(true);
    store.shutdown();

    for (const QString& entry : leftover.left)
        EXPECT_FALSE(exists(entry)) << entry.toStdString();
    for (const QString& entry : leftover.kept)
        EXPECT_TRUE(exists(entry)) << entry.toStdString();
    // The target keeps its content and is still a regular file, so the sweep neither followed nor
    // replaced the link.
    EXPECT_EQ(readFile(path(outside)), "precious");
    EXPECT_TRUE(QFileInfo(path(outside)).isFile());
}

// Uses each case's label as the test name.
INSTANTIATE_TEST_SUITE_P(Kinds, LeftoverCleanupTest, ::testing::ValuesIn(leftoverCases),
    [](const ::testing::TestParamInfo<LeftoverCase>& info) { return std::string(info.param.name); });

// The same names, changed after this process began: the process may still be writing them.
TEST_F(LeftoverTest, TemporariesNewerThanTheProcessStay)
{
    // The same kinds of names, aged 0, so they are newer than this process and must survive a
    // recovering start-up.
    const QString fresh = "tmp/" + AudibleSnapshotFolder::newName() + "/";
    const QString aside = locks + "Released 6F9619FF-8B86-D011-B42D-00C04FC964FF/";
    const QStringList entries { "library/.Credentials.plist." + hex + ".tmp",
        support + ".Session State.json." + hex + ".tmp",
        backups + "." + cutShortName + ".manifest.json." + hex + ".tmp", fresh, fresh + "Library-library.sqlite",
        mirror + "." + cutShortName + "." + hex + ".tmp", aside, aside + "Owner.json" };
    make(entries, 0);
    setEnv("QUORVEL_CLOUD_DRIVE_DIR", QFile::encodeName(path("cloud")));

    LibraryStore store(path("library"));
    store.prepare(true);
    store.shutdown();

    for (const QString& entry : entries)
        EXPECT_TRUE(exists(entry)) << entry.toStdString();
}

}

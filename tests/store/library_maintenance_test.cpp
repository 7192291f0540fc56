#include "library_store.h"

#include "database_error.h"
#include "session_health.h"

#include "temp_environment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

const QString interruptedMessage = "The previous Quorvel session ended before this operation completed.";

struct HistoryRow {
    QString kind;
    QString state;
    qint64 attempt;
    std::optional<QString> message;

    bool operator==(const HistoryRow&) const = default;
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
        return store.openPreparedDatabase(store.databaseLocation(), store.libraryDirectory());
    }

    static std::vector<HistoryRow> history(SQLiteDatabase& database, qint64 afterId = 0)
    {
        std::vector<HistoryRow> rows;
        for (const SQLiteRow& row : database.query(
                 "SELECT job_kind, state, attempt, message FROM background_job_history WHERE id > ? ORDER BY id",
                 { afterId })) {
            rows.push_back({ row.string(u"job_kind"), row.string(u"state"), *row.value(u"attempt").intValue(),
                row.optionalString(u"message") });
        }
        return rows;
    }

    static qint64 lastHistoryId(SQLiteDatabase& database)
    {
        return database.scalar("SELECT COALESCE(MAX(id), 0) FROM background_job_history")->intValue().value_or(0);
    }

    static void setSetting(SQLiteDatabase& database, const QString& key, const QString& value)
    {
        database.execute("INSERT OR REPLACE INTO settings (key, value) VALUES (?, ?)", { key, value });
    }

    void touch(const QString& relative) { writeFile(path(relative), "x"); }
    void link(const QString& target, const QString& relative)
    {
        QDir().mkpath(QFileInfo(path(relative)).absolutePath());
        ASSERT_TRUE(QFile::link(path(target), path(relative)));
    }
    bool exists(const QString& relative) const
    {
        return QFileInfo(path(relative)).exists() || QFileInfo(path(relative)).isSymLink();
    }
};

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
    store.markInterruptedJobs(*database);
    EXPECT_EQ(lastHistoryId(*database), afterFirst);
}

TEST_F(LibraryMaintenanceTest, AFailedIntegrityCheckStopsTheRecovery)
{
    LibraryStore store(path("library"));
    store.prepare(false);
    store.recordBackgroundJob({ QuorvelBackgroundJob::publishing, "running", 1, std::nullopt });
    store.shutdown();
    {
        // An index that no longer matches its table: the file opens, the full check fails.
        SQLiteDatabase raw(store.databaseLocation(), false);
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
    const QString backupSetting = QString::fromUtf8(GetParam());
    const QString backups = backupSetting.isEmpty() ? "library/Database Backups" : "home/Backups";
    const QString publish = "home/Documents/Reading";
    const QString failed = backups + "/Quorvel Database 2026-03-14T09-26-53.589Z.db";
    const QString finished = backups + "/Quorvel Database 2026-03-13T08-00-00.000Z.db";
    const QString pointedAt = backups + "/Quorvel Database 2026-03-15T00-00-00.000Z.db";

    for (const QString& folder : { QString("library/deploy"), publish }) {
        touch(folder + "/.quorvel.md.512.tmp");
        touch(folder + "/quorvel.md");
        touch(folder + "/.quorvel.md.512.txt");
        touch(folder + "/notes.quorvel.md.1.tmp");
    }
    touch("outside/precious.md");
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
    EXPECT_FALSE(exists(pointedAt + ".incomplete"));
}

INSTANTIATE_TEST_SUITE_P(BackupFolders, StaleFileCleanupTest, ::testing::Values("", " ~/Backups/ "));

TEST_F(LibraryMaintenanceTest, CleanupSkipsMissingFoldersAndThrowsForFoldersItCannotList)
{
    LibraryStore store(path("library"));
    store.prepare(false);
    store.shutdown();
    auto database = openLibrary(store);

    setSetting(*database, "localPublishPath", path("missing/Reading"));
    setSetting(*database, "backupPath", path("missing/Backups"));
    EXPECT_NO_THROW(store.cleanStaleTemporaryFiles(*database));

    writeFile(path("not-a-folder"), "x");
    for (const char* key : { "localPublishPath", "backupPath" }) {
        SCOPED_TRACE(key);
        setSetting(*database, "localPublishPath", "");
        setSetting(*database, "backupPath", "");
        setSetting(*database, key, path("not-a-folder"));
        EXPECT_THROW(store.cleanStaleTemporaryFiles(*database), QuorvelError);
    }
}

// The whole start-up: the app model reads the run record and prepares the store with its answer.
TEST_F(LibraryMaintenanceTest, StartUpRecoversOnlyAfterAnUncleanRunAndAlwaysSweeps)
{
    const QuorvelSessionHealth health(path("data/Quorvel/Session State.json"));
    touch("library/deploy/.quorvel.md.512.tmp");
    {
        LibraryStore store(path("library"));
        store.prepare(health.beginRun());
        store.recordBackgroundJob({ QuorvelBackgroundJob::artwork, "running", 1, std::nullopt });
        store.shutdown();
        // No markClean: the run ends abruptly.
    }
    EXPECT_FALSE(exists("library/deploy/.quorvel.md.512.tmp"));

    LibraryStore store(path("library"));
    const bool recovering = health.beginRun();
    EXPECT_TRUE(recovering);
    store.prepare(recovering);
    store.shutdown();
    health.markClean();

    auto database = openLibrary(store);
    EXPECT_EQ(history(*database),
        (std::vector<HistoryRow> { { "artwork", "running", 1, std::nullopt },
            { "artwork", "interrupted", 1, interruptedMessage },
            { "maintenance", "succeeded", 1, "Post-crash recovery checks completed" } }));
}

}

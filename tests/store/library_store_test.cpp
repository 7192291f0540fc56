/*
 * Tests LibraryStore from start-up to shutdown. prepare creates the database, an owner record in
 * the lock folder and a lineage record, and shutdown removes the lock. A lease held elsewhere or a
 * failed lineage check stops start-up. Folder choice, one-at-a-time execution through
 * LibraryStoreActor, and folder permissions are checked. RunningLibraryTest prepares a store
 * holding one book and snapshots its lineage record; later tests then swap, remove or take over
 * the library under that running store and check what gets written and kept.
 */
#include "library_store.h"
#include "library_store_actor.h"

#include "app_directories.h"
#include "atomic_file.h"
#include "database_error.h"
#include "library_lease.h"
#include "library_location.h"
#include "reliability_error.h"
#include "sqlite_database.h"

#include "fault_deadline.h"
#include "temp_environment.h"
#include "virtual_lease_clock.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>
#include <QUuid>

#include <atomic>
#include <functional>
#include <ostream>
#include <sys/stat.h>
#include <thread>
#include <tuple>
#include <vector>

namespace {

class LibraryStoreTest : public TempEnvironmentTest {
protected:
    // Cleaned so that comparisons with paths reported by the store do not differ in separators.
    QString support() const { return QDir::cleanPath(AppDirectories::supportDirectory()); }
    QString lockFolder(const QString& library) const { return library + "/.Quorvel Locks/Quorvel Library.lock"; }
    QStringList lineageRecords() const
    {
        // The lineage records are the JSON files in the support folder's Cloud Library State.
        return QDir(support() + "/Cloud Library State").entryList({ "*.json" }, QDir::Files);
    }
};

TEST_F(LibraryStoreTest, StartsUpOnAnEmptySupportFolderAndShutsDownCleanly)
{
    LibraryStore store;
    store.prepare(false);

    EXPECT_TRUE(QFileInfo::exists(support() + "/quorvel.db"));
    EXPECT_TRUE(QFileInfo::exists(lockFolder(support()) + "/Owner.json"));
    // A first prepare writes exactly one lineage record.
    EXPECT_EQ(lineageRecords().size(), 1);
    {
        SQLiteDatabase check(store.databaseLocation(), true);
        EXPECT_EQ(check.scalar("PRAGMA user_version"), SQLiteValue(2));
    }

    store.shutdown();
    // shutdown removes the whole lock folder; a second call must not fail or recreate it.
    EXPECT_FALSE(QFileInfo::exists(lockFolder(support())));
    store.shutdown();
    EXPECT_FALSE(QFileInfo::exists(lockFolder(support())));
}

TEST_F(LibraryStoreTest, AnotherProcessHoldingTheLeaseStopsTheStartUpBeforeAnyDatabaseIsMade)
{
    const QString library = path("library");
    QProcess holder;
    holder.start(QStringLiteral(QUORVEL_LEASE_HOLDER), { library });
    // Waits until the helper process prints output, treated as the point where it holds the lease;
    // on timeout its stderr is shown.
    ASSERT_TRUE(holder.waitForReadyRead(faultDeadlineMs)) << holder.readAllStandardError().toStdString();

    LibraryStore store(library);
    try {
        store.prepare(false);
        FAIL();
    } catch (const DatabaseError& error) {
        EXPECT_EQ(error.kind(), DatabaseError::Kind::libraryBusy);
    }
    // The busy lease is detected before any database file is created.
    EXPECT_FALSE(QFileInfo::exists(library + "/quorvel.db"));

    holder.kill();
    holder.waitForFinished(faultDeadlineMs);
}

TEST_F(LibraryStoreTest, AnOwnerRecordOfAnotherMachineThatStaysStillIsTakenAtStartUpWhateverItsDates)
{
    // A sync client brings back machine-b's record while no copy runs, with a fresh modification
    // date. Its dates are machine-b's clock: only watching it stay still tells its run has ended.
    for (const int beatSecondsAgo : { 5400, 60, -3600 }) {
        SCOPED_TRACE(beatSecondsAgo);
        const QString library = path("library");
        ASSERT_TRUE(QDir(library).removeRecursively());
        const auto now = QDateTime::currentDateTimeUtc();
        const QuorvelLibraryLeaseOwner other {
            .token = QUuid::createUuid(),
            .processID = 4242,
            .hostName = "machine-b",
            .hostID = "platform:other",
            .createdAt = now.addSecs(-7200),
            .refreshedAt = QDateTime::fromSecsSinceEpoch(now.toSecsSinceEpoch() - beatSecondsAgo, Qt::UTC),
        };
        ASSERT_TRUE(QDir().mkpath(lockFolder(library)));
        AtomicFile::write(lockFolder(library) + "/Owner.json", other.encoded());

        LibraryStore store(library);
        // A virtual clock, so the watch span passes without real waiting; elapsed() reports how
        // long prepare watched.
        const auto clock = std::make_shared<VirtualLeaseClock>(true);
        QuorvelLibraryLeaseSettings settings;
        settings.clock = clock;
        store.setLeaseSettings(settings);
        store.prepare(false);
        EXPECT_GE(clock->elapsed(), QuorvelLibraryLease::watchSpan);
        // After the watch, the owner record names this process.
        EXPECT_EQ(QuorvelLibraryLeaseOwner::decoded(readFile(lockFolder(library) + "/Owner.json"))->processID,
            QCoreApplication::applicationPid());
        store.shutdown();
    }
}

// While another machine's record in the lock is watched, a change is refused and says why; the
// check between changes tells nothing, as no change was lost. Once the record moves, the library is
// told as taken over.
TEST_F(LibraryStoreTest, AnotherMachinesRecordWatchedWhileRunningRefusesChangesAndIsToldOnlyOnceItMoves)
{
    const QString library = path("library");
    LibraryStore store(library);
    QuorvelLibraryLeaseSettings settings;
    settings.clock = std::make_shared<VirtualLeaseClock>();
    // A 24-hour refresh keeps the store's own refresh from rewriting the owner record during the
    // test.
    settings.firstRefresh = settings.refreshInterval = std::chrono::hours(24);
    store.setLeaseSettings(settings);
    store.prepare(false);

    QuorvelLibraryLeaseOwner other {
        .token = QUuid::createUuid(),
        .processID = 4242,
        .hostName = "machine-b",
        .hostID = "platform:other",
        .createdAt = QDateTime::currentDateTimeUtc().addSecs(-60),
        .refreshedAt = QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch(), Qt::UTC),
    };
    // Overwrites this store's own owner record with the other machine's.
    AtomicFile::write(lockFolder(library) + "/Owner.json", other.encoded());

    // No change has been lost yet, so the check between changes reports nothing.
    EXPECT_EQ(store.checkLibraryFile(), std::nullopt);
    try {
        store.addManualBook({ .title = "Dune", .author = "A", .shelf = "read", .userRating = 0, .notes = "" }, std::nullopt);
        ADD_FAILURE() << "the change was written";
    } catch (const QuorvelError& error) {
        EXPECT_EQ(error.description(), QuorvelLibraryLease::checkingOwnerError(other).description());
    }
    EXPECT_EQ(store.checkLibraryFile(), std::nullopt);

    // The record moves by 30 seconds, which shows the other run is alive: the library is now
    // reported as taken over.
    other.refreshedAt = other.refreshedAt->addSecs(30);
    AtomicFile::write(lockFolder(library) + "/Owner.json", other.encoded());
    EXPECT_EQ(store.checkLibraryFile(), QuorvelLibraryLease::takenOverError(other).description());
    EXPECT_TRUE(store.libraryTakenOver());
    store.shutdown();
}

TEST_F(LibraryStoreTest, AFailedLineageCheckReleasesTheLeaseAndKeepsTheStoreClosed)
{
    const QString library = path("library");
    {
        LibraryStore store(library);
        store.prepare(false);
        store.shutdown();
    }
    {
        // The library loses changes behind this machine's back, as a cloud rollback would.
        SQLiteDatabase database(library + "/quorvel.db", false);
        // Lowering the generation makes the file look older than what this machine last saw.
        database.execute("UPDATE library_metadata SET generation = generation - 1");
    }

    LibraryStore store(library);
    EXPECT_THROW(store.prepare(false), QuorvelReliabilityError);
    // The failed check removes the lock folder, and the store stays closed, so reads throw.
    EXPECT_FALSE(QFileInfo::exists(lockFolder(library)));
    EXPECT_THROW(store.books(), DatabaseError);

    QuorvelLibraryLease other(library);
    // Another lease on the same library can be acquired, which confirms the release.
    EXPECT_NO_THROW(other.acquire());
}

TEST_F(LibraryStoreTest, NeedsPrepareBeforeAnyRead)
{
    LibraryStore store(path("library"));
    try {
        store.books();
        FAIL();
    } catch (const DatabaseError& error) {
        EXPECT_EQ(error.kind(), DatabaseError::Kind::missingDatabase);
        EXPECT_EQ(error.description(), "The Quorvel database was not created.");
    }
    EXPECT_EQ(store.databaseLocation(), path("library/quorvel.db"));
    // Constructing a store touches nothing on disk; only prepare creates folders.
    EXPECT_FALSE(QFileInfo::exists(path("library"))) << "creating a store opens nothing";
}

TEST_F(LibraryStoreTest, FoldersFollowTheLocationRecordOrTheGivenFolder)
{
    const QString support = QDir::cleanPath(AppDirectories::supportDirectory());
    {
        LibraryStore store;
        EXPECT_EQ(store.libraryDirectory(), support);
        EXPECT_EQ(store.localStateDirectory(), support);
    }
    // A saved location record moves the library, but local state stays in the support folder; an
    // explicit folder serves as both.
    QuorvelLibraryLocation::save(path("cloud/Library"), QuorvelLibraryLocation::recordPath());
    {
        LibraryStore store;
        EXPECT_EQ(store.databaseLocation(), path("cloud/Library/quorvel.db"));
        EXPECT_EQ(store.localStateDirectory(), support) << "local state stays on this machine";
    }
    {
        LibraryStore store(path("explicit"));
        EXPECT_EQ(store.libraryDirectory(), path("explicit"));
        EXPECT_EQ(store.localStateDirectory(), path("explicit"));
    }
}

TEST_F(LibraryStoreTest, PrepareTwiceKeepsTheConnectionAndShutdownTwiceIsHarmless)
{
    LibraryStore store(path("library"));
    store.prepare(false);
    EXPECT_TRUE(QFileInfo::exists(store.databaseLocation()));
    store.prepare(false);
    EXPECT_NO_THROW(store.books());
    store.shutdown();
    store.shutdown();
    // After shutdown, writes throw DatabaseError.
    EXPECT_THROW(store.setSetting("backupPath", "/x"), DatabaseError);
}

TEST_F(LibraryStoreTest, ActorRunsOperationsOneAtATimeAndCarriesErrors)
{
    LibraryStoreActor actor(std::make_unique<LibraryStore>(path("library")));

    std::atomic<int> inside = 0;
    std::atomic<bool> overlapped = false;
    std::vector<std::thread> callers;
    // Pre-sized, so each thread assigns only its own element and the vector never reallocates.
    std::vector<QFuture<int>> results(8);
    for (int i = 0; i < 8; ++i) {
        callers.emplace_back([&, i] {
            results[i] = actor.run([&, i](LibraryStore&) {
                // fetch_add returns the count before this operation entered; anything other than 0
                // means another operation was running at the same time.
                if (inside.fetch_add(1) != 0)
                    overlapped = true;
                // The sleep widens the window in which an overlap could be seen.
                QThread::msleep(5);
                inside.fetch_sub(1);
                return i;
            });
        });
    }
    for (auto& caller : callers)
        caller.join();
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(results[i].result(), i);
    EXPECT_FALSE(overlapped);

    // The store was never prepared, so books() throws; the future carries the DatabaseError, and
    // waitForFinished rethrows it.
    QFuture<QList<Book>> failing = actor.run([](LibraryStore& store) { return store.books(); });
    try {
        failing.waitForFinished();
        FAIL();
    } catch (const DatabaseError& error) {
        EXPECT_EQ(error.kind(), DatabaseError::Kind::missingDatabase);
    }
}

mode_t modeOf(const QString& path)
{
    struct stat info { };
    // Permission bits of path, or 0 when stat fails, so a missing folder shows as mode 0.
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// Declared early because FolderKind's functions take the fixture.
class FolderModeTest;

// A folder the program makes for library data, and what makes it.
struct FolderKind {
    const char* name;
    std::function<QString(FolderModeTest&)> folder;
    std::function<void(FolderModeTest&)> make;
};

// Makes gtest print a kind by its name in failure messages.
void PrintTo(const FolderKind& kind, std::ostream* out)
{
    *out << kind.name;
}

// Each kind with a folder that is missing (false) or that the user made beforehand (true).
class FolderModeTest : public LibraryStoreTest, public ::testing::WithParamInterface<std::tuple<FolderKind, bool>> {
public:
    using TempEnvironmentTest::path;
    using TempEnvironmentTest::setEnv;
    using TempEnvironmentTest::writeFile;

    void TearDown() override
    {
        // Clears the legacy support folder that importedDeploy sets on LibraryStore, so it cannot
        // reach later tests.
        LibraryStore::setLegacyBooksSupportDirectoryForTesting(std::nullopt);
        LibraryStoreTest::TearDown();
    }

    // Prepares a library at library, sets backupPath when given, and backs up the database.
    void backUp(const std::optional<QString>& backupPath = std::nullopt)
    {
        LibraryStore store(path("library"));
        store.prepare(false);
        if (backupPath)
            store.setSetting("backupPath", *backupPath);
        store.backUpDatabase();
    }
};

const FolderKind folderKinds[] = {
    { "support", [](FolderModeTest&) { return AppDirectories::supportDirectory(); },
        [](FolderModeTest&) { LibraryStore().prepare(false); } },
    { "library", [](FolderModeTest& test) { return test.path("chosen/Library"); },
        [](FolderModeTest& test) { LibraryStore(test.path("chosen/Library")).prepare(false); } },
    { "databaseBackups", [](FolderModeTest& test) { return test.path("library/Database Backups"); },
        [](FolderModeTest& test) { test.backUp(); } },
    { "chosenBackups", [](FolderModeTest& test) { return test.path("home/Backups/Quorvel"); },
        [](FolderModeTest& test) { test.backUp(test.path("home/Backups/Quorvel")); } },
    { "cloudMirror", [](FolderModeTest& test) { return test.path("cloud/Quorvel/Database Backups"); },
        [](FolderModeTest& test) {
            // The cloud folder exists and QUORVEL_CLOUD_DRIVE_DIR points at it before the backup,
            // which is expected to mirror into Quorvel/Database Backups there.
            ASSERT_TRUE(QDir().mkpath(test.path("cloud")));
            test.setEnv("QUORVEL_CLOUD_DRIVE_DIR", QFile::encodeName(test.path("cloud")));
            test.backUp();
        } },
    { "importedDeploy", [](FolderModeTest& test) { return test.path("library/deploy"); },
        [](FolderModeTest& test) {
            // Builds the predecessor's database from a fixture script and adds a .site-id under
            // its deploy folder. Preparing the library with the legacy source set is then expected
            // to create library/deploy.
            QFile script(QStringLiteral(QUORVEL_TEST_FIXTURES "/predecessor_library.sql"));
            ASSERT_TRUE(script.open(QIODevice::ReadOnly));
            const QString predecessor = test.path("predecessor");
            ASSERT_TRUE(QDir().mkpath(predecessor + "/Books"));
            SQLiteDatabase(predecessor + "/Books/books.db", false).executeScript(QString::fromUtf8(script.readAll()));
            test.writeFile(predecessor + "/Books/deploy/.site-id", "site");
            LibraryStore::setLegacyBooksSupportDirectoryForTesting(predecessor);
            LibraryStore(test.path("library"), true).prepare(false);
        } },
};

TEST_P(FolderModeTest, NewFoldersAreTheOwnersAloneAndExistingOnesKeepTheirMode)
{
    const auto& [kind, existing] = GetParam();
    const QString folder = kind.folder(*this);
    if (existing) {
        ASSERT_TRUE(QDir().mkpath(folder));
        // A folder the user made beforehand is given 0755, which the program must leave alone.
        ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0755), 0);
    }

    kind.make(*this);

    ASSERT_TRUE(QFileInfo(folder).isDir()) << folder.toStdString();
    // New folders must be 0700. std::oct prints the actual mode in octal on failure.
    EXPECT_EQ(modeOf(folder), existing ? mode_t(0755) : mode_t(0700)) << std::oct << modeOf(folder);
}

// Each of the six kinds is run with a new folder and with an existing one, giving names such as
// support_new and support_existing.
INSTANTIATE_TEST_SUITE_P(Store, FolderModeTest, ::testing::Combine(::testing::ValuesIn(folderKinds), ::testing::Bool()),
    [](const ::testing::TestParamInfo<std::tuple<FolderKind, bool>>& info) {
        return std::string(std::get<0>(info.param).name) + (std::get<1>(info.param) ? "_existing" : "_new");
    });

// --- a library changed under the running store

class RunningLibraryTest : public LibraryStoreTest {
protected:
    void SetUp() override
    {
        LibraryStoreTest::SetUp();
        store = std::make_unique<LibraryStore>(library());
        store->prepare(false);
        // The book is inserted through a separate connection, so the store's next change is an
        // update to an existing row.
        SQLiteDatabase(database(), false)
            .execute("INSERT INTO goodreads_books (goodreads_id, title, shelf, user_rating, notes)"
                     " VALUES ('gr-1', 'Dune', 'to-read', 0, '')");
        lineageRecord = QDir(library() + "/Cloud Library State").filePath(lineageRecordName());
        // Snapshot used to show later that nothing unseen was recorded into the lineage.
        lineageAtStart = readFile(lineageRecord);
    }

    void TearDown() override
    {
        store.reset();
        LibraryStoreTest::TearDown();
    }

    QString library() const { return path("library"); }
    QString database() const { return library() + "/quorvel.db"; }
    QString lineageRecordName() const
    {
        const QStringList records = QDir(library() + "/Cloud Library State").entryList({ "*.json" }, QDir::Files);
        // An empty name unless there is exactly one record.
        return records.size() == 1 ? records.first() : QString();
    }
    QStringList recoveryCopies() const
    {
        return QDir(library() + "/Recovery").entryList({ "Quorvel Replaced Library *.db" }, QDir::Files);
    }
    static SQLiteRow book(const QString& file)
    {
        return SQLiteDatabase(file, true).query("SELECT user_rating, notes FROM goodreads_books").value(0);
    }
    void editBook(double rating, const QString& notes)
    {
        // Book ID 1 is the single row inserted in SetUp.
        store->updateBook(store->libraryInstance(), 1, rating, "read", notes);
    }

    std::unique_ptr<LibraryStore> store;
    QString lineageRecord;
    QByteArray lineageAtStart;
};

struct SwapCase {
    const char* name;
    bool replaced; // else removed
    bool editedAfter; // else quit at once
    friend void PrintTo(const SwapCase& value, std::ostream* out) { *out << value.name; }
};

class LibraryFileSwapTest : public RunningLibraryTest, public ::testing::WithParamInterface<SwapCase> { };

TEST_P(LibraryFileSwapTest, KeepsWhatTheStoreHeldAndChangesNothingMore)
{
    const SwapCase& swap = GetParam();
    // Copied before the edit, so older.db holds the book with empty notes.
    SQLiteDatabase::backUp(database(), path("older.db"));
    editBook(4, "confirmed");

    // A sync client brings the other machine's older file in by rename and drops what it lacks.
    for (const char* companion : { "-wal", "-shm", "-journal" })
        QFile::remove(database() + companion);
    if (swap.replaced)
        ASSERT_EQ(::rename(QFile::encodeName(path("older.db")).constData(), QFile::encodeName(database()).constData()), 0);
    else
        ASSERT_TRUE(QFile::remove(database()));

    if (swap.editedAfter) {
        for (const auto& change : std::vector<std::function<void()>> {
                 [&] { editBook(5, "refused"); }, [&] { store->setSetting("backupPath", "/x"); } }) {
            try {
                change();
                ADD_FAILURE() << "a change went through";
            } catch (const QuorvelReliabilityError& error) {
                EXPECT_EQ(error.kind(), QuorvelReliabilityError::Kind::libraryReplaced);
                // Both refused changes share a single recovery copy.
                ASSERT_EQ(recoveryCopies().size(), 1);
                EXPECT_EQ(error.payload(), library() + "/Recovery/" + recoveryCopies().first());
                EXPECT_TRUE(error.description().contains(error.payload()));
            }
        }
    }
    store->shutdown();

    ASSERT_EQ(recoveryCopies().size(), 1);
    // The recovery copy holds what the store last wrote: rating 4 and "confirmed".
    const SQLiteRow kept = book(library() + "/Recovery/" + recoveryCopies().first());
    EXPECT_EQ(kept.value(u"user_rating"), SQLiteValue(4.0));
    EXPECT_EQ(kept.string(u"notes"), "confirmed");
    if (swap.replaced)
        EXPECT_EQ(book(database()).string(u"notes"), "") << "the file brought in stays as it came";
    else
        EXPECT_FALSE(QFileInfo::exists(database()));
    EXPECT_EQ(readFile(lineageRecord), lineageAtStart) << "a file this machine did not see is not recorded";
}

INSTANTIATE_TEST_SUITE_P(Store, LibraryFileSwapTest,
    ::testing::Values(SwapCase { "ReplacedThenEdited", true, true }, SwapCase { "ReplacedThenQuit", true, false },
        SwapCase { "RemovedThenEdited", false, true }),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RunningLibraryTest, AfterAnotherCopyTookTheLeaseOverNothingMoreIsWritten)
{
    // Suspended past the lease: another copy cleared the lock, took it and saved its rating.
    const QuorvelLibraryLeaseOwner other {
        .token = QUuid::createUuid(),
        .processID = 4242,
        .hostName = "Studio-iMac",
        .hostID = "platform:other",
        .createdAt = QDateTime::currentDateTimeUtc(),
    };
    // The owner record has no refreshedAt, and the other copy's rating is written straight into
    // the file.
    AtomicFile::write(lockFolder(library()) + "/Owner.json", other.encoded());
    SQLiteDatabase(database(), false).execute("UPDATE goodreads_books SET user_rating = 2, notes = 'theirs'");

    // Its record is watched first: nothing is written until it moves (or stays still long enough).
    try {
        editBook(5, "stale");
        ADD_FAILURE() << "a change went through";
    } catch (const QuorvelError& error) {
        // While the record is being watched, the refusal names the other host.
        EXPECT_TRUE(error.description().contains("Quorvel on Studio-iMac")) << error.description().toStdString();
    }
    // It beats: the library is open there.
    auto beaten = other;
    // A fresh refreshedAt shows the other copy is alive, so each change is now refused as
    // libraryBusy.
    beaten.refreshedAt = QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch(), Qt::UTC);
    AtomicFile::write(lockFolder(library()) + "/Owner.json", beaten.encoded());
    for (const auto& change : std::vector<std::function<void()>> {
             [&] { editBook(5, "stale"); }, [&] { store->setSetting("backupPath", "/x"); } }) {
        try {
            change();
            ADD_FAILURE() << "a change went through";
        } catch (const DatabaseError& error) {
            EXPECT_EQ(error.kind(), DatabaseError::Kind::libraryBusy);
            EXPECT_TRUE(error.description().contains("It is currently open on Studio-iMac.")) << error.description().toStdString();
        }
    }
    store->shutdown();

    // The other copy's notes survive, and neither the owner record nor the lineage record is
    // rewritten.
    EXPECT_EQ(book(database()).string(u"notes"), "theirs");
    EXPECT_EQ(QuorvelLibraryLeaseOwner::decoded(readFile(lockFolder(library()) + "/Owner.json")), beaten);
    EXPECT_EQ(readFile(lineageRecord), lineageAtStart);
}

}

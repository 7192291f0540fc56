// What the start-up takes as this run's own history, and the doors that write nothing into the
// library (backup, move, quit) when another copy took it over.
#include "library_store.h"

#include "app_directories.h"
#include "atomic_file.h"
#include "database_error.h"
#include "library_lease.h"
#include "quorvel_error.h"
#include "reliability_error.h"
#include "sqlite_database.h"

#include "temp_environment.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <chrono>
#include <optional>
#include <ostream>
#include <string>
#include <sys/stat.h>

namespace {

ino_t inodeOf(const QString& file)
{
    struct stat found { };
    return ::stat(QFile::encodeName(file).constData(), &found) == 0 ? found.st_ino : 0;
}

// In the program's own folder the library keeps a write-ahead log; in a chosen one, a rollback journal.
class StartedLibraryTest : public TempEnvironmentTest, public testing::WithParamInterface<bool> {
protected:
    QString folder() const { return GetParam() ? AppDirectories::supportDirectory() : path("library"); }
};

// The same library moved on elsewhere is written in place over the file before this run changed
// anything: what the start-up opened is all this run may take for its own.
TEST_P(StartedLibraryTest, AHistoryWrittenOverTheFileBeforeTheFirstChangeIsAnothersAtThatChange)
{
    qint64 bookID = 0;
    {
        LibraryStore earlier(folder());
        earlier.prepare(false);
        earlier.addManualBook(
            { .title = "Dune", .author = "Frank Herbert", .shelf = "to-read", .userRating = 0, .notes = "" },
            std::nullopt);
        bookID = earlier.books().value(0).id;
        earlier.shutdown();
    }
    LibraryStore store(folder());
    store.prepare(false);
    const QString database = store.databaseLocation();
    SQLiteDatabase::backUp(database, path("elsewhere.db"));
    SQLiteDatabase(path("elsewhere.db"), false).execute("UPDATE goodreads_books SET notes = 'theirs'");
    const QByteArray came = readFile(path("elsewhere.db"));
    const ino_t inode = inodeOf(database);
    writeFile(database, came);
    ASSERT_EQ(inodeOf(database), inode) << "written in place";

    try {
        store.updateBook(store.libraryInstance(), bookID, 5, "read", "mine");
        ADD_FAILURE() << "the change went through";
    } catch (const QuorvelReliabilityError& error) {
        EXPECT_EQ(error.kind(), QuorvelReliabilityError::Kind::libraryWrittenOver) << error.description().toStdString();
    } catch (const QuorvelError& error) {
        ADD_FAILURE() << error.description().toStdString();
    }
    store.shutdown();
    EXPECT_EQ(readFile(database), came) << "the file that came stays as it came";
}

INSTANTIATE_TEST_SUITE_P(Folders, StartedLibraryTest, testing::Bool(),
    [](const testing::TestParamInfo<bool>& info) { return std::string(info.param ? "OwnFolder" : "ChosenFolder"); });

// Another copy took the library over while this one ran and wrote its own change: a door that
// writes nothing into the library itself still makes and records nothing of it.
enum class TakenOverDoor { backup, relocation, quit };

void PrintTo(TakenOverDoor door, std::ostream* out)
{
    *out << (door == TakenOverDoor::backup ? "backup" : door == TakenOverDoor::relocation ? "relocation" : "quit");
}

class TakenOverLibraryTest : public TempEnvironmentTest, public testing::WithParamInterface<TakenOverDoor> { };

TEST_P(TakenOverLibraryTest, IsRefusedBeforeTheDoorMakesOrRecordsAnything)
{
    const QString library = path("library");
    LibraryStore store(library);
    QuorvelLibraryLeaseSettings settings;
    // No beat in the test's time: only the door looks at the owner record.
    settings.firstRefresh = settings.refreshInterval = std::chrono::hours(24);
    store.setLeaseSettings(settings);
    store.prepare(false);
    const QDir records(library + "/Cloud Library State");
    const QString lineageRecord = records.filePath(records.entryList({ "*.json" }, QDir::Files).value(0));
    const QByteArray recordAtStart = readFile(lineageRecord);

    const QString ownerRecord = library + "/.Quorvel Locks/Quorvel Library.lock/Owner.json";
    QuorvelLibraryLeaseOwner other {
        .token = QUuid::createUuid(),
        .processID = 4242,
        .hostName = "machine-b",
        .hostID = "platform:other",
        .createdAt = QDateTime::currentDateTimeUtc(),
        .refreshedAt = QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch(), Qt::UTC),
    };
    AtomicFile::write(ownerRecord, other.encoded());
    EXPECT_EQ(store.checkLibraryFile(), std::nullopt) << "its record is watched first";
    // It beats, and saves a title there.
    other.refreshedAt = other.refreshedAt->addSecs(30);
    AtomicFile::write(ownerRecord, other.encoded());
    SQLiteDatabase(store.databaseLocation(), false)
        .execute("INSERT INTO goodreads_books (goodreads_id, title, shelf, user_rating, notes) "
                 "VALUES ('gr-1', 'Dune', 'to-read', 0, '')");

    const QString made = GetParam() == TakenOverDoor::backup ? library + "/Database Backups" : path("moved");
    if (GetParam() == TakenOverDoor::quit) {
        store.shutdown();
        EXPECT_EQ(readFile(lineageRecord), recordAtStart) << "another copy's library is not recorded as this one's";
        return;
    }
    try {
        if (GetParam() == TakenOverDoor::backup)
            store.backUpDatabase();
        else
            store.relocateDatabase(made);
        ADD_FAILURE() << "the door went through";
    } catch (const DatabaseError& error) {
        EXPECT_EQ(error.kind(), DatabaseError::Kind::libraryBusy) << error.description().toStdString();
    } catch (const QuorvelError& error) {
        ADD_FAILURE() << error.description().toStdString();
    }
    EXPECT_FALSE(QFileInfo::exists(made)) << "nothing is made";
    EXPECT_EQ(store.databaseLocation(), library + "/quorvel.db");
    store.shutdown();
}

INSTANTIATE_TEST_SUITE_P(Doors, TakenOverLibraryTest,
    testing::Values(TakenOverDoor::backup, TakenOverDoor::relocation, TakenOverDoor::quit),
    [](const testing::TestParamInfo<TakenOverDoor>& info) {
        return std::string(info.param == TakenOverDoor::backup ? "Backup"
                : info.param == TakenOverDoor::relocation      ? "Relocation"
                                                               : "Quit");
    });

}

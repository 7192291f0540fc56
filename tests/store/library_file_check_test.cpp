#include "library_file_check.h"
#include "library_store.h"

#include "app_directories.h"
#include "app_log.h"
#include "atomic_file.h"
#include "database_error.h"
#include "host_identity.h"
#include "library_lease.h"
#include "quorvel_error.h"
#include "reliability_error.h"
#include "sqlite_database.h"

#include "event_waits.h"
#include "library_fixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QUuid>

#include <cstdio>
#include <functional>
#include <optional>
#include <ostream>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A running store of the library in folder, holding one book; its id in bookID.
std::unique_ptr<LibraryStore> runningWithOneBook(const QString& folder, qint64& bookID)
{
    auto store = std::make_unique<LibraryStore>(folder);
    store->prepare(false);
    SQLiteDatabase(store->databaseLocation(), false)
        .execute("INSERT INTO goodreads_books (goodreads_id, title, shelf, user_rating, notes) "
                 "VALUES ('gr-1', 'Dune', 'to-read', 0, '')");
    bookID = store->books().value(0).id;
    return store;
}

ino_t inodeOf(const QString& file)
{
    struct stat found { };
    return ::stat(QFile::encodeName(file).constData(), &found) == 0 ? found.st_ino : 0;
}

// A running library whose file a sync client, a share or another copy changes under the store.
class OpenLibraryFileTest : public LibraryFixture {
protected:
    void SetUp() override
    {
        LibraryFixture::SetUp();
        bookID = insert("goodreads_books",
            { { "goodreads_id", QString("gr-1") }, { "title", QString("Dune") }, { "shelf", QString("to-read") },
                { "user_rating", 0.0 }, { "notes", QString() } });
        lineageAtStart = readFile(lineageRecord());
    }

    QString library() const { return path("library"); }
    QString database() const { return store->databaseLocation(); }
    QString recovery() const { return library() + "/Recovery"; }
    QString lineageRecord() const
    {
        const QDir folder(library() + "/Cloud Library State");
        return folder.filePath(folder.entryList({ "*.json" }, QDir::Files).value(0));
    }
    QStringList recoveryFiles() const { return QDir(recovery()).entryList(QDir::Files | QDir::Hidden); }
    static QString notes(const QString& file)
    {
        return SQLiteDatabase(file, true).query("SELECT notes FROM goodreads_books").value(0).string(u"notes");
    }
    void editBook(const QString& notes) { store->updateBook(store->libraryInstance(), bookID, 4, "read", notes); }

    // A sync client that renames the other machine's file in over the library.
    void replaceByRename(const QString& other)
    {
        for (const char* companion : { "-wal", "-shm", "-journal" })
            QFile::remove(database() + companion);
        ASSERT_EQ(std::rename(QFile::encodeName(other).constData(), QFile::encodeName(database()).constData()), 0);
    }

    // Runs the change, which must be refused with an error of type Error; answers it.
    template <class Error> std::optional<Error> refused(const std::function<void()>& change)
    {
        try {
            change();
        } catch (const Error& error) {
            return error;
        }
        ADD_FAILURE() << "the change went through";
        return std::nullopt;
    }

    qint64 bookID = 0;
    QByteArray lineageAtStart;
};

TEST_F(OpenLibraryFileTest, AFileWrittenOverInPlaceWithAnOlderStateIsNeitherWrittenNorRecorded)
{
    SQLiteDatabase::backUp(database(), path("before.db"));
    editBook("confirmed");

    // The sync client writes the older file into the open one, keeping its inode.
    writeFile(database(), readFile(path("before.db")));

    const auto error = refused<QuorvelReliabilityError>([&] { editBook("over theirs"); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), QuorvelReliabilityError::Kind::libraryWrittenOver);
    EXPECT_EQ(refused<QuorvelReliabilityError>([&] { store->setSetting("backupPath", "/x"); }), error)
        << "every later change is refused for the same reason";
    store->shutdown();

    EXPECT_EQ(notes(database()), "") << "the file that came stays as it came";
    EXPECT_EQ(readFile(lineageRecord()), lineageAtStart) << "its history is not recorded as this machine's";
}

TEST_F(OpenLibraryFileTest, AShareThatCannotBeReachedRefusesOnlyTheChangesMadeMeanwhile)
{
    // The library's folder goes away with its share, and comes back.
    ASSERT_TRUE(QDir().rename(library(), path("unmounted")));
    const auto error = refused<QuorvelReliabilityError>([&] { editBook("while away"); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), QuorvelReliabilityError::Kind::libraryUnreachable);
    EXPECT_TRUE(error->description().contains("cannot reach the disk or share")) << error->description().toStdString();
    EXPECT_FALSE(error->description().contains("replaced"));
    EXPECT_EQ(store->checkLibraryFile(), error->description()) << "told while idle too";
    EXPECT_EQ(store->checkLibraryFile(), std::nullopt) << "once";

    ASSERT_TRUE(QDir().rename(path("unmounted"), library()));
    editBook("back again");
    EXPECT_EQ(store->checkLibraryFile(), std::nullopt);
    store->shutdown();

    EXPECT_EQ(notes(database()), "back again");
    EXPECT_TRUE(recoveryFiles().isEmpty());
    EXPECT_NE(readFile(lineageRecord()), lineageAtStart);
}

TEST_F(OpenLibraryFileTest, AnIdentityThatCannotBeReadIsToldAsSuchAndRefusesOnlyTheChangesMadeMeanwhile)
{
    db->executeScript("CREATE TABLE kept AS SELECT * FROM library_metadata; DELETE FROM library_metadata;");
    const auto error = refused<QuorvelError>([&] { editBook("unreadable"); });
    ASSERT_TRUE(error);
    const std::string said = error->description().toStdString();
    EXPECT_TRUE(error->description().contains("could not read the library file")) << said;
    EXPECT_TRUE(error->description().contains("identity record is missing")) << said;
    EXPECT_FALSE(error->description().contains("cannot reach")) << said;
    EXPECT_EQ(store->checkLibraryFile(), error->description()) << "told while idle too";

    db->executeScript("INSERT INTO library_metadata SELECT * FROM kept; DROP TABLE kept;");
    editBook("readable again");
    store->shutdown();
    EXPECT_EQ(notes(database()), "readable again");
}

TEST_F(OpenLibraryFileTest, ALockClearedWhileSuspendedIsTakenAgainOnlyWhenNoOneWroteMeanwhile)
{
    editBook("first");
    QuorvelLibraryLease other(library());
    for (const bool otherWrote : { false, true }) {
        SCOPED_TRACE(otherWrote ? "another copy wrote" : "nothing was written");
        // Suspended past its lease: another copy cleared the lock, maybe saved a note, and quit.
        QDir(library() + "/.Quorvel Locks/Quorvel Library.lock").removeRecursively();
        if (otherWrote) {
            other.acquire();
            db->execute("UPDATE goodreads_books SET notes = 'theirs'");
            other.release();
        }

        if (!otherWrote) {
            editBook("mine");
            EXPECT_EQ(QuorvelLibraryLeaseOwner::decoded(readFile(library() + "/.Quorvel Locks/Quorvel Library.lock/Owner.json"))
                          ->processID,
                QCoreApplication::applicationPid())
                << "the lease is held again";
            continue;
        }
        const auto error = refused<DatabaseError>([&] { editBook("stale sheet"); });
    ASSERT_TRUE(error);
        EXPECT_EQ(error->kind(), DatabaseError::Kind::libraryBusy);
        EXPECT_TRUE(error->description().contains("changed this library while this copy was paused"));
    }
    store->shutdown();
    EXPECT_EQ(notes(database()), "theirs");
}

TEST_F(OpenLibraryFileTest, AnOwnerRecordOfThisMachinesEndedRunIsNoTakeover)
{
    // A lagging sync client brings back the record of this machine's run that ended.
    const QString ownerPath = library() + "/.Quorvel Locks/Quorvel Library.lock/Owner.json";
    const auto machine = QuorvelHostIdentity::thisMachine();
    const QuorvelLibraryLeaseOwner ended {
        .token = QUuid::createUuid(),
        .processID = 2'000'000'000,
        .hostName = machine.hostName,
        .hostID = machine.current,
        .createdAt = QDateTime::currentDateTimeUtc(),
    };
    AtomicFile::write(ownerPath, ended.encoded());

    editBook("mine");
    store->shutdown();

    EXPECT_EQ(notes(database()), "mine");
    EXPECT_FALSE(QFileInfo::exists(ownerPath)) << "the lease was ours again, and released";
}

TEST_F(OpenLibraryFileTest, ACopyThatCannotBeMadeIsTriedAgainAtEachChangeAndNamedAtTheNextStart)
{
    SQLiteDatabase::backUp(database(), path("older.db"));
    editBook("confirmed");
    // The Recovery folder cannot be made: a file stands where it should be.
    ASSERT_TRUE(QDir(recovery()).removeRecursively());
    writeFile(recovery(), "in the way");
    replaceByRename(path("older.db"));

    const auto first = refused<QuorvelReliabilityError>([&] { editBook("refused"); });
    ASSERT_TRUE(first);
    EXPECT_EQ(first->kind(), QuorvelReliabilityError::Kind::libraryReplacedNotKept);
    EXPECT_TRUE(first->description().contains(recovery())) << first->description().toStdString();
    EXPECT_TRUE(first->description().contains("keep Quorvel open"));
    EXPECT_FALSE(first->description().contains("Quit"));
    EXPECT_EQ(store->changesLeftUnkept({}, {}), first->description());
    AppLog::shared().waitUntilWritten();
    EXPECT_TRUE(readFile(path("logs/quorvel.log")).contains(first->description().toUtf8()));

    // Room again: the next change keeps the copy, and says where.
    ASSERT_TRUE(QFile::remove(recovery()));
    const auto second = refused<QuorvelReliabilityError>([&] { editBook("refused"); });
    ASSERT_TRUE(second);
    EXPECT_EQ(second->kind(), QuorvelReliabilityError::Kind::libraryReplaced);
    ASSERT_EQ(recoveryFiles().size(), 1);
    EXPECT_EQ(second->payload(), recovery() + "/" + recoveryFiles().first());
    EXPECT_EQ(notes(second->payload()), "confirmed");
    EXPECT_EQ(store->changesLeftUnkept({}, {}), std::nullopt);
    store->shutdown();
    EXPECT_EQ(readFile(lineageRecord()), lineageAtStart);
}

TEST_F(OpenLibraryFileTest, AFileReplacedWhileIdleIsKeptAtQuitAndNamedAtTheNextStartOnce)
{
    SQLiteDatabase::backUp(database(), path("older.db"));
    editBook("confirmed");
    replaceByRename(path("older.db"));
    store->shutdown();

    ASSERT_EQ(recoveryFiles().size(), 1);
    const QString copy = recovery() + "/" + recoveryFiles().first();
    EXPECT_EQ(notes(copy), "confirmed");
    LibraryStore next(library());
    const std::optional<QString> notice = next.takePendingNotice();
    ASSERT_TRUE(notice);
    EXPECT_TRUE(notice->contains(copy)) << notice->toStdString();
    EXPECT_EQ(next.takePendingNotice(), std::nullopt);
}

// Some file systems (FUSE) read the open file only as far as the file that took its name reaches:
// here the open file is cut short through a second name of its own, so no way of copying it works.
TEST_F(OpenLibraryFileTest, AReplacedLibraryThatCannotBeCopiedKeepsTheTitlesAsShownAndNamesThem)
{
    SQLiteDatabase::backUp(database(), path("older.db"));
    const QByteArray came = readFile(path("older.db"));
    editBook("confirmed");
    ASSERT_EQ(::link(QFile::encodeName(database()).constData(), QFile::encodeName(path("open.db")).constData()), 0);
    replaceByRename(path("older.db"));
    ASSERT_EQ(::truncate(QFile::encodeName(path("open.db")).constData(), 0), 0);

    const auto notKept = refused<QuorvelReliabilityError>([&] { editBook("refused"); });
    ASSERT_TRUE(notKept);
    EXPECT_EQ(notKept->kind(), QuorvelReliabilityError::Kind::libraryReplacedNotKept) << notKept->description().toStdString();

    // The model hands over the titles as it shows them.
    Book shown {};
    shown.title = "Dune";
    shown.notes = "confirmed";
    const std::optional<QString> told = store->keepTitlesIfLibraryLost({ shown }, {});
    ASSERT_TRUE(told);
    const QStringList titles = QDir(recovery()).entryList({ "Quorvel Titles As Shown *.json" }, QDir::Files);
    ASSERT_EQ(titles.size(), 1);
    const QString kept = recovery() + "/" + titles.first();
    EXPECT_TRUE(readFile(kept).contains("confirmed"));
    EXPECT_TRUE(told->contains(kept)) << told->toStdString();
    EXPECT_TRUE(told->contains("could not be read whole")) << "and why the library itself was not copied";
    EXPECT_EQ(store->checkLibraryFile(), std::nullopt) << "told once";

    const auto later = refused<QuorvelReliabilityError>([&] { editBook("refused again"); });
    ASSERT_TRUE(later);
    EXPECT_EQ(later->kind(), QuorvelReliabilityError::Kind::libraryReplacedTitlesKept);
    EXPECT_EQ(later->payload(), kept);
    EXPECT_EQ(later->description(), *told);
    EXPECT_EQ(store->changesLeftUnkept({ shown }, {}), std::nullopt) << "nothing left to ask about at quit";
    store->shutdown();

    EXPECT_EQ(readFile(database()), came) << "the file that came stays as it came";
    EXPECT_EQ(readFile(lineageRecord()), lineageAtStart);
    const std::optional<QString> notice = LibraryStore(library()).takePendingNotice();
    ASSERT_TRUE(notice);
    EXPECT_TRUE(notice->contains(kept)) << notice->toStdString();
}

TEST_F(OpenLibraryFileTest, AFileWrittenOverWhoseTitlesCannotBeKeptIsSaidAtQuitAndAtTheNextStart)
{
    SQLiteDatabase::backUp(database(), path("before.db"));
    editBook("confirmed");
    // The Recovery folder cannot be made: a file stands where it should be.
    ASSERT_TRUE(QDir(recovery()).removeRecursively());
    writeFile(recovery(), "in the way");
    writeFile(database(), readFile(path("before.db")));

    Book shown {};
    shown.title = "Dune";
    shown.notes = "confirmed";
    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt == 0 ? "quitting" : "Try Again, nothing mended");
        const std::optional<QString> unkept = store->changesLeftUnkept({ shown }, {});
        ASSERT_TRUE(unkept) << "a quit that keeps nothing asks";
        EXPECT_TRUE(unkept->contains("written over")) << unkept->toStdString();
        EXPECT_TRUE(unkept->contains("could not keep the titles")) << unkept->toStdString();
    }

    // Quit Anyway: the next start says what was lost.
    store->shutdown();
    const std::optional<QString> notice = LibraryStore(library()).takePendingNotice();
    ASSERT_TRUE(notice);
    EXPECT_TRUE(notice->contains("written over")) << notice->toStdString();
    EXPECT_TRUE(notice->contains("could not keep the titles")) << notice->toStdString();
    EXPECT_EQ(readFile(database()), readFile(path("before.db"))) << "the file that came stays as it came";
}

// The Recovery folder on a small disk of its own that fills up.
class FullDiskTest : public OpenLibraryFileTest {
protected:
    void SetUp() override
    {
        OpenLibraryFileTest::SetUp();
        QDir().mkpath(recovery());
        if (::mount("tmpfs", QFile::encodeName(recovery()).constData(), "tmpfs", 0, "size=256k") != 0)
            GTEST_SKIP() << "no tmpfs can be mounted here";
        mounted = true;
    }
    void TearDown() override
    {
        if (mounted)
            ::umount2(QFile::encodeName(recovery()).constData(), MNT_DETACH);
        OpenLibraryFileTest::TearDown();
    }
    void fill()
    {
        QFile filler(recovery() + "/filler");
        ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
        const QByteArray block(4096, 'x');
        while (filler.write(block) == block.size() && filler.flush()) { }
    }

    bool mounted = false;
};

TEST_F(FullDiskTest, AFailedCopyLeavesNothingBehindAndSaysWhyAndWhere)
{
    SQLiteDatabase::backUp(database(), path("older.db"));
    editBook("confirmed");
    // Titles with covers, so that the library is larger than what is left on the disk.
    db->execute("UPDATE goodreads_books SET cover_data = zeroblob(100000)");
    editBook("confirmed");
    replaceByRename(path("older.db"));
    fill();

    const auto error = refused<QuorvelReliabilityError>([&] { editBook("refused"); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), QuorvelReliabilityError::Kind::libraryReplacedNotKept);
    EXPECT_TRUE(error->description().contains("full")) << error->description().toStdString();
    EXPECT_TRUE(error->description().contains(recovery()));
    EXPECT_EQ(recoveryFiles(), QStringList { "filler" }) << "no part of the failed copy is left";

    ASSERT_TRUE(QFile::remove(recovery() + "/filler"));
    EXPECT_EQ(store->changesLeftUnkept({}, {}).value_or(""), "") << "kept when quitting is tried";
    ASSERT_EQ(recoveryFiles().size(), 1) << recoveryFiles().join(", ").toStdString();
    EXPECT_EQ(notes(recovery() + "/" + recoveryFiles().first()), "confirmed");
}

// A backup of the library judged as every change is: a file that is no longer the one opened is
// not copied, and what the backups folder and its mirror hold stays as it was.
struct RefusedBackupCase {
    const char* name;
    bool writtenOverInPlace;
    // A verified backup at a limit of one is there first, which a backup of the wrong file would push out.
    bool backedUpBefore;
    QuorvelReliabilityError::Kind kind;
};

void PrintTo(const RefusedBackupCase& c, std::ostream* out)
{
    *out << c.name;
}

class RefusedBackupTest : public OpenLibraryFileTest, public ::testing::WithParamInterface<RefusedBackupCase> {
protected:
    // Each file's name and bytes; nothing when the folder is not there.
    static std::optional<QMap<QString, QByteArray>> contents(const QString& folder)
    {
        if (!QFileInfo::exists(folder))
            return std::nullopt;
        QMap<QString, QByteArray> files;
        for (const QString& name : QDir(folder).entryList(QDir::Files | QDir::Hidden))
            files.insert(name, readFile(QDir(folder).filePath(name)));
        return files;
    }
};

TEST_P(RefusedBackupTest, ABackupOfAReplacedFileIsRefusedAndTheBackupsStayAsTheyWere)
{
    setEnv("QUORVEL_CLOUD_DRIVE_DIR", QFile::encodeName(path("cloud")));
    ASSERT_TRUE(QDir().mkpath(path("cloud")));
    const QString backups = library() + "/Database Backups";
    const QString mirror = path("cloud/Quorvel/Database Backups");
    store->setSetting("maximumBackupFiles", "1");
    if (GetParam().backedUpBefore)
        store->backUpDatabase();
    // The other machine's file lacks a title added here since.
    SQLiteDatabase::backUp(database(), path("other.db"));
    insert("goodreads_books", { { "goodreads_id", QString("gr-2") }, { "title", QString("Emma") } });
    editBook("confirmed");
    const auto backupsBefore = contents(backups);
    const auto mirrorBefore = contents(mirror);

    if (GetParam().writtenOverInPlace)
        writeFile(database(), readFile(path("other.db")));
    else
        replaceByRename(path("other.db"));

    const auto error = refused<QuorvelReliabilityError>([&] { store->backUpDatabase(); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), GetParam().kind);
    EXPECT_EQ(refused<QuorvelReliabilityError>([&] { editBook("refused"); }), error) << "in the words of a change";
    EXPECT_EQ(contents(backups), backupsBefore);
    EXPECT_EQ(contents(mirror), mirrorBefore);
}

INSTANTIATE_TEST_SUITE_P(Changes, RefusedBackupTest,
    ::testing::Values(RefusedBackupCase { "ReplacedByRename", false, true, QuorvelReliabilityError::Kind::libraryReplaced },
        RefusedBackupCase { "WrittenOverInPlace", true, false, QuorvelReliabilityError::Kind::libraryWrittenOver }),
    [](const ::testing::TestParamInfo<RefusedBackupCase>& info) { return std::string(info.param.name); });
TEST_F(TempEnvironmentTest, AnotherLibraryWrittenInPlaceOverTheOneOpenIsNeverReadThroughItsLog)
{
    {
        LibraryStore other(path("other"));
        other.prepare(false);
        other.shutdown();
    }
    const QByteArray foreign = readFile(path("other/quorvel.db"));
    // In the program's own folder: the saved changes wait in the log beside the file.
    LibraryStore store(AppDirectories::supportDirectory());
    store.prepare(false);
    const QString database = store.databaseLocation();
    SQLiteDatabase(database, false)
        .execute("INSERT INTO goodreads_books (goodreads_id, title, shelf, user_rating, notes) "
                 "VALUES ('gr-1', 'Dune', 'to-read', 0, '')");
    const qint64 bookID = store.books().value(0).id;
    store.updateBook(store.libraryInstance(), bookID, 4, "read", "confirmed");
    const QByteArray log = readFile(database + "-wal");
    ASSERT_FALSE(log.isEmpty());

    const ino_t inode = inodeOf(database);
    writeFile(database, foreign);
    ASSERT_EQ(inodeOf(database), inode) << "written in place";

    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            store.updateBook(store.libraryInstance(), bookID, 5, "read", "refused");
            ADD_FAILURE() << "the change went through";
        } catch (const QuorvelReliabilityError& error) {
            EXPECT_EQ(error.kind(), QuorvelReliabilityError::Kind::libraryWrittenOver) << error.description().toStdString();
        }
    }
    EXPECT_EQ(readFile(database + "-wal"), log) << "nothing more went into the log beside the file";
    EXPECT_THROW(store.books(), QuorvelReliabilityError) << "nor is anything read through it";

    // The model hands over the titles as it shows them.
    Book shown {};
    shown.title = "Dune";
    shown.notes = "confirmed";
    const QString kept = store.keepTitlesForRecovery({ shown }, {});
    EXPECT_TRUE(readFile(kept).contains("confirmed"));
    store.shutdown();
    EXPECT_EQ(readFile(database), foreign) << "the file that came stays as it came";
    const std::optional<QString> notice = LibraryStore(AppDirectories::supportDirectory()).takePendingNotice();
    ASSERT_TRUE(notice);
    EXPECT_TRUE(notice->contains(kept)) << notice->toStdString();
}

// A library whose file, and the log beside it, a sync client replaces by rename while it is open.
// Where bindfs can mount, the library is seen through it: a FUSE file system that reports the size
// of whatever has the name now for the file the store still has open.
struct ReplacedLibraryCase {
    const char* name;
    // In the program's own folder the library keeps a write-ahead log.
    bool ownFolder;
    bool otherLogArrives;
    // A smaller file: through the mount the open file then reads as ending where the new one does.
    bool otherIsSmaller;
};

class ReplacedWithItsLogTest : public TempEnvironmentTest, public testing::WithParamInterface<ReplacedLibraryCase> {
protected:
    void SetUp() override
    {
        TempEnvironmentTest::SetUp();
        QDir().mkpath(path("source"));
        QDir().mkpath(path("seen"));
        if (QProcess::execute("bindfs", { path("source"), path("seen") }) == 0)
            mounted = true;
        const QString top = mounted ? path("seen") : path("source");
        setEnv("XDG_DATA_HOME", QFile::encodeName(top + "/data"));
        store = runningWithOneBook(GetParam().ownFolder ? AppDirectories::supportDirectory() : top + "/library", bookID);
    }
    void TearDown() override
    {
        store.reset();
        if (mounted)
            QProcess::execute("fusermount", { "-u", path("seen") });
        TempEnvironmentTest::TearDown();
    }
    // Where the sync client works: under the mount, the file's own folder.
    QString sourceOf(const QString& seen) const
    {
        return mounted ? path("source") + seen.mid(path("seen").size()) : seen;
    }

    std::unique_ptr<LibraryStore> store;
    qint64 bookID = 0;
    bool mounted = false;
};

TEST_P(ReplacedWithItsLogTest, TheCopyKeptHoldsWhatTheOpenFileHeld)
{
    const QString database = sourceOf(store->databaseLocation());
    // Another machine's smaller library, with an unfinished log of its own.
    {
        SQLiteDatabase other(path("other.db"), false);
        other.executeScript("PRAGMA journal_mode = WAL; CREATE TABLE t (x);");
        other.execute("INSERT INTO t VALUES (zeroblob(?))", { GetParam().otherIsSmaller ? 1 : 400'000 });
        writeFile(path("other.db-wal.kept"), readFile(path("other.db-wal")));
    }
    store->updateBook(store->libraryInstance(), bookID, 4, "read", "saved before");
    // Enough pages that the open file is larger than the one that takes its name.
    for (int round = 0; round < 40; ++round)
        store->updateBook(store->libraryInstance(), bookID, 4, "read", QString(3000, QChar('a' + round % 26)));
    store->updateBook(store->libraryInstance(), bookID, 5, "read", "saved note");

    for (const char* companion : { "-wal", "-shm", "-journal" })
        QFile::remove(database + companion);
    ASSERT_EQ(std::rename(QFile::encodeName(path("other.db")).constData(), QFile::encodeName(database).constData()), 0);
    const QByteArray arrivedLog = readFile(path("other.db-wal.kept"));
    if (GetParam().otherLogArrives) {
        ASSERT_TRUE(QFile::rename(path("other.db-wal.kept"), database + "-wal"));
    }
    // A mount shows the new file once what it cached of the name expires.
    ASSERT_TRUE(eventually([&] { return inodeOf(store->databaseLocation()) == inodeOf(database); }));

    const auto refusal = [&]() -> std::optional<QuorvelReliabilityError> {
        try {
            store->updateBook(store->libraryInstance(), bookID, 1, "read", "refused");
        } catch (const QuorvelReliabilityError& error) {
            EXPECT_FALSE(error.description().contains("malformed")) << error.description().toStdString();
            return error;
        }
        ADD_FAILURE() << "the change went through";
        return std::nullopt;
    };
    const auto error = refusal();
    ASSERT_TRUE(error);
    const std::string said = error->description().toStdString();
    // The kernel reads no FUSE file past the size its name reports, so the end of the open file
    // cannot be reached: what is said must be that, and the titles as shown are kept instead.
    if (mounted && GetParam().otherIsSmaller) {
        EXPECT_EQ(error->kind(), QuorvelReliabilityError::Kind::libraryReplacedNotKept) << said;
        EXPECT_TRUE(error->description().contains("could not be read whole")) << said;
        Book shown {};
        shown.title = "Dune";
        shown.notes = "saved note";
        ASSERT_TRUE(store->keepTitlesIfLibraryLost({ shown }, {}));
        const auto later = refusal();
        ASSERT_TRUE(later);
        EXPECT_EQ(later->kind(), QuorvelReliabilityError::Kind::libraryReplacedTitlesKept);
        EXPECT_TRUE(readFile(later->payload()).contains("saved note"));
    } else {
        EXPECT_EQ(error->kind(), QuorvelReliabilityError::Kind::libraryReplaced) << said;
        SQLiteDatabase kept(error->payload(), true);
        EXPECT_EQ(kept.query("SELECT notes FROM goodreads_books").value(0).string(u"notes"), "saved note");
        EXPECT_TRUE(kept.integrityCheck());
        EXPECT_EQ(kept.scalar("PRAGMA journal_mode"), SQLiteValue(QString("delete"))) << "the copy stands alone";
    }

    // Closing the store neither applies its log to the file that came nor removes the log that came with it.
    const QByteArray came = readFile(database);
    store->shutdown();
    EXPECT_EQ(readFile(database), came);
    if (GetParam().otherLogArrives) {
        EXPECT_EQ(readFile(database + "-wal"), arrivedLog);
    }
}

INSTANTIATE_TEST_SUITE_P(Libraries, ReplacedWithItsLogTest,
    testing::Values(ReplacedLibraryCase { "ChosenFolder", false, false, false },
        ReplacedLibraryCase { "ChosenFolderBySmallerFile", false, false, true },
        ReplacedLibraryCase { "OwnFolderLogGone", true, false, false },
        ReplacedLibraryCase { "OwnFolderLogReplaced", true, true, false },
        ReplacedLibraryCase { "OwnFolderLogReplacedBySmallerFile", true, true, true }),
    [](const testing::TestParamInfo<ReplacedLibraryCase>& info) { return std::string(info.param.name); });

// The same library moved on elsewhere (another machine, further on than here, with a history of
// its own) and written in place over the open file, as a sync client that writes in place does.
// Whatever door the store meets it at first, nothing more is written, what it held is kept as
// shown, and the user is told.
enum class Door { change, heartbeat, backup, relocation, quit };

struct MovedOnCase {
    const char* name;
    // In the program's own folder the library keeps a write-ahead log; in a chosen one, a rollback journal.
    bool ownFolder;
    Door door;
};

void PrintTo(const MovedOnCase& c, std::ostream* out)
{
    *out << c.name;
}

class MovedOnElsewhereTest : public TempEnvironmentTest, public testing::WithParamInterface<MovedOnCase> {
protected:
    void SetUp() override
    {
        TempEnvironmentTest::SetUp();
        folder = GetParam().ownFolder ? AppDirectories::supportDirectory() : path("library");
        store = runningWithOneBook(folder, bookID);
    }
    void TearDown() override
    {
        store.reset();
        TempEnvironmentTest::TearDown();
    }

    std::optional<QuorvelReliabilityError> refused(const std::function<void()>& change)
    {
        try {
            change();
        } catch (const QuorvelReliabilityError& error) {
            return error;
        } catch (const QuorvelError& error) {
            ADD_FAILURE() << error.description().toStdString();
            return std::nullopt;
        }
        ADD_FAILURE() << "it went through";
        return std::nullopt;
    }

    QString folder;
    std::unique_ptr<LibraryStore> store;
    qint64 bookID = 0;
};

TEST_P(MovedOnElsewhereTest, IsTakenForAFileWrittenOverAtEveryDoor)
{
    const QString database = store->databaseLocation();
    store->updateBook(store->libraryInstance(), bookID, 3, "reading", "before the copy");
    SQLiteDatabase::backUp(database, path("elsewhere.db"));
    {
        SQLiteDatabase elsewhere(path("elsewhere.db"), false);
        for (const char* note : { "theirs 1", "theirs 2", "theirs 3" })
            elsewhere.execute("UPDATE goodreads_books SET notes = ?", { QString(note) });
    }
    store->updateBook(store->libraryInstance(), bookID, 4, "read", "saved note");
    const QByteArray came = readFile(path("elsewhere.db"));
    const ino_t inode = inodeOf(database);
    writeFile(database, came);
    ASSERT_EQ(inodeOf(database), inode) << "written in place";

    // The model hands over the titles as it shows them.
    Book shown {};
    shown.title = "Dune";
    shown.notes = "saved note";
    std::optional<QuorvelReliabilityError> error;
    switch (GetParam().door) {
    case Door::change:
        error = refused([&] { store->updateBook(store->libraryInstance(), bookID, 5, "read", "refused"); });
        break;
    case Door::heartbeat: {
        const std::optional<QString> told = store->checkLibraryFile();
        ASSERT_TRUE(told);
        EXPECT_TRUE(told->contains("written over")) << told->toStdString();
        break;
    }
    case Door::backup:
        error = refused([&] { store->backUpDatabase(); });
        EXPECT_FALSE(QFileInfo::exists(folder + "/Database Backups")
            && !QDir(folder + "/Database Backups").entryList({ "*.db" }, QDir::Files).isEmpty());
        break;
    case Door::relocation:
        error = refused([&] { store->relocateDatabase(path("moved")); });
        EXPECT_FALSE(QFileInfo::exists(path("moved/quorvel.db"))) << "nothing is copied";
        EXPECT_EQ(store->databaseLocation(), database);
        break;
    case Door::quit:
        EXPECT_EQ(store->changesLeftUnkept({ shown }, {}), std::nullopt) << "the titles are kept as shown";
        break;
    }
    if (error) {
        EXPECT_EQ(error->kind(), QuorvelReliabilityError::Kind::libraryWrittenOver) << error->description().toStdString();
    }
    if (GetParam().door != Door::quit) {
        ASSERT_TRUE(store->keepTitlesIfLibraryLost({ shown }, {}));
    }
    const auto later = refused([&] { store->updateBook(store->libraryInstance(), bookID, 5, "read", "refused"); });
    ASSERT_TRUE(later);
    EXPECT_EQ(later->kind(), QuorvelReliabilityError::Kind::libraryWrittenOver);
    const QString kept = later->payload();
    EXPECT_TRUE(readFile(kept).contains("saved note")) << "the note saved here is not lost";
    EXPECT_THROW(store->books(), QuorvelReliabilityError) << "nor is anything read through the file that came";

    store->shutdown();
    EXPECT_EQ(readFile(database), came) << "the file that came stays as it came";
    const std::optional<QString> notice = LibraryStore(folder).takePendingNotice();
    ASSERT_TRUE(notice);
    EXPECT_TRUE(notice->contains(kept)) << notice->toStdString();
}

INSTANTIATE_TEST_SUITE_P(Doors, MovedOnElsewhereTest,
    testing::Values(MovedOnCase { "OwnFolderChange", true, Door::change },
        MovedOnCase { "OwnFolderHeartbeat", true, Door::heartbeat },
        MovedOnCase { "OwnFolderBackup", true, Door::backup },
        MovedOnCase { "OwnFolderRelocation", true, Door::relocation },
        MovedOnCase { "OwnFolderQuit", true, Door::quit },
        MovedOnCase { "ChosenFolderChange", false, Door::change },
        MovedOnCase { "ChosenFolderHeartbeat", false, Door::heartbeat },
        MovedOnCase { "ChosenFolderBackup", false, Door::backup },
        MovedOnCase { "ChosenFolderRelocation", false, Door::relocation },
        MovedOnCase { "ChosenFolderQuit", false, Door::quit }),
    [](const testing::TestParamInfo<MovedOnCase>& info) { return std::string(info.param.name); });

// Another connection of this process writes the library's own history, also when it writes its log
// into the file; a file written over in place right after such a write is still another's, also
// once another connection committed on top of what came.
struct OtherConnectionCase {
    const char* name;
    bool ownFolder;
    bool writtenOver;
    bool committedOnTop = false;
};

void PrintTo(const OtherConnectionCase& c, std::ostream* out)
{
    *out << c.name;
}

class OtherConnectionTest : public TempEnvironmentTest, public testing::WithParamInterface<OtherConnectionCase> {
protected:
    void SetUp() override
    {
        TempEnvironmentTest::SetUp();
        store = std::make_unique<LibraryStore>(GetParam().ownFolder ? AppDirectories::supportDirectory() : path("library"));
        store->prepare(false);
        store->addManualBook({ .title = "Dune", .author = "Frank Herbert", .shelf = "to-read", .userRating = 0, .notes = "" },
            std::nullopt);
        bookID = store->books().value(0).id;
    }
    void TearDown() override
    {
        store.reset();
        TempEnvironmentTest::TearDown();
    }

    std::unique_ptr<LibraryStore> store;
    qint64 bookID = 0;
};

TEST_P(OtherConnectionTest, OnlyWhatThisProcessWroteIsItsOwnHistory)
{
    const QString database = store->databaseLocation();
    SQLiteDatabase::backUp(database, path("elsewhere.db"));
    {
        SQLiteDatabase elsewhere(path("elsewhere.db"), false);
        for (const char* note : { "theirs 1", "theirs 2", "theirs 3" })
            elsewhere.execute("UPDATE goodreads_books SET notes = ?", { QString(note) });
    }
    store->updateBook(store->libraryInstance(), bookID, 4, "read", "saved note");
    {
        SQLiteDatabase other(database, false);
        other.execute("UPDATE goodreads_books SET notes = 'by another connection'");
        other.executeScript("PRAGMA wal_checkpoint(PASSIVE);");
    }
    if (GetParam().writtenOver) {
        const ino_t inode = inodeOf(database);
        writeFile(database, readFile(path("elsewhere.db")));
        ASSERT_EQ(inodeOf(database), inode) << "written in place";
        if (GetParam().committedOnTop)
            SQLiteDatabase(database, false).execute("UPDATE goodreads_books SET shelf = 'read'");
    }

    if (!GetParam().writtenOver) {
        EXPECT_EQ(store->checkLibraryFile(), std::nullopt);
        store->updateBook(store->libraryInstance(), bookID, 5, "read", "after it");
        EXPECT_EQ(store->books().value(0).notes, "after it");
        return;
    }
    const std::optional<QString> told = store->checkLibraryFile();
    ASSERT_TRUE(told);
    EXPECT_TRUE(told->contains("written over")) << told->toStdString();
    try {
        store->updateBook(store->libraryInstance(), bookID, 5, "read", "refused");
        ADD_FAILURE() << "the change went through";
    } catch (const QuorvelReliabilityError& error) {
        EXPECT_EQ(error.kind(), QuorvelReliabilityError::Kind::libraryWrittenOver) << error.description().toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Libraries, OtherConnectionTest,
    testing::Values(OtherConnectionCase { "OwnFolder", true, false },
        OtherConnectionCase { "OwnFolderThenWrittenOver", true, true },
        OtherConnectionCase { "ChosenFolder", false, false },
        OtherConnectionCase { "ChosenFolderThenWrittenOver", false, true },
        OtherConnectionCase { "ChosenFolderWrittenOverThenCommittedOnTop", false, true, true }),
    [](const testing::TestParamInfo<OtherConnectionCase>& info) { return std::string(info.param.name); });

}

// The user copies an older backup over the open library in place while Quorvel runs: the log beside
// it still holds every later change, and a checkpoint would write them back over the restore.
enum class RestoreDoor { change, heartbeat };

class OlderBackupCopiedInTest : public TempEnvironmentTest, public testing::WithParamInterface<RestoreDoor> { };

TEST_P(OlderBackupCopiedInTest, IsRefusedAndNamedAndNeverWrittenBackOver)
{
    qint64 bookID = 0;
    auto store = runningWithOneBook(AppDirectories::supportDirectory(), bookID);
    const QString database = store->databaseLocation();
    store->updateBook(store->libraryInstance(), bookID, 3, "reading", "note A");
    const QString backup = store->backUpDatabase();
    store->updateBook(store->libraryInstance(), bookID, 4, "read", "note B");
    const QByteArray older = readFile(backup);
    const ino_t inode = inodeOf(database);
    writeFile(database, older);
    ASSERT_EQ(inodeOf(database), inode) << "written in place";

    Book shown {};
    shown.title = "Dune";
    shown.notes = "note B";
    if (GetParam() == RestoreDoor::change) {
        try {
            store->updateBook(store->libraryInstance(), bookID, 5, "read", "refused");
            ADD_FAILURE() << "the change went through";
        } catch (const QuorvelReliabilityError& error) {
            EXPECT_EQ(error.kind(), QuorvelReliabilityError::Kind::libraryWrittenOver) << error.description().toStdString();
        }
    } else {
        const std::optional<QString> told = store->checkLibraryFile();
        ASSERT_TRUE(told);
        EXPECT_TRUE(told->contains("written over")) << told->toStdString();
    }
    const std::optional<QString> refusal = store->keepTitlesIfLibraryLost({ shown }, {});
    ASSERT_TRUE(refusal);
    store->shutdown();
    store.reset();

    EXPECT_EQ(readFile(database), older) << "the restored file stays as it was copied in";
    const std::optional<QString> notice = LibraryStore(AppDirectories::supportDirectory()).takePendingNotice();
    ASSERT_TRUE(notice);
    const QString kept = notice->section(u'“', -1).section(u'”', 0, 0);
    EXPECT_TRUE(readFile(kept).contains("note B")) << notice->toStdString();
}

INSTANTIATE_TEST_SUITE_P(Doors, OlderBackupCopiedInTest, testing::Values(RestoreDoor::change, RestoreDoor::heartbeat),
    [](const testing::TestParamInfo<RestoreDoor>& info) {
        return std::string(info.param == RestoreDoor::change ? "Change" : "Heartbeat");
    });

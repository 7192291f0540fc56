#include "library_store.h"

#include "app_directories.h"
#include "app_log.h"
#include "cloud_lineage.h"
#include "database_error.h"
#include "failure_injector.h"
#include "folder_sync.h"
#include "goodreads_feed_book.h"
#include "library_file_gate.h"
#include "library_location.h"
#include "reliability_error.h"
#include "sqlite_database.h"

#include "cut_off_change.h"
#include "error_capture.h"
#include "temp_environment.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUrl>

#include <csignal>
#include <cstdlib>
#include <functional>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class LibraryOpeningTest : public TempEnvironmentTest {
public:
    using TempEnvironmentTest::path;
    using TempEnvironmentTest::readFile;
    using TempEnvironmentTest::writeFile;

    QString library() const { return path("chosen/Library"); }
    QString database() const { return library() + "/quorvel.db"; }
    QString support() const { return QDir::cleanPath(AppDirectories::supportDirectory()); }
    // This machine's record of the library it last opened there.
    QString lineageRecord() const
    {
        return QuorvelCloudLineageStore(support() + "/Cloud Library State").recordPath(database());
    }
    QStringList recoveryFiles(const QString& localState) const
    {
        return QDir(localState + "/Recovery").entryList(QDir::Files, QDir::Name);
    }

    static void addTitle(LibraryStore& store, const QString& title)
    {
        store.addManualBook({ .title = title, .author = "A", .shelf = "read", .userRating = 0, .notes = "" },
            std::nullopt);
    }

    // A library this machine has opened, holding one title, closed cleanly.
    void makeLibrary(const std::optional<QString>& folder)
    {
        LibraryStore store(folder);
        store.prepare(false);
        addTitle(store, "Kept");
        store.shutdown();
    }

    // A library changed on another computer that arrived without its journal, partly written over:
    // part of a page holds what the change wrote, the rest what was there before. Its bytes.
    QByteArray makeTornLibrary()
    {
        makeLibrary(library());
        SQLiteDatabase(database(), false)
            .execute("INSERT INTO goodreads_books (goodreads_id, title) VALUES ('theirs:1', 'Theirs')");
        QByteArray torn = readFile(database());
        torn.replace(4096, 2048, QByteArray(2048, '\xa5'));
        writeFile(database(), torn);
        return torn;
    }

    // The library made by makeLibrary() after an unfinished change of this machine was rolled back.
    void expectRolledBackWithoutACopy(LibraryStore& store)
    {
        ASSERT_EQ(store.books().size(), 1);
        EXPECT_EQ(store.books().first().title, "Kept");
        EXPECT_TRUE(SQLiteDatabase(database(), true).integrityCheck());
        EXPECT_TRUE(recoveryFiles(library()).isEmpty()) << recoveryFiles(library()).join(", ").toStdString();
    }
};

// The ways SQLite ends up able to read the library but not to write it. A file mode holds only
// for a user other than root; the injected open stands in for it everywhere.
struct ReadOnlyCase {
    const char* name;
    bool needsFileModes;
    // The file made read-only, by its suffix to quorvel.db.
    const char* unwritable;
    // A log or index of the user's own SQLite makes writable as it opens it: no reason to stop.
    bool refused;
};

void PrintTo(const ReadOnlyCase& value, std::ostream* out)
{
    *out << value.name;
}

class ReadOnlyLibraryTest : public LibraryOpeningTest, public ::testing::WithParamInterface<ReadOnlyCase> { };

TEST_P(ReadOnlyLibraryTest, StopsTheStartUpNamingTheFileAndOpensOnceItIsWritableAgain)
{
    const ReadOnlyCase& param = GetParam();
    if (param.needsFileModes && ::geteuid() == 0)
        GTEST_SKIP() << "file modes do not hold for root";

    // The support folder's library keeps a write-ahead log and its index beside it.
    makeLibrary(std::nullopt);
    const QString database = support() + "/quorvel.db";
    const QString unwritable = database + param.unwritable;
    if (param.needsFileModes) {
        if (!QFileInfo::exists(unwritable))
            writeFile(unwritable, {});
        ASSERT_EQ(::chmod(QFile::encodeName(unwritable).constData(), 0444), 0);
    } else {
        setEnv("QUORVEL_ENABLE_FAILURE_TESTS", "1");
        setEnv("QUORVEL_FAILURE_POINT", QByteArray(QuorvelFailureInjector::Point::readOnlyOpen.data()));
    }

    if (param.refused) {
        LibraryStore store;
        const auto error = errorOf<DatabaseError>([&] { store.prepare(false); });
        ASSERT_TRUE(error) << "a library that cannot be written must not open";
        EXPECT_EQ(error->kind(), DatabaseError::Kind::open);
        EXPECT_TRUE(error->description().contains(QString("“%1” can only be read").arg(unwritable)))
            << error->description().toStdString();
        EXPECT_FALSE(QFileInfo::exists(database + "-wal") || QFileInfo::exists(database + "-shm"))
            << "a log or index made now would keep the library read-only later on";

        // The user makes the file writable again.
        if (param.needsFileModes) {
            ASSERT_EQ(::chmod(QFile::encodeName(unwritable).constData(), 0644), 0);
        }
        setEnv("QUORVEL_FAILURE_POINT", std::nullopt);
    }
    LibraryStore store;
    store.prepare(false);
    EXPECT_NO_THROW(addTitle(store, "Written"));
    EXPECT_EQ(store.books().size(), 2);
}

INSTANTIATE_TEST_SUITE_P(Store, ReadOnlyLibraryTest,
    ::testing::Values(ReadOnlyCase { "injected", false, "", true }, ReadOnlyCase { "databaseMode", true, "", true },
        ReadOnlyCase { "logMode", true, "-wal", false }, ReadOnlyCase { "indexMode", true, "-shm", false }),
    [](const ::testing::TestParamInfo<ReadOnlyCase>& info) { return std::string(info.param.name); });

// A library file that is not there (yet) where one was, or that is there but empty.
struct AbsentCase {
    const char* name;
    std::function<void(LibraryOpeningTest&)> make;
    const char* state;
};

void PrintTo(const AbsentCase& value, std::ostream* out)
{
    *out << value.name;
}

// The library lies in a chosen folder, as the location record says; this machine's records stay in
// the support folder, also when that folder goes.
class AbsentLibraryTest : public LibraryOpeningTest, public ::testing::WithParamInterface<AbsentCase> {
protected:
    void SetUp() override
    {
        LibraryOpeningTest::SetUp();
        QuorvelLibraryLocation::save(library(), QuorvelLibraryLocation::recordPath());
    }
};

const AbsentCase absentCases[] = {
    { "emptyNeverOpened", [](LibraryOpeningTest& test) { test.writeFile(test.database(), {}); }, "empty" },
    { "emptyAfterOpening", [](LibraryOpeningTest& test) {
         test.makeLibrary(std::nullopt);
         test.writeFile(test.database(), {});
     },
        "empty" },
    { "removed", [](LibraryOpeningTest& test) {
         test.makeLibrary(std::nullopt);
         ASSERT_TRUE(QFile::remove(test.database()));
     },
        "missing" },
    { "folderGone", [](LibraryOpeningTest& test) {
         test.makeLibrary(std::nullopt);
         ASSERT_TRUE(QDir(test.library()).removeRecursively());
     },
        "missing" },
};

TEST_P(AbsentLibraryTest, StopsTheStartUpAndMakesNoNewLibrary)
{
    GetParam().make(*this);
    const bool folderExisted = QFileInfo::exists(library());

    LibraryStore store;
    const auto error = errorOf<DatabaseError>([&] { store.prepare(false); });

    ASSERT_TRUE(error) << "a new library would stand in for the one that is still on its way";
    EXPECT_EQ(error->description(),
        "Could not open the Quorvel database: The library file “" + database() + "” is "
            + GetParam().state
            + ". It may still be syncing, or be on a disk that is not connected. Open Quorvel again once it is there."
            + " To start a new library there instead, remove “"
            + (GetParam().state == QStringLiteral("missing") ? lineageRecord() : database()) + "”.");
    EXPECT_EQ(QFileInfo::exists(library()), folderExisted);
    if (folderExisted) {
        EXPECT_EQ(QFileInfo(database()).size(), 0);
    }
    EXPECT_THROW(store.books(), DatabaseError);
}

INSTANTIATE_TEST_SUITE_P(Store, AbsentLibraryTest, ::testing::ValuesIn(absentCases),
    [](const ::testing::TestParamInfo<AbsentCase>& info) { return std::string(info.param.name); });

TEST_F(LibraryOpeningTest, AFirstLibraryIsStillMadeWhereNoneEverWas)
{
    LibraryStore store(library());
    store.prepare(false);
    EXPECT_GT(QFileInfo(database()).size(), 0);
}

// A first start-up that made the file and was killed before SQLite wrote to it leaves it empty.
TEST_F(LibraryOpeningTest, AnEmptyFileThatThisMachinesFirstStartLeftIsMadeIntoTheLibrary)
{
    const QuorvelCloudLineageStore records(library() + "/Cloud Library State");
    LibraryFileGate(database(), records).noteCreating();
    writeFile(database(), {});
    {
        LibraryStore store(library());
        store.prepare(false);
        EXPECT_NO_THROW(addTitle(store, "First"));
    }
    EXPECT_GT(QFileInfo(database()).size(), 0);

    // Once made, an empty file there is no longer this machine's leftover.
    writeFile(database(), {});
    LibraryStore store(library());
    EXPECT_THROW(store.prepare(false), DatabaseError);
    EXPECT_EQ(QFileInfo(database()).size(), 0);
}

// The disk full at the first write: the file SQLite made is removed, so the next start-up does not
// take it for a library still on its way.
TEST_F(LibraryOpeningTest, AFirstStartThatCannotWriteTheNewLibraryLeavesNoFile)
{
    const auto startWithTheDiskFull = [this] {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit { 2048, 2048 };
        ::setrlimit(RLIMIT_FSIZE, &limit);
        LibraryStore store(library());
        bool failed = false;
        try {
            store.prepare(false);
        } catch (...) {
            failed = true;
        }
        std::_Exit(failed && !QFileInfo::exists(database()) ? 0 : 1);
    };
    EXPECT_EXIT(startWithTheDiskFull(), ::testing::ExitedWithCode(0), "");
}

class JournalBesideTest : public LibraryOpeningTest, public ::testing::WithParamInterface<const char*> { };

// Who left the journal: a run of this machine that broke off, or someone else.
struct ForeignJournalCase {
    const char* name;
    const char* suffix;
    bool previousRunBrokeOff;
    bool openedHereBefore;
    qint64 journalAgeSeconds;
};

void PrintTo(const ForeignJournalCase& value, std::ostream* out)
{
    *out << value.name;
}

class ForeignJournalTest : public LibraryOpeningTest, public ::testing::WithParamInterface<ForeignJournalCase> { };

TEST_P(ForeignJournalTest, IsMovedIntoRecoveryAndTheLibraryOpensAsItWas)
{
    const ForeignJournalCase& param = GetParam();
    makeLibrary(library());
    // Another computer's copy of the library, cut off while it changed it; this one has moved on since.
    ASSERT_TRUE(QDir().mkpath(path("other")));
    ASSERT_TRUE(QFile::copy(database(), path("other/quorvel.db")));
    const QByteArray journal = cutOffChange(path("other/quorvel.db"), param.suffix).journal;
    {
        LibraryStore store(library());
        store.prepare(false);
        addTitle(store, "Mine");
        store.shutdown();
    }
    const QuorvelCloudLineageStore records(library() + "/Cloud Library State");
    if (!param.openedHereBefore) {
        ASSERT_TRUE(QFile::remove(records.recordPath(database())));
    }
    const QString beside = database() + param.suffix;
    writeFile(beside, journal);
    const QDateTime changed = QDateTime::currentDateTimeUtc().addSecs(-param.journalAgeSeconds);
    const timespec times[2] = { { changed.toSecsSinceEpoch(), 0 }, { changed.toSecsSinceEpoch(), 0 } };
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(beside).constData(), times, 0), 0);
    const QByteArray mainAsFound = readFile(database());

    LibraryStore store(library());
    store.prepare(param.previousRunBrokeOff);

    QStringList titles;
    for (const Book& book : store.books())
        titles.append(book.title);
    titles.sort();
    EXPECT_EQ(titles, QStringList({ "Kept", "Mine" }));
    EXPECT_TRUE(SQLiteDatabase(database(), true).integrityCheck());
    EXPECT_FALSE(QFileInfo::exists(beside));
    const QStringList kept = recoveryFiles(library());
    ASSERT_EQ(kept.size(), 2) << kept.join(", ").toStdString();
    EXPECT_TRUE(kept.first().startsWith("Quorvel Journal From Elsewhere ")) << kept.first().toStdString();
    EXPECT_TRUE(kept.first().endsWith(QString(".db") + param.suffix)) << kept.first().toStdString();
    const QString keptPath = library() + "/Recovery/" + kept.first();
    EXPECT_EQ(readFile(keptPath), journal);
    EXPECT_TRUE(kept.last().startsWith("Quorvel Library As Found ")) << kept.last().toStdString();
    const QString fileKept = library() + "/Recovery/" + kept.last();
    EXPECT_EQ(readFile(fileKept), mainAsFound);
    const std::optional<QString> notice = store.takeOpeningNotice();
    ASSERT_TRUE(notice);
    EXPECT_TRUE(notice->contains(keptPath)) << notice->toStdString();
    EXPECT_TRUE(notice->contains(fileKept)) << notice->toStdString();
    EXPECT_FALSE(store.takeOpeningNotice()) << "told once";
}

INSTANTIATE_TEST_SUITE_P(Store, ForeignJournalTest,
    ::testing::Values(ForeignJournalCase { "journalAfterACleanRun", "-journal", false, true, 0 },
        ForeignJournalCase { "logAfterACleanRun", "-wal", false, true, 0 },
        ForeignJournalCase { "journalOfALibraryNeverOpenedHere", "-journal", true, false, 0 },
        ForeignJournalCase { "journalOlderThanThisMachinesLastOpening", "-journal", true, true, 3600 }),
    [](const ::testing::TestParamInfo<ForeignJournalCase>& info) { return std::string(info.param.name); });

// After this machine's own crash its unfinished change is rolled back as SQLite does, and no copy of
// the library is made for it; also where the last run kept no mark of its file (an earlier
// version): its journal is then judged by its date, as it was.
class OwnUnfinishedChangeTest : public LibraryOpeningTest, public ::testing::WithParamInterface<bool> {
protected:
    bool marked() const { return GetParam(); }
};

TEST_P(OwnUnfinishedChangeTest, IsRolledBackWithoutACopy)
{
    makeLibrary(library());
    if (!marked()) {
        QString mark = lineageRecord();
        mark.replace(".json", ".mark");
        ASSERT_TRUE(QFile::remove(mark));
    }
    const CutOffChange crashed = cutOffChange(database(), "-journal");
    writeFile(database(), crashed.database);
    writeFile(database() + "-journal", crashed.journal);

    LibraryStore store(library());
    store.prepare(true);

    expectRolledBackWithoutACopy(store);
    const std::optional<QString> notice = store.takeOpeningNotice();
    EXPECT_FALSE(notice) << notice->toStdString();
}

INSTANTIATE_TEST_SUITE_P(Store, OwnUnfinishedChangeTest, ::testing::Bool(),
    [](const ::testing::TestParamInfo<bool>& info) { return std::string(info.param ? "marked" : "neverMarked"); });

// The file's modification time set to the given nanoseconds since the epoch.
void setModified(const QString& file, qint64 nanoseconds)
{
    const timespec time { nanoseconds / 1'000'000'000, nanoseconds % 1'000'000'000 };
    const timespec times[2] = { time, time };
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(file).constData(), times, 0), 0);
}

// After a crash in a chosen folder, the library file is written over in place by another copy of
// the library of the very size this machine marked, within the second it marked: the journal of the
// change cut off here began on the file marked, and is not the file's there now.
TEST_F(LibraryOpeningTest, AJournalIsNotReplayedIntoALibraryOfTheSameSizeWrittenOverItAfterACrash)
{
    makeLibrary(library());
    // Another computer's copy of the library, moved on there without growing.
    ASSERT_TRUE(QDir().mkpath(path("other")));
    ASSERT_TRUE(QFile::copy(database(), path("other/quorvel.db")));
    {
        SQLiteDatabase other(path("other/quorvel.db"), false);
        LibraryStore::applyConnectionSettings(other, path("other"));
        for (const char* title : { "Theirs 1", "Theirs 2", "Theirs" })
            other.execute("UPDATE goodreads_books SET title = ?", { QString(title) });
    }
    const QByteArray theirs = readFile(path("other/quorvel.db"));
    ASSERT_EQ(theirs.size(), QFileInfo(database()).size());
    const QuorvelCloudLineageStore records(library() + "/Cloud Library State");
    const std::optional<LibraryFileMark> marked = LibraryFileGate(database(), records).recordedMark();
    ASSERT_TRUE(marked);

    const QByteArray journal = cutOffChange(database(), "-journal").journal;
    writeFile(database() + "-journal", journal);
    writeFile(database(), theirs);
    // Another nanosecond of the marked second, as a file system that keeps whole seconds shows it.
    setModified(database(), marked->modified / 1'000'000'000 * 1'000'000'000 + (marked->modified + 1) % 1'000'000'000);

    LibraryStore store(library());
    store.prepare(true);

    ASSERT_EQ(store.books().size(), 1);
    EXPECT_EQ(store.books().first().title, "Theirs") << "the file opens as it was found";
    EXPECT_TRUE(SQLiteDatabase(database(), true).integrityCheck());
    EXPECT_FALSE(QFileInfo::exists(database() + "-journal"));
    const QStringList kept = recoveryFiles(library());
    ASSERT_EQ(kept.size(), 2) << kept.join(", ").toStdString();
    EXPECT_TRUE(kept.first().startsWith("Quorvel Changes From This Computer To A Replaced Library ")) << kept.first().toStdString();
    EXPECT_EQ(readFile(library() + "/Recovery/" + kept.first()), journal);
    EXPECT_TRUE(kept.last().startsWith("Quorvel Library As Found ")) << kept.last().toStdString();
    EXPECT_EQ(readFile(library() + "/Recovery/" + kept.last()), theirs);
    const std::optional<QString> notice = store.takeOpeningNotice();
    ASSERT_TRUE(notice);
    for (const QString& name : kept)
        EXPECT_TRUE(notice->contains(library() + "/Recovery/" + name)) << notice->toStdString();
}

// On a file system that keeps whole seconds, a change of this machine cut off within the second of
// the mark, after it wrote into the file without changing its size, dates the file as marked.
TEST_F(LibraryOpeningTest, ThisMachinesChangeCutOffWithinTheMarkedSecondIsStillRolledBack)
{
    makeLibrary(library());
    SQLiteDatabase(database(), false)
        .execute("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300)"
                 " INSERT INTO goodreads_books (goodreads_id, title, description)"
                 " SELECT 'filler:' || i, 'Filler', hex(randomblob(500)) FROM n");
    {
        LibraryStore marking(library());
        marking.prepare(false);
        marking.shutdown();
    }
    const QByteArray before = readFile(database());

    // Every description rewritten in place under a small cache: pages go into the file before the end.
    // The library's lineage row stays as the last commit left it (the store writes nothing of a change
    // early; an earlier version did, and left that row where the change had not renewed it).
    CutOffChange crashed;
    {
        SQLiteDatabase changing(database(), false);
        changing.executeScript("PRAGMA journal_mode = DELETE; PRAGMA cache_size = 10;");
        changing.executeScript("BEGIN IMMEDIATE; DROP TRIGGER quorvel_generation_books_update;"
                               " UPDATE goodreads_books SET description = lower(description);");
        crashed = { readFile(database()), readFile(database() + "-journal") };
        changing.executeScript("ROLLBACK");
    }
    ASSERT_EQ(crashed.database.size(), before.size());
    ASSERT_NE(crashed.database, before) << "the change wrote into the file";
    writeFile(database(), crashed.database);
    writeFile(database() + "-journal", crashed.journal);
    // The mark as such a file system gives it, and the file dated in the same second.
    const QuorvelCloudLineageStore records(library() + "/Cloud Library State");
    const LibraryFileGate gate(database(), records);
    std::optional<LibraryFileMark> mark = gate.recordedMark();
    ASSERT_TRUE(mark);
    mark->modified = mark->modified / 1'000'000'000 * 1'000'000'000;
    gate.recordMark(*mark);
    setModified(database(), mark->modified);

    LibraryStore store(library());
    store.prepare(true);

    EXPECT_EQ(store.books().size(), 301);
    EXPECT_EQ(SQLiteDatabase(database(), true).scalar("SELECT count(*) FROM goodreads_books WHERE description <> upper(description)"),
        SQLiteValue(qint64(0)))
        << "the change is rolled back";
    EXPECT_TRUE(SQLiteDatabase(database(), true).integrityCheck());
    EXPECT_TRUE(recoveryFiles(library()).isEmpty()) << recoveryFiles(library()).join(", ").toStdString();
    const std::optional<QString> notice = store.takeOpeningNotice();
    EXPECT_FALSE(notice) << notice->toStdString();
}

// What a sync client brings in while this machine is down after a crash.
enum class Arrival { nothing, libraryByRename, libraryInPlace, journalFromElsewhere };

struct CrashCase {
    const char* name;
    // Else a chosen folder, with a rollback journal.
    bool supportFolder;
    Arrival arrival;
};

void PrintTo(const CrashCase& value, std::ostream* out)
{
    *out << value.name;
}

// A crash is a child process that ends abruptly. GoogleTest runs the test again in that child:
// there it skips what the parent made and works on the parent's folders.
class ChildRunTest : public LibraryOpeningTest {
public:
    void SetUp() override
    {
        LibraryOpeningTest::SetUp();
        const QByteArray parent = qgetenv("QUORVEL_CRASH_TEST_ROOT");
        m_inChild = !parent.isEmpty();
        m_base = m_inChild ? QFile::decodeName(parent) : root();
        setEnv("QUORVEL_CRASH_TEST_ROOT", QFile::encodeName(m_base));
        setEnv("HOME", QFile::encodeName(m_base + "/home"));
        setEnv("XDG_DATA_HOME", QFile::encodeName(m_base + "/data"));
        setEnv("XDG_CONFIG_HOME", QFile::encodeName(m_base + "/config"));
    }

    static std::optional<QuorvelReliabilityError> refusalOf(const std::function<void()>& start)
    {
        try {
            start();
        } catch (const QuorvelReliabilityError& error) {
            return error;
        }
        return std::nullopt;
    }

    QStringList titlesAfterStart(LibraryStore& store)
    {
        QStringList titles;
        for (const Book& book : store.books())
            titles.append(book.title);
        titles.sort();
        return titles;
    }

protected:
    bool m_inChild = false;
    QString m_base;
};

class CrashedRunTest : public ChildRunTest, public ::testing::WithParamInterface<CrashCase> {
public:

    std::optional<QString> folder() const
    {
        return GetParam().supportFolder ? std::nullopt : std::optional(m_base + "/chosen/Library");
    }
    QString place() const { return folder().value_or(support()); }
    QString file() const { return place() + "/quorvel.db"; }
    QString other() const { return m_base + "/other/quorvel.db"; }
};

TEST_P(CrashedRunTest, ALogIsReplayedOnlyIntoTheFileItWasWrittenBeside)
{
    const CrashCase& param = GetParam();
    QByteArray foreignJournal;
    if (!m_inChild) {
        makeLibrary(folder());
        // Another machine's copy of the library, which moved on there, or was cut off in a change.
        ASSERT_TRUE(QDir().mkpath(m_base + "/other"));
        ASSERT_TRUE(QFile::copy(file(), other()));
        if (param.arrival == Arrival::journalFromElsewhere) {
            foreignJournal = cutOffChange(other(), "-journal").journal;
        } else {
            LibraryStore elsewhere(m_base + "/other");
            elsewhere.prepare(false);
            addTitle(elsewhere, "Theirs");
            elsewhere.shutdown();
        }
    }
    const auto crashAfterSaving = [&] {
        LibraryStore store(folder());
        store.prepare(false);
        addTitle(store, "Mine");
        ::kill(::getpid(), SIGKILL);
    };
    EXPECT_EXIT(crashAfterSaving(), ::testing::KilledBySignal(SIGKILL), "");

    const QString log = file() + (param.supportFolder ? "-wal" : "-journal");
    switch (param.arrival) {
    case Arrival::nothing:
        break;
    case Arrival::libraryByRename:
        ASSERT_EQ(::rename(QFile::encodeName(other()).constData(), QFile::encodeName(file()).constData()), 0);
        break;
    case Arrival::libraryInPlace:
        writeFile(file(), readFile(other()));
        break;
    case Arrival::journalFromElsewhere:
        writeFile(log, foreignJournal);
        break;
    }
    ASSERT_GT(QFileInfo(log).size(), 0);
    const QByteArray fileAsFound = readFile(file());
    const QByteArray logAsFound = readFile(log);

    LibraryStore store(folder());
    const bool theirs = param.arrival == Arrival::libraryByRename || param.arrival == Arrival::libraryInPlace;
    QStringList kept;
    if (theirs) {
        // Their history split from this machine's last commit, which is in the log kept aside.
        EXPECT_EQ(refusalOf([&] { store.prepare(true); }), QuorvelReliabilityError::cloudLibraryDiverged());
        kept = recoveryFiles(place());
        const QStringList diverged = kept.filter(QRegularExpression("^Quorvel Cloud Divergence "));
        ASSERT_EQ(diverged.size(), 1) << kept.join(", ").toStdString();
        EXPECT_EQ(readFile(place() + "/Recovery/" + diverged.first()), fileAsFound);
        kept.removeOne(diverged.first());
    } else {
        store.prepare(true);
        EXPECT_EQ(titlesAfterStart(store), QStringList({ "Kept", "Mine" }));
        kept = recoveryFiles(place());
    }
    EXPECT_TRUE(SQLiteDatabase(file(), true).integrityCheck());
    const std::optional<QString> notice = store.takeOpeningNotice();
    if (param.arrival == Arrival::nothing) {
        EXPECT_TRUE(kept.isEmpty()) << kept.join(", ").toStdString();
        EXPECT_FALSE(notice) << notice->toStdString();
        return;
    }
    // Both as they were found, under names that do not pair them again and say whose the log is.
    ASSERT_EQ(kept.size(), 2) << kept.join(", ").toStdString();
    const bool ours = param.arrival != Arrival::journalFromElsewhere;
    EXPECT_TRUE(kept.first().startsWith(
        ours ? "Quorvel Changes From This Computer To A Replaced Library " : "Quorvel Journal From Elsewhere "))
        << kept.first().toStdString();
    EXPECT_TRUE(kept.first().endsWith(log.mid(log.lastIndexOf('-')))) << kept.first().toStdString();
    EXPECT_EQ(readFile(place() + "/Recovery/" + kept.first()), logAsFound);
    EXPECT_TRUE(kept.last().startsWith("Quorvel Library As Found ")) << kept.last().toStdString();
    EXPECT_EQ(readFile(place() + "/Recovery/" + kept.last()), fileAsFound);
    ASSERT_TRUE(notice);
    for (const QString& name : kept)
        EXPECT_TRUE(notice->contains(place() + "/Recovery/" + name)) << notice->toStdString();
    EXPECT_TRUE(notice->contains(ours ? "changes this computer made to the library file that was there before it was replaced"
                                      : "an unfinished change that this computer did not make"))
        << notice->toStdString();
}

INSTANTIATE_TEST_SUITE_P(Store, CrashedRunTest,
    ::testing::Values(CrashCase { "ownLog", true, Arrival::nothing },
        CrashCase { "logThenLibraryRenamedIn", true, Arrival::libraryByRename },
        CrashCase { "logThenLibraryWrittenInPlace", true, Arrival::libraryInPlace },
        CrashCase { "journalFromElsewhereInAChosenFolder", false, Arrival::journalFromElsewhere }),
    [](const ::testing::TestParamInfo<CrashCase>& info) { return std::string(info.param.name); });

// After an unclean end only a library that holds this machine's last commit, or went on from it,
// is its history going on: one that split from it before, however far it went, is kept and refused
// (the commit is lost with the file it replaced), and so is one whose going on from it cannot be
// proven (written by a program that keeps no history, or gone further than the history reaches).
// After a clean end the record of the end judges.
enum class Elsewhere {
    splitBefore,
    splitBeforeAndWentOn,
    wentOnFromMine,
    wentOnAcrossAnImport,
    wentOnBeyondTheHistory,
    wentOnWithoutHistory,
};

struct ArrivalCase {
    const char* name;
    bool supportFolder;
    bool crashed;
    Elsewhere elsewhere;
};

void PrintTo(const ArrivalCase& value, std::ostream* out)
{
    *out << value.name;
}

class ArrivalAfterCrashTest : public ChildRunTest, public ::testing::WithParamInterface<ArrivalCase> {
public:
    std::optional<QString> folder() const
    {
        return GetParam().supportFolder ? std::nullopt : std::optional(m_base + "/chosen/Library");
    }
    QString place() const { return folder().value_or(support()); }
    QString file() const { return place() + "/quorvel.db"; }
    QString other() const { return m_base + "/other/quorvel.db"; }

    // Another machine's copy of the library as it is now, changed there as the case says; the
    // titles it added.
    QStringList changeElsewhere(Elsewhere how)
    {
        [&] {
            ASSERT_TRUE(QDir().mkpath(m_base + "/other"));
            ASSERT_TRUE(QFile::copy(file(), other()));
            if (QFileInfo::exists(file() + "-wal")) {
                ASSERT_TRUE(QFile::copy(file() + "-wal", other() + "-wal"));
                SQLiteDatabase(other(), false).executeScript("PRAGMA journal_mode = DELETE;");
            }
        }();
        if (how == Elsewhere::wentOnWithoutHistory) {
            // As another program writes it: one commit at a time, nothing of this store's.
            SQLiteDatabase elsewhere(other(), false);
            elsewhere.execute("INSERT INTO goodreads_books (goodreads_id, title) VALUES ('theirs:1', 'Theirs')");
            elsewhere.execute("INSERT INTO goodreads_books (goodreads_id, title) VALUES ('theirs:2', 'Theirs Too')");
            return { "Theirs", "Theirs Too" };
        }
        LibraryStore elsewhere(m_base + "/other");
        elsewhere.prepare(false);
        QStringList added { "Theirs" };
        addTitle(elsewhere, added.first());
        if (how == Elsewhere::wentOnAcrossAnImport) {
            // One commit that changes more rows than the history keeps, between two that change one.
            QList<GoodreadsFeedBook> imported;
            for (int book = 0; book < LibraryStore::lineageHistoryKept + LibraryStore::lineageHistoryPrunedEvery; ++book) {
                imported.append({ .goodreadsID = QString::number(book), .title = "Imported", .author = "B",
                    .shelf = "read", .userRating = 0, .goodreadsURL = QUrl("https://example.com/book") });
                added.append("Imported");
            }
            elsewhere.upsertGoodreadsBooks(imported);
        }
        const int more = how == Elsewhere::wentOnBeyondTheHistory
            ? LibraryStore::lineageHistoryKept + LibraryStore::lineageHistoryPrunedEvery
            : how == Elsewhere::splitBefore || how == Elsewhere::wentOnFromMine ? 0
                                                                                 : 1;
        for (int change = 1; change <= more; ++change) {
            addTitle(elsewhere, "Theirs Too");
            added.append("Theirs Too");
        }
        elsewhere.shutdown();
        return added;
    }
};

TEST_P(ArrivalAfterCrashTest, AcceptsOnlyAHistoryThatHoldsThisMachinesLastCommit)
{
    const ArrivalCase& param = GetParam();
    const bool split = param.elsewhere == Elsewhere::splitBefore || param.elsewhere == Elsewhere::splitBeforeAndWentOn;
    const bool proven = param.elsewhere == Elsewhere::wentOnFromMine || param.elsewhere == Elsewhere::wentOnAcrossAnImport;
    QStringList theirs;
    if (!m_inChild) {
        makeLibrary(folder());
        if (split)
            theirs = changeElsewhere(param.elsewhere);
    }
    const auto saveMine = [&] {
        LibraryStore store(folder());
        store.prepare(false);
        addTitle(store, "Mine");
        if (param.crashed)
            ::kill(::getpid(), SIGKILL);
        store.shutdown();
    };
    if (param.crashed)
        EXPECT_EXIT(saveMine(), ::testing::KilledBySignal(SIGKILL), "");
    else
        saveMine();
    if (!split)
        theirs = changeElsewhere(param.elsewhere);
    ASSERT_EQ(::rename(QFile::encodeName(other()).constData(), QFile::encodeName(file()).constData()), 0);
    const QByteArray arrived = readFile(file());

    LibraryStore store(folder());
    const auto start = [&] { store.prepare(param.crashed); };
    if (param.crashed && !proven) {
        EXPECT_EQ(refusalOf(start), QuorvelReliabilityError::cloudLibraryDiverged());
        const QStringList kept
            = QDir(place() + "/Recovery").entryList({ "Quorvel Cloud Divergence *" }, QDir::Files, QDir::Name);
        ASSERT_EQ(kept.size(), 1);
        EXPECT_EQ(readFile(place() + "/Recovery/" + kept.first()), arrived);
        EXPECT_EQ(readFile(file()), arrived) << "left as it came";
        return;
    }
    start();
    QStringList expected = QStringList { "Kept" } + theirs;
    if (!split)
        expected.append("Mine");
    expected.sort();
    EXPECT_EQ(titlesAfterStart(store), expected);
    EXPECT_TRUE(QDir(place() + "/Recovery").entryList({ "Quorvel Cloud *" }, QDir::Files).isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Store, ArrivalAfterCrashTest,
    ::testing::Values(ArrivalCase { "splitInAChosenFolder", false, true, Elsewhere::splitBefore },
        ArrivalCase { "splitAndWentFurtherInAChosenFolder", false, true, Elsewhere::splitBeforeAndWentOn },
        ArrivalCase { "splitAndWentFurtherInTheSupportFolder", true, true, Elsewhere::splitBeforeAndWentOn },
        ArrivalCase { "wentOnFromMineInAChosenFolder", false, true, Elsewhere::wentOnFromMine },
        ArrivalCase { "wentOnFromMineInTheSupportFolder", true, true, Elsewhere::wentOnFromMine },
        ArrivalCase { "wentOnAcrossAnImportInAChosenFolder", false, true, Elsewhere::wentOnAcrossAnImport },
        ArrivalCase { "wentOnAcrossAnImportInTheSupportFolder", true, true, Elsewhere::wentOnAcrossAnImport },
        ArrivalCase { "wentOnBeyondTheHistoryInAChosenFolder", false, true, Elsewhere::wentOnBeyondTheHistory },
        ArrivalCase { "wentOnWithoutHistoryInAChosenFolder", false, true, Elsewhere::wentOnWithoutHistory },
        ArrivalCase { "splitAndWentFurtherAfterACleanQuit", false, false, Elsewhere::splitBeforeAndWentOn }),
    [](const ::testing::TestParamInfo<ArrivalCase>& info) { return std::string(info.param.name); });

// A run whose library was left with no log begins one at its first commit, with salts SQLite draws
// then; the mark of it is written after the commit. A kill between the two leaves this machine's
// own committed change in a log its mark does not name.
TEST_F(ChildRunTest, TheRunsFirstCommitCutOffBeforeItsMarkIsStillApplied)
{
    if (!m_inChild)
        makeLibrary(std::nullopt);
    const QString file = support() + "/quorvel.db";
    QString mark = QuorvelCloudLineageStore(support() + "/Cloud Library State").recordPath(file);
    mark.replace(".json", ".mark");
    const auto crashBeforeTheMark = [&] {
        LibraryStore store;
        store.prepare(false);
        const QByteArray markBefore = readFile(mark);
        addTitle(store, "Mine");
        writeFile(mark, markBefore);
        ::kill(::getpid(), SIGKILL);
    };
    EXPECT_EXIT(crashBeforeTheMark(), ::testing::KilledBySignal(SIGKILL), "");
    ASSERT_GT(QFileInfo(file + "-wal").size(), 0);

    LibraryStore store;
    store.prepare(true);

    EXPECT_EQ(titlesAfterStart(store), QStringList({ "Kept", "Mine" }));
    EXPECT_TRUE(recoveryFiles(support()).isEmpty()) << recoveryFiles(support()).join(", ").toStdString();
    const std::optional<QString> notice = store.takeOpeningNotice();
    EXPECT_FALSE(notice) << notice->toStdString();
}

// The store writes a long log into the file itself, marking the file before and after: a crash
// in between leaves a file that changed under its own log, which is still replayed.
TEST_F(ChildRunTest, ACrashAfterTheLogsCheckpointWroteStillReplaysTheLog)
{
    const QString file = support() + "/quorvel.db";
    if (!m_inChild)
        makeLibrary(std::nullopt);
    const qint64 sizeBefore = QFileInfo(file).size();
    setEnv("QUORVEL_ENABLE_FAILURE_TESTS", "1");
    setEnv("QUORVEL_FAILURE_POINT", "checkpoint-before-mark");
    const auto writeUntilTheCheckpoint = [&] {
        LibraryStore store;
        store.prepare(false);
        for (int title = 0; title < 400; ++title)
            store.addManualBook({ .title = QString("Long %1").arg(title, 3, 10, QChar('0')), .author = "A",
                                    .shelf = "read", .userRating = 0, .notes = QString(20'000, 'n') },
                std::nullopt);
        std::_Exit(1);
    };
    EXPECT_EXIT(writeUntilTheCheckpoint(), ::testing::ExitedWithCode(86), "");
    setEnv("QUORVEL_FAILURE_POINT", std::nullopt);
    ASSERT_GT(QFileInfo(file).size(), sizeBefore) << "the checkpoint wrote into the file";
    ASSERT_GT(QFileInfo(file + "-wal").size(), 0);
    const qint64 saved = SQLiteDatabase(file, true).scalar("SELECT count(*) FROM goodreads_books")->intValue().value();

    LibraryStore store;
    store.prepare(true);

    EXPECT_EQ(store.books().size(), saved);
    EXPECT_GT(saved, 2);
    EXPECT_TRUE(SQLiteDatabase(file, true).integrityCheck());
    EXPECT_TRUE(recoveryFiles(support()).isEmpty());
    EXPECT_FALSE(store.takeOpeningNotice());
}

// A support folder that takes no new mark file (full, here with a mark an earlier version wrote
// whole): the store leaves its long log unwritten into the file rather than change the file under a
// mark that does not say so, and a crash then loses nothing.
class MarkNotReplaced final : public DurabilityCalls {
public:
    int rename(const char* from, const char* to) override
    {
        if (QByteArray(to).endsWith(".mark")) {
            errno = ENOSPC;
            return -1;
        }
        return DurabilityCalls::rename(from, to);
    }
};

TEST_F(ChildRunTest, ALongLogIsNotWrittenIntoTheFileWhileItsMarkCannotBeWritten)
{
    const QString file = support() + "/quorvel.db";
    if (!m_inChild)
        makeLibrary(std::nullopt);
    QString mark = QuorvelCloudLineageStore(support() + "/Cloud Library State").recordPath(file);
    mark.replace(".json", ".mark");
    const auto writeAndCrash = [&] {
        LibraryStore store;
        store.prepare(false);
        const std::optional<LibraryFileMark> now = LibraryFileMark::ofFile(file);
        if (!now)
            std::_Exit(2);
        writeFile(mark,
            QStringLiteral(R"({"checkpointing": false, "device": "%1", "inode": "%2", "log": "%3", "modified": "%4", )"
                           R"("path": "%5", "size": "%6"})")
                .arg(now->device, now->inode, now->log, QString::number(now->modified), file, QString::number(now->size))
                .toUtf8());
        MarkNotReplaced calls;
        const DurabilityCalls::Override full(calls);
        for (int title = 0; title < 400; ++title)
            store.addManualBook({ .title = QString("Long %1").arg(title, 3, 10, QChar('0')), .author = "A",
                                    .shelf = "read", .userRating = 0, .notes = QString(20'000, 'n') },
                std::nullopt);
        std::_Exit(1);
    };
    EXPECT_EXIT(writeAndCrash(), ::testing::ExitedWithCode(1), "");

    LibraryStore store;
    store.prepare(true);

    EXPECT_EQ(store.books().size(), 401) << "the titles saved before the crash";
    EXPECT_TRUE(recoveryFiles(support()).isEmpty()) << recoveryFiles(support()).join(", ").toStdString();
    const std::optional<QString> notice = store.takeOpeningNotice();
    EXPECT_FALSE(notice) << notice->toStdString();
}

// The mark is rewritten in place after each commit: a rewrite cut off midway leaves the mark before
// it, and a mark written whole by an earlier version is still read.
TEST_F(LibraryOpeningTest, AMarkRewriteCutOffMidwayLeavesTheMarkBeforeIt)
{
    const QuorvelCloudLineageStore lineage(support() + "/Cloud Library State");
    const LibraryFileGate gate(library() + "/quorvel.db", lineage);
    const LibraryFileMark before { "64769", "1234", 40960, 1'700'000'000'123'456'789, "", false, "" };
    const LibraryFileMark after { "64769", "1234", 45056, 1'700'000'001'123'456'789, "", false, QString(64, QChar(u'a')) };
    gate.recordMark(before);
    gate.recordMark(after);
    ASSERT_EQ(gate.recordedMark(), after);
    const QDir folder(support() + "/Cloud Library State");
    const QString markFile = folder.filePath(folder.entryList({ "*.mark" }, QDir::Files).value(0));
    QByteArray bytes = readFile(markFile);
    const qsizetype written = bytes.indexOf("45056");
    ASSERT_GE(written, 0);
    bytes.replace(written, 5, "4x0x6");
    writeFile(markFile, bytes);

    EXPECT_EQ(gate.recordedMark(), before);
    gate.recordMark(after);
    EXPECT_EQ(gate.recordedMark(), after);

    writeFile(markFile,
        R"({"checkpointing": false, "device": "64769", "inode": "1234", "log": "", "modified": "1700000000123456789", )"
        R"("path": "/x/quorvel.db", "size": "40960"})");
    EXPECT_EQ(gate.recordedMark(), before);
    gate.recordMark(after);
    EXPECT_EQ(gate.recordedMark(), after);
}

// A change cut off before it wrote into the file leaves a journal that changes nothing: taken as
// this machine's own, with no copy and no notice.
TEST_F(LibraryOpeningTest, ThisMachinesJournalCutOffBeforeItWroteIsNoReasonForACopy)
{
    makeLibrary(library());
    const QByteArray journal = cutOffChange(database(), "-journal").journal;
    writeFile(database() + "-journal", journal);

    LibraryStore store(library());
    store.prepare(true);

    ASSERT_EQ(store.books().size(), 1);
    EXPECT_TRUE(recoveryFiles(library()).isEmpty());
    EXPECT_FALSE(store.takeOpeningNotice());
}

// The library was replaced while this copy ran; quit kept the copy but could not store the notice
// for the next start, and the run was never marked clean. The log the store left unapplied belongs
// to the file that was replaced.
TEST_F(LibraryOpeningTest, ALogLeftUnappliedOnPurposeIsNotReplayedIntoTheFileThatReplacedIt)
{
    makeLibrary(std::nullopt);
    const QString file = support() + "/quorvel.db";
    ASSERT_TRUE(QDir().mkpath(path("other")));
    ASSERT_TRUE(QFile::copy(file, path("other/quorvel.db")));
    {
        LibraryStore elsewhere(path("other"));
        elsewhere.prepare(false);
        addTitle(elsewhere, "Theirs");
        elsewhere.shutdown();
    }
    {
        LibraryStore store;
        store.prepare(false);
        addTitle(store, "Mine");
        ASSERT_EQ(::rename(QFile::encodeName(path("other/quorvel.db")).constData(), QFile::encodeName(file).constData()), 0);
        EXPECT_THROW(addTitle(store, "Refused"), QuorvelError);
        // A folder where the notice would go.
        ASSERT_TRUE(QDir().mkpath(support() + "/Library Notice.txt"));
        store.shutdown();
    }
    ASSERT_GT(QFileInfo(file + "-wal").size(), 0);

    LibraryStore store;
    store.prepare(true);

    QStringList titles;
    for (const Book& book : store.books())
        titles.append(book.title);
    titles.sort();
    EXPECT_EQ(titles, QStringList({ "Kept", "Theirs" }));
    EXPECT_TRUE(SQLiteDatabase(file, true).integrityCheck());
    const QStringList kept = recoveryFiles(support());
    ASSERT_EQ(kept.size(), 3) << kept.join(", ").toStdString();
    EXPECT_TRUE(kept[0].startsWith("Quorvel Changes From This Computer To A Replaced Library ")) << kept[0].toStdString();
    EXPECT_TRUE(kept[1].startsWith("Quorvel Library As Found ")) << kept[1].toStdString();
    EXPECT_TRUE(kept[2].startsWith("Quorvel Replaced Library ")) << kept[2].toStdString();
    const std::optional<QString> notice = store.takeOpeningNotice();
    ASSERT_TRUE(notice);
    EXPECT_TRUE(notice->contains(kept[0])) << notice->toStdString();
}

// A chosen folder is shared with another machine by a sync client, which carries everything in the
// folder, the other machine's records of the library at the same path among them. They never stand
// for this machine's own mark of the file: its own unfinished change is still rolled back.
TEST_F(LibraryOpeningTest, AnotherMachinesRecordsCarriedInDoNotSetThisMachinesJournalAside)
{
    // The other machine, a home of its own, opened the library there first.
    const QByteArray home = qgetenv("HOME");
    const QByteArray data = qgetenv("XDG_DATA_HOME");
    setEnv("HOME", QFile::encodeName(path("elsewhere/home")));
    setEnv("XDG_DATA_HOME", QFile::encodeName(path("elsewhere/data")));
    makeLibrary(library());
    const QString records = library() + "/Cloud Library State";
    ASSERT_TRUE(QDir().mkpath(path("carried")));
    for (const QString& name : QDir(records).entryList(QDir::Files | QDir::Hidden))
        ASSERT_TRUE(QFile::copy(records + "/" + name, path("carried/") + name));
    setEnv("HOME", home);
    setEnv("XDG_DATA_HOME", data);
    // This machine's copy of the folder: the same library in a file of its own.
    ASSERT_TRUE(QFile::copy(database(), path("copy.db")));
    ASSERT_EQ(::rename(QFile::encodeName(path("copy.db")).constData(), QFile::encodeName(database()).constData()), 0);

    // This machine opens it, saves, and is cut off in its next change; then the sync client brings
    // in the other machine's records as they were there.
    {
        LibraryStore store(library());
        store.prepare(false);
        store.shutdown();
    }
    const CutOffChange crashed = cutOffChange(database(), "-journal");
    writeFile(database(), crashed.database);
    writeFile(database() + "-journal", crashed.journal);
    for (const QString& name : QDir(path("carried")).entryList(QDir::Files | QDir::Hidden))
        writeFile(records + "/" + name, readFile(path("carried/") + name));

    LibraryStore store(library());
    store.prepare(true);

    expectRolledBackWithoutACopy(store);
    const std::optional<QString> notice = store.takeOpeningNotice();
    EXPECT_FALSE(notice) << notice->toStdString();
}

TEST_P(JournalBesideTest, AnEmptyOneIsNoReasonForACopy)
{
    makeLibrary(library());
    writeFile(database() + GetParam(), {});

    LibraryStore store(library());
    store.prepare(false);

    EXPECT_TRUE(recoveryFiles(library()).isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Store, JournalBesideTest, ::testing::Values("-journal", "-wal"),
    [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param + 1); });

// Another computer changed the library and was cut off in its next change; the file arrived here
// without its journal, partly written over.
TEST_F(LibraryOpeningTest, ATornLibraryIsNamedAsDamagedAndKeptBeforeAnythingChangesIt)
{
    const QByteArray torn = makeTornLibrary();

    LibraryStore store(library());
    const auto error = errorOf<DatabaseError>([&] { store.prepare(false); });

    ASSERT_TRUE(error) << "a torn library must not open as if whole";
    EXPECT_TRUE(error->description().startsWith(
        "Could not open the Quorvel database: The library file “" + database() + "” is damaged ("))
        << error->description().toStdString();
    EXPECT_TRUE(error->description().contains("Restore the last verified backup"));
    EXPECT_TRUE(error->description().contains(library() + "/Database Backups"));
    const QStringList kept = recoveryFiles(library());
    ASSERT_EQ(kept.size(), 1) << kept.join(", ").toStdString();
    EXPECT_TRUE(kept.first().startsWith("Quorvel Damaged Library ")) << kept.first().toStdString();
    EXPECT_TRUE(error->description().contains(library() + "/Recovery/" + kept.first()));
    EXPECT_EQ(readFile(database()), torn);
    EXPECT_THROW(store.books(), DatabaseError);
}

// Each start refuses the damaged file until the user restores a backup: one copy of it is kept,
// and named by every refusal, however often the program is started.
TEST_F(LibraryOpeningTest, ADamagedLibraryIsKeptOnceHoweverOftenItIsRefused)
{
    QByteArray torn = makeTornLibrary();
    const auto refusal = [this] {
        LibraryStore store(library());
        const auto error = errorOf<DatabaseError>([&] { store.prepare(false); });
        return error ? error->description() : QString();
    };

    const QString first = refusal();
    const QStringList kept = recoveryFiles(library());
    ASSERT_EQ(kept.size(), 1) << kept.join(", ").toStdString();
    EXPECT_TRUE(first.contains(library() + "/Recovery/" + kept.first())) << first.toStdString();
    for (int start = 0; start < 2; ++start)
        EXPECT_TRUE(refusal().contains(library() + "/Recovery/" + kept.first()));
    EXPECT_EQ(recoveryFiles(library()), kept);

    // Damaged otherwise since, or its copy removed by the user: kept anew.
    torn.replace(8192, 16, QByteArray(16, '\x5a'));
    writeFile(database(), torn);
    EXPECT_FALSE(refusal().contains(kept.first()));
    ASSERT_EQ(recoveryFiles(library()).size(), 2);
    for (const QString& copy : recoveryFiles(library()))
        ASSERT_TRUE(QFile::remove(library() + "/Recovery/" + copy));
    const QString afterRemoval = refusal();
    ASSERT_EQ(recoveryFiles(library()).size(), 1);
    EXPECT_TRUE(afterRemoval.contains(recoveryFiles(library()).first())) << afterRemoval.toStdString();
    EXPECT_EQ(readFile(database()), torn);
}

// What arrives at the support folder's library path in place of the library this machine opened
// there. A library made in another folder keeps SQLite's rollback journal, which the support
// folder's own settings would switch to a write-ahead log; a copy of this library keeps its log.
struct RefusedFileCase {
    const char* name;
    void (*arrive)(LibraryOpeningTest& test, const QString& database);
    const char* keptAs;
};

void PrintTo(const RefusedFileCase& value, std::ostream* out)
{
    *out << value.name;
}

class RefusedFileTest : public LibraryOpeningTest, public ::testing::WithParamInterface<RefusedFileCase> { };

const RefusedFileCase refusedFileCases[] = {
    { "anotherLibrary",
        [](LibraryOpeningTest& test, const QString& database) {
            LibraryStore(test.path("other")).prepare(false);
            test.writeFile(database, test.readFile(test.path("other/quorvel.db")));
        },
        "Library Identity Conflict" },
    { "divergedCopy",
        [](LibraryOpeningTest& test, const QString& database) {
            const QString copy = test.path("other/quorvel.db");
            ASSERT_TRUE(QDir().mkpath(test.path("other")));
            ASSERT_TRUE(QFile::copy(database, copy));
            {
                LibraryStore store;
                store.prepare(false);
                LibraryOpeningTest::addTitle(store, "Here");
                store.shutdown();
            }
            SQLiteDatabase elsewhere(copy, false);
            elsewhere.executeScript("INSERT INTO goodreads_books (goodreads_id, title) "
                                    "VALUES ('manual:there', 'There')");
            elsewhere.close();
            test.writeFile(database, test.readFile(copy));
        },
        "Cloud Divergence" },
    { "damagedLibrary",
        [](LibraryOpeningTest& test, const QString& database) {
            LibraryStore(test.path("other")).prepare(false);
            SQLiteDatabase(test.path("other/quorvel.db"), false)
                .executeScript("CREATE TABLE t (a); INSERT INTO t VALUES (NULL); PRAGMA writable_schema = ON;"
                               "UPDATE sqlite_master SET sql = 'CREATE TABLE t (a NOT NULL)' WHERE name = 't';"
                               "PRAGMA writable_schema = OFF;");
            test.writeFile(database, test.readFile(test.path("other/quorvel.db")));
        },
        "Damaged Library" },
};

TEST_P(RefusedFileTest, IsLeftByteForByteAsItWasAndTheRunIsNotBegun)
{
    makeLibrary(std::nullopt);
    const QString database = support() + "/quorvel.db";
    GetParam().arrive(*this, database);
    const QByteArray arrived = readFile(database);
    const QStringList beside = QDir(support()).entryList({ "quorvel.db*" }, QDir::Files | QDir::Hidden);

    LibraryStore store;
    bool began = false;
    const LibraryStore::RunStart run { [] { return false; }, [&began] { began = true; } };
    EXPECT_THROW(store.prepareAndBeginRun(run), QuorvelError);

    EXPECT_EQ(readFile(database), arrived);
    EXPECT_EQ(QDir(support()).entryList({ "quorvel.db*" }, QDir::Files | QDir::Hidden), beside);
    EXPECT_FALSE(began) << "a refused start leaves the run record as the last run left it";
    const QStringList kept = recoveryFiles(support());
    EXPECT_EQ(kept.filter(GetParam().keptAs).size(), 1) << kept.join(", ").toStdString();
}

INSTANTIATE_TEST_SUITE_P(Store, RefusedFileTest, ::testing::ValuesIn(refusedFileCases),
    [](const ::testing::TestParamInfo<RefusedFileCase>& info) { return std::string(info.param.name); });

TEST_F(LibraryOpeningTest, AnotherCopyStillHoldingTheLibraryIsNamedAsSuch)
{
    makeLibrary(library());
    // A copy of the program that lost its lease (suspended past it) and still holds the file.
    SQLiteDatabase other(database(), false);
    other.executeScript("BEGIN EXCLUSIVE; SELECT count(*) FROM settings;");

    LibraryStore store(library());
    const auto error = errorOf<DatabaseError>([&] { store.prepare(false); });

    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), DatabaseError::Kind::libraryBusy);
    EXPECT_EQ(error->description(),
        "This Quorvel library is already in use by another copy of Quorvel. Close that copy, and then open Quorvel "
        "again.");
    other.executeScript("ROLLBACK");
    EXPECT_NO_THROW(store.prepare(false)) << "the failed start released what it took";
}

}

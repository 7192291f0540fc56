#include "library_store.h"

#include "app_directories.h"
#include "app_log.h"
#include "cloud_lineage.h"
#include "database_error.h"
#include "failure_injector.h"
#include "library_location.h"
#include "sqlite_database.h"

#include "error_capture.h"
#include "temp_environment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class LibraryOpeningTest : public TempEnvironmentTest {
public:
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
            + (GetParam().state == QStringLiteral("missing")
                    ? " To start a new library there instead, remove “" + lineageRecord() + "”."
                    : QString()));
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

class JournalBesideTest : public LibraryOpeningTest, public ::testing::WithParamInterface<const char*> { };

TEST_P(JournalBesideTest, TheLibraryAndItAreKeptAsFoundBeforeTheyAreOpened)
{
    makeLibrary(library());
    const QByteArray libraryBytes = readFile(database());
    // Whatever it holds, SQLite deals with it at the first read: a journal that does not belong to
    // the file is rolled back into it, one that does not parse is thrown away.
    const QByteArray journalBytes = QByteArray("from another machine").repeated(64);
    const QString suffix = QString::fromLatin1(GetParam());
    writeFile(database() + suffix, journalBytes);

    {
        LibraryStore store(library());
        store.prepare(false);
    }

    const QStringList kept = recoveryFiles(library());
    ASSERT_EQ(kept.size(), 2) << kept.join(", ").toStdString();
    const QString copy = library() + "/Recovery/" + kept.first();
    EXPECT_TRUE(kept.first().startsWith("Quorvel Journal Before Opening ")) << copy.toStdString();
    EXPECT_EQ(kept.last(), kept.first() + suffix);
    EXPECT_EQ(readFile(copy), libraryBytes);
    EXPECT_EQ(readFile(copy + suffix), journalBytes);
    AppLog::shared().waitUntilWritten();
    EXPECT_TRUE(QString::fromUtf8(readFile(AppLog::logPath())).contains(copy));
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

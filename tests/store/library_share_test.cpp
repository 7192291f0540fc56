#include "library_store.h"

#include "reliability_error.h"
#include "sqlite_database.h"

#include "temp_environment.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <memory>
#include <ostream>
#include <sys/mount.h>

namespace {

// A library on a disk of its own mounted on the library's folder, as a share is, which goes away
// under the running store (a lazy unmount leaves the empty folder underneath) and may come back.
class UnmountedShareTest : public TempEnvironmentTest {
protected:
    void SetUp() override
    {
        TempEnvironmentTest::SetUp();
        QDir().mkpath(library());
        if (!mount())
            GTEST_SKIP() << "no tmpfs can be mounted here";
        store = std::make_unique<LibraryStore>(library());
        store->prepare(false);
        SQLiteDatabase added(database(), false);
        added.execute("INSERT INTO goodreads_books (goodreads_id, title, shelf, user_rating, notes) "
                      "VALUES ('gr-1', 'Dune', 'to-read', 0, '')");
        bookID = added.scalar("SELECT last_insert_rowid()")->intValue().value();
    }
    void TearDown() override
    {
        store.reset();
        for (; mounts > 0; --mounts)
            ::umount2(QFile::encodeName(library()).constData(), MNT_DETACH);
        TempEnvironmentTest::TearDown();
    }

    bool mount()
    {
        if (::mount("tmpfs", QFile::encodeName(library()).constData(), "tmpfs", 0, "size=4m") != 0)
            return false;
        ++mounts;
        return true;
    }
    void unmount()
    {
        ASSERT_EQ(::umount2(QFile::encodeName(library()).constData(), MNT_DETACH), 0);
        --mounts;
    }

    QString library() const { return path("library"); }
    QString database() const { return library() + "/quorvel.db"; }
    QStringList libraryEntries() const
    {
        return QDir(library()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }
    static QString notes(const QString& file)
    {
        return SQLiteDatabase(file, true).query("SELECT notes FROM goodreads_books").value(0).string(u"notes");
    }
    void editBook(const QString& notes) { store->updateBook(store->libraryInstance(), bookID, 4, "read", notes); }
    // The change, which must be refused; the reason.
    std::optional<QuorvelReliabilityError> refused(const QString& notes)
    {
        try {
            editBook(notes);
        } catch (const QuorvelReliabilityError& error) {
            return error;
        }
        ADD_FAILURE() << "the change went through";
        return std::nullopt;
    }

    std::unique_ptr<LibraryStore> store;
    qint64 bookID = 0;
    int mounts = 0;
};

TEST_F(UnmountedShareTest, WhileTheShareIsAwayNothingIsWrittenAndTheUserIsToldOnce)
{
    editBook("confirmed");
    ASSERT_NO_FATAL_FAILURE(unmount());

    const auto error = refused("while away");
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), QuorvelReliabilityError::Kind::libraryUnreachable);
    EXPECT_TRUE(error->description().contains(library())) << error->description().toStdString();
    EXPECT_FALSE(error->description().contains("replaced"));
    EXPECT_EQ(store->checkLibraryFile(), error->description()) << "told while idle too";
    EXPECT_EQ(store->checkLibraryFile(), std::nullopt) << "once";
    store->shutdown();

    EXPECT_EQ(libraryEntries(), QStringList()) << "no copy, record or notice in the folder underneath";
}

TEST_F(UnmountedShareTest, AShareGoneBeforeAnyChangeIsToldAsOutOfReachToo)
{
    // The folder the library was opened in is judged, not the one found at the first change.
    ASSERT_NO_FATAL_FAILURE(unmount());

    const auto error = refused("while away");
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), QuorvelReliabilityError::Kind::libraryUnreachable) << error->description().toStdString();
    store->shutdown();

    EXPECT_EQ(libraryEntries(), QStringList()) << "no copy, record or notice in the folder underneath";
}

// Saves a note, goes away, refuses a change, and comes back mounted anew (its own device, so the
// store's descriptors belong to the disk that went) holding the library as it was at that note,
// or before it.
class ShareBackTest : public UnmountedShareTest {
protected:
    void comeBack(bool asLastWritten)
    {
        SQLiteDatabase::backUp(database(), path("older.db"));
        editBook("confirmed");
        SQLiteDatabase::backUp(database(), path("current.db"));
        ASSERT_NO_FATAL_FAILURE(unmount());
        ASSERT_TRUE(refused("while away"));
        ASSERT_TRUE(store->checkLibraryFile());
        ASSERT_TRUE(mount());
        ASSERT_TRUE(QFile::copy(path(asLastWritten ? "current.db" : "older.db"), database()));
    }
};

TEST_F(ShareBackTest, TheLibraryAsThisRunLeftItIsOpenedAgainAndWritten)
{
    ASSERT_NO_FATAL_FAILURE(comeBack(true));

    editBook("after");
    EXPECT_EQ(notes(database()), "after") << "written into the file at the path";
    EXPECT_TRUE(readFile(library() + "/.Quorvel Locks/Quorvel Library.lock/Owner.json")
                    .contains(QByteArray::number(QCoreApplication::applicationPid())))
        << "the lease is held again";

    // Gone again straight after a change went through: told again. Back again: nothing to tell.
    SQLiteDatabase::backUp(database(), path("after.db"));
    ASSERT_NO_FATAL_FAILURE(unmount());
    const auto error = refused("away again");
    ASSERT_TRUE(error);
    EXPECT_EQ(store->checkLibraryFile(), error->description());
    ASSERT_TRUE(mount());
    ASSERT_TRUE(QFile::copy(path("after.db"), database()));
    EXPECT_EQ(store->checkLibraryFile(), std::nullopt);
    store->shutdown();
    EXPECT_TRUE(libraryEntries().contains("Cloud Library State")) << "its history recorded";
}

TEST_F(ShareBackTest, AnotherHistoryFoundThereIsNeitherWrittenNorRecorded)
{
    ASSERT_NO_FATAL_FAILURE(comeBack(false));

    const auto error = refused("over another history");
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), QuorvelReliabilityError::Kind::libraryWrittenOver);
    store->shutdown();
    EXPECT_EQ(notes(database()), "");
    EXPECT_FALSE(libraryEntries().contains("Cloud Library State")) << "its history is not this machine's";
}
}

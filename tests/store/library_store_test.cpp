#include "library_store.h"
#include "library_store_actor.h"

#include "app_directories.h"
#include "database_error.h"
#include "library_location.h"

#include "temp_environment.h"

#include <QDir>
#include <QFileInfo>
#include <QThread>

#include <atomic>
#include <thread>
#include <vector>

namespace {

class LibraryStoreTest : public TempEnvironmentTest {};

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
    EXPECT_THROW(store.setSetting("backupPath", "/x"), DatabaseError);
}

TEST_F(LibraryStoreTest, ActorRunsOperationsOneAtATimeAndCarriesErrors)
{
    LibraryStoreActor actor(std::make_unique<LibraryStore>(path("library")));

    std::atomic<int> inside = 0;
    std::atomic<bool> overlapped = false;
    std::vector<std::thread> callers;
    std::vector<QFuture<int>> results(8);
    for (int i = 0; i < 8; ++i) {
        callers.emplace_back([&, i] {
            results[i] = actor.run([&, i](LibraryStore&) {
                if (inside.fetch_add(1) != 0)
                    overlapped = true;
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

    QFuture<QList<Book>> failing = actor.run([](LibraryStore& store) { return store.books(); });
    try {
        failing.waitForFinished();
        FAIL();
    } catch (const DatabaseError& error) {
        EXPECT_EQ(error.kind(), DatabaseError::Kind::missingDatabase);
    }
}

}

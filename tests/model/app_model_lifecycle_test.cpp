/*
 * Drives AppModel through its life cycle against a real LibraryStore that runs on a
 * LibraryStoreActor's thread. It covers start-up and shutdown with the session record and the
 * library lease, and a library file that is replaced, written over or out of reach. It also covers
 * how notices are joined, crash recovery after an unclean run, automatic syncs, reload and the
 * launch cache. The fixture seeds a store in a temporary folder through onStore, then builds one
 * model over it and runs the model's coroutines with finishWithin. Results are read from notices,
 * the session record file, the log and the database's job history. Gates hold the store's thread
 * or the thread pool so a test can look at the model part way through start-up, and TearDown opens
 * both before it destroys the model and the actor.
 */
#include "app_model.h"

#include "app_log.h"
#include "database_error.h"
#include "error_capture.h"
#include "event_waits.h"
#include "fake_http_server.h"
#include "goodreads_sync.h"
#include "launch_cache.h"
#include "library_location.h"
#include "library_store.h"
#include "library_store_actor.h"
#include "reliability_error.h"
#include "manual_model_clock.h"
#include "reliability_error.h"
#include "sample_records.h"
#include "session_health.h"
#include "sqlite_database.h"
#include "task_wait.h"
#include "temp_environment.h"
#include "virtual_lease_clock.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThreadPool>
#include <QUuid>
#include <QtConcurrent>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <atomic>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <utility>
#include <vector>
#include <numeric>
#include <optional>
#include <thread>
#include <ostream>
#include <type_traits>
#include <sys/mount.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

using Settings = QMap<QString, QString>;

// Only the title and source ID vary between drafts; every book gets the same author, the "read"
// shelf, a rating of 4 and no notes, so tests tell books apart by title.
ManualBookDraft draft(const QString& title, const QString& sourceID)
{
    return ManualBookDraft { .title = title, .author = u"Ada Quill"_s, .shelf = u"read"_s, .userRating = 4,
        .notes = QString(), .sourceID = sourceID };
}

// Keeps the books' order, so comparing the result against a QStringList checks order as well as
// membership.
QStringList titles(const QList<Book>& books)
{
    QStringList result;
    for (const Book& book : books)
        result.append(book.title);
    return result;
}

// Lets background reads and saves end and their continuations on the main thread run.
void settle(AppModel* model = nullptr)
{
    // Each round waits and then runs queued main-thread events, so work that one round's
    // continuations queue is waited for in the next; three rounds bound the loop.
    for (int round = 0; round < 3; ++round) {
        // Launch cache writes are waited for only when a model is given; TearDown and the tests
        // that have just reset the model pass none.
        if (model)
            model->waitForLaunchCacheWrites();
        QThreadPool::globalInstance()->waitForDone();
        // Each round spends at most 20 ms handling events, so settle returns even when events keep
        // arriving.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
}

// Fixture for every test below: a temporary environment, an actor over a store in the "library"
// folder, and at most one model at a time, built through makeModel or makeModelPresenting.
class AppModelLifecycleTest : public TempEnvironmentTest {
protected:
    void SetUp() override
    {
        TempEnvironmentTest::SetUp();
        // Saved because holdPool lowers the global pool to one thread; TearDown puts this count
        // back so later tests get their usual pool.
        m_poolThreads = QThreadPool::globalInstance()->maxThreadCount();
        // A test may point cacheDirectory elsewhere before it builds the model, as the
        // unwritable-folder test does with a plain file.
        cacheDirectory = path(u"support"_s);
        // The store is only constructed here; a test prepares it through seed or prepareStore, or
        // leaves that to the model's start().
        actor = std::make_unique<LibraryStoreActor>(std::make_unique<LibraryStore>(path(u"library"_s)));
    }

    void TearDown() override
    {
        // The gates open first, so an operation blocked on the store's thread or the pool can end
        // and the model's shutdown and destruction do not wait on it.
        storeGate.open();
        poolGate.open();
        // The model holds a reference to *actor, so it is destroyed before the actor.
        model.reset();
        // With the model gone there is no launch cache writer to wait for, so settle only drains
        // the pool and the event queue.
        settle();
        actor.reset();
        // Undoes holdPool's limit of one thread, whether or not this test called it.
        QThreadPool::globalInstance()->setMaxThreadCount(m_poolThreads);
        TempEnvironmentTest::TearDown();
    }

    AppModel& makeModel(AudibleAppAvailability availability = AudibleAppAvailability::notInstalled())
    {
        // Each call replaces any earlier model. The availability callback ignores both optional
        // arguments and returns the same value every time, so a sync test fixes what the model
        // sees of the audio app.
        model = std::make_unique<AppModel>(*actor,
            AppModel::Environment {
                .launchCacheDirectory = cacheDirectory,
                .clock = &clock,
                .audibleAvailability = [availability](const std::optional<QString>&,
                                           const std::optional<QString>&) { return availability; },
            });
        return *model;
    }

    // A model whose alerts go to presentAlert.
    AppModel& makeModelPresenting(std::function<void(const ModelAlert&, std::function<void(int)>)> presentAlert)
    {
        // Alerts the model raises go to presentAlert with a callback that the test calls with the
        // index of the chosen button; the tests here answer at once, inside the callback.
        model = std::make_unique<AppModel>(*actor,
            AppModel::Environment {
                .launchCacheDirectory = cacheDirectory, .clock = &clock, .presentAlert = std::move(presentAlert) });
        return *model;
    }

    // Runs the operation on the store's thread and waits for it without an event loop.
    template <class Operation> auto onStore(Operation operation)
    {
        // The actor runs the operation on the store's thread and hands back a future of its
        // result.
        auto future = actor->run(std::move(operation));
        // Blocks without processing events, so the model's main-thread continuations do not run
        // during the call; settle or finishWithin is needed for those.
        future.waitForFinished();
        // For a void operation the function returns nothing and auto deduces void; otherwise it
        // returns the operation's result, which the lambdas reading settings or books rely on.
        if constexpr (!std::is_void_v<std::invoke_result_t<Operation&, LibraryStore&>>)
            return future.result();
    }

    void prepareStore()
    {
        // Leaves the store prepared and open, which the reload tests need because they call
        // reload() without start().
        onStore([](LibraryStore& store) { store.prepare(false); });
    }

    // A library with these settings and books, closed again so that start() opens it.
    void seed(const Settings& settings, const QList<ManualBookDraft>& books = {})
    {
        onStore([settings, books](LibraryStore& store) {
            // The store is prepared first, since the settings and books are written through it.
            store.prepare(false);
            store.setSettings(settings);
            for (const ManualBookDraft& book : books)
                store.addManualBook(book, std::nullopt);
            // Closing the store here makes the model's start() open it again, as a launch would.
            store.shutdown();
        });
    }

    // A started model over a library of one book whose lease beats every 20 ms, or as given.
    AppModel& startWithQuickHeartbeat(std::chrono::milliseconds beat = std::chrono::milliseconds(20))
    {
        // The one book is "Dune" with source ID "gr-1"; tests that later add "Foundation" expect
        // two books.
        seed({}, { draft(u"Dune"_s, u"gr-1"_s) });
        onStore([beat](LibraryStore& store) {
            QuorvelLibraryLeaseSettings settings;
            // The first refresh and every later one use the same beat; a test that passes one hour
            // keeps the heartbeat out of its way.
            settings.firstRefresh = settings.refreshInterval = beat;
            store.setLeaseSettings(settings);
        });
        AppModel& started = makeModel();
        // EXPECT rather than ASSERT, because gtest's ASSERT macros return void and cannot be used
        // in a function that returns a reference.
        EXPECT_TRUE(finishWithin(started.start()));
        return started;
    }

    // A sync client renames an older copy of the library in over the open one; done between the
    // store's operations, as a copy through SQLite would wait for them. Cut short, the open file
    // then reads as empty, as through a FUSE mount that reads it only as far as the new file reaches.
    void replaceLibraryFile(bool openFileCutShort = false)
    {
        // Runs as a store operation, so no store read or write lands between the steps below.
        onStore([library = path(u"library"_s), openFileCutShort](LibraryStore&) {
            const QString database = library + u"/quorvel.db"_s;
            const QByteArray open = QFile::encodeName(library + u"/open.db"_s);
            // older.db holds the library as it stands now, before the update below.
            SQLiteDatabase::backUp(database, library + u"/older.db"_s);
            // Only the open file gets 'confirmed' notes, so a kept copy whose notes read
            // 'confirmed' is the file that was open, not the older one renamed in.
            SQLiteDatabase(database, false).execute(u"UPDATE goodreads_books SET notes = 'confirmed'"_s);
            // The hard link keeps a name for the open file's inode once the rename below takes
            // quorvel.db away from it; the truncate goes through that name.
            ASSERT_EQ(::link(QFile::encodeName(database).constData(), open.constData()), 0);
            // After the rename, quorvel.db names the older copy while the store still has the
            // replaced file open.
            std::rename(QFile::encodeName(library + u"/older.db"_s).constData(), QFile::encodeName(database).constData());
            if (openFileCutShort) {
                // Truncating through the link empties the very inode the store has open, so reads
                // of the open file find nothing.
                ASSERT_EQ(::truncate(open.constData(), 0), 0);
            }
        });
    }

    // A sync client writes another machine's library into the open file, keeping its inode.
    void writeOtherLibraryInPlace()
    {
        // Done on the store's thread between its operations, like the other file helpers.
        onStore([this](LibraryStore&) {
            // A fresh library in "other", prepared and closed so that its file is complete on
            // disk.
            LibraryStore other(path(u"other"_s));
            other.prepare(false);
            other.shutdown();
            // Copies bytes into the existing file instead of renaming over it, so the open file
            // keeps its inode and only its content changes.
            writeFile(path(u"library/quorvel.db"_s), readFile(path(u"other/quorvel.db"_s)));
        });
    }

    // Keeps the store's thread busy until storeGate opens.
    void holdStore() { (void)actor->run([wait = storeGate.waiter()](LibraryStore&) { wait(); }); }

    // Lets the shared thread pool run nothing but a blocker until poolGate opens.
    void holdPool()
    {
        // With the pool limited to one thread and that thread taken by the blocker, any task the
        // model starts on the pool waits until poolGate opens; the blocker's future is dropped.
        QThreadPool::globalInstance()->setMaxThreadCount(1);
        (void)QtConcurrent::run(poolGate.waiter());
    }

    std::optional<QuorvelSessionRecord> sessionRecord() const
    {
        // Reads the session record that the model keeps in the launch cache folder; the tests take
        // an empty optional to mean that nothing is recorded.
        return QuorvelSessionHealth(QDir(cacheDirectory).filePath(u"Session State.json"_s)).read();
    }

    QString logText() const
    {
        // Log writes may still be queued, so they are flushed before the file is read; a log that
        // cannot be opened reads as an empty string.
        AppLog::shared().waitUntilWritten();
        QFile file(path(u"logs/quorvel.log"_s));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    qint64 jobRows(const QString& kind) const
    {
        // Opens the library's database file directly, beside the store's own connection.
        SQLiteDatabase database(path(u"library/quorvel.db"_s), true);
        // A result with no integer value gives -1, which matches neither a count of zero nor one
        // above zero.
        return database.scalar(u"SELECT COUNT(*) FROM background_job_history WHERE job_kind = ?"_s, { kind })
            ->intValue()
            .value_or(-1);
    }

    // Where the launch cache expects the configured library's database.
    static QString expectedDatabasePath()
    {
        // cleanPath drops doubled or trailing separators, so the path compares equal to the one
        // the launch cache stores.
        return QDir::cleanPath(QuorvelLibraryLocation::configuredDirectory() + u"/quorvel.db"_s);
    }

    static QuorvelLaunchPreferences preferences(LibraryTab tab, bool showAudioSection = true)
    {
        // Every field but the tab and the audio section's visibility is fixed, so tests vary only
        // what start-up and reload act on.
        return QuorvelLaunchPreferences { .sidebarAppearance = SidebarAppearance::pine,
            .interfaceFont = InterfaceFontChoice::georgia, .accentColor = AccentColorChoice::cabin,
            .usesCustomAccentColor = false, .showBooksSection = true, .showAudioSection = showAudioSection,
            .selectedTab = tab };
    }

    // Given to every model built here as its clock.
    ManualModelClock clock;
    QString cacheDirectory;
    std::unique_ptr<LibraryStoreActor> actor;
    std::unique_ptr<AppModel> model;
    // storeGate blocks holdStore's operation and poolGate blocks holdPool's task; TearDown opens
    // both as well.
    Gate storeGate;
    Gate poolGate;

private:
    int m_poolThreads = 0;
};

// ---- Start-up and shutdown --------------------------------------------------------------------

TEST_F(AppModelLifecycleTest, FirstLaunchRecordsTheRunOnceTheLibraryIsItsAndTakesTheTabFromSettings)
{
    // The stored tab is "books"; before start() the model shows insights, with no launch cache
    // saved yet.
    seed({ { u"selectedTab"_s, u"books"_s } }, { draft(u"Dune"_s, u"gr-1"_s) });
    AppModel& model = makeModel();
    EXPECT_EQ(model.selectedTab(), LibraryTab::insights);

    // With the store's thread held, start() cannot reach the store, so the checks below see the
    // model before it holds the lease.
    holdStore();
    QCoro::Task<> starting = model.start();
    EXPECT_FALSE(sessionRecord()) << "nothing is recorded before the lease is held";
    EXPECT_FALSE(model.isReady());
    storeGate.open();
    // After start() the record is open but not closed: clean is false and closedAt stays unset
    // until shutdown.
    ASSERT_TRUE(finishWithin(std::move(starting)));
    const std::optional<QuorvelSessionRecord> opened = sessionRecord();
    ASSERT_TRUE(opened);
    EXPECT_FALSE(opened->clean);
    EXPECT_FALSE(opened->closedAt);

    EXPECT_TRUE(model.isReady());
    EXPECT_EQ(model.selectedTab(), LibraryTab::books);
    EXPECT_EQ(titles(model.books()), QStringList { u"Dune"_s });
    EXPECT_FALSE(model.notice());

    // Connected only now, so booksChanged from the first start is not counted.
    int booksSignals = 0;
    QObject::connect(&model, &AppModel::booksChanged, [&booksSignals] { ++booksSignals; });
    ASSERT_TRUE(finishWithin(model.start()));
    EXPECT_EQ(booksSignals, 0) << "a second start does nothing";

    ASSERT_TRUE(finishWithin(model.shutdown()));
    const std::optional<QuorvelSessionRecord> closed = sessionRecord();
    ASSERT_TRUE(closed);
    EXPECT_TRUE(closed->clean);
    EXPECT_TRUE(closed->closedAt);
    // The same session ID shows that the shutdown closed the record the start opened rather than
    // writing a new one.
    EXPECT_EQ(closed->sessionID, opened->sessionID);
    // No earlier record was unclean, so the job history gets no maintenance row.
    EXPECT_EQ(jobRows(u"maintenance"_s), 0) << "a first launch is no crash recovery";
}

TEST_F(AppModelLifecycleTest, AnotherCopyTakingTheLibraryOverIsToldWithoutWaitingForAChange)
{
    AppModel& model = startWithQuickHeartbeat();
    ASSERT_TRUE(model.isReady());
    EXPECT_FALSE(model.notice());

    // Suspended past the lease: a copy on another machine cleared the lock and took it; it beats.
    const QString owner = path(u"library/.Quorvel Locks/Quorvel Library.lock/Owner.json"_s);
    // Starts from this model's own owner file, so only the token, host and refresh time differ
    // from what the lease wrote.
    auto other = QuorvelLibraryLeaseOwner::decoded(readFile(owner)).value();
    other.token = QUuid::createUuid();
    other.hostName = u"Studio-iMac"_s;
    other.hostID = u"platform:other"_s;
    // eventually retries the lambda; each try moves refreshedAt 30 seconds further, so the file
    // keeps changing as a live owner's would until the model tells of the takeover.
    ASSERT_TRUE(eventually([&] {
        other.refreshedAt = other.refreshedAt->addSecs(30);
        writeFile(owner, other.encoded());
        return model.notice() && model.notice()->title == u"Library Open Elsewhere"_s;
    }));
    EXPECT_EQ(model.notice()->kind, AppNotice::Kind::error);
    // The message is the takeover error's description for exactly the owner written.
    EXPECT_EQ(model.notice()->message, QuorvelLibraryLease::takenOverError(other).description());
    EXPECT_TRUE(model.notice()->message.contains(u"open on Studio-iMac."_s));
    ASSERT_TRUE(finishWithin(model.shutdown()));
}

// A start that finds machine-b's lease, which stays still or moves while it is watched.
class AppModelStartWatchTest : public AppModelLifecycleTest, public ::testing::WithParamInterface<bool> { };

TEST_P(AppModelStartWatchTest, SaysWhoseLeaseItChecksAndGoesOnByItself)
{
    // With true, the owner's refresh time moves while start-up watches; with false, it stays
    // still.
    const bool moves = GetParam();
    seed({}, { draft(u"Dune"_s, u"gr-1"_s) });
    const QString owner = path(u"library/.Quorvel Locks/Quorvel Library.lock/Owner.json"_s);
    // The owner was created and last refreshed 600 seconds ago on another host, which is the case
    // where start-up watches before taking the lease.
    QuorvelLibraryLeaseOwner other {
        .token = QUuid::createUuid(),
        .processID = 4242,
        .hostName = u"machine-b"_s,
        .hostID = u"platform:other"_s,
        .createdAt = QDateTime::currentDateTimeUtc().addSecs(-600),
        .refreshedAt = QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch() - 600, Qt::UTC),
    };
    ASSERT_TRUE(QDir().mkpath(QFileInfo(owner).path()));
    writeFile(owner, other.encoded());
    // The shared virtual clock lets the test drive the lease watch's waits from another thread
    // instead of waiting in real time.
    const auto leaseClock = std::make_shared<VirtualLeaseClock>();
    onStore([leaseClock](LibraryStore& store) {
        QuorvelLibraryLeaseSettings settings;
        settings.clock = leaseClock;
        store.setLeaseSettings(settings);
    });

    AppModel& model = makeModel();
    QCoro::Task<> starting = model.start();
    // Start-up status becomes non-empty once the watch starts, and it names the other host.
    ASSERT_TRUE(eventually([&] { return !model.startupStatus().isEmpty(); }));
    EXPECT_EQ(model.startupStatus(), u"Checking whether Quorvel on machine-b still has the library…"_s);
    EXPECT_FALSE(model.isReady());
    if (moves) {
        // Written before the clock is advanced, so the watch sees the refresh time move.
        other.refreshedAt = other.refreshedAt->addSecs(30);
        writeFile(owner, other.encoded());
    }
    // Watched look by look: a single jump of the span would be a sleep, which the watch does not count.
    std::atomic<bool> started = false;
    // Advances the virtual clock at each wait of the watch, until started turns true.
    std::thread watching([&] { leaseClock->advanceAtEachWait([&] { return started.load(); }); });
    const bool finished = finishWithin(std::move(starting));
    // Set after finishWithin returns, whether it finished or timed out, so the watching thread
    // ends and join returns.
    started = true;
    watching.join();
    ASSERT_TRUE(finished);
    settle(&model);

    EXPECT_EQ(model.startupStatus(), QString());
    // A still lease lets start-up take it and open the library; a moved one ends start-up with a
    // notice and leaves the owner file as it was written.
    EXPECT_EQ(model.isReady(), !moves);
    if (moves) {
        ASSERT_TRUE(model.notice());
        EXPECT_EQ(model.notice()->title, u"Quorvel Could Not Open"_s);
        EXPECT_TRUE(model.notice()->message.contains(u"It is currently open on machine-b."_s));
        EXPECT_EQ(QuorvelLibraryLeaseOwner::decoded(readFile(owner)), other);
    } else {
        EXPECT_FALSE(model.notice());
        EXPECT_EQ(titles(model.books()), QStringList { u"Dune"_s });
        // The owner file now names this process, so the lease was taken over.
        EXPECT_EQ(QuorvelLibraryLeaseOwner::decoded(readFile(owner))->processID, QCoreApplication::applicationPid());
    }
    ASSERT_TRUE(finishWithin(model.shutdown()));
}

// Names the two instances Moves and StaysStill.
INSTANTIATE_TEST_SUITE_P(Lease, AppModelStartWatchTest, ::testing::Bool(),
    [](const auto& info) { return info.param ? "Moves" : "StaysStill"; });

// A quit while start-up watches another machine's lease does not wait for the watch to end.
TEST_F(AppModelLifecycleTest, AQuitEndsAStartThatWatchesAnotherMachinesLease)
{
    seed({});
    const QString owner = path(u"library/.Quorvel Locks/Quorvel Library.lock/Owner.json"_s);
    ASSERT_TRUE(QDir().mkpath(QFileInfo(owner).path()));
    // This owner has no refresh time, and nothing in the test advances its virtual clock, so
    // ending the start is left to the shutdown.
    writeFile(owner, QuorvelLibraryLeaseOwner { .token = QUuid::createUuid(), .processID = 4242,
        .hostName = u"machine-b"_s, .hostID = u"platform:other"_s, .createdAt = QDateTime::currentDateTimeUtc() }
                         .encoded());
    onStore([](LibraryStore& store) {
        QuorvelLibraryLeaseSettings settings;
        settings.clock = std::make_shared<VirtualLeaseClock>();
        store.setLeaseSettings(settings);
    });
    AppModel& model = makeModel();
    QCoro::Task<> starting = model.start();
    ASSERT_TRUE(eventually([&] { return !model.startupStatus().isEmpty(); }));
    // shutdown() is awaited while start() is still pending; the start's task then finishes too.
    ASSERT_TRUE(finishWithin(model.shutdown()));
    ASSERT_TRUE(finishWithin(std::move(starting)));
    EXPECT_FALSE(model.isReady());
    // The other machine's owner file is left as it was.
    EXPECT_EQ(QuorvelLibraryLeaseOwner::decoded(readFile(owner))->hostName, u"machine-b"_s);
}

QStringList recoveryCopies(const QString& library)
{
    // Only files named like a kept replaced library count; a missing Recovery folder gives an
    // empty list.
    return QDir(library + u"/Recovery"_s).entryList({ u"Quorvel Replaced Library *.db"_s }, QDir::Files);
}

TEST_F(AppModelLifecycleTest, ALibraryFileReplacedWhileIdleIsToldFromTheHeartbeat)
{
    // Started with a 20 ms heartbeat, so the replacement is found without any call into the model.
    AppModel& model = startWithQuickHeartbeat();
    EXPECT_FALSE(model.notice());
    replaceLibraryFile();

    ASSERT_TRUE(eventually([&] { return model.notice().has_value(); }));
    EXPECT_EQ(model.notice()->kind, AppNotice::Kind::error);
    // Exactly one copy is kept, and the notice names its file.
    ASSERT_EQ(recoveryCopies(path(u"library"_s)).size(), 1);
    EXPECT_TRUE(model.notice()->message.contains(recoveryCopies(path(u"library"_s)).first()))
        << model.notice()->message.toStdString();
    ASSERT_TRUE(finishWithin(model.shutdown()));
}

// Whether the model's change went through.
bool added(AppModel& model, const QString& title, const QString& sourceID)
{
    // Starts false, so a coroutine that never finishes reads as a refused change.
    bool result = false;
    // finishWithin takes a Task<>, so an inner coroutine awaits addBook and stores its bool; the
    // model, draft and answer are passed as parameters, so they live in the coroutine's frame
    // rather than in the lambda object.
    EXPECT_TRUE(finishWithin([](AppModel& adding, ManualBookDraft book, bool& answer) -> QCoro::Task<> {
        answer = co_await adding.addBook(std::move(book));
    }(model, draft(title, sourceID), result)));
    return result;
}

TEST_F(AppModelLifecycleTest, TheTitlesShownAreKeptWhenAnotherLibraryIsWrittenOverTheOpenOne)
{
    AppModel& model = startWithQuickHeartbeat();
    // The second title goes through the store before the overwrite, so the kept titles must hold
    // both.
    ASSERT_TRUE(added(model, u"Foundation"_s, u"gr-2"_s));
    ASSERT_EQ(model.books().size(), 2);
    writeOtherLibraryInPlace();

    ASSERT_TRUE(eventually([&] { return model.notice().has_value(); }));
    // The notice names a JSON file of the titles as shown, kept in the Recovery folder.
    const QStringList kept
        = QDir(path(u"library/Recovery"_s)).entryList({ u"Quorvel Titles As Shown *.json"_s }, QDir::Files);
    ASSERT_EQ(kept.size(), 1);
    EXPECT_TRUE(model.notice()->message.contains(u"written over"_s)) << model.notice()->message.toStdString();
    EXPECT_TRUE(model.notice()->message.contains(kept.first())) << model.notice()->message.toStdString();
    const QByteArray titles = readFile(path(u"library/Recovery/"_s) + kept.first());
    EXPECT_TRUE(titles.contains("Dune") && titles.contains("Foundation")) << titles.constData();

    // Nothing read from the file that came replaces what is shown.
    const auto refused = errorOf<QuorvelReliabilityError>([&model] { (void)finishWithin(model.reload()); });
    ASSERT_TRUE(refused);
    // reload() after the overwrite throws with kind libraryWrittenOver instead of reading the
    // other library.
    EXPECT_EQ(refused->kind(), QuorvelReliabilityError::Kind::libraryWrittenOver);
    EXPECT_EQ(model.books().size(), 2);
    ASSERT_TRUE(finishWithin(model.shutdown()));
}

TEST_F(AppModelLifecycleTest, AChangeRefusedForALibraryWrittenOverKeepsTheTitlesWithoutWaitingForTheHeartbeat)
{
    // The hour-long beat keeps the heartbeat from telling of the overwrite first, so the notice
    // below follows from the refused add.
    AppModel& model = startWithQuickHeartbeat(std::chrono::hours(1));
    writeOtherLibraryInPlace();

    // The refused add alone leads to the titles being kept; eventually waits for the notice that
    // names them.
    EXPECT_FALSE(added(model, u"Foundation"_s, u"gr-2"_s));
    ASSERT_TRUE(eventually([&] { return model.notice() && model.notice()->message.contains(u"Titles As Shown"_s); }))
        << (model.notice() ? model.notice()->message.toStdString() : "no notice");
    ASSERT_TRUE(finishWithin(model.shutdown()));
}

TEST_F(AppModelLifecycleTest, ACopyKeptAtQuitIsNamedAtTheNextStart)
{
    seed({}, { draft(u"Dune"_s, u"gr-1"_s) });
    ASSERT_TRUE(finishWithin(makeModel().start()));
    // Replaced after start-up; the copy is kept by the time the shutdown ends.
    replaceLibraryFile();
    ASSERT_TRUE(finishWithin(model->shutdown()));
    ASSERT_EQ(recoveryCopies(path(u"library"_s)).size(), 1);

    // The first model goes and its work settles before the next one is built over the same actor.
    model.reset();
    settle();
    AppModel& next = makeModel();
    ASSERT_TRUE(finishWithin(next.start()));
    ASSERT_TRUE(next.notice());
    // Information rather than error: the next start only names the copy that the quit kept.
    EXPECT_EQ(next.notice()->kind, AppNotice::Kind::information);
    EXPECT_TRUE(next.notice()->message.contains(recoveryCopies(path(u"library"_s)).first()));
    ASSERT_TRUE(finishWithin(next.shutdown()));
}

// Another library renamed in over the open one: the next start refuses it, and must still say where
// the user's own library was kept.
TEST_F(AppModelLifecycleTest, AStartRefusingTheFileThatReplacedTheLibraryNamesTheCopyKeptAtQuit)
{
    seed({}, { draft(u"Dune"_s, u"gr-1"_s) });
    ASSERT_TRUE(finishWithin(makeModel().start()));
    // Prepares a new library in "other" and renames its file over the open one, so the next start
    // finds a different library.
    onStore([library = path(u"library"_s), other = path(u"other"_s)](LibraryStore&) {
        LibraryStore(other).prepare(false);
        std::rename(QFile::encodeName(other + u"/quorvel.db"_s).constData(),
            QFile::encodeName(library + u"/quorvel.db"_s).constData());
    });
    ASSERT_TRUE(finishWithin(model->shutdown()));
    const QStringList kept = recoveryCopies(path(u"library"_s));
    ASSERT_EQ(kept.size(), 1);

    // Shuts down and drops any model, settles, then builds and starts a fresh one; EXPECT is used
    // because ASSERT cannot return a reference.
    const auto startAgain = [this]() -> AppModel& {
        if (model) {
            EXPECT_TRUE(finishWithin(model->shutdown()));
        }
        model.reset();
        settle();
        AppModel& next = makeModel();
        EXPECT_TRUE(finishWithin(next.start()));
        return next;
    };
    AppModel& refused = startAgain();
    EXPECT_FALSE(refused.isReady());
    ASSERT_TRUE(refused.notice());
    EXPECT_EQ(refused.notice()->title, u"Quorvel Could Not Open"_s);
    // The refusal carries the diverged-library description and the name of the copy kept at quit.
    EXPECT_TRUE(refused.notice()->message.contains(QuorvelReliabilityError::cloudLibraryDiverged().description()));
    EXPECT_TRUE(refused.notice()->message.contains(kept.first())) << refused.notice()->message.toStdString();

    // The user puts the kept copy back: it opens, named once more, and then no more.
    const QString database = path(u"library/quorvel.db"_s);
    // The file in place is removed and the kept copy is copied in, as a user would restore it.
    ASSERT_TRUE(QFile::remove(database));
    ASSERT_TRUE(QFile::copy(path(u"library/Recovery/"_s) + kept.first(), database));
    AppModel& reopened = startAgain();
    EXPECT_TRUE(reopened.isReady());
    ASSERT_TRUE(reopened.notice());
    EXPECT_EQ(reopened.notice()->title, u"Library Copy Kept"_s);
    EXPECT_TRUE(reopened.notice()->message.contains(kept.first()));
    // A third start shows no notice, so the copy is named only once after it is back.
    EXPECT_FALSE(startAgain().notice());
    ASSERT_TRUE(finishWithin(model->shutdown()));
}

TEST_F(AppModelLifecycleTest, AQuitThatCannotKeepTheReplacedLibraryAsksAndTriesAgain)
{
    seed({}, { draft(u"Dune"_s, u"gr-1"_s) });
    const QString recovery = path(u"library/Recovery"_s);
    QList<ModelAlert> alerts;
    // The callback removes the file in the way before answering 0, the first button, so the retry
    // finds room.
    makeModelPresenting([&](const ModelAlert& alert, std::function<void(int)> answered) {
        alerts.append(alert);
        // The user makes room and tries again.
        QFile::remove(recovery);
        // Answered from inside the alert, so the shutdown can go on within the same call.
        answered(0);
    });
    ASSERT_TRUE(finishWithin(model->start()));
    // No room for the copy: a file stands where the Recovery folder should be.
    ASSERT_TRUE(QDir(recovery).removeRecursively());
    writeFile(recovery, "in the way");
    replaceLibraryFile();

    ASSERT_TRUE(finishWithin(model->shutdown()));
    // One alert only: the retry after room was made succeeds.
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_TRUE(alerts.first().message.contains(recovery)) << alerts.first().message.toStdString();
    // The first button retries the copy; the second quits without it.
    EXPECT_EQ(alerts.first().buttons, (QStringList { u"Try Again"_s, u"Quit Anyway"_s }));
    ASSERT_EQ(recoveryCopies(path(u"library"_s)).size(), 1);
    // The 'confirmed' notes show that the kept copy is the file that was open, not the older one
    // renamed over it.
    SQLiteDatabase kept(recovery + u"/"_s + recoveryCopies(path(u"library"_s)).first(), true);
    EXPECT_EQ(kept.scalar(u"SELECT notes FROM goodreads_books"_s)->string(), u"confirmed"_s);
}

TEST_F(AppModelLifecycleTest, AReplacedLibraryThatCannotBeCopiedIsKeptAsTheTitlesShownAndNamedAtTheNextStart)
{
    seed({}, { draft(u"Dune"_s, u"gr-1"_s) });
    QList<ModelAlert> alerts;
    makeModelPresenting([&alerts](const ModelAlert& alert, std::function<void(int)> answered) {
        alerts.append(alert);
        // Answers with the second button; the test expects no alert at all.
        answered(1);
    });
    ASSERT_TRUE(finishWithin(model->start()));
    // Cut short, the open file reads as empty, so no database copy can be made.
    replaceLibraryFile(true);

    EXPECT_FALSE(added(*model, u"Foundation"_s, u"gr-2"_s));
    ASSERT_TRUE(eventually([&] { return model->notice() && model->notice()->message.contains(u"Titles As Shown"_s); }))
        << (model->notice() ? model->notice()->message.toStdString() : "no notice");
    const QString recovery = path(u"library/Recovery/"_s);
    const QStringList kept = QDir(recovery).entryList({ u"Quorvel Titles As Shown *.json"_s }, QDir::Files);
    ASSERT_EQ(kept.size(), 1);
    // The notice names the full path of the titles file.
    EXPECT_TRUE(model->notice()->message.contains(recovery + kept.first())) << model->notice()->message.toStdString();
    EXPECT_TRUE(readFile(recovery + kept.first()).contains("Dune"));
    // No database copy was kept, only the titles.
    EXPECT_TRUE(recoveryCopies(path(u"library"_s)).isEmpty());
    ASSERT_TRUE(finishWithin(model->shutdown()));
    EXPECT_TRUE(alerts.isEmpty()) << "the titles kept are what the program held";

    model.reset();
    settle();
    AppModel& next = makeModel();
    ASSERT_TRUE(finishWithin(next.start()));
    ASSERT_TRUE(next.notice());
    EXPECT_EQ(next.notice()->title, u"Library Copy Not Kept"_s);
    // The next start says that no copy could be kept and names the titles file.
    EXPECT_TRUE(next.notice()->message.contains(u"could not keep a copy"_s)) << next.notice()->message.toStdString();
    EXPECT_TRUE(next.notice()->message.contains(kept.first())) << next.notice()->message.toStdString();
    ASSERT_TRUE(finishWithin(next.shutdown()));
}

// The notice for the next start cannot be stored (a folder stands where its file belongs, as in
// a folder this user may only read): the quit tells it in the window before the program ends.
struct UnstoredNoticeCase {
    // Used as the instance name, both by PrintTo and by the name generator.
    const char* name;
    // Whether the open file is emptied, which leaves only the titles to keep.
    bool copyCutShort;
    // The alert title expected at quit.
    const char* title;
    // Pattern for the one file expected in Recovery.
    const char* kept;
};

// gtest prints a case by its name only.
void PrintTo(const UnstoredNoticeCase& value, std::ostream* out)
{
    *out << value.name;
}

class AppModelUnstoredNoticeTest : public AppModelLifecycleTest,
                                   public ::testing::WithParamInterface<UnstoredNoticeCase> { };

TEST_P(AppModelUnstoredNoticeTest, IsToldAtQuitWithWhereTheCopyIs)
{
    seed({}, { draft(u"Dune"_s, u"gr-1"_s) });
    QList<ModelAlert> alerts;
    // Records whether the session was already closed clean when the alert came.
    bool recordClosedWhenTold = true;
    makeModelPresenting([&](const ModelAlert& alert, std::function<void(int)> answered) {
        alerts.append(alert);
        // Read inside the alert, so it shows the record as it stood when the user was told.
        recordClosedWhenTold = sessionRecord() && sessionRecord()->clean;
        answered(0);
    });
    ASSERT_TRUE(finishWithin(model->start()));
    // A folder, with a subfolder in it, at the notice file's path, so the notice for the next
    // start cannot be written.
    ASSERT_TRUE(QDir().mkpath(path(u"library/Library Notice.txt/in the way"_s)));
    replaceLibraryFile(GetParam().copyCutShort);

    ASSERT_TRUE(finishWithin(model->shutdown()));
    ASSERT_EQ(alerts.size(), 1);
    // The title differs by case: a kept copy of the library, or only the titles.
    EXPECT_EQ(alerts.first().title, QString::fromLatin1(GetParam().title));
    EXPECT_EQ(alerts.first().buttons, QStringList { u"OK"_s });
    const QStringList kept
        = QDir(path(u"library/Recovery"_s)).entryList({ QString::fromLatin1(GetParam().kept) }, QDir::Files);
    ASSERT_EQ(kept.size(), 1);
    const QString& message = alerts.first().message;
    EXPECT_TRUE(message.contains(path(u"library/Recovery/"_s) + kept.first())) << message.toStdString();
    // The message opens with the library file's path in curly quotes.
    EXPECT_TRUE(message.startsWith(u"The library file “"_s + path(u"library/quorvel.db"_s) + u"” has been "_s))
        << message.toStdString();
    EXPECT_TRUE(message.contains(u"could not keep this notice for its next start"_s)) << message.toStdString();
    // false means the record was not yet closed clean when the alert came, so the user is told
    // before the run ends.
    EXPECT_FALSE(recordClosedWhenTold) << "told before the program ends";
}

INSTANTIATE_TEST_SUITE_P(Copies, AppModelUnstoredNoticeTest,
    ::testing::Values(UnstoredNoticeCase { "libraryKept", false, "Library Copy Kept", "Quorvel Replaced Library *.db" },
        UnstoredNoticeCase { "onlyTitlesKept", true, "Library Copy Not Kept", "Quorvel Titles As Shown *.json" }),
    [](const auto& info) { return std::string(info.param.name); });

// The library's folder goes out of reach while the program is idle, and comes back: moved away and
// back, or a share of its own that is unmounted lazily and mounted anew with the library on it.
class AppModelUnreachableLibraryTest : public AppModelLifecycleTest, public ::testing::WithParamInterface<bool> {
protected:
    // true: the library folder is a tmpfs mount of its own; false: a plain folder.
    bool onShare() const { return GetParam(); }
    void TearDown() override
    {
        // Lazily unmounts every mount this test left, so the temporary folder can be removed.
        for (; mounts > 0; --mounts)
            ::umount2(QFile::encodeName(path(u"library"_s)).constData(), MNT_DETACH);
        AppModelLifecycleTest::TearDown();
    }
    bool mount()
    {
        // Mounting tmpfs needs privileges; without them the call fails and the test skips.
        if (::mount("tmpfs", QFile::encodeName(path(u"library"_s)).constData(), "tmpfs", 0, "size=4m") != 0)
            return false;
        ++mounts;
        return true;
    }

    int mounts = 0;
};

TEST_P(AppModelUnreachableLibraryTest, IsToldAsOutOfReachAndTheNoticeGoesOnceItIsBack)
{
    if (onShare()) {
        // The mount point must exist before anything is mounted on it.
        QDir().mkpath(path(u"library"_s));
        if (!mount())
            GTEST_SKIP() << "no tmpfs can be mounted here";
    }
    AppModel& model = startWithQuickHeartbeat();
    ASSERT_TRUE(model.isReady());
    const QString database = path(u"library/quorvel.db"_s);
    if (onShare()) {
        // The database is copied out on the store's thread first, since the new tmpfs comes up
        // empty.
        onStore([&](LibraryStore&) { SQLiteDatabase::backUp(database, path(u"current.db"_s)); });
        // MNT_DETACH takes the mount out of the tree at once while files open on it stay usable;
        // the counter drops so that TearDown does not unmount it again.
        ASSERT_EQ(::umount2(QFile::encodeName(path(u"library"_s)).constData(), MNT_DETACH), 0);
        --mounts;
    } else {
        // The folder moves, so the library's path no longer leads to it.
        ASSERT_TRUE(QDir().rename(path(u"library"_s), path(u"away"_s)));
    }

    ASSERT_TRUE(eventually([&] { return model.notice().has_value(); }));
    EXPECT_EQ(model.notice()->kind, AppNotice::Kind::error);
    EXPECT_EQ(model.notice()->title, u"Library Cannot Be Reached"_s);
    EXPECT_TRUE(model.notice()->message.contains(u"cannot reach the disk or share"_s))
        << model.notice()->message.toStdString();

    if (onShare()) {
        ASSERT_TRUE(mount());
        // The new share is empty until the saved database is copied in.
        ASSERT_TRUE(QFile::copy(path(u"current.db"_s), database));
    } else {
        ASSERT_TRUE(QDir().rename(path(u"away"_s), path(u"library"_s)));
    }
    // The notice clears with no call from the test once the library is back.
    ASSERT_TRUE(eventually([&] { return !model.notice().has_value(); }))
        << (model.notice() ? model.notice()->title.toStdString() : "");
    // A write after the return goes through, so the store is usable again.
    ASSERT_TRUE(added(model, u"Foundation"_s, u"gr-2"_s)) << "written again";
    ASSERT_TRUE(finishWithin(model.shutdown()));
}

INSTANTIATE_TEST_SUITE_P(Places, AppModelUnreachableLibraryTest, ::testing::Values(false, true),
    [](const auto& info) { return std::string(info.param ? "ShareRemounted" : "FolderMovedAway"); });

// A notice not yet dismissed when the library goes out of reach is told with the one that says so;
// once the library is back, what that notice said is still there.
TEST_F(AppModelLifecycleTest, ANoticeToldWithTheLibraryOutOfReachOutlastsIt)
{
    AppModel& model = startWithQuickHeartbeat();
    ASSERT_TRUE(model.isReady());
    // A notice unrelated to the library, set before the library moves away.
    const AppNotice earlier = AppNotice::error(u"Goodreads Sync Failed"_s, u"The feed could not be read."_s);
    model.setNotice(earlier);
    ASSERT_TRUE(QDir().rename(path(u"library"_s), path(u"away"_s)));
    ASSERT_TRUE(eventually([&] { return model.notice() && model.notice()->title == u"Library Cannot Be Reached"_s; }));
    const AppNotice joined = *model.notice();
    // The out-of-reach notice carries the earlier message within its own.
    ASSERT_TRUE(joined.message.contains(earlier.message)) << joined.message.toStdString();

    ASSERT_TRUE(QDir().rename(path(u"away"_s), path(u"library"_s)));
    // Waits until the notice differs from the joined one, after the library is back.
    ASSERT_TRUE(eventually([&] { return model.notice() != joined; }));
    ASSERT_TRUE(model.notice()) << "the earlier notice went with the one about the library";
    EXPECT_EQ(model.notice()->title, earlier.title);
    EXPECT_EQ(model.notice()->message, earlier.message) << "told as it was before";
    ASSERT_TRUE(finishWithin(model.shutdown()));
}

// Notices told together tell the sentences they open with alike (the same cause) once.
TEST_F(AppModelLifecycleTest, NoticesToldTogetherTellTheCauseTheyShareOnce)
{
    AppModel& model = startWithQuickHeartbeat();
    ASSERT_TRUE(model.isReady());
    // The two shared sentences end with a space, so joining them to each tail gives whole
    // messages.
    const QString cause = u"The library file was written over. Quorvel will not change it. "_s;
    model.setNotice(AppNotice::error(u"Library File Changed"_s, cause + u"What you typed is kept."_s));
    model.setNotice(AppNotice::error(u"Library File Changed"_s, cause + u"Quorvel kept the titles."_s));
    model.setNotice(AppNotice::error(u"Goodreads Sync Failed"_s, u"The library file was not read."_s));
    ASSERT_TRUE(model.notice());
    // The shared opening appears once. The third message, "The library file was not read.", starts
    // like the cause but is another sentence, so it is told whole.
    EXPECT_EQ(model.notice()->message,
        cause + u"What you typed is kept.\n\nQuorvel kept the titles.\n\nThe library file was not read."_s);
    ASSERT_TRUE(finishWithin(model.shutdown()));
}

// Notices told one after another (title, message) and what they tell together.
struct JoinedNoticeCase {
    const char* name;
    // Title and message pairs, told in this order through setNotice.
    std::vector<std::pair<const char*, const char*>> told;
    // The joined message expected of the last notice.
    const char* expected;
    friend void PrintTo(const JoinedNoticeCase& value, std::ostream* out) { *out << value.name; }
};

class AppModelJoinedNoticeTest : public AppModelLifecycleTest,
                                 public ::testing::WithParamInterface<JoinedNoticeCase> { };

TEST_P(AppModelJoinedNoticeTest, TellsEachSentenceOnce)
{
    AppModel& model = startWithQuickHeartbeat();
    ASSERT_TRUE(model.isReady());
    // Each pair goes through setNotice in turn; the notice shown at the end holds the joined
    // message.
    for (const auto& [title, message] : GetParam().told)
        model.setNotice(AppNotice::error(QString::fromUtf8(title), QString::fromUtf8(message)));
    ASSERT_TRUE(model.notice());
    EXPECT_EQ(model.notice()->message.toStdString(), GetParam().expected);
    ASSERT_TRUE(finishWithin(model.shutdown()));
}

// In the second case, B repeats A's first sentence, so only its other two are added; C repeats B's
// first two sentences, so only "The last one is kept." is added.
INSTANTIATE_TEST_SUITE_P(Notices, AppModelJoinedNoticeTest,
    ::testing::Values(
        // The same notice told again (a heartbeat's, each beat) is told once.
        JoinedNoticeCase { "RepeatedAfterOneThatSharesItsCause",
            { { "Save Failed", "The file was written over. What you typed is kept." },
                { "Library File Changed", "The file was written over. Quorvel kept the titles." },
                { "Library File Changed", "The file was written over. Quorvel kept the titles." } },
            "The file was written over. What you typed is kept.\n\nQuorvel kept the titles." },
        // Sentences an earlier notice opened with are told once, whichever it shared them with.
        JoinedNoticeCase { "SharingMoreWithALaterOneThanTheFirst",
            { { "A", "The disk is full. Nothing was saved." },
                { "B", "The disk is full. The backup stopped. Try again later." },
                { "C", "The disk is full. The backup stopped. The last one is kept." } },
            "The disk is full. Nothing was saved.\n\nThe backup stopped. Try again later.\n\n"
            "The last one is kept." }),
    [](const auto& info) { return std::string(info.param.name); });

// A name with ". " in it is no end of a sentence: what follows it is not left out.
TEST_F(AppModelLifecycleTest, ANoticeSharingPartOfANameIsToldWhole)
{
    // "Vol. 1 of Dune" and "Vol. 2 of Dune" hold ". " but differ; split there, both messages would
    // open with "Quorvel could not read Vol.", and the expected text instead keeps each whole,
    // joined by a blank line.
    AppModel& model = startWithQuickHeartbeat();
    ASSERT_TRUE(model.isReady());
    model.setNotice(AppNotice::error(u"Import Failed"_s, u"Quorvel could not read Vol. 1 of Dune. It is damaged."_s));
    model.setNotice(AppNotice::error(u"Import Failed"_s, u"Quorvel could not read Vol. 2 of Dune. It is damaged."_s));
    ASSERT_TRUE(model.notice());
    EXPECT_EQ(model.notice()->message.toStdString(),
        "Quorvel could not read Vol. 1 of Dune. It is damaged.\n\nQuorvel could not read Vol. 2 of Dune. It is damaged.");
    ASSERT_TRUE(finishWithin(model.shutdown()));
}

struct PreviousRun {
    const char* name;
    friend void PrintTo(const PreviousRun& value, std::ostream* out) { *out << value.name; }
    // The session record's raw bytes, as the previous run left them.
    QByteArray record;
    // Whether one maintenance row is expected in the job history.
    bool recovering;
};

class AppModelLifecyclePreviousRunTest : public AppModelLifecycleTest,
                                         public ::testing::WithParamInterface<PreviousRun> { };

TEST_P(AppModelLifecyclePreviousRunTest, RequestsCrashRecoveryOnlyAfterAnUncleanRun)
{
    // Written before the model exists, so start() reads it as the previous run's record.
    writeFile(QDir(cacheDirectory).filePath(u"Session State.json"_s), GetParam().record);
    AppModel& model = makeModel();
    ASSERT_TRUE(finishWithin(model.start()));
    ASSERT_TRUE(model.isReady());
    ASSERT_TRUE(finishWithin(model.shutdown()));

    // The store's post-crash checks leave one maintenance row in the job history.
    EXPECT_EQ(jobRows(u"maintenance"_s), GetParam().recovering ? 1 : 0);
    // Whatever the previous record held, this run's record ends clean.
    EXPECT_TRUE(sessionRecord().value().clean);
}

// An undecodable record counts as no unclean run, so no recovery is expected.
INSTANTIATE_TEST_SUITE_P(Records, AppModelLifecyclePreviousRunTest,
    ::testing::Values(
        PreviousRun { "unclean",
            R"({"clean": false, "openedAt": "2026-01-01T00:00:00.000Z", "sessionID": "0F1E2D3C-4B5A-4978-8796-A5B4C3D2E1F0"})",
            true },
        PreviousRun { "clean",
            R"({"clean": true, "closedAt": "2026-01-01T01:00:00.000Z", "openedAt": "2026-01-01T00:00:00.000Z", "sessionID": "0F1E2D3C-4B5A-4978-8796-A5B4C3D2E1F0"})",
            false },
        PreviousRun { "undecodable", R"({"clean": false, "openedAt": )", false }),
    [](const auto& info) { return std::string(info.param.name); });

// The start-up step that each failure case breaks.
enum class FailingStep { runRecord, folder, lease };

struct StartupFailure {
    const char* name;
    friend void PrintTo(const StartupFailure& value, std::ostream* out) { *out << value.name; }
    FailingStep step;
};

class AppModelLifecycleFailureTest : public AppModelLifecycleTest,
                                     public ::testing::WithParamInterface<StartupFailure> { };

TEST_P(AppModelLifecycleFailureTest, ShowsTheNoticeAndStaysNotReady)
{
    const QString recordPath = QDir(cacheDirectory).filePath(u"Session State.json"_s);
    // The record of the copy that runs on: open, not clean.
    const QByteArray running
        = R"({"clean": false, "openedAt": "2026-01-01T00:00:00.000Z", "sessionID": "0F1E2D3C-4B5A-4978-8796-A5B4C3D2E1F0"})";
    std::optional<QuorvelLibraryLease> otherCopy;
    switch (GetParam().step) {
    case FailingStep::runRecord:
        // A folder at the record's path, so the record cannot be written.
        ASSERT_TRUE(QDir().mkpath(recordPath));
        break;
    case FailingStep::folder:
        // A file where the library folder belongs, so the store cannot prepare it.
        writeFile(path(u"library"_s), "a file where the library folder belongs");
        break;
    case FailingStep::lease:
        seed({});
        // A second lease object in this process holds the lease, as another running copy would.
        otherCopy.emplace(path(u"library"_s));
        otherCopy->acquire();
        // That running copy's record, which the failed start must leave unchanged.
        writeFile(recordPath, running);
        break;
    }

    AppModel& model = makeModel();
    ASSERT_TRUE(finishWithin(model.start()));

    EXPECT_FALSE(model.isReady());
    ASSERT_TRUE(model.notice());
    EXPECT_EQ(model.notice()->kind, AppNotice::Kind::error);
    EXPECT_EQ(model.notice()->title, u"Quorvel Could Not Open"_s);
    EXPECT_FALSE(model.notice()->message.isEmpty());
    // The log carries the same message after "Startup failed: ".
    EXPECT_TRUE(logText().contains(u"Startup failed: "_s + model.notice()->message));

    // A change made with the window still open says that the library is not open, and why.
    const QString refusal = model.notice()->message;
    // A book with ID 1 stands for one shown in the window.
    Book shown;
    shown.id = 1;
    // The change yields false, and the notice is replaced by one that repeats why the library is
    // not open.
    EXPECT_FALSE(waitForTask(model.setBookHidden(shown, true)));
    ASSERT_TRUE(model.notice());
    EXPECT_EQ(model.notice()->message, u"The Quorvel library is not open, so nothing was changed. "_s + refusal);

    model.setNotice(std::nullopt);
    // A second start() after a failure leaves the cleared notice empty.
    ASSERT_TRUE(finishWithin(model.start()));
    EXPECT_FALSE(model.notice()) << "a failed start-up is not tried again";

    ASSERT_TRUE(finishWithin(model.shutdown()));
    switch (GetParam().step) {
    case FailingStep::runRecord:
        // No database file exists, so the record step comes before the store is prepared.
        EXPECT_FALSE(QFile::exists(path(u"library/quorvel.db"_s))) << "the store is never opened";
        EXPECT_TRUE(QFileInfo(recordPath).isDir());
        break;
    case FailingStep::folder:
        EXPECT_FALSE(QFile::exists(recordPath)) << "a run that never held the lease records nothing";
        break;
    case FailingStep::lease:
        EXPECT_EQ(readFile(recordPath), running) << "the running copy's record is left as it was";
        break;
    }
}

// Instance names "prepare" and "busy" stand for the folder and lease steps.
INSTANTIATE_TEST_SUITE_P(Steps, AppModelLifecycleFailureTest,
    ::testing::Values(StartupFailure { "runRecord", FailingStep::runRecord },
        StartupFailure { "prepare", FailingStep::folder }, StartupFailure { "busy", FailingStep::lease }),
    [](const auto& info) { return std::string(info.param.name); });

// A journal that this computer did not leave is kept aside as the library opens, and the user told;
// also when what the last quit kept is told at the same start.
class AppModelJournalKeptAsideTest : public AppModelLifecycleTest, public ::testing::WithParamInterface<bool> { };

TEST_P(AppModelJournalKeptAsideTest, IsNamedInANotice)
{
    // true: a notice stored by the last quit is present as well.
    const bool quitNoticeStored = GetParam();
    {
        // Created and closed outside the actor, before any model exists.
        LibraryStore store(path(u"library"_s));
        store.prepare(false);
        store.shutdown();
    }
    // A journal that this store did not write: 64 repetitions of a text, beside the database.
    writeFile(path(u"library/quorvel.db-journal"_s), QByteArray("from another computer").repeated(64));
    // The stored quit notice says a copy was kept, so the title becomes "Library Copy Kept" and
    // its message comes first.
    if (quitNoticeStored)
        writeFile(path(u"library/Library Notice.txt"_s), R"({"message":"Titles kept at quit.","copyKept":true})");

    AppModel& model = makeModel();
    ASSERT_TRUE(finishWithin(model.start()));

    EXPECT_TRUE(model.isReady());
    ASSERT_TRUE(model.notice());
    EXPECT_EQ(model.notice()->kind, AppNotice::Kind::information);
    EXPECT_EQ(model.notice()->title, quitNoticeStored ? u"Library Copy Kept"_s : u"Library Opened As It Was"_s);
    EXPECT_EQ(model.notice()->message.startsWith(u"Titles kept at quit.\n\n"_s), quitNoticeStored);
    // The message names the journal file in curly quotes and the Recovery folder where it is kept.
    EXPECT_TRUE(model.notice()->message.contains(u"“quorvel.db-journal”"_s)) << model.notice()->message.toStdString();
    EXPECT_TRUE(model.notice()->message.contains(path(u"library/Recovery/"_s))) << model.notice()->message.toStdString();
    ASSERT_TRUE(finishWithin(model.shutdown()));
}

INSTANTIATE_TEST_SUITE_P(Starts, AppModelJournalKeptAsideTest, ::testing::Bool(),
    [](const auto& info) { return std::string(info.param ? "WithWhatTheLastQuitKept" : "Alone"); });

TEST_F(AppModelLifecycleTest, RestoredAudioTabMovesToInsightsWhenTheSettingsHideAudio)
{
    // The stored settings hide the audio section and select the books tab.
    seed({ { u"showAudioSection"_s, u"0"_s }, { u"selectedTab"_s, u"books"_s } });
    // The launch cache restores the audio tab, which is shown before start().
    QuorvelLaunchCache(cacheDirectory).save(preferences(LibraryTab::audio), std::nullopt);
    AppModel& model = makeModel();
    EXPECT_EQ(model.selectedTab(), LibraryTab::audio);

    ASSERT_TRUE(finishWithin(model.start()));

    // The restored tab wins over the stored setting, and is then mapped through the settings.
    EXPECT_EQ(model.selectedTab(), LibraryTab::insights);
    EXPECT_TRUE(eventually([this] {
        // Polled, since the setting may be written back to the store after start() returns.
        return onStore([](LibraryStore& store) { return store.setting(u"selectedTab"_s); }) == u"insights"_s;
    }));
    settle(&model);
    const std::optional<QuorvelLaunchPreferences> saved = QuorvelLaunchCache(cacheDirectory).readPreferences();
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->selectedTab, LibraryTab::insights);
    // The cached preferences follow the settings too.
    EXPECT_FALSE(saved->showAudioSection);
}

// ---- Automatic syncs at start-up ----------------------------------------------------------------

struct AutomaticSyncs {
    const char* name;
    friend void PrintTo(const AutomaticSyncs& value, std::ostream* out) { *out << value.name; }
    // Settings seeded into the library; audible is what the availability callback returns; the two
    // flags say which syncs should run.
    Settings settings;
    AudibleAppAvailability audible;
    bool goodreadsRuns;
    bool audibleRuns;
};

class AppModelLifecycleSyncTest : public AppModelLifecycleTest,
                                  public ::testing::WithParamInterface<AutomaticSyncs> { };

TEST_P(AppModelLifecycleSyncTest, RunsOnlyTheSyncsThatAreSetUp)
{
    FakeHttpServer server;
    // Points the Goodreads endpoint at the local fake server for as long as goodreads lives, so a
    // sync's requests reach it.
    const auto goodreads = GoodreadsService::endpoint().overrideBase(server.baseUrl());
    seed(GetParam().settings);
    AppModel& model = makeModel(GetParam().audible);

    ASSERT_TRUE(finishWithin(model.start()));
    ASSERT_TRUE(model.isReady());

    // A sync that runs leaves a job row; the Goodreads one also sends requests to the fake server.
    EXPECT_EQ(jobRows(u"goodreadsSync"_s) > 0, GetParam().goodreadsRuns);
    EXPECT_EQ(!server.requests().isEmpty(), GetParam().goodreadsRuns);
    EXPECT_EQ(jobRows(u"audibleSync"_s) > 0, GetParam().audibleRuns);
    if (!GetParam().goodreadsRuns && !GetParam().audibleRuns) {
        // With nothing set up, no log line mentions a sync in any letter case.
        EXPECT_FALSE(logText().contains(u"sync"_s, Qt::CaseInsensitive)) << "a skipped sync leaves no log line";
    }
}

// A local path standing for the installed app.
const QUrl audibleApp = QUrl::fromLocalFile(u"/opt/Audible"_s);

// Goodreads runs only with both the feed key and user ID, the books section shown and automatic
// sync left on; the audio sync only with an installed app that has a library URL and the audio
// section shown, even though that URL's file does not exist.
INSTANTIATE_TEST_SUITE_P(Cases, AppModelLifecycleSyncTest,
    ::testing::Values(AutomaticSyncs { "nothingSetUp", {}, AudibleAppAvailability::notInstalled(), false, false },
        AutomaticSyncs { "feedKeyWithoutUser", { { u"goodreadsRssKey"_s, u"key"_s } },
            AudibleAppAvailability::notInstalled(), false, false },
        AutomaticSyncs { "booksHidden",
            { { u"goodreadsRssKey"_s, u"key"_s }, { u"goodreadsUserId"_s, u"42"_s }, { u"showBooksSection"_s, u"0"_s } },
            AudibleAppAvailability::notInstalled(), false, false },
        AutomaticSyncs { "goodreadsSwitchedOff",
            { { u"goodreadsRssKey"_s, u"key"_s }, { u"goodreadsUserId"_s, u"42"_s },
                { u"automaticGoodreadsSync"_s, u"0"_s } },
            AudibleAppAvailability::notInstalled(), false, false },
        AutomaticSyncs { "goodreadsSetUp", { { u"goodreadsRssKey"_s, u"key"_s }, { u"goodreadsUserId"_s, u"42"_s } },
            AudibleAppAvailability::notInstalled(), true, false },
        AutomaticSyncs { "audibleWithoutLibrary", {}, AudibleAppAvailability::installed(audibleApp, std::nullopt),
            false, false },
        AutomaticSyncs { "audioHidden", { { u"showAudioSection"_s, u"0"_s } },
            AudibleAppAvailability::installed(audibleApp, QUrl::fromLocalFile(u"/nonexistent/library.sqlite"_s)),
            false, false },
        AutomaticSyncs { "audibleSetUp", {},
            AudibleAppAvailability::installed(audibleApp, QUrl::fromLocalFile(u"/nonexistent/library.sqlite"_s)),
            false, true }),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Reload ---------------------------------------------------------------------------------------

// Counts every notification a reload can send.
class ReloadSignals final {
public:
    // All nine signals take no arguments, so one member-pointer type holds them and one lambda
    // counts them all; a count of zero means none fired.
    explicit ReloadSignals(AppModel& model)
    {
        for (void (AppModel::*changed)() :
            { &AppModel::booksChanged, &AppModel::audiobooksChanged, &AppModel::tagsChanged, &AppModel::settingsChanged,
                &AppModel::audibleAvailabilityChanged, &AppModel::selectedTabChanged, &AppModel::filteredBooksChanged,
                &AppModel::goodreadsStatisticsChanged, &AppModel::selectedBookChanged })
            QObject::connect(&model, changed, [this] { ++count; });
    }
    int count = 0;
};

using AppModelReloadTest = AppModelLifecycleTest;

TEST_F(AppModelReloadTest, UnpreparedStoreThrowsAndPublishesNothing)
{
    // reload() is called on a store that was never prepared.
    AppModel& model = makeModel();
    ReloadSignals notifications(model);
    const std::optional<DatabaseError> error = errorOf<DatabaseError>([&model] { (void)finishWithin(model.reload()); });
    ASSERT_TRUE(error);
    // The error is the missing-database one.
    EXPECT_EQ(error->description(), DatabaseError::missingDatabase().description());
    EXPECT_EQ(notifications.count, 0);
    settle(&model);
    // A failed reload saves no library file to the launch cache.
    EXPECT_FALSE(QFile::exists(QDir(cacheDirectory).filePath(QuorvelLaunchCache::libraryFileName)));
}

TEST_F(AppModelReloadTest, FirstFailingReadWinsAndEarlierReadsAreNotPublished)
{
    prepareStore();
    onStore([](LibraryStore& store) { store.addManualBook(draft(u"Dune"_s, u"gr-1"_s), std::nullopt); });
    AppModel& model = makeModel();
    // The first reload publishes Dune alone.
    ASSERT_TRUE(finishWithin(model.reload()));
    onStore([](LibraryStore& store) {
        store.addManualBook(draft(u"Emma"_s, u"gr-2"_s), std::nullopt);
        store.setSetting(u"selectedTab"_s, u"books"_s);
    });
    // Drops two tables straight in the database file, so the next reload's reads of both fail.
    SQLiteDatabase(path(u"library/quorvel.db"_s), false)
        .executeScript(u"DROP TABLE audible_books; DROP TABLE settings;"_s);

    ReloadSignals notifications(model);
    const std::optional<QuorvelError> error = errorOf([&model] { (void)finishWithin(model.reload()); });
    ASSERT_TRUE(error);
    // The error names audible_books, not settings, so the first failing read is the one thrown.
    EXPECT_TRUE(error->description().contains(u"audible_books"_s)) << error->description().toStdString();
    EXPECT_EQ(notifications.count, 0);
    // Emma, added before the failing reload, is not shown; the model keeps the list it had.
    EXPECT_EQ(titles(model.books()), QStringList { u"Dune"_s });
}

struct StoredTab {
    const char* name;
    friend void PrintTo(const StoredTab& value, std::ostream* out) { *out << value.name; }
    // Settings stored before the first reload.
    Settings settings;
    // The tab expected after that reload.
    LibraryTab shown;
};

class AppModelReloadTabTest : public AppModelLifecycleTest, public ::testing::WithParamInterface<StoredTab> { };

TEST_P(AppModelReloadTabTest, FirstReloadTakesTheStoredTabThroughTheVisibleSections)
{
    prepareStore();
    onStore([](LibraryStore& store) { store.setSettings(GetParam().settings); });
    AppModel& model = makeModel();
    ASSERT_TRUE(finishWithin(model.reload()));
    // Only exact lower-case names are taken; a hidden section falls back to insights, as do a
    // missing or differently cased value.
    EXPECT_EQ(model.selectedTab(), GetParam().shown);
    settle(&model);
    // The tab shown is also saved to the launch cache.
    EXPECT_EQ(QuorvelLaunchCache(cacheDirectory).readPreferences().value().selectedTab, GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(Cases, AppModelReloadTabTest,
    ::testing::Values(StoredTab { "books", { { u"selectedTab"_s, u"books"_s } }, LibraryTab::books },
        StoredTab { "audio", { { u"selectedTab"_s, u"audio"_s } }, LibraryTab::audio },
        StoredTab { "absent", {}, LibraryTab::insights },
        StoredTab { "wrongCase", { { u"selectedTab"_s, u"Books"_s } }, LibraryTab::insights },
        StoredTab { "audioHidden", { { u"selectedTab"_s, u"audio"_s }, { u"showAudioSection"_s, u"0"_s } },
            LibraryTab::insights },
        StoredTab { "booksHidden", { { u"selectedTab"_s, u"books"_s }, { u"showBooksSection"_s, u"0"_s } },
            LibraryTab::insights }),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AppModelReloadTest, HidingTheShownSectionMovesToInsightsAndResetsBrowsing)
{
    prepareStore();
    onStore([](LibraryStore& store) { store.setSetting(u"selectedTab"_s, u"books"_s); });
    AppModel& model = makeModel();
    ASSERT_TRUE(finishWithin(model.reload()));
    ASSERT_EQ(model.selectedTab(), LibraryTab::books);

    // Only the first reload reads the stored tab; later ones keep the user's choice.
    model.setSelectedTab(LibraryTab::audio);
    // A later reload keeps the user's audio tab instead of the stored one.
    ASSERT_TRUE(finishWithin(model.reload()));
    EXPECT_EQ(model.selectedTab(), LibraryTab::audio);

    model.setSelectedTab(LibraryTab::books);
    model.setSelectedShelf(LibraryShelf::toRead);
    model.setSearchText(u"dune"_s);

    onStore([](LibraryStore& store) { store.setSetting(u"showBooksSection"_s, u"0"_s); });
    // Hiding the books section moves the tab to insights, resets the shelf to read and clears the
    // search.
    ASSERT_TRUE(finishWithin(model.reload()));
    EXPECT_EQ(model.selectedTab(), LibraryTab::insights);
    EXPECT_EQ(model.selectedShelf(), LibraryShelf::read);
    EXPECT_TRUE(model.searchText().isEmpty());
}

TEST_F(AppModelReloadTest, RefreshesTheOpenTitlesByIDAndKeepsMissingOnes)
{
    prepareStore();
    onStore([](LibraryStore& store) {
        store.addManualBook(draft(u"Dune"_s, u"gr-1"_s), std::nullopt);
        store.addManualBook(draft(u"Emma"_s, u"gr-2"_s), std::nullopt);
        store.addAudiobook(AudibleCatalogBook { .asin = u"B01"_s, .title = u"Heard"_s }, u"reading"_s, std::nullopt,
            std::nullopt);
    });
    AppModel& model = makeModel();
    ASSERT_TRUE(finishWithin(model.reload()));
    ASSERT_EQ(model.books().size(), 2);
    ASSERT_EQ(model.audiobooks().size(), 1);

    // The second book, given a wrong title, stands for an out-of-date selection.
    Book stale = model.books().at(1);
    stale.title = u"stale"_s;
    model.setSelectedBook(stale);
    Audiobook staleAudio = model.audiobooks().first();
    staleAudio.title = u"stale"_s;
    model.setSelectedAudiobook(staleAudio);
    // A hidden book stays in the library, so it is refreshed too.
    onStore([id = stale.id](LibraryStore& store) { store.setBookHidden(store.libraryInstance(), id, true); });
    // The reload swaps each selection for the record with the same ID.
    ASSERT_TRUE(finishWithin(model.reload()));
    const auto fresh = std::find_if(
        model.books().cbegin(), model.books().cend(), [&stale](const Book& book) { return book.id == stale.id; });
    ASSERT_NE(fresh, model.books().cend());
    // The selection equals the freshly read book, with its stored title and hidden flag.
    EXPECT_EQ(model.selectedBook(), std::optional<Book>(*fresh));
    EXPECT_TRUE(model.selectedBook()->isHidden);
    EXPECT_EQ(model.selectedAudiobook(), std::optional<Audiobook>(model.audiobooks().first()));

    const Book gone = SampleRecords::book(9999);
    const Audiobook goneAudio = SampleRecords::audiobook(9999);
    // ID 9999 is in neither list; such a selection is kept as it was.
    model.setSelectedBook(gone);
    model.setSelectedAudiobook(goneAudio);
    ASSERT_TRUE(finishWithin(model.reload()));
    EXPECT_EQ(model.selectedBook(), std::optional<Book>(gone));
    EXPECT_EQ(model.selectedAudiobook(), std::optional<Audiobook>(goneAudio));
}

// ---- Launch cache ---------------------------------------------------------------------------------

using AppModelLaunchCacheTest = AppModelLifecycleTest;

struct CachedLibrary {
    const char* name;
    friend void PrintTo(const CachedLibrary& value, std::ostream* out) { *out << value.name; }
    // The snapshot's schema version; only 1 is expected to be shown.
    int schemaVersion;
    // Otherwise a database in another folder.
    bool expectedPath;
    bool shown;
};

class AppModelLaunchCacheReadTest : public AppModelLifecycleTest,
                                    public ::testing::WithParamInterface<CachedLibrary> { };

TEST_P(AppModelLaunchCacheReadTest, ShowsOnlyTheConfiguredLibraryWhileTheStoreOpens)
{
    // Books 1 and 3, audiobook 5 and one tag; the database path is either the expected one or one
    // in a "moved" folder.
    const QuorvelLibrarySnapshot snapshot { .schemaVersion = GetParam().schemaVersion,
        .databasePath = GetParam().expectedPath ? expectedDatabasePath() : path(u"moved/quorvel.db"_s),
        .books = { SampleRecords::book(1), SampleRecords::book(3) },
        .audiobooks = { SampleRecords::audiobook(5) },
        .tags = { TagCount { u"fiction"_s, 2 } } };
    QuorvelLaunchCache(cacheDirectory).save(preferences(LibraryTab::books), snapshot);
    seed({ { u"selectedTab"_s, u"books"_s } });
    AppModel& model = makeModel();

    // Holding the store keeps start() from reading the library, so what the model shows comes from
    // the cache alone.
    holdStore();
    QCoro::Task<> starting = model.start();
    // settle lets the cache read on the pool finish and its result reach the model.
    settle(&model);
    EXPECT_FALSE(model.isReady());
    // Among these cases, the cache is shown only when its schema version is 1 and its path matches
    // the configured library.
    if (GetParam().shown) {
        EXPECT_EQ(model.books(), snapshot.books);
        EXPECT_EQ(model.audiobooks(), snapshot.audiobooks);
        EXPECT_EQ(model.tags(), snapshot.tags);
        // Statistics and the filtered list are derived from the cached books, not read from the
        // store.
        EXPECT_EQ(model.goodreadsStatistics().read, 2) << "the derived state follows the cached books";
        EXPECT_EQ(model.filteredBooks().size(), 2);
        EXPECT_TRUE(logText().contains(u"Displayed asynchronously loaded library cache: 2 books, 1 audiobooks."_s));
    } else {
        EXPECT_TRUE(model.books().isEmpty());
        EXPECT_FALSE(logText().contains(u"Displayed asynchronously"_s));
    }

    storeGate.open();
    ASSERT_TRUE(finishWithin(std::move(starting)));
    EXPECT_TRUE(model.isReady());
    EXPECT_TRUE(model.books().isEmpty()) << "the store's empty library replaces the cache";
}

// Schema version 2 is not shown even at the expected path.
INSTANTIATE_TEST_SUITE_P(Snapshots, AppModelLaunchCacheReadTest,
    ::testing::Values(CachedLibrary { "configuredLibrary", 1, true, true },
        CachedLibrary { "movedLibrary", 1, false, false }, CachedLibrary { "newerFormat", 2, true, false }),
    [](const auto& info) { return std::string(info.param.name); });

// Whether the file is mapped into this process, under its name or, once replaced, as a deleted file.
bool isMapped(const QString& file)
{
    // /proc/self/maps lists each mapped file by path; a mapped file that was replaced keeps its
    // line with a " (deleted)" suffix, which still contains the path.
    QFile maps(u"/proc/self/maps"_s);
    EXPECT_TRUE(maps.open(QIODevice::ReadOnly));
    // canonicalPath resolves the folder as the kernel names it; the file name is added by hand
    // because a missing file has no canonical file path.
    return QString::fromUtf8(maps.readAll()).contains(QFileInfo(file).canonicalPath() + u'/' + QFileInfo(file).fileName());
}

struct DiscardedSnapshot {
    const char* name;
    friend void PrintTo(const DiscardedSnapshot& value, std::ostream* out) { *out << value.name; }
    // Otherwise the first reload ends before the read.
    bool shutdownDuringTheRead;
};

class AppModelDiscardedSnapshotTest : public AppModelLifecycleTest,
                                      public ::testing::WithParamInterface<DiscardedSnapshot> { };

// A snapshot read too late is neither shown nor kept: its file is unmapped once the model settles.
TEST_P(AppModelDiscardedSnapshotTest, ShowsNothingAndUnmapsTheFile)
{
    // The reload saves a snapshot of its own, which the read may come to; it matches too.
    QuorvelLibraryLocation::save(path(u"library"_s), QuorvelLibraryLocation::recordPath());
    // The snapshot holds one book and matches the configured library, so only its timing keeps it
    // from being shown.
    QuorvelLaunchCache(cacheDirectory)
        .save(preferences(LibraryTab::books),
            QuorvelLibrarySnapshot { .schemaVersion = 1, .databasePath = expectedDatabasePath(),
                .books = { SampleRecords::book(1) }, .audiobooks = {}, .tags = {} });
    // The file that the cache read maps.
    const QString libraryFile = QDir(cacheDirectory).filePath(QuorvelLaunchCache::libraryFileName);
    // The read starts with the model.
    holdPool();
    // The cache read queued at this point stays behind the pool's blocker until poolGate opens.
    AppModel& model = makeModel();

    std::optional<QCoro::Task<>> starting;
    std::optional<QCoro::Task<>> stopping;
    // true: start() is blocked on the store and shutdown() is asked for before the read runs;
    // false: start-up ends first.
    if (GetParam().shutdownDuringTheRead) {
        holdStore();
        starting = model.start();
        stopping = model.shutdown();
    } else {
        ASSERT_TRUE(finishWithin(model.start()));
        ASSERT_TRUE(model.isReady());
    }
    poolGate.open();
    // The read has ended, and its result waits for the main thread.
    QThreadPool::globalInstance()->waitForDone();
    // The read has mapped the file, and its result has not yet reached the model.
    EXPECT_TRUE(isMapped(libraryFile));
    // Taking in the result, the model drops the snapshot and unmaps the file.
    settle(&model);

    EXPECT_TRUE(model.books().isEmpty()) << "the library is empty, and the snapshot comes too late";
    EXPECT_FALSE(logText().contains(u"Displayed asynchronously"_s));
    EXPECT_FALSE(isMapped(libraryFile));

    if (GetParam().shutdownDuringTheRead) {
        storeGate.open();
        // The store is released so start() can end after the shutdown was asked for.
        ASSERT_TRUE(finishWithin(std::move(*starting)));
    } else {
        // The artwork check that start() began must not run on into the next test's store.
        stopping = model.shutdown();
    }
    // stopping is set on both paths.
    ASSERT_TRUE(finishWithin(std::move(*stopping)));
}

INSTANTIATE_TEST_SUITE_P(Discards, AppModelDiscardedSnapshotTest,
    ::testing::Values(DiscardedSnapshot { "lateOnceReady", false }, DiscardedSnapshot { "shutdownDuringTheRead", true }),
    [](const auto& info) { return std::string(info.param.name); });

// The first reload after the cached library was shown keeps its covers (views into the mapped
// file) instead of copying them, and covers still being read when the model goes stay readable.
TEST_F(AppModelLaunchCacheTest, FirstReloadKeepsTheCachedCoversWhichOutliveTheModel)
{
    // Saves the library location so expectedDatabasePath names this store's database.
    QuorvelLibraryLocation::save(path(u"library"_s), QuorvelLibraryLocation::recordPath());
    const QList<Book> stored = onStore([](LibraryStore& store) {
        store.prepare(false);
        // Covers of 9000 and 7000 bytes, each of one repeated letter.
        store.addManualBook(draft(u"Dune"_s, u"gr-1"_s), QByteArray(9000, 'd'));
        store.addManualBook(draft(u"Emma"_s, u"gr-2"_s), QByteArray(7000, 'e'));
        QList<Book> books = store.books();
        store.shutdown();
        return books;
    });
    QuorvelLaunchCache(cacheDirectory)
        .save(preferences(LibraryTab::books),
            QuorvelLibrarySnapshot { .schemaVersion = 1, .databasePath = expectedDatabasePath(), .books = stored,
                .audiobooks = {}, .tags = {} });
    AppModel& model = makeModel();

    holdStore();
    QCoro::Task<> starting = model.start();
    // With the store held, the two books come from the cache.
    ASSERT_TRUE(eventually([&] { return model.books().size() == 2; })) << "the cached library is shown";
    // Addresses of the cover bytes as shown from the cache.
    QList<const char*> cached;
    for (const Book& book : model.books())
        cached.append(book.coverData.value().constData());
    storeGate.open();
    ASSERT_TRUE(finishWithin(std::move(starting)));
    ASSERT_TRUE(model.isReady());
    EXPECT_EQ(model.books(), stored);
    // The same addresses after the first reload show that the covers were kept rather than copied.
    for (qsizetype index = 0; index < stored.size(); ++index)
        EXPECT_EQ(model.books().at(index).coverData.value().constData(), cached.at(index));

    // Readers of the covers, as the decoders are, keep going while the model shuts down and goes.
    std::atomic<bool> stop = false;
    // The sum only shows that the readers read bytes.
    std::atomic<qint64> sum = 0;
    std::vector<std::thread> readers;
    for (int thread = 0; thread < 3; ++thread) {
        // Each reader copies the list, so its covers stay referenced after the model is gone.
        readers.emplace_back([books = model.books(), &stop, &sum] {
            do {
                for (const Book& book : books)
                    sum += std::accumulate(book.coverData->cbegin(), book.coverData->cend(), qint64(0));
            } while (!stop);
        });
    }
    ASSERT_TRUE(finishWithin(model.shutdown()));
    // The model is destroyed while the readers still read; settle then lets its background work
    // end.
    this->model.reset();
    settle();
    // The readers stop only after the model is gone.
    stop = true;
    for (std::thread& reader : readers)
        reader.join();
    EXPECT_GT(sum, 0);
}

TEST_F(AppModelLaunchCacheTest, ReloadSavesBothFilesAndATabChangeOnlyTheAppearance)
{
    QuorvelLibraryLocation::save(path(u"library"_s), QuorvelLibraryLocation::recordPath());
    prepareStore();
    onStore([](LibraryStore& store) { store.addManualBook(draft(u"Dune"_s, u"gr-1"_s), std::nullopt); });
    AppModel& model = makeModel();
    // One reload saves both launch cache files.
    ASSERT_TRUE(finishWithin(model.reload()));
    settle(&model);

    // The saved path is the one the next start-up expects for this library.
    const QuorvelLaunchCache cache(cacheDirectory);
    // The library is read back under the path the next start-up expects.
    const std::optional<QuorvelLibrarySnapshot> library = cache.readLibrary(expectedDatabasePath());
    ASSERT_TRUE(library);
    EXPECT_EQ(library->books, model.books());
    // No tab was stored, so the reload shows insights and saves it.
    EXPECT_EQ(cache.readPreferences().value().selectedTab, LibraryTab::insights);

    const QString libraryFile = QDir(cacheDirectory).filePath(QuorvelLaunchCache::libraryFileName);
    // The library file is removed, so any rewrite of it would bring it back.
    ASSERT_TRUE(QFile::remove(libraryFile));
    model.setSelectedTab(LibraryTab::books);
    settle(&model);
    EXPECT_EQ(cache.readPreferences().value().selectedTab, LibraryTab::books);
    // The tab change rewrote only the preferences.
    EXPECT_FALSE(QFile::exists(libraryFile));
}

// Saves asked for while one is being written collapse; the reload's snapshot outlives the tab change after it.
TEST_F(AppModelLaunchCacheTest, ReloadSnapshotSurvivesALaterTabChangeWhileASaveIsWritten)
{
    QuorvelLibraryLocation::save(path(u"library"_s), QuorvelLibraryLocation::recordPath());
    prepareStore();
    onStore([](LibraryStore& store) { store.addManualBook(draft(u"Dune"_s, u"gr-1"_s), std::nullopt); });
    AppModel& model = makeModel();
    Gate saveGate;
    const auto saves = std::make_shared<std::atomic<int>>(0);
    // A save hook that blocks the first save until saveGate opens and then writes as the cache
    // normally does.
    model.launchCacheWriter().setSave([saves, wait = saveGate.waiter()](const QuorvelLaunchCache& cache,
                                          const QuorvelLaunchPreferences& preferences,
                                          const std::optional<QuorvelLibrarySnapshot>& library) {
        // Post-increment: only the call that finds 0, the first one, waits.
        if ((*saves)++ == 0)
            wait();
        cache.save(preferences, library);
    });

    ASSERT_TRUE(finishWithin(model.reload()));
    // The first save has begun and waits on the gate.
    ASSERT_TRUE(eventually([&] { return *saves == 1; })) << "the first reload's save is on its way";
    onStore([](LibraryStore& store) { store.addManualBook(draft(u"Emma"_s, u"gr-2"_s), std::nullopt); });
    ASSERT_TRUE(finishWithin(model.reload()));
    // The second reload's save and the tab change are both asked for while the first save is
    // blocked.
    model.setSelectedTab(LibraryTab::audio);
    saveGate.open();
    settle(&model);

    EXPECT_EQ(*saves, 2) << "the second reload's save and the tab change's became one";
    const QuorvelLaunchCache cache(cacheDirectory);
    const std::optional<QuorvelLibrarySnapshot> library = cache.readLibrary(expectedDatabasePath());
    ASSERT_TRUE(library);
    // The written library has both books and the audio tab, so the collapsed save carries the
    // reload's snapshot and the later tab.
    EXPECT_EQ(library->books, model.books());
    EXPECT_EQ(library->books.size(), 2);
    EXPECT_EQ(cache.readPreferences().value().selectedTab, LibraryTab::audio);
}

TEST_F(AppModelLaunchCacheTest, UnwritableFolderIsLoggedAndTheReloadStillSucceeds)
{
    // A plain file where the cache folder should be, so saving fails.
    cacheDirectory = path(u"cache-is-a-file"_s);
    writeFile(cacheDirectory, "not a folder");
    prepareStore();
    onStore([](LibraryStore& store) { store.addManualBook(draft(u"Dune"_s, u"gr-1"_s), std::nullopt); });
    AppModel& model = makeModel();

    ASSERT_TRUE(finishWithin(model.reload()));
    settle(&model);
    EXPECT_EQ(model.books().size(), 1);
    // The failure is logged, and the reload still shows the book.
    EXPECT_TRUE(logText().contains(u"Could not save launch cache: "_s));
}

}

/*
 * Tests AppModel's background jobs: the Goodreads and Audible syncs, sync-all, publishing the
 * reading list and the automatic publishing loop. It also tests the AppModelJobs helpers behind
 * them, namely cancellable pauses, off-thread work, mapping results to messages and clamping the
 * interval. The fixture puts a prepared library behind a store actor and points the Goodreads and
 * Netlify endpoints at one fake HTTP server. It gives the model a manual clock and an availability
 * callback that records its arguments. Tests start a job, sometimes holding fake responses to
 * watch the busy state, wait for the coroutine, then check the toast, the notice, the busy flags,
 * the log lines without timestamps and the background_job_history table read from the database.
 * TearDown waits for artwork jobs started by manual syncs before releasing the model, the clock
 * and the store.
 */
#include "app_model.h"
#include "app_model_jobs.h"

#include "app_log.h"
#include "goodreads_sync.h"
#include "library_store.h"
#include "library_store_actor.h"
#include "publishing_service.h"
#include "service_error.h"
#include "sqlite_database.h"
#include "transport_error.h"

#include "event_waits.h"
#include "fake_http_server.h"
#include "goodreads_feed_peer.h"
#include "manual_model_clock.h"
#include "netlify_peer.h"
#include "task_wait.h"
#include "temp_environment.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <limits>
#include <memory>
#include <thread>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Setting values and the exact texts the model is expected to report. The tests compare these
// strings verbatim, so any change to the model's wording must be made here too.
const QString userID = u"4711"_s;
const QString feedKey = u"9f8e7d6c5b4a39281706f5e4d3c2b1a0"_s;
const QString netlifyToken = u"tok-model-jobs"_s;
const QString tokenMissing = u"Online: Netlify token not found. Add it in Settings."_s;
const QString audibleMissing = u"Install Audible from the Mac App Store, open it, and sign in before syncing."_s;
const QString skippedGoodreads = u"Sync skipped Goodreads because credentials are not configured."_s;
const QString skippedAudible = u"Sync skipped Audible because local library access is unavailable."_s;

// One row of background_job_history; a SQL NULL message is nullopt, and PrintTo shows it as NULL.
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

// waitForTask needs a task that yields a value, so the void task is wrapped in one that returns
// true. An exception from the inner task passes through the co_await, which the pause test relies
// on.
void waitFor(QCoro::Task<> task)
{
    waitForTask([](QCoro::Task<> inner) -> QCoro::Task<bool> {
        co_await std::move(inner);
        co_return true;
    }(std::move(task)));
}

// Waits for a task whose requests the fake holds, releasing them as they arrive.
void releaseUntilDone(FakeHttpServer& server, QCoro::Task<>&& task)
{
    // Each round releases the requests the fake holds and pumps events for up to 10 ms. This
    // repeats until the task is ready, and waitFor then collects its result or its exception.
    while (!task.isReady()) {
        server.release();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    waitFor(std::move(task));
}

FakeHttpResponse feedOf(const QList<GoodreadsFeedItem>& items)
{
    return FakeHttpResponse::ok(goodreadsFeed(items), "application/rss+xml");
}

// A prepared library, a model on a hand-moved clock, the Goodreads and Netlify sites on one fake.
class AppModelJobsTest : public TempEnvironmentTest {
protected:
    void SetUp() override
    {
        TempEnvironmentTest::SetUp();
        // Clears the Audible app variable so that only makeAudibleLibrary decides where the app is
        // found.
        setEnv("QUORVEL_AUDIBLE_APP", std::nullopt);
        ASSERT_TRUE(QDir().mkpath(QDir::tempPath()));
        auto library = std::make_unique<LibraryStore>(path(u"library"_s));
        library->prepare(false);
        // The path is kept before the library moves into the actor, so that history() can open the
        // database directly.
        m_databasePath = library->databaseLocation();
        m_store = std::make_unique<LibraryStoreActor>(std::move(library));
        // Both services share one fake server and are told apart by request path; each override
        // lasts until TearDown resets it.
        m_goodreads.emplace(GoodreadsService::endpoint().overrideBase(server.baseUrl()));
        m_netlify.emplace(PublishingService::netlifyEndpoint().overrideBase(server.baseUrl()));

        AppModel::Environment environment;
        // These tests write no launch cache.
        environment.launchCacheDirectory = std::nullopt;
        environment.clock = &clock;
        // Records each (path, bookmark) request and returns the `availability` member, so a test
        // changes what the model is told by assigning to that member.
        environment.audibleAvailability
            = [this](const std::optional<QString>& path, const std::optional<QString>& bookmark) {
                  availabilityRequests.push_back({ path, bookmark });
                  return availability;
              };
        model = std::make_unique<AppModel>(*m_store, std::move(environment));
    }

    void TearDown() override
    {
        // Covers filled after a manual sync may still be in work with the store and the model.
        for (const QDeadlineTimer deadline(faultDeadline); !artworkSettled() && !deadline.hasExpired();) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_TRUE(artworkSettled());
        // The model is destroyed before the services and the store it depends on.
        model.reset();
        // Cancelled pauses resume from the event loop; let them end while their clock exists.
        QCoreApplication::processEvents();
        // Flushes pending log writes before the rest is torn down in the reverse order of SetUp.
        AppLog::shared().waitUntilWritten();
        m_netlify.reset();
        m_goodreads.reset();
        m_store.reset();
        TempEnvironmentTest::TearDown();
    }

    void setSettings(const QMap<QString, QString>& values)
    {
        // Blocks until the store's thread has applied the values.
        m_store->run([values](LibraryStore& store) { store.setSettings(values); }).waitForFinished();
    }

    void configureGoodreads() { setSettings({ { u"goodreadsUserId"_s, userID }, { u"goodreadsRssKey"_s, feedKey } }); }

    // Stores the settings and lets the model read them, as the settings window does.
    void applySettings(const QMap<QString, QString>& values)
    {
        setSettings(values);
        // The model reads settings only on reload, so values stored without this stay unseen by
        // it.
        waitFor(model->reload());
    }

    // The job history of the syncs and publishing; the artwork caching that a manual sync starts
    // is left out (it has its own tests) unless asked for.
    std::vector<HistoryRow> history(bool withArtwork = false)
    {
        // The records are queued on the store's thread; this read comes after them.
        m_store->run([](LibraryStore&) {}).waitForFinished();
        SQLiteDatabase database(m_databasePath, true);
        std::vector<HistoryRow> rows;
        for (const SQLiteRow& row :
            database.query(u"SELECT job_kind, state, attempt, message FROM background_job_history ORDER BY id"_s)) {
            // Artwork rows are skipped unless asked for, so sync expectations do not depend on
            // cover jobs.
            if (!withArtwork && row.string(u"job_kind") == u"artwork")
                continue;
            rows.push_back({ row.string(u"job_kind"), row.string(u"state"), *row.value(u"attempt").intValue(),
                row.optionalString(u"message") });
        }
        return rows;
    }

    // The kinds of the jobs that started, in order.
    // Every artwork job that started has ended.
    bool artworkSettled()
    {
        // Counts running rows as +1, retrying as 0 and any other state as -1. A running row
        // followed by a succeeded row gives 0 and counts as settled; a lone running row gives 1.
        int open = 0;
        for (const HistoryRow& row : history(true)) {
            if (row.kind == u"artwork")
                open += row.state == u"running" ? 1 : row.state == u"retrying" ? 0 : -1;
        }
        return open <= 0;
    }

    QStringList startedJobs()
    {
        // Kinds of the running rows in order, with artwork excluded through history().
        QStringList kinds;
        for (const HistoryRow& row : history()) {
            if (row.state == u"running")
                kinds.append(row.kind);
        }
        return kinds;
    }

    // The log so far, and its lines without their timestamps.
    static QString logText()
    {
        // Flushes the log first. An unreadable log file yields an empty string, which then fails
        // the checks that look for lines.
        AppLog::shared().waitUntilWritten();
        QFile file(AppLog::logPath());
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }
    static QStringList logLines()
    {
        // Strips one leading bracketed prefix and the space after it; empty lines are dropped by
        // the split.
        static const QRegularExpression stamp(u"^\\[[^\\]]*\\] "_s);
        QStringList lines;
        for (const QString& line : logText().split(u'\n', Qt::SkipEmptyParts))
            lines.append(QString(line).remove(stamp));
        return lines;
    }

    void expectIdle()
    {
        // Checks that nothing is running: not working, no activity label and no sidebar operation.
        EXPECT_FALSE(model->isWorking());
        EXPECT_EQ(model->activityLabel(), QString());
        EXPECT_EQ(model->activeSidebarOperation(), std::nullopt);
    }

    // The library the Audible app keeps, with the titles given, in a folder the settings name.
    void makeAudibleLibrary(const QStringList& titles)
    {
        // A fake app folder is named through the environment variable, and beside it sits a
        // library database with only the columns that are filled.
        ASSERT_TRUE(QDir().mkpath(path(u"apps/Audible.app"_s)));
        setEnv("QUORVEL_AUDIBLE_APP", QFile::encodeName(path(u"apps/Audible.app"_s)));
        ASSERT_TRUE(QDir().mkpath(path(u"audible"_s)));
        SQLiteDatabase database(path(u"audible/A1-library.sqlite"_s), false);
        database.executeScript(uR"(
CREATE TABLE library_item (asin TEXT, purchaseDate TEXT, json_data TEXT);
CREATE TABLE products (asin TEXT, title TEXT, authors TEXT, narrators TEXT, relationships TEXT,
    productImages TEXT, publisherSummary TEXT, runtimeLength INTEGER, releaseDate TEXT, rating TEXT,
    contentType TEXT);
CREATE TABLE user_products (asin TEXT, isStarted INTEGER, isFinished INTEGER,
    customerEntitlements_consumableIndefinitely INTEGER);
)"_s);
        for (qsizetype index = 0; index < titles.size(); ++index) {
            // Titles are numbered from 1, so { Dune, Emma } become B001 and B002. Each is stored
            // as started, not finished, and owned indefinitely.
            const QString asin = u"B00%1"_s.arg(index + 1);
            database.execute(u"INSERT INTO library_item VALUES (?, NULL, '{}')"_s, { asin });
            database.execute(u"INSERT INTO products (asin, title, authors, runtimeLength, contentType) "
                             "VALUES (?, ?, '[{\"name\":\"Ann Writer\"}]', 300, 'Product')"_s,
                { asin, titles.at(index) });
            database.execute(u"INSERT INTO user_products VALUES (?, 1, 0, 1)"_s, { asin });
        }
        // The settings then point the sync at this folder.
        setSettings({ { u"audibleLibraryPath"_s, path(u"audible"_s) } });
    }

    FakeHttpServer server;
    ManualModelClock clock;
    AudibleAppAvailability availability = AudibleAppAvailability::notInstalled();
    std::vector<std::pair<std::optional<QString>, std::optional<QString>>> availabilityRequests;
    std::unique_ptr<AppModel> model;

private:
    QString m_databasePath;
    std::unique_ptr<LibraryStoreActor> m_store;
    std::optional<ServiceEndpoint::Override> m_goodreads;
    std::optional<ServiceEndpoint::Override> m_netlify;
};

class AppModelSyncTest : public AppModelJobsTest { };
class AppModelPublishTest : public AppModelJobsTest { };

// ---------------------------------------------------------------------------------------------
// The job runner and its helpers.

TEST(AppModelJobsHelpers, RetryPauseRunsOnTheModelClockAndThrowsWhenCancelled)
{
    ManualModelClock clock;
    bool ended = false;
    // A pause of 500'000'000 ends at exactly 500 ms on the model clock and not at 499 ms, which
    // shows the count is in nanoseconds.
    [](ManualModelClock& clock, bool& ended) -> QCoro::Task<> {
        co_await AppModelJobs::pause(&clock, 500'000'000, CancellationToken());
        ended = true;
    }(clock, ended);
    clock.advance(499ms);
    EXPECT_FALSE(ended);
    clock.advance(1ms);
    EXPECT_TRUE(ended);

    // A count beyond the signed range waits (almost) for ever instead of wrapping to a past end.
    CancellationToken token;
    QCoro::Task<> endless = AppModelJobs::pause(&clock, std::numeric_limits<quint64>::max(), token);
    // Even 99 years later the pause is still waiting, so only cancelling can end it.
    clock.advance(24h * 365 * 99);
    EXPECT_FALSE(endless.isReady());
    token.cancel();
    try {
        // A cancelled pause ends by throwing TransportError of kind cancelled, which waitFor
        // passes on to the catch below.
        waitFor(std::move(endless));
        FAIL() << "a cancelled pause ended normally";
    } catch (const TransportError& error) {
        EXPECT_EQ(error.kind(), TransportError::Kind::cancelled);
    }
}

TEST(AppModelJobsHelpers, WorkOffTheMainThreadKeepsTheTypeOfItsError)
{
    // The value comes back from the other thread, and a thrown exception keeps its own type
    // instead of being wrapped.
    EXPECT_EQ(waitForTask(AppModelJobs::offMainThread([] { return 42; })), 42);
    EXPECT_THROW(waitForTask(AppModelJobs::offMainThread([]() -> int { throw std::runtime_error("plain"); })),
        std::runtime_error);
    EXPECT_THROW(
        waitForTask(AppModelJobs::offMainThread([]() -> int { throw TransportError(TransportError::Kind::timedOut); })),
        TransportError);
    // errorDescription unwraps a QUnhandledException down to the message of the ServiceError it
    // carries.
    EXPECT_EQ(errorDescription(std::make_exception_ptr(
                  QUnhandledException(std::make_exception_ptr(ServiceError::message(u"inner text"_s))))),
        u"inner text"_s);
}

TEST(AppModelJobsHelpers, GoodreadsResultsThatCountAsFailures)
{
    const auto result = [](bool success, std::optional<QString> message) {
        return GoodreadsSyncResult { .count = 3, .success = success, .message = std::move(message), .warnings = {} };
    };
    // Success means no failure. A failure without a message, or with only whitespace, gets the
    // default text; otherwise its own text is used.
    EXPECT_EQ(AppModelJobs::goodreadsFailure(result(true, std::nullopt)), std::nullopt);
    EXPECT_EQ(AppModelJobs::goodreadsFailure(result(false, u"shelf: gone"_s)), u"shelf: gone"_s);
    EXPECT_EQ(AppModelJobs::goodreadsFailure(result(false, std::nullopt)), u"Goodreads sync failed."_s);
    EXPECT_EQ(AppModelJobs::goodreadsFailure(result(false, u" \n"_s)), u"Goodreads sync failed."_s);
}

struct ReportCase {
    const char* name;
    bool local;
    bool online;
    QStringList errors;
    AppModelJobs::PublishingReport::Kind kind;
    QString text;
};
void PrintTo(const ReportCase& row, std::ostream* out)
{
    *out << row.name;
}

class AppModelPublishReport : public ::testing::TestWithParam<ReportCase> { };

TEST_P(AppModelPublishReport, ReadsAsTheTableSays)
{
    const ReportCase& row = GetParam();
    // Builds a PublishResult from the row and compares the kind and the text of the report
    // together.
    const PublishResult result { .localSucceeded = row.local, .onlineSucceeded = row.online, .errors = row.errors };
    EXPECT_EQ(AppModelJobs::publishingReport(result), (AppModelJobs::PublishingReport { row.kind, row.text }));
}

using Kind = AppModelJobs::PublishingReport::Kind;
// No errors and at least one channel gives updated, naming the channels that worked. Errors with
// one channel done give partial, naming the file that was updated. Nothing done gives failed:
// blank errors are dropped, the rest are trimmed ("Online: b " becomes "Online: b") and joined by
// newlines, with the default text when none remain.
INSTANTIATE_TEST_SUITE_P(AppModelPublish, AppModelPublishReport,
    ::testing::Values(
        ReportCase { "Both", true, true, {}, Kind::updated, u"Updated the local Quorvel file and reading website"_s },
        ReportCase { "LocalOnly", true, false, {}, Kind::updated, u"Updated the local Quorvel file"_s },
        ReportCase { "OnlineOnly", false, true, {}, Kind::updated, u"Updated the reading website"_s },
        ReportCase { "BothWithError", true, true, { u"Online: late"_s }, Kind::partial,
            u"The local file was updated.\nOnline: late"_s },
        ReportCase { "LocalWithOnlineError", true, false, { u"Online: no token"_s }, Kind::partial,
            u"The local file was updated.\nOnline: no token"_s },
        ReportCase { "OnlineWithLocalError", false, true, { u"Local: read-only"_s }, Kind::partial,
            u"The online site was updated.\nLocal: read-only"_s },
        ReportCase { "NothingNoErrors", false, false, {}, Kind::failed, u"Publishing did not complete."_s },
        ReportCase {
            "NothingBlankErrors", false, false, { u"  "_s, u""_s }, Kind::failed, u"Publishing did not complete."_s },
        ReportCase { "NothingTwoErrors", false, false, { u"Local: a"_s, u"Online: b "_s }, Kind::failed,
            u"Local: a\nOnline: b"_s }),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AppModelJobsHelpers, PublishingIntervalIsAtLeastAMinuteAndBounded)
{
    // Minutes are clamped into [1, maximumPublishIntervalMinutes]: the lowest qint64 and 0 give 1
    // minute, and the highest gives the maximum.
    EXPECT_EQ(AppModelJobs::publishingInterval(std::numeric_limits<qint64>::min()), 1min);
    EXPECT_EQ(AppModelJobs::publishingInterval(0), 1min);
    EXPECT_EQ(AppModelJobs::publishingInterval(15), 15min);
    EXPECT_EQ(AppModelJobs::publishingInterval(10080), 10080min);
    EXPECT_EQ(AppModelJobs::publishingInterval(std::numeric_limits<qint64>::max()),
        std::chrono::minutes(AppModelJobs::maximumPublishIntervalMinutes));
}

// A second job of a kind that runs is refused: it writes no record and clears the busy state,
// while the first goes on.
TEST_F(AppModelJobsTest, SecondGoodreadsSyncIsRefusedAndClearsTheBusyState)
{
    configureGoodreads();
    // The fake holds the response under the #ALL# key, so the first sync stays in flight while the
    // four shelf feeds answer empty.
    QHash<QString, FakeHttpResponse> feeds { { u"#ALL#"_s,
        FakeHttpResponse::held(feedOf({ { u"1"_s, u"Held"_s, u"read"_s } })) } };
    for (const QString& shelf : { u"currently-reading"_s, u"read"_s, u"to-read"_s, u"did-not-finish"_s })
        feeds.insert(shelf, feedOf({}));
    serveGoodreadsFeeds(server, userID, feeds);

    // While the first sync waits, the model shows it as running.
    QCoro::Task<> first = model->synchronizeGoodreads(false);
    ASSERT_TRUE(server.waitForInFlight(1));
    EXPECT_TRUE(model->isWorking());
    EXPECT_EQ(model->activeSidebarOperation(), SidebarOperation::goodreadsSync);
    EXPECT_EQ(model->activityLabel(), u"Syncing Goodreads…"_s);

    // The refused sync returns at once without a toast, yet it clears the busy state; the first
    // request is still the only one in flight.
    waitFor(model->synchronizeGoodreads(true));
    expectIdle();
    EXPECT_EQ(server.inFlight(), 1);
    EXPECT_EQ(model->toastMessage(), std::nullopt);

    // Only the first sync left rows in the history, and its toast counts the one title in the
    // feed.
    releaseUntilDone(server, std::move(first));
    EXPECT_EQ(history(),
        (std::vector<HistoryRow> { { u"goodreadsSync"_s, u"running"_s, 1, std::nullopt },
            { u"goodreadsSync"_s, u"succeeded"_s, 1, std::nullopt } }));
    EXPECT_EQ(model->toastMessage(), u"Synced 1 Goodreads titles"_s);
    expectIdle();
}

// ---------------------------------------------------------------------------------------------
// Syncs.

struct GoodreadsSuccessCase {
    const char* name;
    bool automatic;
    QStringList failingShelves;
    QString toast;
    std::optional<QString> warningLine;
};
void PrintTo(const GoodreadsSuccessCase& row, std::ostream* out)
{
    *out << row.name;
}

class AppModelSyncGoodreads : public AppModelJobsTest, public ::testing::WithParamInterface<GoodreadsSuccessCase> { };

TEST_P(AppModelSyncGoodreads, SuccessReloadsAndConfirms)
{
    const GoodreadsSuccessCase& row = GetParam();
    configureGoodreads();
    QHash<QString, FakeHttpResponse> feeds { { u"#ALL#"_s,
        feedOf({ { u"1"_s, u"First"_s, u"read"_s }, { u"2"_s, u"Second"_s, u"to-read"_s } }) } };
    for (const QString& shelf : { u"currently-reading"_s, u"read"_s, u"to-read"_s, u"did-not-finish"_s }) {
        if (!row.failingShelves.contains(shelf))
            feeds.insert(shelf, feedOf({}));
    }
    serveGoodreadsFeeds(server, userID, feeds);

    // Both feeds list the same two titles, so the library ends with two books.
    waitFor(model->synchronizeGoodreads(row.automatic));

    EXPECT_EQ(model->books().size(), 2);
    EXPECT_EQ(model->toastMessage(), row.toast);
    EXPECT_EQ(model->notice(), std::nullopt);
    const QStringList warnings = logLines().filter(u"Goodreads sync warnings"_s);
    EXPECT_EQ(warnings, row.warningLine ? QStringList { *row.warningLine } : QStringList {});
    expectIdle();

    // The success toast lasts 3.2 s: it is still shown at 3199 ms and gone 1 ms later.
    clock.advance(3199ms);
    EXPECT_EQ(model->toastMessage(), row.toast);
    clock.advance(1ms);
    EXPECT_EQ(model->toastMessage(), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(AppModelSync, AppModelSyncGoodreads,
    ::testing::Values(GoodreadsSuccessCase { "Manual", false, {}, u"Synced 2 Goodreads titles"_s, std::nullopt },
        GoodreadsSuccessCase { "AutomaticWithWarnings", true, { u"to-read"_s, u"did-not-finish"_s },
            u"Goodreads synced automatically: 2 titles"_s,
            u"Goodreads sync warnings: to-read: The service returned HTTP 404. | "
            "did-not-finish: The service returned HTTP 404."_s }),
    [](const auto& info) { return std::string(info.param.name); });

struct FailureCase {
    const char* name;
    bool audible;
    bool automatic;
    QString description;
};
void PrintTo(const FailureCase& row, std::ostream* out)
{
    *out << row.name;
}

class AppModelSyncFailure : public AppModelJobsTest, public ::testing::WithParamInterface<FailureCase> { };

// Manual failures raise a notice, automatic ones a 7-second toast; both are logged, and the
// history holds one attempt (the failures are final).
TEST_P(AppModelSyncFailure, IsReportedByHowTheSyncStarted)
{
    const FailureCase& row = GetParam();
    const QString service = row.audible ? u"Audible"_s : u"Goodreads"_s;
    const QString kind = row.audible ? u"audibleSync"_s : u"goodreadsSync"_s;
    // The stored Audible path is a folder that does not exist, so the Goodreads cases also run
    // with no Goodreads credentials stored.
    setSettings({ { u"audibleLibraryPath"_s, path(u"nowhere"_s) } });
    // What the callback returns when the Audible sync checks again. Requests made earlier are
    // cleared, so the one counted below belongs to the failing sync.
    const AudibleAppAvailability recomputed = AudibleAppAvailability::installed(
        QUrl::fromLocalFile(path(u"apps/Audible.app"_s)), QUrl::fromLocalFile(path(u"nowhere"_s)));
    availability = recomputed;
    availabilityRequests.clear();

    // Each case runs one sync, of the service and start given by its row.
    waitFor(row.audible ? model->synchronizeAudible(row.automatic) : model->synchronizeGoodreads(row.automatic));

    if (row.automatic) {
        EXPECT_EQ(model->notice(), std::nullopt);
        EXPECT_EQ(model->toastMessage(), u"Automatic "_s + service + u" sync failed: "_s + row.description);
        // An automatic failure toast lasts 7 s: it is still shown at 6999 ms and gone 1 ms later.
        clock.advance(6999ms);
        EXPECT_TRUE(model->toastMessage().has_value());
        clock.advance(1ms);
        EXPECT_EQ(model->toastMessage(), std::nullopt);
    } else {
        EXPECT_EQ(model->toastMessage(), std::nullopt);
        EXPECT_EQ(model->notice(), AppNotice::error(service + u" Sync Failed"_s, row.description));
    }
    // Manual and automatic failures write the same single log line.
    EXPECT_EQ(logLines().filter(u"sync failed"_s), QStringList { service + u" sync failed: "_s + row.description });
    if (row.audible) {
        EXPECT_EQ(history(),
            (std::vector<HistoryRow> {
                { kind, u"running"_s, 1, std::nullopt }, { kind, u"failed"_s, 1, row.description } }));
        // The availability is looked at again from the stored path.
        ASSERT_EQ(availabilityRequests.size(), 1u);
        EXPECT_EQ(availabilityRequests.front().first, path(u"nowhere"_s));
        EXPECT_EQ(availabilityRequests.front().second, std::nullopt);
        EXPECT_EQ(model->audibleAvailability(), recomputed);
    } else {
        // An unsuccessful result is no failed job: the job returned, the model reports.
        EXPECT_EQ(history(),
            (std::vector<HistoryRow> {
                { kind, u"running"_s, 1, std::nullopt }, { kind, u"succeeded"_s, 1, std::nullopt } }));
    }
    expectIdle();
}

INSTANTIATE_TEST_SUITE_P(AppModelSync, AppModelSyncFailure,
    ::testing::Values(
        FailureCase { "GoodreadsManual", false, false, u"Goodreads User ID and RSS key are not configured."_s },
        FailureCase { "GoodreadsAutomatic", false, true, u"Goodreads User ID and RSS key are not configured."_s },
        FailureCase { "AudibleManual", true, false, audibleMissing },
        FailureCase { "AudibleAutomatic", true, true, audibleMissing }),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AppModelSyncTest, AudibleSyncImportsReloadsAndCounts)
{
    makeAudibleLibrary({ u"Dune"_s, u"Emma"_s });

    // A manual sync reports added and refreshed counts; both titles are new here.
    waitFor(model->synchronizeAudible(false));
    EXPECT_EQ(model->audiobooks().size(), 2);
    EXPECT_EQ(model->toastMessage(), u"Audible synced: 2 added, 0 refreshed"_s);
    EXPECT_EQ(model->notice(), std::nullopt);
    expectIdle();

    // An automatic run reports the total number of titles instead, and both runs are recorded as
    // audibleSync jobs.
    waitFor(model->synchronizeAudible(true));
    EXPECT_EQ(model->toastMessage(), u"Audible synced automatically: 2 titles"_s);
    EXPECT_EQ(startedJobs(), (QStringList { u"audibleSync"_s, u"audibleSync"_s }));
}

TEST_F(AppModelSyncTest, SyncAllDoesNothingWhileWorkingOrWhileAnotherSyncAllRuns)
{
    configureGoodreads();
    waitFor(model->reload());
    // Only the #ALL# feed is held, so each Goodreads sync waits on that one request until it is
    // released.
    QHash<QString, FakeHttpResponse> feeds { { u"#ALL#"_s, FakeHttpResponse::held(feedOf({})) } };
    for (const QString& shelf : { u"currently-reading"_s, u"read"_s, u"to-read"_s, u"did-not-finish"_s })
        feeds.insert(shelf, feedOf({}));
    serveGoodreadsFeeds(server, userID, feeds);
    int syncingAll = 0;
    // Counts each change of isSyncingAll; a sync-all that runs raises it once and lowers it once.
    QObject::connect(model.get(), &AppModel::isSyncingAllChanged, [&syncingAll] { ++syncingAll; });

    // Another operation works: nothing starts and nothing is logged.
    QCoro::Task<> single = model->synchronizeGoodreads(false);
    ASSERT_TRUE(server.waitForInFlight(1));
    // The single sync is working, so sync-all returns at once without setting its flag.
    waitFor(model->synchronizeAll());
    EXPECT_EQ(syncingAll, 0);
    releaseUntilDone(server, std::move(single));
    EXPECT_TRUE(logLines().filter(u"Sync skipped"_s).isEmpty());

    // A sync all runs; a refused Goodreads sync clears the shared busy state, and still a second
    // sync all is turned away.
    // The covers job that the manual sync started may still hold the slot: the events run meanwhile.
    QCoro::Task<> running = model->synchronizeAll();
    // The sync-all's Goodreads request is the one in flight.
    ASSERT_TRUE(eventually([this] { return server.inFlight() == 1; }));
    EXPECT_TRUE(model->isSyncingAll());
    // Refused because a Goodreads sync is running, the automatic sync still clears isWorking.
    waitFor(model->synchronizeGoodreads(true));
    EXPECT_FALSE(model->isWorking());
    // The second sync-all is turned away as well, and the flag has changed only once.
    waitFor(model->synchronizeAll());
    EXPECT_EQ(syncingAll, 1);

    releaseUntilDone(server, std::move(running));
    EXPECT_FALSE(model->isSyncingAll());
    // Once released, the flag drops, giving two changes. Audible was skipped as not installed, and
    // the jobs started are the single sync, the sync-all's Goodreads sync and publishing.
    EXPECT_EQ(syncingAll, 2);
    EXPECT_EQ(logLines().filter(u"Sync skipped"_s), QStringList { skippedAudible });
    EXPECT_EQ(startedJobs(), (QStringList { u"goodreadsSync"_s, u"goodreadsSync"_s, u"publishing"_s }));
}

enum class AudibleState { notInstalled, installedWithoutLibrary, installedWithLibrary };

struct SyncAllCase {
    const char* name;
    QString userID;
    QString feedKey;
    AudibleState audible;
    QStringList jobs;
    QStringList skipped;
};
void PrintTo(const SyncAllCase& row, std::ostream* out)
{
    *out << row.name;
}

class AppModelSyncAll : public AppModelJobsTest, public ::testing::WithParamInterface<SyncAllCase> { };

// Each source runs only when it is set up; publishing runs whatever happened before.
TEST_P(AppModelSyncAll, SkipsWhatIsNotSetUpAndPublishesLast)
{
    const SyncAllCase& row = GetParam();
    QMap<QString, QString> values;
    // Empty strings leave a setting unset; Goodreads runs only when both the user ID and the key
    // are stored.
    if (!row.userID.isEmpty())
        values.insert(u"goodreadsUserId"_s, row.userID);
    if (!row.feedKey.isEmpty())
        values.insert(u"goodreadsRssKey"_s, row.feedKey);
    if (!values.isEmpty())
        setSettings(values);
    const QUrl app = QUrl::fromLocalFile(path(u"apps/Audible.app"_s));
    // The availability is set before the reload below, so the model reads it there; Audible runs
    // only when it is installed with a library.
    switch (row.audible) {
    case AudibleState::notInstalled:
        break;
    case AudibleState::installedWithoutLibrary:
        availability = AudibleAppAvailability::installed(app, std::nullopt);
        break;
    case AudibleState::installedWithLibrary:
        availability = AudibleAppAvailability::installed(app, QUrl::fromLocalFile(path(u"audible"_s)));
        break;
    }
    waitFor(model->reload());
    int syncingAll = 0;
    QObject::connect(model.get(), &AppModel::isSyncingAllChanged, [&syncingAll] { ++syncingAll; });

    waitFor(model->synchronizeAll());

    EXPECT_EQ(startedJobs(), row.jobs);
    EXPECT_EQ(logLines().filter(u"Sync skipped"_s), row.skipped);
    // Two changes: the flag goes on at the start and off at the end.
    EXPECT_EQ(syncingAll, 2);
    EXPECT_FALSE(model->isSyncingAll());
    expectIdle();
    // Publishing ran last and reported its own failure.
    ASSERT_TRUE(model->notice().has_value());
    EXPECT_EQ(model->notice()->title, u"Reading List Update Failed"_s);
}

// A key alone or a user ID alone counts as Goodreads not set up, and an app without a library
// counts as Audible not set up.
INSTANTIATE_TEST_SUITE_P(AppModelSync, AppModelSyncAll,
    ::testing::Values(SyncAllCase { "NothingSetUp", {}, {}, AudibleState::notInstalled, { u"publishing"_s },
                          { skippedGoodreads, skippedAudible } },
        SyncAllCase { "KeyWithoutUserID", {}, feedKey, AudibleState::notInstalled, { u"publishing"_s },
            { skippedGoodreads, skippedAudible } },
        SyncAllCase { "UserIDWithoutKey", userID, {}, AudibleState::notInstalled, { u"publishing"_s },
            { skippedGoodreads, skippedAudible } },
        SyncAllCase { "GoodreadsAndAudibleWithoutLibrary", userID, feedKey, AudibleState::installedWithoutLibrary,
            { u"goodreadsSync"_s, u"publishing"_s }, { skippedAudible } },
        SyncAllCase { "AudibleLibraryOnly", {}, {}, AudibleState::installedWithLibrary,
            { u"audibleSync"_s, u"publishing"_s }, { skippedGoodreads } }),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Publishing.

struct PublishCase {
    const char* name;
    bool automatic;
    bool localFolder;
    bool token;
    std::optional<QString> toast;
    std::optional<AppNotice> notice;
    std::optional<QString> logged;
    QString outcome; // the last history state
};
void PrintTo(const PublishCase& row, std::ostream* out)
{
    *out << row.name;
}

class AppModelPublishRun : public AppModelJobsTest, public ::testing::WithParamInterface<PublishCase> { };

TEST_P(AppModelPublishRun, ReportsByChannelAndStart)
{
    const PublishCase& row = GetParam();
    // The fake accepts publishing with this token; the model gets the token only in rows that
    // store it.
    NetlifyPeer netlify(server, netlifyToken);
    if (row.token)
        setSettings({ { u"netlifyToken"_s, netlifyToken } });
    if (row.localFolder) {
        ASSERT_TRUE(QDir().mkpath(path(u"published"_s)));
        setSettings({ { u"localPublishPath"_s, path(u"published"_s) } });
    }

    // The busy state is checked before waiting, so it must be set when the job starts.
    QCoro::Task<> run = model->publishReadingList(row.automatic);
    EXPECT_TRUE(model->isWorking());
    EXPECT_EQ(model->activityLabel(), u"Updating reading lists…"_s);
    EXPECT_EQ(model->activeSidebarOperation(), SidebarOperation::libraryUpdate);
    waitFor(std::move(run));

    EXPECT_EQ(model->toastMessage(), row.toast);
    EXPECT_EQ(model->notice(), row.notice);
    const QString log = logText();
    // Rows with no log text check that the run wrote nothing about publishing.
    if (row.logged)
        EXPECT_TRUE(log.contains(*row.logged)) << log.toStdString();
    else
        EXPECT_FALSE(log.contains(u"publishing"_s)) << log.toStdString();
    const std::vector<HistoryRow> rows = history();
    // One running row and one final row. A partial run ends as succeeded, and only a run that
    // published nothing ends as failed.
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows.back().state, row.outcome);
    // The local Markdown file exists only when a local folder was set.
    EXPECT_EQ(QFileInfo::exists(path(u"published/quorvel.md"_s)), row.localFolder);
    expectIdle();
}

// Manual runs report a partial or failed result as a notice, and automatic runs report it only in
// the log; successful runs of both kinds show a toast.
INSTANTIATE_TEST_SUITE_P(AppModelPublish, AppModelPublishRun,
    ::testing::Values(
        PublishCase { "ManualBothChannels", false, true, true, u"Updated the local Quorvel file and reading website"_s,
            std::nullopt, std::nullopt, u"succeeded"_s },
        PublishCase { "AutomaticBothChannels", true, true, true,
            u"Updated the local Quorvel file and reading website"_s, std::nullopt, std::nullopt, u"succeeded"_s },
        PublishCase { "AutomaticOnlineOnly", true, false, true, u"Updated the reading website"_s, std::nullopt,
            std::nullopt, u"succeeded"_s },
        PublishCase { "ManualPartial", false, true, false, std::nullopt,
            AppNotice::information(
                u"Reading List Partially Updated"_s, u"The local file was updated.\n"_s + tokenMissing),
            std::nullopt, u"succeeded"_s },
        PublishCase { "AutomaticPartial", true, true, false, std::nullopt, std::nullopt,
            u"Automatic publishing partially succeeded: The local file was updated.\n"_s + tokenMissing,
            u"succeeded"_s },
        PublishCase { "ManualNothing", false, false, false, std::nullopt,
            AppNotice::error(u"Reading List Update Failed"_s, tokenMissing), std::nullopt, u"failed"_s },
        PublishCase { "AutomaticNothing", true, false, false, std::nullopt, std::nullopt,
            u"Automatic publishing failed: "_s + tokenMissing, u"failed"_s }),
    [](const auto& info) { return std::string(info.param.name); });

// The loop publishes one interval after it is scheduled, counting each interval from the end of
// the previous run; automatic runs send their problems to the log only.
TEST_F(AppModelPublishTest, LoopRunsOneIntervalAfterSchedulingAndAgainAfterEachRun)
{
    applySettings({ { u"automaticPublishing"_s, u"1"_s }, { u"publishIntervalMinutes"_s, u"15"_s } });
    // Scheduling starts one pause on the clock with the full interval.
    model->scheduleAutomaticPublishing();
    ASSERT_EQ(clock.waiting(), 1);
    EXPECT_EQ(clock.nextEndIn(), 15min);

    // One nanosecond short of the interval nothing starts; the last nanosecond starts publishing
    // straight away.
    clock.advance(15min - 1ns);
    EXPECT_TRUE(startedJobs().isEmpty());
    clock.advance(1ns);
    EXPECT_TRUE(model->isWorking());
    // Waits until the run has ended and the next pause has begun.
    ASSERT_TRUE(eventually([&] { return !model->isWorking() && clock.waiting() == 1; }));
    EXPECT_EQ(startedJobs(), QStringList { u"publishing"_s });
    // The next pause is a full 15 minutes again, counted from the end of the run.
    EXPECT_EQ(clock.nextEndIn(), 15min);
    EXPECT_EQ(model->notice(), std::nullopt);
    // With nothing configured the automatic run fails, which writes one log line and no notice.
    EXPECT_EQ(logLines().filter(u"Automatic publishing failed"_s).size(), 1);

    clock.advance(15min);
    ASSERT_TRUE(eventually([&] { return !model->isWorking() && clock.waiting() == 1; }));
    EXPECT_EQ(startedJobs().size(), 2);
}

struct IntervalCase {
    const char* name;
    QString minutes;
    std::chrono::nanoseconds pause;
};
void PrintTo(const IntervalCase& row, std::ostream* out)
{
    *out << row.name;
}

class AppModelPublishInterval : public AppModelJobsTest, public ::testing::WithParamInterface<IntervalCase> { };

TEST_P(AppModelPublishInterval, LoopSleepsTheStoredMinutesAtLeastOne)
{
    applySettings({ { u"automaticPublishing"_s, u"1"_s }, { u"publishIntervalMinutes"_s, GetParam().minutes } });
    model->scheduleAutomaticPublishing();
    ASSERT_EQ(clock.waiting(), 1);
    EXPECT_EQ(clock.nextEndIn(), GetParam().pause);
}

// Zero, negative and one all give one minute. The largest qint64 written as text is clamped to the
// maximum.
INSTANTIATE_TEST_SUITE_P(AppModelPublish, AppModelPublishInterval,
    ::testing::Values(IntervalCase { "Zero", u"0"_s, 1min }, IntervalCase { "Negative", u"-5"_s, 1min },
        IntervalCase { "One", u"1"_s, 1min }, IntervalCase { "Week", u"10080"_s, 10080min },
        IntervalCase {
            "Absurd", u"9223372036854775807"_s, std::chrono::minutes(AppModelJobs::maximumPublishIntervalMinutes) }),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AppModelPublishTest, RescheduleRestartsTheLoopAndSwitchingOffStopsIt)
{
    applySettings({ { u"automaticPublishing"_s, u"1"_s }, { u"publishIntervalMinutes"_s, u"15"_s } });
    model->scheduleAutomaticPublishing();
    // Ten minutes into the 15-minute pause.
    clock.advance(10min);

    applySettings({ { u"publishIntervalMinutes"_s, u"5"_s } });
    model->scheduleAutomaticPublishing();
    // The old pause is cancelled and ends through the event loop, so the count of waiting pauses
    // is polled until only the new one is left.
    ASSERT_TRUE(eventually([&] { return clock.waiting() == 1; }));
    // The new interval counts from the reschedule and not from the old start.
    EXPECT_EQ(clock.nextEndIn(), 5min);

    clock.advance(4min);
    applySettings({ { u"automaticPublishing"_s, u"0"_s } });
    model->scheduleAutomaticPublishing();
    // Switching automatic publishing off leaves no pause waiting, so a whole day later no job has
    // started.
    ASSERT_TRUE(eventually([&] { return clock.waiting() == 0; }));
    clock.advance(24h);
    QCoreApplication::processEvents();
    EXPECT_TRUE(startedJobs().isEmpty());
    EXPECT_FALSE(model->isWorking());
}

// ---------------------------------------------------------------------------------------------
// Toasts.

TEST_F(AppModelJobsTest, NewerToastReplacesTheTextAndStaysItsFullTime)
{
    model->showToast(u"first"_s, 3.2);
    clock.advance(2s);
    // Two seconds in, a second toast replaces the text and gets a full 3.2 s of its own.
    model->showToast(u"second"_s, 3.2);
    EXPECT_EQ(model->toastMessage(), u"second"_s);
    // Lets the replaced toast's timer wind down through the event loop before time moves on.
    QCoreApplication::processEvents();

    clock.advance(1500ms); // the first toast's time is over
    EXPECT_EQ(model->toastMessage(), u"second"_s);
    // The toast is traced from the second one: 1500 + 1699 ms is 3199 ms after it, so it is still
    // shown, and 1 ms more reaches 3.2 s and clears it.
    clock.advance(1699ms);
    EXPECT_EQ(model->toastMessage(), u"second"_s);
    clock.advance(1ms);
    EXPECT_EQ(model->toastMessage(), std::nullopt);
}

}

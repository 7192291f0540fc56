/*
 * Tests the parts the job wrapper rests on: raw-value conversion of job kinds and priorities, the
 * retry policy's transience classification, attempt limits and pauses, the fixed texts of
 * transport and service errors, and the coordinator's single slot. In the coordinator tests,
 * acquire returns a task that is ready at once when the request is granted or refused, and
 * otherwise completes after finish hands the slot over. The tests then drain the Qt event loop so
 * a resumed waiter can run before they check it. Manual waiters are served ahead of automatic
 * ones, and a kind that already runs or waits is refused.
 */
#include "background_work_coordinator.h"
#include "database_error.h"
#include "retry_policy.h"
#include "service_error.h"
#include "transport_error.h"

#include "fault_deadline.h"

#include <QCoreApplication>
#include <QCoroTimer>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFuture>
#include <QPromise>
#include <QSet>
#include <QStringList>

#include <gtest/gtest.h>

#include <chrono>
#include <exception>
#include <functional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace {

using Job = QuorvelBackgroundJob;
using Priority = QuorvelJobPriority;

// Several passes, so work posted while events are handled, such as resuming a waiting coroutine,
// also runs.
void drainEvents()
{
    for (int round = 0; round < 5; ++round)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
}

// Expects the acquire task to have completed already; a pending task gives false without blocking,
// and a ready one just yields its value.
bool grantedNow(QCoro::Task<bool>& task)
{
    EXPECT_TRUE(task.isReady());
    return task.isReady() && QCoro::waitFor(task);
}

QList<Job> waitingOf(const QuorvelBackgroundWorkCoordinator& coordinator)
{
    return coordinator.snapshot().waiting;
}

// A whole job as the model's wrapper runs it: ask for the slot, run past one turn of the event
// loop, hand the slot back.
QCoro::Task<> runJob(QuorvelBackgroundWorkCoordinator& coordinator, Job kind, Priority priority, QStringList& log)
{
    // GCC 12 miscompiles a co_await inside an if condition once the coroutine suspends again later.
    const bool granted = co_await coordinator.acquire(kind, priority);
    // A refusal is logged and the coroutine ends without calling finish, since it never held the
    // slot.
    if (!granted) {
        log << QStringLiteral("refused ") + kind.rawValue();
        co_return;
    }
    log << kind.rawValue();
    // The slot is held across a turn of the event loop, so other requests queue or get refused
    // behind it.
    co_await QCoro::sleepFor(1ms);
    coordinator.finish(kind);
}

}

TEST(BackgroundJobTest, RawValuesRoundTripInDeclarationOrder)
{
    // allCases is expected to list the kinds in this order.
    const QStringList expected { "goodreadsSync", "audibleSync", "publishing", "backup", "artwork", "maintenance" };
    QStringList actual;
    for (Job job : Job::allCases()) {
        actual << job.rawValue();
        EXPECT_EQ(Job::fromRawValue(job.rawValue()), job);
    }
    EXPECT_EQ(actual, expected);

    // Matching is exact: wrong case, surrounding spaces, partial and differently spelled names all
    // give nullopt.
    for (const char* text : { "", "Backup", "backup ", " backup", "sync", "goodreads_sync" })
        EXPECT_FALSE(Job::fromRawValue(QString::fromUtf8(text)).has_value()) << text;
}

TEST(BackgroundJobTest, PriorityRawValuesRoundTrip)
{
    // Raw value 0 is automatic and 1 is manual; anything else is rejected.
    EXPECT_EQ(Priority::fromRawValue(0), Priority::automatic);
    EXPECT_EQ(Priority::fromRawValue(1), Priority::manual);
    EXPECT_EQ(Priority(Priority::manual).rawValue(), 1);
    for (int value : { -1, 2, 100 })
        EXPECT_FALSE(Priority::fromRawValue(value).has_value()) << value;
}

// make returns an exception_ptr so each case can throw its own concrete error type.
struct TransienceCase {
    std::string name;
    std::function<std::exception_ptr()> make;
    bool transient;
};

void PrintTo(const TransienceCase& entry, std::ostream* out)
{
    *out << entry.name;
}

class RetryPolicyTransienceTest : public ::testing::TestWithParam<TransienceCase> { };

// The job wrapper meets errors in a catch clause; classify them from there.
TEST_P(RetryPolicyTransienceTest, ClassifiesCaughtError)
{
    try {
        // Rethrowing and catching as std::exception mirrors how the wrapper meets errors, so
        // classification has to go by the dynamic type.
        std::rethrow_exception(GetParam().make());
    } catch (const std::exception& error) {
        EXPECT_EQ(QuorvelRetryPolicy::isTransient(error), GetParam().transient);
    }
}

template <class E> std::function<std::exception_ptr()> raising(std::function<E()> make)
{
    // make_exception_ptr on the value of type E keeps E as the thrown type, so the rethrow yields
    // the concrete error.
    return [make] { return std::make_exception_ptr(make()); };
}

std::vector<TransienceCase> transienceCases()
{
    using Kind = TransportError::Kind;
    const auto transport = [](Kind kind) { return raising<TransportError>([kind] { return TransportError(kind); }); };
    const auto http = [](qint64 status) {
        return raising<ServiceError>([status] { return ServiceError::http(status, QStringLiteral("busy")); });
    };
    // Transport kinds about reaching the network count as transient, cancellation,
    // secure-connection and bad-response kinds do not; HTTP 408, 429 and 500 to 599 are transient,
    // and 404, 499, 600 and 200 are not. A runtime_error whose text reads like a timeout is still
    // not transient, so the policy goes by type, not message.
    return {
        { "timedOut", transport(Kind::timedOut), true },
        { "cannotFindHost", transport(Kind::cannotFindHost), true },
        { "cannotConnectToHost", transport(Kind::cannotConnectToHost), true },
        { "networkConnectionLost", transport(Kind::networkConnectionLost), true },
        { "dnsLookupFailed", transport(Kind::dnsLookupFailed), true },
        { "resourceUnavailable", transport(Kind::resourceUnavailable), true },
        { "notConnectedToInternet", transport(Kind::notConnectedToInternet), true },
        { "cancelled", transport(Kind::cancelled), false },
        { "secureConnectionFailed", transport(Kind::secureConnectionFailed), false },
        { "badServerResponse", transport(Kind::badServerResponse), false },
        { "otherTransport", transport(Kind::other), false },
        { "http408", http(408), true },
        { "http429", http(429), true },
        { "http500", http(500), true },
        { "http503", http(503), true },
        { "http599", http(599), true },
        { "http404", http(404), false },
        { "http499", http(499), false },
        { "http600", http(600), false },
        { "http200", http(200), false },
        { "serviceMessage", raising<ServiceError>([] { return ServiceError::message(QStringLiteral("Try later")); }),
            false },
        { "invalidURL", raising<ServiceError>([] { return ServiceError::invalidURL(); }), false },
        { "invalidResponse", raising<ServiceError>([] { return ServiceError::invalidResponse(); }), false },
        { "databaseError", raising<DatabaseError>([] { return DatabaseError::step(QStringLiteral("locked")); }),
            false },
        { "plainQuorvelError", raising<QuorvelError>([] { return QuorvelError(QStringLiteral("x")); }), false },
        { "standardError", raising<std::runtime_error>([] { return std::runtime_error("timed out"); }), false },
    };
}

INSTANTIATE_TEST_SUITE_P(Errors, RetryPolicyTransienceTest, ::testing::ValuesIn(transienceCases()),
    [](const ::testing::TestParamInfo<TransienceCase>& info) { return info.param.name; });

// The network client throws from worker threads; the error must reach the awaiting side intact.
TEST(RetryPolicyTest, TransportErrorKeepsItsKindThroughAFuture)
{
    QPromise<QByteArray> promise;
    QFuture<QByteArray> future = promise.future();
    // setException stores the error in the future; waitForFinished rethrows it on the waiting
    // side.
    promise.start();
    promise.setException(TransportError(TransportError::Kind::timedOut));
    promise.finish();
    try {
        future.waitForFinished();
        FAIL() << "no error";
    } catch (const std::exception& error) {
        EXPECT_TRUE(QuorvelRetryPolicy::isTransient(error));
        // The concrete TransportError survives the trip, not just a std::exception.
        const auto* transport = dynamic_cast<const TransportError*>(&error);
        ASSERT_NE(transport, nullptr);
        EXPECT_EQ(transport->kind(), TransportError::Kind::timedOut);
    }
}

TEST(RetryPolicyTest, AttemptLimitsAndPauses)
{
    EXPECT_EQ(QuorvelRetryPolicy::maximumAttempts(Priority::automatic), 3);
    EXPECT_EQ(QuorvelRetryPolicy::maximumAttempts(Priority::manual), 2);

    // pauseAfter(attempt, fraction) is half a second doubled per attempt after the first, plus
    // fraction times a quarter second: attempt 1 with 0.5 gives 0.5 + 0.125 = 0.625 s.
    EXPECT_DOUBLE_EQ(QuorvelRetryPolicy::pauseAfter(1, 0.0).count(), 0.5);
    EXPECT_DOUBLE_EQ(QuorvelRetryPolicy::pauseAfter(2, 0.0).count(), 1.0);
    EXPECT_DOUBLE_EQ(QuorvelRetryPolicy::pauseAfter(3, 0.0).count(), 2.0);
    EXPECT_DOUBLE_EQ(QuorvelRetryPolicy::pauseAfter(1, 0.5).count(), 0.625);
    EXPECT_DOUBLE_EQ(QuorvelRetryPolicy::pauseAfter(2, 0.999).count(), 1.0 + 0.24975);
    for (int round = 0; round < 50; ++round) {
        // Without a fraction a random one is drawn, so attempt 2 must lie in [1 s, 1.25 s).
        const double pause = QuorvelRetryPolicy::pauseAfter(2).count();
        EXPECT_GE(pause, 1.0);
        EXPECT_LT(pause, 1.25);
    }
}

TEST(NetworkErrorTextTest, TransportTextsAreFixedDistinctAndNameNoAddress)
{
    QStringList seen;
    // Each kind needs a non-empty text, unique among all kinds and free of web-address fragments;
    // there are eleven kinds in all.
    for (TransportError::Kind kind : TransportError::allKinds()) {
        const QString text = TransportError(kind).description();
        EXPECT_FALSE(text.isEmpty());
        EXPECT_FALSE(text.contains(QStringLiteral("://")) || text.contains(QStringLiteral("www.")))
            << text.toStdString();
        EXPECT_FALSE(seen.contains(text)) << text.toStdString();
        seen << text;
    }
    EXPECT_EQ(seen.size(), 11);
}

TEST(NetworkErrorTextTest, ServiceErrorDescriptions)
{
    // An HTTP error with body text reports that text unchanged, whitespace included; without text
    // it falls back to a line naming the status.
    const QString page = QStringLiteral("  <html><body>Service Unavailable</body></html>\n");
    const struct {
        ServiceError error;
        QString description;
    } cases[] = {
        { ServiceError::http(404, QString()), QStringLiteral("The service returned HTTP 404.") },
        { ServiceError::http(503, QString()), QStringLiteral("The service returned HTTP 503.") },
        { ServiceError::http(500, page), page },
        { ServiceError::message(QStringLiteral("Netlify rejected the token.")),
            QStringLiteral("Netlify rejected the token.") },
        { ServiceError::invalidURL(), QStringLiteral("The service URL could not be created.") },
        { ServiceError::invalidResponse(), QStringLiteral("The service returned an unreadable response.") },
    };
    for (const auto& entry : cases)
        EXPECT_EQ(entry.error.description(), entry.description);
    // The status and text stay readable apart from the description.
    EXPECT_EQ(cases[2].error.statusCode(), 500);
    EXPECT_EQ(cases[2].error.text(), page);
}

TEST(BackgroundWorkCoordinatorTest, FreeSlotIsGrantedAtOnce)
{
    QuorvelBackgroundWorkCoordinator coordinator;
    auto backup = coordinator.acquire(Job::backup, Priority::automatic);
    // A free slot is granted before acquire returns, and active names the holder.
    EXPECT_TRUE(grantedNow(backup));
    EXPECT_EQ(coordinator.snapshot().active, Job::backup);

    coordinator.finish(Job::backup);
    EXPECT_FALSE(coordinator.snapshot().active.has_value());
    auto next = coordinator.acquire(Job::artwork, Priority::automatic);
    // After finish the slot is free again, so another kind gets it at once.
    EXPECT_TRUE(grantedNow(next));
}

TEST(BackgroundWorkCoordinatorTest, KindThatRunsOrWaitsIsRefusedAtOnce)
{
    QuorvelBackgroundWorkCoordinator coordinator;
    auto sync = coordinator.acquire(Job::goodreadsSync, Priority::automatic);
    ASSERT_TRUE(grantedNow(sync));

    auto sameKind = coordinator.acquire(Job::goodreadsSync, Priority::manual);
    // A request for the kind that holds the slot is refused at once, whatever its priority.
    EXPECT_FALSE(grantedNow(sameKind));

    auto publishing = coordinator.acquire(Job::publishing, Priority::automatic);
    // A different kind is neither granted nor refused: it waits.
    EXPECT_FALSE(publishing.isReady());
    auto manualPublishing = coordinator.acquire(Job::publishing, Priority::manual);
    // A second request for a kind already waiting is refused too, even when it is manual.
    EXPECT_FALSE(grantedNow(manualPublishing));
    EXPECT_EQ(waitingOf(coordinator), QList<Job> { Job::publishing });

    // The refused requests left no trace: the waiting one is still served.
    coordinator.finish(Job::goodreadsSync);
    drainEvents();
    EXPECT_TRUE(grantedNow(publishing));
}

TEST(BackgroundWorkCoordinatorTest, ManualWaiterIsServedBeforeEarlierAutomaticOne)
{
    QuorvelBackgroundWorkCoordinator coordinator;
    auto sync = coordinator.acquire(Job::goodreadsSync, Priority::automatic);
    ASSERT_TRUE(grantedNow(sync));
    auto artwork = coordinator.acquire(Job::artwork, Priority::automatic);
    auto audible = coordinator.acquire(Job::audibleSync, Priority::manual);
    drainEvents();
    EXPECT_FALSE(artwork.isReady());
    EXPECT_FALSE(audible.isReady());
    // The waiting list puts the manual request first, although it arrived second.
    EXPECT_EQ(waitingOf(coordinator), (QList<Job> { Job::audibleSync, Job::artwork }));

    coordinator.finish(Job::goodreadsSync);
    // Handed over inside finish, so no request can slip in before the waiter runs.
    EXPECT_EQ(coordinator.snapshot().active, Job::audibleSync);
    // The slot already belongs to audibleSync, so this manual backup waits; being manual, it goes
    // ahead of the automatic artwork.
    auto intruder = coordinator.acquire(Job::backup, Priority::manual);
    EXPECT_FALSE(intruder.isReady());
    drainEvents();
    // The waiter's task completes only after the event loop runs.
    EXPECT_TRUE(grantedNow(audible));
    EXPECT_FALSE(artwork.isReady());

    coordinator.finish(Job::audibleSync);
    drainEvents();
    EXPECT_TRUE(grantedNow(intruder));
    EXPECT_FALSE(artwork.isReady());
    coordinator.finish(Job::backup);
    drainEvents();
    EXPECT_TRUE(grantedNow(artwork));
    coordinator.finish(Job::artwork);
    EXPECT_FALSE(coordinator.snapshot().active.has_value());
}

TEST(BackgroundWorkCoordinatorTest, FinishOfAKindThatDoesNotHoldTheSlotChangesNothing)
{
    QuorvelBackgroundWorkCoordinator coordinator;
    // finish with nothing active is a no-op.
    coordinator.finish(Job::backup);
    EXPECT_FALSE(coordinator.snapshot().active.has_value());

    auto sync = coordinator.acquire(Job::goodreadsSync, Priority::automatic);
    ASSERT_TRUE(grantedNow(sync));
    auto artwork = coordinator.acquire(Job::artwork, Priority::automatic);
    // Finishing a kind that only waits neither releases the slot nor drops the waiter from the
    // queue.
    coordinator.finish(Job::artwork);
    coordinator.finish(Job::backup);
    drainEvents();
    EXPECT_FALSE(artwork.isReady());
    EXPECT_EQ(coordinator.snapshot().active, Job::goodreadsSync);
    EXPECT_EQ(waitingOf(coordinator), QList<Job> { Job::artwork });

    coordinator.finish(Job::goodreadsSync);
    drainEvents();
    EXPECT_TRUE(grantedNow(artwork));
}

TEST(BackgroundWorkCoordinatorTest, JobsRunOneAtATimeManualOnesFirst)
{
    QuorvelBackgroundWorkCoordinator coordinator;
    QStringList log;
    std::vector<QCoro::Task<>> jobs;
    // Tasks start without being awaited: maintenance takes the free slot, artwork, backup,
    // publishing and goodreadsSync queue, and the manual backup and maintenance are refused
    // because those kinds already wait or run.
    jobs.push_back(runJob(coordinator, Job::maintenance, Priority::automatic, log));
    jobs.push_back(runJob(coordinator, Job::artwork, Priority::automatic, log));
    jobs.push_back(runJob(coordinator, Job::backup, Priority::automatic, log));
    jobs.push_back(runJob(coordinator, Job::publishing, Priority::manual, log));
    jobs.push_back(runJob(coordinator, Job::goodreadsSync, Priority::manual, log));
    jobs.push_back(runJob(coordinator, Job::backup, Priority::manual, log));
    jobs.push_back(runJob(coordinator, Job::maintenance, Priority::manual, log));

    const QDeadlineTimer deadline(faultDeadline);
    // Runs the event loop until all seven log entries exist and the slot is free, or until the
    // fault deadline passes, so a hang fails instead of blocking.
    while ((log.size() < 7 || coordinator.snapshot().active.has_value()) && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);

    ASSERT_EQ(log.size(), 7) << log.join(", ").toStdString();
    // Only the first three entries have a fixed order: the running maintenance and the two
    // refusals.
    EXPECT_EQ(log.mid(0, 3), (QStringList { "maintenance", "refused backup", "refused maintenance" }));
    // Manual waiters run before automatic ones; within each group the order is left open.
    EXPECT_EQ(QSet<QString>(log.begin() + 3, log.begin() + 5), (QSet<QString> { "publishing", "goodreadsSync" }));
    EXPECT_EQ(QSet<QString>(log.begin() + 5, log.end()), (QSet<QString> { "artwork", "backup" }));
    EXPECT_FALSE(coordinator.snapshot().active.has_value());
}

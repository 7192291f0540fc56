/*
 * Drives the coordinator's perform call, which runs one job with retries, through fake recorder
 * and sleeper hooks, and checks the recorded event history, the requested pauses, the rethrown
 * error and whether the slot is free afterwards. Runner owns one coordinator and hands it lambdas
 * that append to its own lists, so each test reads back exactly what perform reported. Runner::run
 * builds an operation that takes one queued failure per attempt and returns 42 once the queue is
 * empty. A parameterised suite covers final failures per error kind and priority, and a last test
 * checks the pause arithmetic directly.
 */
#include "background_work_coordinator.h"
#include "database_error.h"
#include "retry_policy.h"
#include "service_error.h"
#include "transport_error.h"

#include "task_wait.h"

#include <QCoroTimer>
#include <QList>

#include <gtest/gtest.h>

#include <chrono>
#include <exception>
#include <functional>
#include <optional>
#include <ostream>
#include <string>

using namespace std::chrono_literals;

// gtest picks this overload to print events in failure messages, as {job state attempt "message"},
// leaving the quoted part out when there is no message.
void PrintTo(const QuorvelJobEvent& event, std::ostream* out)
{
    *out << "{" << event.job.rawValue().toStdString() << " " << event.state.toStdString() << " " << event.attempt
         << (event.message ? " \"" + event.message->toStdString() + "\"" : std::string()) << "}";
}

namespace {

using Job = QuorvelBackgroundJob;
using Priority = QuorvelJobPriority;

// One second in nanoseconds; the pause expectations below are multiples and fractions of it.
constexpr quint64 secondNanoseconds = 1'000'000'000;

// A coordinator whose jobs record into a list and whose pauses are noted instead of slept.
struct Runner {
    QuorvelBackgroundWorkCoordinator coordinator;
    QList<QuorvelJobEvent> history;
    QList<quint64> pauses;
    // Set to make the next pause end as a cancelled task's would.
    bool cancelPauses = false;

    // The callback captures this, so the Runner must outlive every task it is handed to; each test
    // keeps it on the stack and waits for the task before returning.
    QuorvelBackgroundWorkCoordinator::Recorder recorder()
    {
        return [this](const QuorvelJobEvent& event) { history.append(event); };
    }

    QuorvelBackgroundWorkCoordinator::Sleeper sleeper()
    {
        // Records the requested pause and returns without waiting, so retries cost no real time;
        // with cancelPauses set it throws the cancelled transport error that an interrupted sleep
        // would end with.
        return [this](quint64 nanoseconds) -> QCoro::Task<> {
            pauses.append(nanoseconds);
            if (cancelPauses)
                throw TransportError(TransportError::Kind::cancelled);
            co_return;
        };
    }

    // Runs a job whose attempts throw the given errors in turn and then give 42.
    std::optional<int> run(Job kind, Priority priority, QList<std::function<void()>> failures)
    {
        // Shared, so the queue outlives copies of the operation lambda and every call pops from
        // the same list.
        auto attempts = std::make_shared<QList<std::function<void()>>>(std::move(failures));
        auto operation = [attempts]() -> QCoro::Task<int> {
            // The short real sleep makes each attempt suspend once before it finishes.
            co_await QCoro::sleepFor(1ms);
            if (!attempts->isEmpty())
                attempts->takeFirst()();
            co_return 42;
        };
        // waitForTask blocks until the job ends; the attempt limit comes from the retry policy,
        // which the policy test expects to be 2 for manual and 3 for automatic.
        return waitForTask(coordinator.perform(
            kind, priority, QuorvelRetryPolicy::maximumAttempts(priority), recorder(), sleeper(), operation));
    }
};

// Every test that uses this runs a publishing job, so the kind is fixed here.
QuorvelJobEvent event(const char* state, qint64 attempt, std::optional<QString> message = std::nullopt)
{
    return { Job::publishing, QString::fromLatin1(state), attempt, std::move(message) };
}

// Throws the error with its own type (a copy made here would be cut down to the base class).
template <class Error> std::function<void()> throwing(const Error& error)
{
    return [error] { throw error; };
}

// Both of these are retried: an HTTP 503 and a transport timeout.
const ServiceError unavailable = ServiceError::http(503, QStringLiteral("Service Unavailable"));
const TransportError timedOut(TransportError::Kind::timedOut);

TEST(BackgroundJobRunnerTest, ASuccessRecordsTwoEventsAndFreesTheSlot)
{
    Runner runner;

    EXPECT_EQ(runner.run(Job::publishing, Priority::manual, {}), 42);

    // A clean run reports exactly running then succeeded, both as attempt 1, and asks for no
    // pause.
    EXPECT_EQ(runner.history, (QList<QuorvelJobEvent> { event("running", 1), event("succeeded", 1) }));
    EXPECT_TRUE(runner.pauses.isEmpty());
    // active is empty again, so the slot was handed back once the job ended.
    EXPECT_FALSE(runner.coordinator.snapshot().active.has_value());
}

TEST(BackgroundJobRunnerTest, ATransientFailureIsRetriedAfterAPause)
{
    Runner runner;

    // One timeout, then success: two attempts.
    EXPECT_EQ(runner.run(Job::publishing, Priority::manual, { throwing(timedOut) }), 42);

    EXPECT_EQ(runner.history,
        (QList<QuorvelJobEvent> { event("running", 1), event("retrying", 1, timedOut.description()),
            event("running", 2), event("succeeded", 2) }));
    ASSERT_EQ(runner.pauses.size(), 1);
    // The first pause is half a second plus a random part of at most a quarter second, so it must
    // lie in [0.5 s, 0.75 s].
    EXPECT_GE(runner.pauses[0], secondNanoseconds / 2);
    EXPECT_LE(runner.pauses[0], secondNanoseconds * 3 / 4);
}

// One parameter row: the error thrown on every attempt, the description expected in events and in
// the rethrown error, and how many attempts the coordinator makes before giving up.
struct FinalFailure final {
    const char* name;
    Priority priority;
    std::function<void()> raise;
    QString description;
    int attempts;
};

template <class Error> FinalFailure finalFailure(const char* name, Priority priority, const Error& error, int attempts)
{
    return { name, priority, throwing(error), error.description(), attempts };
}

void PrintTo(const FinalFailure& failure, std::ostream* out)
{
    *out << failure.name;
}

class BackgroundJobFailureTest : public ::testing::TestWithParam<FinalFailure> {};

TEST_P(BackgroundJobFailureTest, RecordsEveryAttemptPausesBetweenThemAndRethrows)
{
    const FinalFailure& failure = GetParam();
    Runner runner;
    QList<std::function<void()>> failures;
    // Five queued failures exceed any attempt limit, so every attempt fails and the job ends in
    // failure.
    for (int attempt = 0; attempt < 5; ++attempt)
        failures.append(failure.raise);

    std::optional<QString> thrown;
    try {
        // The call must throw; any QuorvelError is caught so its description can be compared.
        runner.run(Job::publishing, failure.priority, failures);
    } catch (const QuorvelError& error) {
        thrown = error.description();
    }

    EXPECT_EQ(thrown, failure.description);
    QList<QuorvelJobEvent> expected;
    // Each attempt records running, then retrying, except the last, which records failed; with 3
    // attempts that is running 1, retrying 1, running 2, retrying 2, running 3, failed 3.
    for (int attempt = 1; attempt <= failure.attempts; ++attempt) {
        expected << event("running", attempt)
                 << event(attempt < failure.attempts ? "retrying" : "failed", attempt, failure.description);
    }
    EXPECT_EQ(runner.history, expected);
    // One pause between each pair of attempts, none after the last.
    ASSERT_EQ(runner.pauses.size(), failure.attempts - 1);
    for (int index = 0; index < runner.pauses.size(); ++index) {
        // Pause i starts from half a second doubled i times, so 0.5 s, then 1 s, each plus at most
        // a quarter second.
        const quint64 base = (secondNanoseconds / 2) << index;
        EXPECT_GE(runner.pauses[index], base);
        EXPECT_LE(runner.pauses[index], base + secondNanoseconds / 4);
    }
    EXPECT_FALSE(runner.coordinator.snapshot().active.has_value());
}

// Timeouts and 503 are retried up to the priority's limit; a 404, a database error and a
// cancellation stop after the first attempt.
INSTANTIATE_TEST_SUITE_P(Jobs, BackgroundJobFailureTest,
    ::testing::Values(finalFailure("ManualTimeout", Priority::manual, timedOut, 2),
        finalFailure("AutomaticServiceUnavailable", Priority::automatic, unavailable, 3),
        finalFailure("NotFoundIsFinal", Priority::automatic, ServiceError::http(404, QStringLiteral("Gone")), 1),
        finalFailure("StoreErrorIsFinal", Priority::automatic, DatabaseError::missingDatabase(), 1),
        finalFailure("CancellationIsFinal", Priority::automatic, TransportError(TransportError::Kind::cancelled), 1)),
    [](const ::testing::TestParamInfo<FinalFailure>& info) { return std::string(info.param.name); });

TEST(BackgroundJobRunnerTest, AnInterruptedPauseEndsTheJobWithTheCancellation)
{
    Runner runner;
    // Every pause now throws a cancellation.
    runner.cancelPauses = true;

    std::optional<TransportError::Kind> thrown;
    try {
        runner.run(Job::publishing, Priority::automatic, { throwing(unavailable) });
    } catch (const TransportError& error) {
        thrown = error.kind();
    }

    // The cancellation from the pause replaces the 503, and no failed event follows the retrying
    // one.
    EXPECT_EQ(thrown, TransportError::Kind::cancelled);
    EXPECT_EQ(runner.history,
        (QList<QuorvelJobEvent> { event("running", 1), event("retrying", 1, unavailable.description()) }));
    EXPECT_FALSE(runner.coordinator.snapshot().active.has_value());
}

TEST(BackgroundJobRunnerTest, ASecondJobOfARunningKindIsRefusedWithoutARecord)
{
    Runner runner;
    auto slow = []() -> QCoro::Task<int> {
        co_await QCoro::sleepFor(20ms);
        co_return 1;
    };
    // The first request takes the free slot; the second, of the same kind, is refused at once even
    // though it is manual.
    auto first = runner.coordinator.perform(
        Job::goodreadsSync, Priority::automatic, 3, runner.recorder(), runner.sleeper(), slow);
    auto second = runner.coordinator.perform(
        Job::goodreadsSync, Priority::manual, 2, runner.recorder(), runner.sleeper(), slow);

    // A refused perform yields nullopt instead of throwing.
    EXPECT_EQ(waitForTask(std::move(second)), std::nullopt);
    EXPECT_EQ(waitForTask(std::move(first)), 1);
    // Only the first job's running and succeeded events exist; the refusal records nothing.
    EXPECT_EQ(runner.history.size(), 2);
}

TEST(BackgroundJobRunnerTest, AFailingHistoryChangesNothing)
{
    Runner runner;
    int recorded = 0;
    // Every record call throws, to show that a failing history leaves the job's outcome alone.
    auto refusing = [&recorded](const QuorvelJobEvent&) {
        ++recorded;
        throw DatabaseError::missingDatabase();
    };
    // Fails the first call with a transient network loss and returns 7 on the second.
    auto operation = [calls = std::make_shared<int>(0)]() -> QCoro::Task<int> {
        co_await QCoro::sleepFor(1ms);
        if ((*calls)++ == 0)
            throw TransportError(TransportError::Kind::networkConnectionLost);
        co_return 7;
    };

    EXPECT_EQ(waitForTask(runner.coordinator.perform(
                  Job::backup, Priority::manual, 2, refusing, runner.sleeper(), operation)),
        7);
    // All four events were still offered: running, retrying, running, succeeded, though each
    // record call threw.
    EXPECT_EQ(recorded, 4);
    EXPECT_EQ(runner.pauses.size(), 1);
}

TEST(RetryPauseTest, DoublesPerAttemptAddsTheRandomPartAndSaturates)
{
    // Attempt 1 with no random part is 0.5 s; attempt 2 is 1 s plus 0.25 s; attempt 3 is 2 s plus
    // 1 ns.
    EXPECT_EQ(QuorvelRetryPolicy::pauseNanosecondsAfter(1, 0), 500'000'000u);
    EXPECT_EQ(QuorvelRetryPolicy::pauseNanosecondsAfter(2, 250'000'000), 1'250'000'000u);
    EXPECT_EQ(QuorvelRetryPolicy::pauseNanosecondsAfter(3, 1), 2'000'000'001u);
    // Doubling 200 times would overflow, so the result clamps to the largest quint64.
    EXPECT_EQ(QuorvelRetryPolicy::pauseNanosecondsAfter(200, 5), std::numeric_limits<quint64>::max());

    quint64 smallest = std::numeric_limits<quint64>::max();
    quint64 largest = 0;
    for (int draw = 0; draw < 10'000; ++draw) {
        // Each draw is the random part added to a pause; all must stay within a quarter second.
        const quint64 part = QuorvelRetryPolicy::randomPauseNanoseconds();
        smallest = std::min(smallest, part);
        largest = std::max(largest, part);
    }
    EXPECT_LE(largest, 250'000'000u);
    // 10,000 uniform draws cover most of the range.
    EXPECT_LT(smallest, 25'000'000u);
    EXPECT_GT(largest, 225'000'000u);
}

}

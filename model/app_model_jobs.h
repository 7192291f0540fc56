#pragma once

// Private to the model: the background job runner of AppModel and the helpers its jobs share.
// Included by the model's .cpp files that start jobs (and by their tests).

#include "app_model.h"

#include "goodreads_sync.h"
#include "model_jobs.h"
#include "library_store.h"
#include "library_store_actor.h"
#include "retry_policy.h"
#include "transport_error.h"

#include <QCoroFuture>
#include <QCoroTask>
#include <QException>
#include <QString>
#include <QtConcurrent/QtConcurrentRun>

#include <chrono>
#include <exception>
#include <limits>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace AppModelJobs {

// Runs blocking work on the thread pool and gives its value. An error the work throws comes back
// with its own type, also when it is no QException.
template <class Work> auto offMainThread(Work work) -> QCoro::Task<std::invoke_result_t<Work&>>
{
    std::exception_ptr inner;
    try {
        co_return co_await QtConcurrent::run(std::move(work));
    } catch (const QUnhandledException& error) {
        inner = error.exception();
        if (!inner)
            throw;
    }
    std::rethrow_exception(inner);
}

// Suspends on the model's clock for the retry pause (at most a century); throws
// TransportError(cancelled) when the token is cancelled before the pause ends.
QCoro::Task<> pause(ModelClock* clock, quint64 nanoseconds, CancellationToken token);

// The reason a Goodreads sync counts as failed: none when it succeeded, else its message, or
// "Goodreads sync failed." when it has none.
std::optional<QString> goodreadsFailure(const GoodreadsSyncResult& result);

// How a publishing run reads to the user: a confirmation toast when every channel it tried
// succeeded, a partial report (the successful channel first, then the error lines), or a failure
// (the error lines, or "Publishing did not complete.") when nothing succeeded.
struct PublishingReport final {
    enum class Kind { updated, partial, failed };
    Kind kind;
    QString text;

    bool operator==(const PublishingReport&) const = default;
};
PublishingReport publishingReport(const PublishResult& result);

// The pause of the automatic publishing loop for an interval setting in minutes: at least one
// minute, and no more than maximumPublishIntervalMinutes, so that the nanoseconds stay far inside
// the 64-bit range.
inline constexpr qint64 maximumPublishIntervalMinutes = 10'000'000;
std::chrono::nanoseconds publishingInterval(qint64 minutes);

}

namespace AppModelJobs {

// One background job through the model's slot. Holds the jobs' shared state (and with it the
// slot) until it ends, and touches nothing of the model, so the model may go while it runs.
template <class Result>
QCoro::Task<std::optional<Result>> run(std::shared_ptr<ModelJobs> jobs, LibraryStoreActor* store, ModelClock* clock,
    QuorvelBackgroundJob job, bool automatic, std::function<QCoro::Task<Result>(CancellationToken)> operation,
    CancellationToken token)
{
    const ModelJobs::Entry entry(*jobs, token);
    if (jobs->isClosing())
        co_return std::nullopt;

    const QuorvelJobPriority priority = automatic ? QuorvelJobPriority::automatic : QuorvelJobPriority::manual;
    // Submitted to the store's serial thread and not awaited: the records keep their order, and the
    // outcome record is queued before the slot is handed on. A failed write is dropped.
    QuorvelBackgroundWorkCoordinator::Recorder recorder = [store](const QuorvelJobEvent& event) {
        store->run([event](LibraryStore& library) { library.recordBackgroundJob(event); });
    };
    // The back-off pause ends early when the job is cancelled.
    QuorvelBackgroundWorkCoordinator::Sleeper sleeper
        = [clock, token](quint64 nanoseconds) { return pause(clock, nanoseconds, token); };
    std::function<QCoro::Task<Result>()> attempt = [operation = std::move(operation), token] { return operation(token); };
    // A job granted the slot after the model began closing does not run.
    std::function<bool()> admitted = [jobs] { return !jobs->isClosing(); };
    QCoro::Task<std::optional<Result>> performing = jobs->coordinator().perform(job, priority,
        QuorvelRetryPolicy::maximumAttempts(priority), std::move(recorder), std::move(sleeper), std::move(attempt),
        std::move(admitted));
    co_return co_await std::move(performing);
}

}

template <class Result>
QCoro::Task<std::optional<Result>> AppModel::coordinated(QuorvelBackgroundJob job, bool automatic,
    std::function<QCoro::Task<Result>(CancellationToken)> operation, CancellationToken token)
{
    return AppModelJobs::run<Result>(m_jobs, &m_store, m_environment.clock, job, automatic, std::move(operation), token);
}

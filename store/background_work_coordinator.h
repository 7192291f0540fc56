#pragma once

#include "retry_policy.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringView>
#include <QUuid>

#include <coroutine>
#include <exception>
#include <functional>
#include <type_traits>
#include <utility>
#include <cstddef>
#include <optional>
#include <vector>

// A kind of background job. Its raw value is also the job_kind text of the store's job history.
class QuorvelBackgroundJob final {
public:
    enum Value { goodreadsSync, audibleSync, publishing, backup, artwork, maintenance };

    constexpr QuorvelBackgroundJob() = default;
    constexpr QuorvelBackgroundJob(Value value)
        : m_value(value)
    {
    }
    constexpr operator Value() const { return m_value; }

    QString rawValue() const;
    // Exactly a raw value (case-sensitive, untrimmed), or nothing.
    static std::optional<QuorvelBackgroundJob> fromRawValue(QStringView text);
    static const QList<QuorvelBackgroundJob>& allCases();

    friend size_t qHash(QuorvelBackgroundJob job, size_t seed = 0) noexcept
    {
        return static_cast<size_t>(job.m_value) ^ seed;
    }

private:
    Value m_value {};
};

// Who started a job: the user's requests are served before automatic ones.
class QuorvelJobPriority final {
public:
    enum Value { automatic = 0, manual = 1 };

    constexpr QuorvelJobPriority() = default;
    constexpr QuorvelJobPriority(Value value)
        : m_value(value)
    {
    }
    constexpr operator Value() const { return m_value; }

    constexpr int rawValue() const { return m_value; }
    static std::optional<QuorvelJobPriority> fromRawValue(int value);

private:
    Value m_value {};
};

// One recorded state of a background job.
struct QuorvelJobEvent final {
    QuorvelBackgroundJob job;
    QString state; // "running", "retrying", "succeeded" or "failed"
    qint64 attempt = 1;
    std::optional<QString> message;

    bool operator==(const QuorvelJobEvent&) const = default;
};

// The single slot in which background jobs run, one at a time. A job asks for it with acquire
// and hands it back with finish; callers that must wait are suspended, never blocked.
// Lives on the main thread; acquire and finish are called there only.
class QuorvelBackgroundWorkCoordinator final : public QObject {
    Q_OBJECT

public:
    struct Snapshot {
        std::optional<QuorvelBackgroundJob> active;
        QList<QuorvelBackgroundJob> waiting; // in the order they will be served
    };

    explicit QuorvelBackgroundWorkCoordinator(QObject* parent = nullptr);

    Snapshot snapshot() const;

    // True: the caller holds the slot, runs the job and must call finish once. False: a job of
    // this kind is already running or waiting, and this one is skipped. A waiter cannot be withdrawn.
    QCoro::Task<bool> acquire(QuorvelBackgroundJob kind, QuorvelJobPriority priority);

    // Hands the slot to the first waiter, or frees it. A kind that does not hold the slot changes nothing.
    void finish(QuorvelBackgroundJob kind);

    // Receives each history record of a job; whatever it throws is ignored.
    using Recorder = std::function<void(const QuorvelJobEvent&)>;
    // Suspends for the given nanoseconds; throws when the waiting task is cancelled.
    using Sleeper = std::function<QCoro::Task<>(quint64 nanoseconds)>;

    // Runs a job in the slot. Waits for the slot and gives nothing when the job is refused;
    // otherwise makes up to maximumAttempts attempts of operation (a callable returning a
    // QCoro::Task of the result), pausing after each transient failure with a growing, jittered
    // back-off, and records every attempt and outcome. The slot is handed back on every way out.
    // Throws the last attempt's error, or the sleeper's when a pause is interrupted. When
    // admitted is given and says no once the slot is granted (its owner closed while the job
    // waited), the slot is handed on at once and the job counts as refused.
    template <class Operation>
    auto perform(QuorvelBackgroundJob kind, QuorvelJobPriority priority, int maximumAttempts, Recorder recorder,
        Sleeper sleeper, Operation operation, std::function<bool()> admitted = {})
        -> QCoro::Task<std::optional<typename std::invoke_result_t<Operation&>::value_type>>;

private:
    struct WaitingJob {
        QUuid id;
        QString orderKey; // upper-case text of id
        QuorvelBackgroundJob kind;
        QuorvelJobPriority priority;
        std::coroutine_handle<> continuation;
        bool* granted;
    };
    class Admission;

    void enqueue(WaitingJob job);

    // The user-facing text of a failure, and whether another attempt may succeed.
    static std::pair<QString, bool> describeFailure(const std::exception_ptr& failure);

    std::optional<QuorvelBackgroundJob> m_active;
    std::vector<WaitingJob> m_waiting;
};

template <class Operation>
auto QuorvelBackgroundWorkCoordinator::perform(QuorvelBackgroundJob kind, QuorvelJobPriority priority,
    int maximumAttempts, Recorder recorder, Sleeper sleeper, Operation operation, std::function<bool()> admitted)
    -> QCoro::Task<std::optional<typename std::invoke_result_t<Operation&>::value_type>>
{
    using Result = typename std::invoke_result_t<Operation&>::value_type;
    static_assert(!std::is_void_v<Result>, "a job gives a value");

    const bool granted = co_await acquire(kind, priority);
    if (!granted)
        co_return std::nullopt;
    if (admitted && !admitted()) {
        finish(kind);
        co_return std::nullopt;
    }

    const auto record = [&](const char* state, qint64 attempt, std::optional<QString> message = std::nullopt) {
        try {
            if (recorder)
                recorder(QuorvelJobEvent { kind, QString::fromLatin1(state), attempt, std::move(message) });
        } catch (...) {
            // The history is a record only; it never changes how a job goes.
        }
    };

    for (qint64 attempt = 1;; ++attempt) {
        record("running", attempt);
        std::exception_ptr failure;
        try {
            Result value = co_await operation();
            record("succeeded", attempt);
            finish(kind);
            co_return std::optional<Result>(std::move(value));
        } catch (...) {
            failure = std::current_exception();
        }

        const std::pair<QString, bool> outcome = describeFailure(failure);
        const bool retry = attempt < maximumAttempts && outcome.second;
        record(retry ? "retrying" : "failed", attempt, outcome.first);
        if (!retry) {
            finish(kind);
            std::rethrow_exception(failure);
        }

        std::exception_ptr interrupted;
        try {
            co_await sleeper(QuorvelRetryPolicy::pauseNanosecondsAfter(attempt, QuorvelRetryPolicy::randomPauseNanoseconds()));
        } catch (...) {
            interrupted = std::current_exception();
        }
        if (interrupted) {
            finish(kind);
            std::rethrow_exception(interrupted);
        }
    }
}

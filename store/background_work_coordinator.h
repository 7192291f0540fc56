#pragma once

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringView>
#include <QUuid>

#include <coroutine>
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

    std::optional<QuorvelBackgroundJob> m_active;
    std::vector<WaitingJob> m_waiting;
};

/*
 * Runs one background job at a time. acquire takes a free slot at once, refuses a kind that is
 * already running or queued, or else suspends the caller through an Admission awaiter that
 * enqueues it. Waiters are kept sorted with manual before automatic, then by the upper-case text
 * of a fresh random UUID, so waiters of equal priority are not served in arrival order. finish
 * passes the slot straight to the front waiter and sets its granted flag before resuming it from
 * the event loop. The text forms of job kinds and priorities live here too.
 */
#include "background_work_coordinator.h"

#include "quorvel_error.h"

#include <QMetaObject>

#include <algorithm>
#include <array>
#include <utility>

namespace {

// Indexed by the Value enum, so its order must match the enum's declaration; rawValue reads it
// with at, which throws std::out_of_range for a value outside the six.
constexpr std::array<QStringView, 6> jobValues { u"goodreadsSync", u"audibleSync", u"publishing", u"backup", u"artwork",
    u"maintenance" };

}

QString QuorvelBackgroundJob::rawValue() const
{
    return jobValues.at(static_cast<std::size_t>(m_value)).toString();
}

// The index found is cast back to Value, which holds only because the array follows the enum's
// order: "audibleSync" gives index 1, audibleSync, while "AudibleSync" gives nothing.
std::optional<QuorvelBackgroundJob> QuorvelBackgroundJob::fromRawValue(QStringView text)
{
    for (std::size_t index = 0; index < jobValues.size(); ++index) {
        if (text == jobValues[index])
            return QuorvelBackgroundJob(static_cast<Value>(index));
    }
    return std::nullopt;
}

const QList<QuorvelBackgroundJob>& QuorvelBackgroundJob::allCases()
{
    static const QList<QuorvelBackgroundJob> cases { goodreadsSync, audibleSync, publishing, backup, artwork,
        maintenance };
    return cases;
}

// Only 0 and 1 map to a priority; any other int, such as 2 or -1, gives nothing.
std::optional<QuorvelJobPriority> QuorvelJobPriority::fromRawValue(int value)
{
    switch (value) {
    case automatic:
        return QuorvelJobPriority(automatic);
    case manual:
        return QuorvelJobPriority(manual);
    }
    return std::nullopt;
}

// Suspends acquire until finish hands the slot over.
class QuorvelBackgroundWorkCoordinator::Admission final {
public:
    Admission(QuorvelBackgroundWorkCoordinator& coordinator, QuorvelBackgroundJob kind, QuorvelJobPriority priority)
        : m_coordinator(coordinator)
        , m_kind(kind)
        , m_priority(priority)
    {
    }

    // Never ready: acquire builds an Admission only once the slot is taken, so the caller always
    // suspends here.
    bool await_ready() const noexcept { return false; }
    // The queued entry holds the caller's handle and a pointer to m_granted, so this awaiter must
    // stay alive in the suspended frame until finish writes through that pointer.
    void await_suspend(std::coroutine_handle<> caller)
    {
        const QUuid id = QUuid::createUuid();
        m_coordinator.enqueue(
            { id, id.toString(QUuid::WithoutBraces).toUpper(), m_kind, m_priority, caller, &m_granted });
    }
    bool await_resume() const noexcept { return m_granted; }

private:
    QuorvelBackgroundWorkCoordinator& m_coordinator;
    QuorvelBackgroundJob m_kind;
    QuorvelJobPriority m_priority;
    bool m_granted = false;
};

QuorvelBackgroundWorkCoordinator::QuorvelBackgroundWorkCoordinator(QObject* parent)
    : QObject(parent)
{
}

// Copies the active kind and the queued kinds in serving order, leaving the handles out.
QuorvelBackgroundWorkCoordinator::Snapshot QuorvelBackgroundWorkCoordinator::snapshot() const
{
    Snapshot result { m_active, {} };
    for (const WaitingJob& job : m_waiting)
        result.waiting.append(job.kind);
    return result;
}

QCoro::Task<bool> QuorvelBackgroundWorkCoordinator::acquire(QuorvelBackgroundJob kind, QuorvelJobPriority priority)
{
    // A free slot is taken synchronously, with no suspension.
    if (!m_active) {
        m_active = kind;
        co_return true;
    }
    // Refused whatever the priorities: a manual request does not overtake its own kind's automatic one.
    if (*m_active == kind
        || std::any_of(m_waiting.begin(), m_waiting.end(), [kind](const WaitingJob& job) { return job.kind == kind; }))
        co_return false;
    // The answer is whatever finish writes into the Admission's flag before resuming.
    co_return co_await Admission(*this, kind, priority);
}

void QuorvelBackgroundWorkCoordinator::finish(QuorvelBackgroundJob kind)
{
    // A stray or repeated finish from a kind that does not hold the slot is ignored.
    if (!m_active || *m_active != kind)
        return;
    if (m_waiting.empty()) {
        m_active.reset();
        return;
    }
    // The slot changes hands here, so nothing can take it before the waiter runs.
    WaitingJob next = std::move(m_waiting.front());
    m_waiting.erase(m_waiting.begin());
    m_active = next.kind;
    *next.granted = true;
    // The waiter continues from the event loop, not inside the caller of finish. Should the
    // coordinator go first (at exit), the waiter simply stays suspended.
    QMetaObject::invokeMethod(
        this, [caller = next.continuation] { caller.resume(); }, Qt::QueuedConnection);
}

void QuorvelBackgroundWorkCoordinator::enqueue(WaitingJob job)
{
    m_waiting.push_back(std::move(job));
    // Sorting after each push keeps the queue ordered: higher raw priority first, then ascending
    // orderKey. Example: automatic A, then manual B, then automatic C queue as B first, then A and
    // C in the order of their UUID texts.
    std::stable_sort(m_waiting.begin(), m_waiting.end(), [](const WaitingJob& left, const WaitingJob& right) {
        if (left.priority != right.priority)
            return left.priority.rawValue() > right.priority.rawValue();
        return left.orderKey < right.orderKey;
    });
}

// Rethrows to inspect the type: only std::exception subclasses are asked about transience, and
// anything else counts as permanent.
std::pair<QString, bool> QuorvelBackgroundWorkCoordinator::describeFailure(const std::exception_ptr& failure)
{
    bool transient = false;
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        transient = QuorvelRetryPolicy::isTransient(error);
    } catch (...) {
    }
    return { errorDescription(failure), transient };
}

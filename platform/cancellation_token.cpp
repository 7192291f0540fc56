/*
 * Every copy of a token points to one State. cancel sets its flag once, wakes the
 * condition-variable waiters and runs the registered wake-ups under the mutex. A Registration
 * holds the state and an id. Its removal takes the same mutex, so once reset returns, its wake-up
 * is not running and never will again.
 */
#include "cancellation_token.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <utility>

struct CancellationToken::State {
    std::mutex mutex;
    std::condition_variable changed;
    // Atomic so that isCancelled reads it without the mutex; it is set only under the lock.
    std::atomic<bool> cancelled { false };
    // Ids start at 1; default and moved-from registrations carry 0.
    std::uint64_t nextID = 1;
    std::map<std::uint64_t, std::function<void()>> wakeUps;
};

CancellationToken::CancellationToken()
    : m_state(std::make_shared<State>())
{
}

void CancellationToken::cancel()
{
    std::lock_guard lock(m_state->mutex);
    // exchange makes a second cancel a no-op, so each wake-up runs at most once.
    if (m_state->cancelled.exchange(true))
        return;
    m_state->changed.notify_all();
    // Run under the lock so that a registration being removed waits for its wake-up to finish.
    for (const auto& [id, wake] : m_state->wakeUps)
        wake();
}

bool CancellationToken::isCancelled() const noexcept
{
    return m_state->cancelled.load();
}

bool CancellationToken::waitUntil(ContinuousClock::time_point deadline) const
{
    std::unique_lock lock(m_state->mutex);
    return ContinuousClock::waitUntil(m_state->changed, lock, deadline, [this] { return m_state->cancelled.load(); });
}

CancellationToken::Registration CancellationToken::onCancel(std::function<void()> wake) const
{
    std::lock_guard lock(m_state->mutex);
    if (m_state->cancelled.load()) {
        // Already cancelled: wake runs at once on the calling thread, and an empty registration is
        // returned because there is nothing to remove.
        wake();
        return {};
    }
    const std::uint64_t id = m_state->nextID++;
    m_state->wakeUps.emplace(id, std::move(wake));
    return { m_state, id };
}

CancellationToken::Registration::Registration(std::shared_ptr<State> state, std::uint64_t id)
    : m_state(std::move(state))
    , m_id(id)
{
}

CancellationToken::Registration::Registration(Registration&& other) noexcept
    : m_state(std::move(other.m_state))
    , m_id(std::exchange(other.m_id, 0))
{
}

CancellationToken::Registration& CancellationToken::Registration::operator=(Registration&& other) noexcept
{
    if (this != &other) {
        reset();
        m_state = std::move(other.m_state);
        m_id = std::exchange(other.m_id, 0);
    }
    return *this;
}

CancellationToken::Registration::~Registration()
{
    reset();
}

void CancellationToken::Registration::reset()
{
    // Keep the state alive past the lock even when this was its last holder.
    const std::shared_ptr<State> state = std::move(m_state);
    if (!state)
        return;
    std::lock_guard lock(state->mutex);
    state->wakeUps.erase(std::exchange(m_id, 0));
}

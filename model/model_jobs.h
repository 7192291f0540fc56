#pragma once

#include "background_work_coordinator.h"
#include "cancellation_token.h"

#include <QCoroTask>

#include <coroutine>
#include <cstdint>
#include <map>
#include <vector>

// What the model's background jobs and tasks share with the model: the single job slot, the
// tokens of the jobs and tasks under way and whether the model is closing. Held through a shared
// pointer by the model and by every job and task, so one that ends after the model was released
// still finds its slot. Lives on the main thread.
class ModelJobs final {
public:
    // Counts one job or task from its request until its end; its token is cancelled when the model
    // closes.
    class Entry final {
    public:
        Entry(ModelJobs& jobs, CancellationToken token);
        ~Entry();
        Entry(const Entry&) = delete;
        Entry& operator=(const Entry&) = delete;

    private:
        ModelJobs& m_jobs;
        std::uint64_t m_id;
    };

    QuorvelBackgroundWorkCoordinator& coordinator() { return m_coordinator; }

    bool isClosing() const { return m_closing; }
    // From now on no job starts; every job under way is cancelled.
    void close();
    // Cancels every job under way (the model is released); jobs may still be asked for.
    void cancelAll();

    int inFlight() const { return int(m_running.size()); }
    // Resumes, from the event loop, once no job or task is under way; at once when none is.
    QCoro::Task<> idle();

private:
    struct IdleAwaiter;

    QuorvelBackgroundWorkCoordinator m_coordinator;
    bool m_closing = false;
    std::uint64_t m_nextID = 0;
    std::map<std::uint64_t, CancellationToken> m_running;
    std::vector<std::coroutine_handle<>> m_idleWaiters;
};

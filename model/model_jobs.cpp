#include "model_jobs.h"

#include <QMetaObject>

#include <utility>

struct ModelJobs::IdleAwaiter final {
    ModelJobs& jobs;

    bool await_ready() const noexcept { return jobs.m_running.empty(); }
    void await_suspend(std::coroutine_handle<> waiter) { jobs.m_idleWaiters.push_back(waiter); }
    void await_resume() const noexcept { }
};

ModelJobs::Entry::Entry(ModelJobs& jobs, CancellationToken token)
    : m_jobs(jobs)
    , m_id(jobs.m_nextID++)
{
    if (jobs.m_closing)
        token.cancel();
    jobs.m_running.emplace(m_id, std::move(token));
}

ModelJobs::Entry::~Entry()
{
    m_jobs.m_running.erase(m_id);
    if (!m_jobs.m_running.empty())
        return;
    // The waiters go on from the event loop, never inside the job that just ended.
    for (const std::coroutine_handle<> waiter : std::exchange(m_jobs.m_idleWaiters, {}))
        QMetaObject::invokeMethod(&m_jobs.m_coordinator, [waiter] { waiter.resume(); }, Qt::QueuedConnection);
}

void ModelJobs::close()
{
    m_closing = true;
    cancelAll();
}

void ModelJobs::cancelAll()
{
    for (auto& [id, token] : m_running)
        token.cancel();
}

QCoro::Task<> ModelJobs::idle()
{
    // One may have started between the last end and this resumption.
    while (!m_running.empty()) {
        IdleAwaiter idle { *this };
        co_await idle;
    }
}

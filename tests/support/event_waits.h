#pragma once

#include "fault_deadline.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QDeadlineTimer>

#include <chrono>
#include <exception>
#include <functional>
#include <future>
#include <memory>

// Bounded waits that keep the main thread's event loop running, so queued continuations (a
// coroutine resumed by a finished future, a handed-over job slot) go on while a test waits.

// Runs the event loop until the condition holds; false when it still does not after the limit.
[[nodiscard]] inline bool eventually(
    const std::function<bool()>& condition, std::chrono::milliseconds limit = faultDeadline)
{
    const QDeadlineTimer deadline(limit);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// Runs the event loop until the task ends and rethrows its error; false when it is still running
// after the limit, so a task stuck on a hand-moved clock fails the test instead of hanging it.
[[nodiscard]] inline bool finishWithin(QCoro::Task<> task, std::chrono::milliseconds limit = faultDeadline)
{
    struct Outcome {
        bool done = false;
        std::exception_ptr failure;
    };
    auto outcome = std::make_shared<Outcome>();
    [](QCoro::Task<> inner, std::shared_ptr<Outcome> result) -> QCoro::Task<> {
        try {
            co_await std::move(inner);
        } catch (...) {
            result->failure = std::current_exception();
        }
        result->done = true;
    }(std::move(task), outcome);
    if (!eventually([&outcome] { return outcome->done; }, limit))
        return false;
    if (outcome->failure)
        std::rethrow_exception(outcome->failure);
    return true;
}

// Work queued behind a closed gate waits until the test opens it (at the latest when the gate goes).
class Gate final {
public:
    ~Gate() { open(); }
    void open()
    {
        if (!m_opened) {
            m_opened = true;
            m_promise.set_value();
        }
    }
    std::function<void()> waiter() const
    {
        return [future = m_future] { future.wait(); };
    }

private:
    std::promise<void> m_promise;
    std::shared_future<void> m_future = m_promise.get_future().share();
    bool m_opened = false;
};

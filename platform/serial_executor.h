#pragma once

#include "serial_queue.h"

#include <QException>
#include <QFuture>
#include <QPromise>

#include <exception>
#include <memory>
#include <type_traits>
#include <utility>

// Runs callables one at a time, to completion, on one worker thread, and hands each result back
// as a QFuture: a coroutine on the main thread co_awaits it, a worker thread waits on it.
// An exception thrown by the callable reaches the waiter; a QException keeps its own type.
class SerialExecutor final {
public:
    template <class F>
    auto submit(F&& work) -> QFuture<std::invoke_result_t<std::decay_t<F>&>>
    {
        using Result = std::invoke_result_t<std::decay_t<F>&>;
        auto promise = std::make_shared<QPromise<Result>>();
        QFuture<Result> future = promise->future();
        promise->start();
        auto job = std::make_shared<std::decay_t<F>>(std::forward<F>(work));
        m_queue.enqueue([promise, job] {
            try {
                if constexpr (std::is_void_v<Result>)
                    (*job)();
                else
                    promise->addResult((*job)());
            } catch (const QException& error) {
                promise->setException(error);
            } catch (...) {
                promise->setException(std::current_exception());
            }
            promise->finish();
        });
        return future;
    }

    void waitUntilIdle() { m_queue.waitUntilIdle(); }

private:
    SerialQueue m_queue;
};

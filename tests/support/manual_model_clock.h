#pragma once

#include "model_clock.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <algorithm>
#include <coroutine>
#include <list>
#include <memory>

// A clock that stands still until the test moves it. Pauses end when advance() passes their end,
// or when their token is cancelled; the waiting coroutines resume from the event loop.
class ManualModelClock final : public ModelClock {
public:
    explicit ManualModelClock(QDateTime start = QDateTime::fromString(QStringLiteral("2026-06-15T12:00:00Z"), Qt::ISODate))
        : m_now(std::move(start))
    {
    }

    QDateTime now() const override { return m_now.addMSecs(std::chrono::duration_cast<std::chrono::milliseconds>(m_elapsed).count()); }

    QCoro::Task<bool> sleep(std::chrono::nanoseconds duration, CancellationToken token) override
    {
        auto pause = std::make_shared<Pause>(Pause { m_elapsed + duration, token, {}, false });
        m_pauses.push_back(pause);
        ++m_started;
        struct Awaiter {
            std::shared_ptr<Pause> pause;
            CancellationToken::Registration registration;
            bool await_ready() const noexcept { return pause->token.isCancelled(); }
            void await_suspend(std::coroutine_handle<> waiter)
            {
                pause->waiter = waiter;
                std::weak_ptr<Pause> weak = pause;
                registration = pause->token.onCancel([weak] {
                    QMetaObject::invokeMethod(
                        QCoreApplication::instance(),
                        [weak] {
                            if (const auto held = weak.lock())
                                ManualModelClock::resume(*held);
                        },
                        Qt::QueuedConnection);
                });
            }
            bool await_resume() const noexcept { return pause->token.isCancelled(); }
        };
        // Named first: GCC 12 destroys a temporary inside a co_await expression twice.
        Awaiter awaiter { pause, {} };
        const bool cancelled = co_await std::move(awaiter);
        m_pauses.remove(pause);
        co_return cancelled;
    }

    // Moves the clock on and ends every pause whose end it passes, in the order of their ends.
    void advance(std::chrono::nanoseconds by)
    {
        m_elapsed += by;
        std::list<std::shared_ptr<Pause>> due;
        for (const auto& pause : m_pauses) {
            if (pause->end <= m_elapsed)
                due.push_back(pause);
        }
        due.sort([](const auto& a, const auto& b) { return a->end < b->end; });
        for (const auto& pause : due)
            resume(*pause);
    }

    // Pauses that are waiting now, and pauses taken so far.
    int waiting() const { return int(m_pauses.size()); }
    int started() const { return m_started; }
    // How long the pause that ends first still has to run; zero when none waits.
    std::chrono::nanoseconds nextEndIn() const
    {
        std::chrono::nanoseconds next = std::chrono::nanoseconds::max();
        for (const auto& pause : m_pauses)
            next = std::min(next, pause->end - m_elapsed);
        return m_pauses.empty() ? std::chrono::nanoseconds::zero() : next;
    }

private:
    struct Pause {
        std::chrono::nanoseconds end;
        CancellationToken token;
        std::coroutine_handle<> waiter;
        bool resumed;
    };

    static void resume(Pause& pause)
    {
        if (pause.resumed || !pause.waiter)
            return;
        pause.resumed = true;
        pause.waiter.resume();
    }

    QDateTime m_now;
    std::chrono::nanoseconds m_elapsed {};
    std::list<std::shared_ptr<Pause>> m_pauses;
    int m_started = 0;
};

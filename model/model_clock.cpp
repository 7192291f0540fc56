#include "model_clock.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QSocketNotifier>

#include <coroutine>
#include <memory>

#include <sys/timerfd.h>
#include <unistd.h>

namespace {

// One pause: a timer on CLOCK_BOOTTIME whose descriptor the event loop watches, and a wake-up
// from the token. Whichever comes first resumes the waiting coroutine, once.
struct ContinuousSleep final {
    CancellationToken token;
    int descriptor = -1;
    std::unique_ptr<QSocketNotifier> notifier;
    CancellationToken::Registration cancellation;
    std::coroutine_handle<> waiter;

    ~ContinuousSleep()
    {
        notifier.reset();
        if (descriptor >= 0)
            ::close(descriptor);
    }

    void finish()
    {
        if (!waiter)
            return;
        if (notifier)
            notifier->setEnabled(false);
        std::exchange(waiter, nullptr).resume();
    }
};

// Awaits a pause held by a shared pointer, so that a late wake-up finds it gone instead of freed.
struct ContinuousSleepAwaiter final {
    std::shared_ptr<ContinuousSleep> sleep;

    bool await_ready() const noexcept { return sleep->descriptor < 0 || sleep->token.isCancelled(); }

    void await_suspend(std::coroutine_handle<> waiter)
    {
        sleep->waiter = waiter;
        std::weak_ptr<ContinuousSleep> weak = sleep;
        QObject::connect(sleep->notifier.get(), &QSocketNotifier::activated, sleep->notifier.get(), [weak] {
            if (const auto held = weak.lock())
                held->finish();
        });
        sleep->cancellation = sleep->token.onCancel([weak] {
            // Runs on the cancelling thread; the waiter resumes on the main thread.
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [weak] {
                    if (const auto held = weak.lock())
                        held->finish();
                },
                Qt::QueuedConnection);
        });
    }

    bool await_resume() const noexcept { return sleep->token.isCancelled(); }
};

std::shared_ptr<ContinuousSleep> startSleep(std::chrono::nanoseconds duration, CancellationToken token)
{
    auto sleep = std::make_shared<ContinuousSleep>();
    sleep->token = std::move(token);
    sleep->descriptor = ::timerfd_create(CLOCK_BOOTTIME, TFD_NONBLOCK | TFD_CLOEXEC);
    if (sleep->descriptor < 0)
        return sleep;
    const auto positive = std::max(duration, std::chrono::nanoseconds(1));
    itimerspec when {};
    when.it_value.tv_sec = std::chrono::duration_cast<std::chrono::seconds>(positive).count();
    when.it_value.tv_nsec = (positive % std::chrono::seconds(1)).count();
    ::timerfd_settime(sleep->descriptor, 0, &when, nullptr);
    sleep->notifier = std::make_unique<QSocketNotifier>(sleep->descriptor, QSocketNotifier::Read);
    return sleep;
}

class SystemClock final : public ModelClock {
public:
    QDateTime now() const override { return QDateTime::currentDateTimeUtc(); }

    QCoro::Task<bool> sleep(std::chrono::nanoseconds duration, CancellationToken token) override
    {
        // Named first: GCC 12 destroys a temporary inside a co_await expression twice.
        ContinuousSleepAwaiter pause { startSleep(duration, std::move(token)) };
        const bool cancelled = co_await pause;
        co_return cancelled;
    }
};

}

ModelClock& ModelClock::system()
{
    static SystemClock clock;
    return clock;
}

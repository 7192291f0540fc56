#include "model_clock.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <coroutine>
#include <memory>

#include <sys/timerfd.h>
#include <unistd.h>

namespace {

// The longest slice of the stand-in timer, so that an end that passed during a suspend is noticed
// within a second of waking.
constexpr std::chrono::milliseconds longestSlice { 1000 };

// One pause: a timer on CLOCK_BOOTTIME whose descriptor the event loop watches, and a wake-up
// from the token. Whichever comes first resumes the waiting coroutine, once. Without such a timer
// (the system refused one) an event-loop timer stands in, in slices that compare the continuous
// clock with the end.
struct ContinuousSleep final {
    CancellationToken token;
    ContinuousClock::time_point end;
    int descriptor = -1;
    std::unique_ptr<QSocketNotifier> notifier;
    std::unique_ptr<QTimer> slices;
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
        if (slices)
            slices->stop();
        std::exchange(waiter, nullptr).resume();
    }

    // Arms the stand-in timer for the next slice, or ends the pause when its end has passed.
    void nextSlice()
    {
        const auto remaining = end - ContinuousClock::now();
        if (remaining <= ContinuousClock::duration::zero()) {
            finish();
            return;
        }
        slices->start(std::clamp(std::chrono::ceil<std::chrono::milliseconds>(remaining), std::chrono::milliseconds(1),
            longestSlice));
    }
};

// Awaits a pause held by a shared pointer, so that a late wake-up finds it gone instead of freed.
struct ContinuousSleepAwaiter final {
    std::shared_ptr<ContinuousSleep> sleep;

    bool await_ready() const noexcept { return sleep->token.isCancelled(); }

    void await_suspend(std::coroutine_handle<> waiter)
    {
        sleep->waiter = waiter;
        std::weak_ptr<ContinuousSleep> weak = sleep;
        if (sleep->notifier) {
            QObject::connect(sleep->notifier.get(), &QSocketNotifier::activated, sleep->notifier.get(), [weak] {
                if (const auto held = weak.lock())
                    held->finish();
            });
        } else {
            sleep->slices = std::make_unique<QTimer>();
            sleep->slices->setSingleShot(true);
            sleep->slices->setTimerType(Qt::PreciseTimer);
            QObject::connect(sleep->slices.get(), &QTimer::timeout, sleep->slices.get(), [weak] {
                if (const auto held = weak.lock())
                    held->nextSlice();
            });
            sleep->nextSlice();
        }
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
    const auto positive = std::max(duration, std::chrono::nanoseconds(1));
    // Saturates instead of wrapping for pauses near the end of the clock's range.
    const auto now = ContinuousClock::now();
    sleep->end = positive < ContinuousClock::time_point::max() - now ? now + positive : ContinuousClock::time_point::max();
    sleep->descriptor = ::timerfd_create(CLOCK_BOOTTIME, TFD_NONBLOCK | TFD_CLOEXEC);
    if (sleep->descriptor < 0)
        return sleep;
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

#include "model_clock.h"

#include "task_wait.h"

#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

TEST(ModelClockTest, ASleepEndsAfterItsTimeOrWhenCancelled)
{
    ModelClock& clock = ModelClock::system();

    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(waitForTask(clock.sleep(30ms, CancellationToken())));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);

    // Cancelled from the event loop while it waits: it ends long before its time.
    CancellationToken token;
    QTimer::singleShot(20ms, [token]() mutable { token.cancel(); });
    const auto waited = std::chrono::steady_clock::now();
    EXPECT_TRUE(waitForTask(clock.sleep(600s, token)));
    EXPECT_LT(std::chrono::steady_clock::now() - waited, 60s);

    // Already cancelled: no pause at all.
    EXPECT_TRUE(waitForTask(clock.sleep(600s, token)));
}

// With no descriptor left for the continuous timer, a pause still lasts its time and still ends
// early when cancelled, instead of ending at once.
TEST(ModelClockTest, APauseWithoutATimerDescriptorStillLastsItsTime)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's own checks need free descriptors";
#endif
    rlimit previous {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &previous), 0);
    rlimit lowered = previous;
    lowered.rlim_cur = 256;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    std::vector<int> taken;
    for (int descriptor; (descriptor = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
        taken.push_back(descriptor);

    ModelClock& clock = ModelClock::system();
    const auto start = std::chrono::steady_clock::now();
    const bool cancelled = waitForTask(clock.sleep(40ms, CancellationToken()));
    const auto slept = std::chrono::steady_clock::now() - start;
    CancellationToken token;
    QTimer::singleShot(20ms, [token]() mutable { token.cancel(); });
    const bool interrupted = waitForTask(clock.sleep(600s, token));

    for (const int descriptor : taken)
        ::close(descriptor);
    ::setrlimit(RLIMIT_NOFILE, &previous);
    ASSERT_FALSE(taken.empty());
    EXPECT_FALSE(cancelled);
    EXPECT_GE(slept, 40ms);
    EXPECT_TRUE(interrupted);
}

}

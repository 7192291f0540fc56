#include "model_clock.h"

#include "task_wait.h"

#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>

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

}

/*
 * Reads CLOCK_BOOTTIME, which keeps counting through suspend, as nanoseconds since boot.
 */
#include "continuous_clock.h"

#include <time.h>

ContinuousClock::time_point ContinuousClock::now() noexcept
{
    timespec value {};
    ::clock_gettime(CLOCK_BOOTTIME, &value);
    return time_point(std::chrono::seconds(value.tv_sec) + std::chrono::nanoseconds(value.tv_nsec));
}

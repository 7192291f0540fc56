#pragma once

#include <chrono>

// How long a test waits for something that is meant to happen. Every wait ends as soon as its
// condition holds, so this costs time only when the test fails; it is long enough that only a
// fault reaches it, also on a busy machine running the sanitized build.
inline constexpr std::chrono::milliseconds faultDeadline = std::chrono::minutes(1);
inline constexpr int faultDeadlineMs = int(faultDeadline.count());

#pragma once

#include "background_work_coordinator.h"

#include <chrono>
#include <exception>

// Decides which failures of a background job are worth another attempt, and how many attempts
// and what pauses a job gets. Holds no state.
class QuorvelRetryPolicy final {
public:
    QuorvelRetryPolicy() = delete;

    // Transient: transport failures a later attempt may not meet again, and HTTP 408, 429 and 5xx.
    // Cancellation and every other error are not.
    static bool isTransient(const std::exception& error) noexcept;

    // Attempts in all, the first included: 3 for automatic jobs, 2 for manual ones.
    static int maximumAttempts(QuorvelJobPriority priority) noexcept;

    // The pause after failed attempt `attempt` (from 1): 0.5 s × 2^(attempt − 1) plus
    // randomFraction (in [0, 1)) × 0.25 s.
    static std::chrono::duration<double> pauseAfter(int attempt, double randomFraction) noexcept;
    // The same with a fraction drawn from the global random generator.
    static std::chrono::duration<double> pauseAfter(int attempt);
};

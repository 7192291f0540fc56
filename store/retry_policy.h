#pragma once

#include <QtGlobal>

#include <chrono>
#include <exception>

class QuorvelJobPriority;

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

    // The same in whole nanoseconds, as the job runner sleeps: 500,000,000 × 2^(attempt − 1) plus
    // the random part (saturating instead of overflowing).
    static quint64 pauseNanosecondsAfter(qint64 attempt, quint64 randomPart) noexcept;
    // The random part: uniform over 0 to 250,000,000 inclusive, from the system's generator
    // without bias.
    static quint64 randomPauseNanoseconds();
};

#pragma once

#include "serial_queue.h"

#include <QString>

#include <cstdint>

// The application's diagnostic log: one timestamped line per event, appended in the background
// to one text file, rotated once it grows past maximumBytes. Writing never disturbs the caller:
// every failure is swallowed and an unwritable location simply yields no log.
class AppLog final {
public:
    static constexpr std::uint64_t maximumBytes = 2'000'000;

    static AppLog& shared();

    // Queues the line and returns at once; the timestamp is taken when the line is written.
    void write(const QString& message) noexcept;

    // Returns once every line queued before the call has been written (or dropped).
    void waitUntilWritten();

    // QUORVEL_LOG_PATH when it holds more than blanks, else "quorvel.log" in the support folder.
    // Computed anew for every line.
    static QString logPath();

    AppLog(const AppLog&) = delete;
    AppLog& operator=(const AppLog&) = delete;

private:
    AppLog() = default;

    static void append(const QString& message);

    SerialQueue m_queue;
};

#pragma once

#include "background_work_coordinator.h"

#include <QString>
#include <QUuid>
#include <QtGlobal>

#include <optional>

// The run record, "Session State.json": open while the program runs, marked clean by a clean
// shutdown, so the next start-up can tell that the previous run ended abruptly.
struct QuorvelSessionRecord final {
    QUuid sessionID;
    QString openedAt;
    std::optional<QString> closedAt;
    bool clean = false;

    bool operator==(const QuorvelSessionRecord&) const = default;
};

// Reads and writes the run record at one path (in the per-machine support folder). The app model
// begins the run from inside the store's start-up, once the library's lease is held (so a copy
// refused as busy never touches the record), and marks it clean after the store has shut down;
// the two never overlap.
class QuorvelSessionHealth final {
public:
    explicit QuorvelSessionHealth(QString path);

    const QString& path() const noexcept { return m_path; }

    // The stored record, or nothing when the file is missing or does not decode.
    std::optional<QuorvelSessionRecord> read() const;
    // Replaces the file (pretty-printed, sorted keys), creating its folder. Throws on failure.
    void write(const QuorvelSessionRecord& record) const;
    // Rewrites the record as ended cleanly now. Throws on failure.
    void markClean() const;

    // Whether the previous run ended without a clean shutdown: a record that decodes and is not clean.
    bool previousRunBrokeOff() const;
    // Start of a run: whether the previous run ended without a clean shutdown (a record that
    // decodes and is not clean), after writing this run's open record. Throws when that write fails.
    bool beginRun() const;

private:
    QString m_path;
};


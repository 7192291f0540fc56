#pragma once

#include "cloud_lineage.h"

#include <QString>

#include <functional>
#include <optional>

class SQLiteDatabase;

// Answers, at every door of an open library (each change, the heartbeat, shutdown, a lease taken
// again), whether the file at the library's path is still the library the store opened and may
// write, and what must be kept first. Two things are compared:
// - the file: the path must name the file the connection has open (its inode), and for file
//   systems that keep one inode number per path (sshfs), with the size SQLite's own descriptor
//   sees;
// - its history: the lineage the connection reads now against the one this store last wrote or
//   saw, judged as start-up judges this machine's lineage record, so that a file written over in
//   place with an older or split history is caught while another writer's progress is not.
// The store's thread only: it reads through the connection.
class LibraryFileCheck final {
public:
    enum class Verdict {
        same,
        // The path cannot be looked at now (a disk or share that went away): worth asking again.
        unreachable,
        // The file is there, but its history could not be read from it (a damaged file, a missing
        // identity record): worth asking again too.
        unreadable,
        // Another file took the path, or the file went: the connection still reads the one it
        // opened, which is what must be kept.
        replaced,
        // The file kept its place but holds another history: what the connection read before is
        // gone from it.
        writtenOver,
        // While others may have written (the lease was lost for a while), someone did.
        changedElsewhere,
    };
    struct Finding final {
        Verdict verdict = Verdict::same;
        // Why the path could not be looked at, or the file read, for those verdicts.
        QString reason;

        bool operator==(const Finding&) const = default;
    };

    using LineageReader = std::function<QuorvelCloudLineage(SQLiteDatabase&)>;

    explicit LibraryFileCheck(LineageReader readLineage);

    // Starts following the connection: from the lineage recorded when it was opened, or from what
    // it reads now. Every commit of the connection is remembered as this store's own.
    void follow(SQLiteDatabase& database, const std::optional<QuorvelCloudLineage>& recorded);
    bool follows(const SQLiteDatabase& database) const noexcept;
    // Before the followed connection closes.
    void stopFollowing() noexcept;

    // Whether the file at databasePath is the one the connection has open, with the history it
    // last wrote or saw. When others may have written since (the lease was lost for a while),
    // any history but the one last known counts as theirs.
    Finding judge(SQLiteDatabase& database, const QString& databasePath, bool othersMayHaveWritten = false);
    // The history the followed connection last wrote or saw.
    const std::optional<QuorvelCloudLineage>& lastKnown() const noexcept { return m_known; }

private:
    static Finding judgeFile(SQLiteDatabase& database, const QString& databasePath);
    void remember(SQLiteDatabase& database) noexcept;

    LineageReader m_readLineage;
    SQLiteDatabase* m_database = nullptr;
    std::optional<QuorvelCloudLineage> m_known;
};

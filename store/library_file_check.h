#pragma once

#include "cloud_lineage.h"

#include <QList>
#include <QString>

#include <functional>
#include <optional>
#include <sys/types.h>

class SQLiteDatabase;

// Answers, at every door of an open library (each change, the heartbeat, shutdown, a lease taken
// again), whether the file at the library's path is still the library the store opened and may
// write, and what must be kept first. Two things are compared:
// - the file: the path must name the file the connection has open (its inode), and for file
//   systems that keep one inode number per path (sshfs), with the size SQLite's own descriptor
//   sees;
// - its history: the lineage the connection reads now against the one this store last wrote or
//   saw. While this copy holds the library no one else may write it, so any history this store did
//   not write or see, and no other connection of this process wrote to the file, is a file written
//   over in place, even one that went forward; so is a main file that moved to one of its own
//   histories behind the one the connection reads through its log (an older copy written in, which
//   a checkpoint would write over again). When others may
//   have written (the lease was lost for a while), it is judged as start-up judges this machine's
//   lineage record instead: an older or split history is written over, another's progress is
//   theirs.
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
        // The path names a file again, on a disk or share mounted anew since the connection opened
        // it: the connection's descriptors belong to the old mount. The path is to be opened again
        // and that connection judged (judgeReopened).
        remounted,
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
    // As judge, for a connection opened afresh on the path after a remounted verdict, against the
    // history known of the followed one.
    Finding judgeReopened(SQLiteDatabase& fresh, bool othersMayHaveWritten);
    // Follows the connection opened afresh in place of the old one, with the history known of it.
    void followReopened(SQLiteDatabase& fresh);
    // The history the followed connection last wrote or saw.
    const std::optional<QuorvelCloudLineage>& lastKnown() const noexcept { return m_known; }
    // Told, with the followed connection, as following begins and after each of its commits (before
    // the main file is stamped again).
    void setOwnWriteHandler(std::function<void(SQLiteDatabase&)> handler) { m_ownWrite = std::move(handler); }

private:
    // Where the followed connection's file was found: the folder holding it, and its disk.
    struct Place final {
        dev_t folderDevice = 0;
        ino_t folderInode = 0;
    };
    // The place of the connection's file, when the path names it now.
    static std::optional<Place> placeOf(const SQLiteDatabase& database);
    // What stat tells of the main file that changes whenever anyone writes it.
    struct FileStamp final {
        qint64 size = 0;
        qint64 modified = 0;
        qint64 changed = 0;

        bool operator==(const FileStamp&) const = default;
    };
    static std::optional<FileStamp> stampOf(const QString& databasePath);

    Finding judgeFile(SQLiteDatabase& database, const QString& databasePath, bool othersMayHaveWritten);
    void observe(SQLiteDatabase& database);
    // The lineage the connection, or the main file read alone, holds; a finding when it cannot be read.
    std::optional<Finding> readLineage(SQLiteDatabase& database, QuorvelCloudLineage& lineage) const;
    // The main file changed while its inode stayed: judged from what it alone holds, since SQLite
    // would read it through this connection's log.
    Finding judgeChangedInPlace(const SQLiteDatabase& database, const QString& databasePath, bool othersMayHaveWritten);
    // Whether a history read now may be one another copy wrote: only while others may have written,
    // or when this store could not read what its own commit wrote.
    bool acceptsProgressOfOthers(bool othersMayHaveWritten) const noexcept;
    bool wroteOrSaw(const QuorvelCloudLineage& lineage) const noexcept;
    // Written or seen by this store, or written to the connection's file by other connections of
    // this process, commit on commit, on a history this store wrote or saw.
    bool isOwnHistory(const SQLiteDatabase& database, const QuorvelCloudLineage& lineage) const;
    bool knowsToken(const QString& token) const noexcept;
    void noteOwn(const QuorvelCloudLineage& lineage);
    // The main file was found holding that history: none before it can come into it again.
    void acceptMainFile(const QuorvelCloudLineage& lineage);
    void remember(SQLiteDatabase& database) noexcept;
    // After this store's own write: the file as it left it, and the history it holds alone; that
    // is read from the file unless given (heldAlone: what the connection read, with no log beside).
    void stampMainFile(const QString& databasePath,
        const std::optional<QuorvelCloudLineage>& heldAlone = std::nullopt) noexcept;

    LineageReader m_readLineage;
    SQLiteDatabase* m_database = nullptr;
    std::optional<QuorvelCloudLineage> m_known;
    // Unknown when the path no longer named the file as following began.
    std::optional<Place> m_place;
    // The main file when this store last wrote or accepted it, and the lineage it held alone then
    // (behind m_known by what the write-ahead log holds).
    std::optional<FileStamp> m_stamp;
    std::optional<QuorvelCloudLineage> m_mainFileKnown;
    // The followed connection keeps a rollback journal, not a write-ahead log.
    bool m_mainFileAlone = false;
    // The histories this store wrote or saw that the main file may yet hold: with a write-ahead log
    // a checkpoint brings it any of the commits since it was last read alone.
    QList<QuorvelCloudLineage> m_own;
    // A commit of this store whose history could not be read: the next one read is taken as it.
    bool m_ownCommitUnread = false;
    std::function<void(SQLiteDatabase&)> m_ownWrite;
};

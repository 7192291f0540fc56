#pragma once

#include "cloud_lineage.h"

#include <QString>
#include <QStringList>

#include <optional>

class DatabaseError;
class SQLiteDatabase;

// The one judgement of the file at a library's path before anything opens or adopts it: the
// start-up, a move to another folder and the predecessor's import all ask it first.
//
// A journal or write-ahead log with content beside the file is replayed only into the main file it
// was written beside. This machine marks the main file as it leaves it (its identity, size,
// modification time and first page, and the write-ahead log it goes with) as following begins and
// after each of its own commits and checkpoints; the pair belongs together only when all of these hold:
// - the previous run on this machine ended without a clean shutdown (the run record);
// - this machine has a lineage record and a mark for the library at that path (the mark in its own
//   support folder, whatever folder the library is in);
// - the file at the path is the one marked (same inode, but on FUSE, which numbers them anew at each
//   mount);
// - a write-ahead log is the one marked (its salts and checkpoint count, or those of the log SQLite
//   starts anew after a full checkpoint) and the main file is as marked, or was marked while a
//   checkpoint of that log was under way and has the marked first page or one the log holds; or, the
//   file marked with no log beside it, still as marked and kept with a log (its header says so), a
//   log begun anew (no checkpoint counted) by the first commit after the mark;
// - a rollback journal either changes nothing in a main file still as marked (a change cut off
//   before it wrote into the file), or was begun on the file marked (its size, and its first page
//   where the journal holds it) and the main file still has the marked first page or the one the
//   cut-off commit writes first, one change on (bytes 24-27 and 92-95 one past the journal's). A
//   date kept in whole seconds proves nothing: there only the first page tells. Where this machine
//   recorded its last commit, the main file read alone must also hold that commit's lineage token
//   (or, one change on, the token it began from) unless the journal puts back nothing: another
//   copy forked from the marked file has a first page that fits, and a lineage of its own.
// The mark of a commit is written after it, so it may be behind the file by one commit cut off
// midway: the rules above accept exactly what such a commit leaves. Anything else (another computer's
// journal through a sync client, a file replaced or written over after a crash here, an earlier run
// that ended cleanly) is moved aside with a copy of the main file, and never replayed.
// A library this machine has never marked (its last run was of a version that kept no mark) is
// judged as it was then: its journals must be no older than the lineage record, less journalGrace.
struct LibraryFileMark final {
    QString device;
    QString inode;
    qint64 size = 0;
    // Nanoseconds since the epoch.
    qint64 modified = 0;
    // The write-ahead log's checkpoint count and salts (hex), empty without one.
    QString log;
    // A checkpoint may be writing the log into the main file.
    bool checkpointing = false;
    // SHA-256 (hex) of the main file's first page, empty in a mark an earlier version wrote.
    QString firstPage;
    // A checkpoint had written all of the log into the main file: the next commit starts it over.
    bool logInFile = false;

    bool operator==(const LibraryFileMark&) const = default;

    // The main file at the path now, and the log beside it; nothing when it cannot be looked at. A
    // connection that has the file open reads its first page.
    static std::optional<LibraryFileMark> ofFile(const QString& databasePath, const SQLiteDatabase* open = nullptr);
};

class LibraryFileGate final {
public:
    // The time before its lineage record's that a journal of an unmarked library may carry.
    static constexpr qint64 journalGraceSeconds = 10 * 60;

    LibraryFileGate(QString databasePath, const QuorvelCloudLineageStore& lineage);

    const QString& databasePath() const noexcept { return m_databasePath; }

    // A regular file of no bytes: a synced file not yet downloaded, or a disk not mounted.
    bool isEmptyFile() const;
    // Throws the "may still be syncing" notice for an empty file; wayOn ends the notice, whatIs names
    // the file.
    void refuseEmptyFile(const QString& wayOn, const QString& whatIs = QStringLiteral("The library file")) const;
    // The same for a library this machine's lineage record says was there and is gone.
    void refuseMissingRecordedLibrary() const;
    // The notice's way on for an empty library file at start-up.
    QString startNewLibraryWayOn() const;

    // The journal and write-ahead log beside the file that hold something SQLite would apply.
    QStringList journalsWithContent() const;
    // See the class comment.
    // lastCommit: this machine's record of its last commit to the library, nothing when it has none.
    bool journalsBelongToTheFile(
        bool previousRunBrokeOff, const std::optional<QuorvelLastCommit>& lastCommit) const;
    // A rollback journal the rules above accept may still not be the file's: another copy's commit
    // that renewed no lineage token leaves what this machine's own commit cut off midway leaves. Where
    // the file's size or first page moved since the mark (or nothing was marked), the journal is
    // first replayed into a private copy of the file, which must then be whole.
    enum class Trial { notNeeded, whole, damaged, noRoom };
    struct TrialOutcome final {
        Trial trial = Trial::notNeeded;
        // The folder the copy was made in.
        QString folder;
    };
    bool journalIsToBeTried() const;
    // Copies the file and its rollback journal under a name of their own into this machine's support
    // folder, or beside the library where the support folder has no room; opens the copy (SQLite
    // replays the journal there) and runs the integrity check. The copy is removed whatever the outcome;
    // noRoom when neither place could take it, or SQLite could not write there.
    TrialOutcome tryJournalOnACopy() const;
    // Whether each journal beside the file is one this machine wrote, to the file it marked, even
    // where that file is no longer the one at the path (replaced, or written over since).
    bool journalsWereWrittenHere() const;
    // Moves each journal to keptPath + its suffix, copying across file systems; returns where they
    // went. Throws when one cannot be moved: the file must then not be opened.
    QStringList moveJournalsAside(const QString& keptPath) const;

    // This machine's note, beside its lineage records, that it is making a new library at the path.
    // A file left empty under the note was made by a start-up that never finished.
    void noteCreating() const;
    void clearCreatingNote() const noexcept;
    bool isUnfinishedCreation() const;

    // This machine's mark of the main file, in its own support folder (never in a chosen folder,
    // which other machines share). Writing throws on failure; it is rewritten in place, with one data
    // sync, and a write cut off leaves the mark before it.
    std::optional<LibraryFileMark> recordedMark() const;
    void recordMark(const LibraryFileMark& mark) const;

    // This machine's record of a start-up stopped by the damaged file at the path, in its own
    // support folder: that file (its device, inode, size and modification time), the library this
    // machine knew there, and where the file was kept. Whatever is put in its place is judged by it
    // once (a restored backup). A record that cannot be read is none.
    struct DamagedStop final {
        LibraryFileMark file;
        QString libraryUUID;
        // Empty when no copy could be kept.
        QString copy;

        bool operator==(const DamagedStop&) const = default;
    };
    std::optional<DamagedStop> damagedStop() const;
    // Written whole and synced; throws on failure.
    void recordDamagedStop(const DamagedStop& stop) const;
    void clearDamagedStop() const noexcept;
    // Whether the file at the path now is the one the record names.
    static bool isTheDamagedFile(const DamagedStop& stop, const LibraryFileMark& found) noexcept;

    // Whether SQLite's error says the file is damaged or no database.
    static bool isDamage(const DatabaseError& error);
    // Whether a write-ahead log SQLite would read lies at path: an empty one, left by a reader that
    // opened the library read-only or by a start refused, holds no commit.
    static bool holdsALog(const QString& path);

private:
    QString creatingNotePath() const;
    static QString markFolder();
    QString markPath() const;
    QString damagedStopPath() const;
    // Where the trial copy goes in each place, in the order tried.
    QStringList trialCopyPaths() const;
    bool journalsAreNoOlderThan(const QuorvelCloudLineage& record) const;
    // A rollback journal's page images all equal the main file's pages: replaying it changes nothing.
    bool journalChangesNothing(const QString& journal) const;
    // A rollback journal began on the file as marked, and the main file is that file with at most
    // what the change wrote into it.
    bool journalBeganOnTheMarkedFile(
        const QString& journal, const LibraryFileMark& marked, const std::optional<QuorvelLastCommit>& lastCommit) const;
    // The library's identity and lineage token as the main file alone holds them, its journal
    // neither read nor applied; nothing when they cannot be read.
    std::optional<QuorvelCloudLineage> lineageAsItLies() const;

    QString m_databasePath;
    const QuorvelCloudLineageStore& m_lineage;
};

#pragma once

#include "cloud_lineage.h"

#include <QString>
#include <QStringList>

#include <optional>

class DatabaseError;

// The one judgement of the file at a library's path before anything opens or adopts it: the
// start-up, a move to another folder and the predecessor's import all ask it first.
//
// A journal or write-ahead log with content beside the file is this machine's own unfinished write
// only when all of these hold:
// - the previous run on this machine ended without a clean shutdown (the run record);
// - this machine has a lineage record for the library at that path (it opened the library there);
// - the journal was last changed no earlier than that record was written, less journalGrace (the
//   record is written at the end of each start-up and move, after their own first writes).
// Anything else came from elsewhere (another computer through a sync client, a copied folder, an
// earlier run that ended cleanly): it is moved aside, kept, and never replayed into the library.
class LibraryFileGate final {
public:
    // The time before its record's that a journal of the run that broke off may carry.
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
    bool journalsAreThisMachinesOwn(bool previousRunBrokeOff) const;
    // Moves each journal to keptPath + its suffix, copying across file systems; returns where they
    // went. Throws when one cannot be moved: the file must then not be opened.
    QStringList moveJournalsAside(const QString& keptPath) const;

    // This machine's note, beside its lineage records, that it is making a new library at the path.
    // A file left empty under the note was made by a start-up that never finished.
    void noteCreating() const;
    void clearCreatingNote() const noexcept;
    bool isUnfinishedCreation() const;

    // Whether SQLite's error says the file is damaged or no database.
    static bool isDamage(const DatabaseError& error);

private:
    QString creatingNotePath() const;

    QString m_databasePath;
    const QuorvelCloudLineageStore& m_lineage;
};

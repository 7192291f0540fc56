#include "database_error.h"
#include "date_parser.h"
#include "library_store.h"
#include "library_file_gate.h"

#include "app_log.h"
#include "atomic_file.h"
#include "failure_injector.h"
#include "private_folder.h"
#include "process_files.h"
#include "reliability_error.h"
#include "sha256.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <QUuid>

#include <sqlite3.h>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>

namespace {

// The library holds this machine's last commit, the state before it where the commit may have been
// cut off in that very file, or a state made on top of that commit: one change away, or a commit that
// began from it is in the history the library keeps. A library written since by a program that keeps
// no history proves nothing.
bool holdsOrGoesOnFrom(SQLiteDatabase& database, const QuorvelCloudLineage& current, const QuorvelLastCommit& commit)
{
    if (current.libraryUUID != commit.libraryUUID)
        return false;
    if (current.lineageToken == commit.lineageToken || (commit.mayBeCutOff && current.lineageToken == commit.tokenBefore))
        return true;
    const std::optional<SQLiteValue> parent
        = database.scalar(QStringLiteral("SELECT parent_token FROM library_metadata WHERE singleton = 1"));
    if (parent && *parent == SQLiteValue(commit.lineageToken))
        return true;
    if (!database.scalar(QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'lineage_history'")))
        return false;
    return database
        .scalar(QStringLiteral("SELECT 1 FROM lineage_history WHERE lineage_token = ?"), { commit.lineageToken })
        .has_value();
}

// Whether the database header says the file is kept with a write-ahead log (read and write versions 2).
bool keepsAWriteAheadLog(const QString& databasePath)
{
    QFile file(databasePath);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray header = file.read(20);
    return header.size() == 20 && header.startsWith(QByteArrayLiteral("SQLite format 3")) && header.at(18) == 2
        && header.at(19) == 2;
}

QString systemErrorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// A damaged library is refused at every start until the user restores a backup: its copy in
// Recovery is made once, and found again by this record of the file's bytes, with where the journal
// found beside it at the start that first refused it was kept (journalKept, read from the record
// when this start kept none).
QString keptDamagedCopy(const QString& recovery, const QString& databasePath, QString& journalKept,
    const std::function<QString()>& preserve)
{
    const QString recordPath = QDir(recovery).filePath(QStringLiteral(".Damaged Library Copy.json"));
    QString digest;
    try {
        digest = Sha256::hexOfFile(databasePath);
        QFile recordFile(recordPath);
        const QJsonObject record
            = recordFile.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(recordFile.readAll()).object() : QJsonObject();
        const QString copy = record.value(u"copy").toString();
        if (record.value(u"library").toString() == databasePath && record.value(u"sha256").toString() == digest
            && !copy.isEmpty() && QFileInfo(copy).isFile()) {
            if (journalKept.isEmpty())
                journalKept = record.value(u"journalKept").toString();
            return copy;
        }
    } catch (const QuorvelError&) {
        // Kept again: the copy says whether the file can be read at all.
    }
    const QString copy = preserve();
    if (!digest.isEmpty()) {
        const QJsonObject record {
            { QStringLiteral("library"), databasePath },
            { QStringLiteral("sha256"), digest },
            { QStringLiteral("copy"), copy },
            { QStringLiteral("journalKept"), journalKept },
        };
        try {
            AtomicFile::write(recordPath, QJsonDocument(record).toJson());
        } catch (const QuorvelError& error) {
            AppLog::shared().write(QStringLiteral("Could not note the copy of the damaged library: ") + error.description());
        }
    }
    return copy;
}

QString standardized(const QString& path)
{
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

// The folder's visible entries, sorted by name so that the choice among several is repeatable.
QStringList visibleEntries(const QString& folder)
{
    DIR* directory = ::opendir(QFile::encodeName(folder).constData());
    if (!directory)
        throw QuorvelError(QStringLiteral("Could not list the folder “%1”: %2").arg(folder, systemErrorText(errno)));
    QStringList names;
    errno = 0;
    while (const dirent* entry = ::readdir(directory)) {
        if (entry->d_name[0] != '.')
            names.append(QFile::decodeName(entry->d_name));
        errno = 0;
    }
    const int error = errno;
    ::closedir(directory);
    if (error != 0)
        throw QuorvelError(QStringLiteral("Could not list the folder “%1”: %2").arg(folder, systemErrorText(error)));
    names.sort();
    return names;
}

}

void LibraryStore::rejectCloudConflictCopies()
{
    if (!QFileInfo::exists(m_libraryDirectory))
        return;

    const QString ownDatabase = standardized(m_databasePath);
    const QDir folder(m_libraryDirectory);
    for (const QString& name : visibleEntries(m_libraryDirectory)) {
        const QString entryPath = folder.filePath(name);
        const QFileInfo entry(entryPath);
        if (entry.suffix().toLower() != u"db" || standardized(entryPath) == ownDatabase
            || !name.toLower().contains(u"conflict"))
            continue;

        // Best effort: the error below matters more than a copy that could not be made (a folder
        // named like a database cannot be copied at all).
        try {
            preserveDatabaseForRecovery(entryPath, QStringLiteral("Cloud Conflict"));
        } catch (const QuorvelError&) {
        }
        if (QFileInfo::exists(m_databasePath)) {
            try {
                preserveDatabaseForRecovery(m_databasePath, QStringLiteral("Cloud Conflict Current"));
            } catch (const QuorvelError&) {
            }
        }
        throw QuorvelReliabilityError::cloudConflictCopy(name);
    }
}

void LibraryStore::validateCloudLineage(
    SQLiteDatabase& database, const QString& databasePath, const std::optional<QuorvelLastCommit>& lastCommit)
{
    const QuorvelCloudLineage current = currentLineage(database);
    const std::optional<QuorvelCloudLineage> recorded = m_cloudLineageStore.load(databasePath);
    if (!recorded)
        return;

    // Kept through the connection that judged it: a second one would leave a log and index beside
    // a file that is refused as it lies. A file the backup cannot read is copied byte for byte.
    const auto preserve = [&](const QString& reason) {
        try {
            preserveOpenDatabaseForRecovery(database, reason);
        } catch (const DatabaseError&) {
            preserveDatabaseForRecovery(databasePath, reason);
        }
    };
    switch (QuorvelCloudLineage::compare(*recorded, current)) {
    case QuorvelCloudLineage::Change::forward:
        if (!lastCommit || holdsOrGoesOnFrom(database, current, *lastCommit))
            return;
        // A higher generation is no proof: another copy's history from before this machine's last
        // commit may have gone as far. The state before it, where the commit cannot have been cut
        // off, is that commit lost.
        if (current.generation < lastCommit->generationBefore
            || (current.generation == lastCommit->generationBefore && current.lineageToken == lastCommit->tokenBefore)) {
            preserve(QStringLiteral("Cloud Rollback"));
            throw QuorvelReliabilityError::cloudLibraryRolledBack();
        }
        preserve(QStringLiteral("Cloud Divergence"));
        throw QuorvelReliabilityError::cloudLibraryDiverged();
    case QuorvelCloudLineage::Change::otherLibrary:
        preserve(QStringLiteral("Library Identity Conflict"));
        throw QuorvelReliabilityError::cloudLibraryDiverged();
    case QuorvelCloudLineage::Change::rolledBack:
        preserve(QStringLiteral("Cloud Rollback"));
        throw QuorvelReliabilityError::cloudLibraryRolledBack();
    case QuorvelCloudLineage::Change::diverged:
        preserve(QStringLiteral("Cloud Divergence"));
        throw QuorvelReliabilityError::cloudLibraryDiverged();
    }
}

std::optional<QuorvelLastCommit> LibraryStore::lastCommitToProve(const LibraryFileGate& gate) const
{
    const QString& path = gate.databasePath();
    std::optional<QuorvelLastCommit> commit = m_lastCommitStore.load(path);
    if (!commit)
        return std::nullopt;
    const std::optional<LibraryFileMark> marked = gate.recordedMark();
    const std::optional<LibraryFileMark> found = LibraryFileMark::ofFile(path);
    // A disk mounted anew may number its device anew, never the file.
    const bool sameFile = marked && found && marked->inode == found->inode;
    // Where the machine has not restarted since the record, the run that ended abruptly left every
    // write it made with the system, its log's included: the file is proven, also as marked (a log
    // can be removed from beside it). After a restart a log that is not synced at each commit may
    // have lost its last commits, and the record with them: a file as marked is then this machine's own.
    const std::optional<QByteArray> boot = QuorvelProcessFiles::bootID();
    const bool sameStart = boot && !commit->bootID.isEmpty() && commit->bootID == QString::fromLatin1(*boot);
    if (!sameStart && sameFile
        && ((marked->size == found->size && marked->modified == found->modified) || marked->checkpointing))
        return std::nullopt;
    // The commit is recorded before it writes: cut off, it leaves the state before it, but only in the
    // file it was made to; with a log, only where a log is still beside it, as SQLite keeps it while
    // the library is open (after a restart a power loss may have taken the log itself), or was written
    // into the file since the mark (a connection of another program that closed last removes it), or
    // where the file was marked with an empty log (the first commit after it, cut off before it wrote
    // its log, leaves the log empty; an empty log beside a file marked with one that held commits
    // proves nothing), or with its log all written into it (the commit after it starts the log over:
    // cut off there, it leaves a log of no commit, which a connection of another program removes
    // without writing into the file).
    const bool logWrittenIn = sameFile && (marked->size != found->size || marked->modified != found->modified);
    // With a rollback journal a commit writes into the file only with its journal beside it; rolled
    // back elsewhere, the file is again of the marked size and first page. A file written otherwise
    // (an earlier copy written over it in place) is not the state before the commit.
    const bool writtenByTheCommit = !logWrittenIn || marked->firstPage.isEmpty()
        || gate.journalsWithContent().contains(path + QStringLiteral("-journal"))
        || (found->size == marked->size && found->firstPage == marked->firstPage);
    commit->mayBeCutOff = sameFile
        && (keepsAWriteAheadLog(path)
                ? !(sameStart && !LibraryFileGate::holdsALog(path + QStringLiteral("-wal")) && !marked->log.isEmpty()
                      && !marked->logInFile && (!logWrittenIn || marked->checkpointing))
                : writtenByTheCommit);
    return commit;
}

void LibraryStore::recordCommitsOf(SQLiteDatabase& database) noexcept
{
    // A move follows the connection of the new path anew.
    const QString path = m_databasePath;
    const auto failed = [path] {
        AppLog::shared().write(QStringLiteral("Could not record this computer's last change to “%1”: %2")
                                   .arg(path, errorDescription(std::current_exception())));
    };
    // As durable as the commit it goes with: synced with a rollback journal, where SQLite syncs each
    // commit; not with a write-ahead log, which SQLite syncs only as it writes it into the file (the
    // file this machine marked then is judged without it).
    bool durable = true;
    const QString boot = QString::fromLatin1(QuorvelProcessFiles::bootID().value_or(QByteArray()));
    try {
        durable = database.scalar(QStringLiteral("PRAGMA journal_mode")) != SQLiteValue(QStringLiteral("wal"));
        const QuorvelCloudLineage current = currentLineage(database);
        m_lastCommitStore.save({ current.libraryUUID, current.generation, current.lineageToken, current.generation,
                                   current.lineageToken, boot },
            path, true);
    } catch (...) {
        failed();
    }
    database.setLineageCommitHandler([this, path, durable, boot, failed](const SQLiteDatabase::LineageStep& step) {
        try {
            m_lastCommitStore.save(
                { step.libraryUUID, step.generationBefore, step.tokenBefore, step.generation, step.token, boot }, path,
                durable);
        } catch (...) {
            failed();
        }
    });
}

QuorvelCloudLineage LibraryStore::currentLineage(SQLiteDatabase& database)
{
    const SQLiteRows rows = database.query(
        QStringLiteral("SELECT library_uuid, generation, lineage_token FROM library_metadata WHERE singleton = 1"));
    if (rows.isEmpty())
        throw DatabaseError::open(QStringLiteral("The library identity record is missing."));
    const SQLiteRow& row = rows.first();
    return QuorvelCloudLineage {
        row.string(u"library_uuid"),
        row.value(u"generation").intValue().value_or(0),
        row.string(u"lineage_token"),
        DateParser::timestampNow(),
    };
}

QString LibraryStore::recoveryCopyPath(const QString& reason, const QString& extension)
{
    if (!QDir().mkpath(m_localStateDirectory))
        throw QuorvelError(QStringLiteral("Could not create the folder “%1”.").arg(m_localStateDirectory));
    const QString recovery = QDir(m_localStateDirectory).filePath(QStringLiteral("Recovery"));
    makePrivateFolder(recovery);

    QString safeReason = reason;
    safeReason.replace(QLatin1Char('/'), QLatin1Char('-'));
    QString time = DateParser::timestampNow();
    time.replace(QLatin1Char(':'), QLatin1Char('-'));
    const QString name = QStringLiteral("Quorvel %1 %2 %3.%4")
                             .arg(safeReason, time, QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(), extension);
    return QDir(recovery).filePath(name);
}

QString LibraryStore::preserveDatabaseForRecovery(const QString& databasePath, const QString& reason)
{
    const QString copyPath = recoveryCopyPath(reason);
    try {
        SQLiteDatabase::backUp(databasePath, copyPath);
        return copyPath;
    } catch (const DatabaseError&) {
        // A file that is no database (a half-synced copy, say) is still worth keeping byte for
        // byte. The failed backup may have left an empty file under the new name, which would
        // stop the plain copy; the name is fresh, so nothing else can be there.
        QFile::remove(copyPath);
    }
    copyForRecovery(databasePath, copyPath);
    return copyPath;
}

QString LibraryStore::preserveOpenDatabaseForRecovery(SQLiteDatabase& database, const QString& reason)
{
    // What the connection last committed or read; the copy must hold that. Only the library the
    // store follows has a history known apart from what its file shows now.
    std::optional<QuorvelCloudLineage> expected
        = m_fileCheck.follows(database) ? m_fileCheck.lastKnown() : std::nullopt;
    if (!expected) {
        try {
            expected = currentLineage(database);
        } catch (...) {
            // Judged by SQLite's own check alone.
        }
    }
    const QString copyPath = recoveryCopyPath(reason);
    // The bytes of the open files first: SQLite's backup reads through the pager, which trusts the
    // size the file system reports for them, and on some (FUSE) that is the size of the new file at
    // the path. The backup still reaches pages the connection holds in its cache.
    const std::function<void()> ways[] = {
        [&] { database.copyOpenFilesTo(copyPath); },
        [&] { database.backUpTo(copyPath); },
    };
    std::exception_ptr firstFailure;
    for (const std::function<void()>& copy : ways) {
        try {
            copy();
            verifyRecoveryCopy(copyPath, expected);
            return copyPath;
        } catch (...) {
            // A copy cut short (a full disk) leaves nothing behind, its journal included.
            SQLiteDatabase::removeFiles(copyPath);
            if (!firstFailure)
                firstFailure = std::current_exception();
        }
    }
    std::rethrow_exception(firstFailure);
}

void LibraryStore::verifyRecoveryCopy(const QString& copyPath, const std::optional<QuorvelCloudLineage>& expected)
{
    const QString incomplete = QStringLiteral("the copy does not hold all that Quorvel last saved, so the library "
                                              "file it has open could not be read whole");
    try {
        SQLiteDatabase copy(copyPath, false);
        // Takes the copied log's commits into the file, which then stands alone.
        copy.executeScript(QStringLiteral("PRAGMA journal_mode = DELETE;"));
        if (!copy.quickCheck())
            throw QuorvelError(incomplete);
        if (expected && QuorvelCloudLineage::compare(*expected, currentLineage(copy)) != QuorvelCloudLineage::Change::forward)
            throw QuorvelError(incomplete);
    } catch (const DatabaseError& error) {
        throw QuorvelError(error.message() == QString::fromUtf8(sqlite3_errstr(SQLITE_FULL))
                ? QStringLiteral("the disk that holds “%1” is full").arg(copyPath)
                : incomplete + QStringLiteral(" (") + error.message() + QStringLiteral(")"));
    }
}

QString LibraryStore::keepForeignJournalsBeforeOpening(
    const QString& databasePath, bool previousRunBrokeOff, OpeningDoor door)
{
    const LibraryFileGate gate(databasePath, m_cloudLineageStore);
    const QStringList journals = gate.journalsWithContent();
    if (journals.isEmpty())
        return {};
    LibraryFileGate::TrialOutcome tried;
    if (gate.journalsBelongToTheFile(previousRunBrokeOff, m_lastCommitStore.load(databasePath))) {
        if (gate.journalIsToBeTried())
            tried = gate.tryJournalOnACopy();
        if (tried.trial == LibraryFileGate::Trial::notNeeded || tried.trial == LibraryFileGate::Trial::whole) {
            const QString onACopy = tried.folder.isEmpty()
                ? QString()
                : QStringLiteral(" (replayed whole into a copy in %1 first)").arg(tried.folder);
            AppLog::shared().write(
                QStringLiteral("Found %1 of this computer's unfinished change to the library beside it; it is applied as "
                               "the library opens%2")
                    .arg(journals.join(u", "), onACopy));
            return {};
        }
    }
    const bool damagedACopy = tried.trial == LibraryFileGate::Trial::damaged;
    const bool untried = tried.trial == LibraryFileGate::Trial::noRoom;

    // Byte for byte, under names of their own: SQLite would apply a journal to a copy beside it.
    // Where a copy of the file could not be made to try the journal on, none is kept either.
    QString fileKept;
    if (!untried && QFileInfo::exists(databasePath)) {
        fileKept = recoveryCopyPath(QStringLiteral("Library As Found"));
        copyForRecovery(databasePath, fileKept);
    }
    // This machine's own changes, left beside a file that is no longer the one they were made to, or
    // an unfinished change made elsewhere.
    // A journal tried on a copy may have been this machine's, or another copy's: it is named as neither.
    const bool writtenHere = !damagedACopy && !untried && gate.journalsWereWrittenHere();
    const QString reason = damagedACopy ? QStringLiteral("Unfinished Change That Damaged A Copy")
        : untried                       ? QStringLiteral("Unfinished Change Not Tried")
        : writtenHere                   ? QStringLiteral("Changes From This Computer To A Replaced Library")
                                        : QStringLiteral("Journal From Elsewhere");
    QStringList kept;
    try {
        kept = gate.moveJournalsAside(recoveryCopyPath(reason));
    } catch (...) {
        if (!fileKept.isEmpty())
            QFile::remove(fileKept);
        throw;
    }
    QStringList places;
    if (!fileKept.isEmpty())
        places.append(QStringLiteral("“%1”").arg(fileKept));
    QStringList names;
    for (const QString& journal : journals)
        names.append(QStringLiteral("“%1”").arg(QFileInfo(journal).fileName()));
    for (const QString& path : kept)
        places.append(QStringLiteral("“%1”").arg(path));
    const bool moving = door == OpeningDoor::move;
    const QString where = moving
        ? QStringLiteral("in “%1”, the folder the library was moved to").arg(QFileInfo(databasePath).path())
        : QStringLiteral("beside the library “%1”").arg(databasePath);
    const QString outcome
        = moving ? QStringLiteral("the library was moved there as it was") : QStringLiteral("the library opened as it was");
    // Where no library file stood, only what was found beside its place is kept.
    const QString keeping = fileKept.isEmpty()
        ? QStringLiteral("Quorvel kept what it found, as it was, in %1.")
        : QStringLiteral("Quorvel kept the library file and what it found beside it, as they were, in %1.");
    const QString found = damagedACopy
        ? QStringLiteral("Quorvel found %1 %2, left by an unfinished change that left a copy of the library file "
                         "damaged when Quorvel tried it there, and did not apply it: %3. ")
        : untried ? QStringLiteral("Quorvel found %1 %2, left by an unfinished change, and did not apply it, as there was "
                                   "no room to try it on a copy of the library file first: %3. ")
        : writtenHere
        ? QStringLiteral("Quorvel found %1 %2, holding changes this computer made to the library file that was there "
                         "before it was replaced, and did not apply them to the file there now: %3. ")
        : QStringLiteral("Quorvel found %1 %2, left by an unfinished change that this computer did not make to that "
                         "file, and did not apply it: %3. ");
    m_openingNotice = found.arg(names.join(u", "), where, outcome) + keeping.arg(places.join(u", "));
    QString logged = QStringLiteral("Moved %1 from beside the library to %2 without applying it")
                         .arg(journals.join(u", "), kept.join(u", "));
    if (!fileKept.isEmpty())
        logged += QStringLiteral("; the library file as it was is kept in %1").arg(fileKept);
    AppLog::shared().write(logged);
    return places.join(u", ");
}

void LibraryStore::markOwnWrite(SQLiteDatabase& database) noexcept
{
    // A file that took the path since is not one this store wrote.
    if (database.fileHasMoved())
        return;
    const QString path = database.path();
    bool logInFile = false;
    try {
        // The checkpoint is run here, between its marks, rather than by SQLite inside a commit; not
        // while the mark cannot say one may be under way, or a crash would leave this log unmatched.
        if (database.logFramesAfterCommit() >= 1000 && markLibraryFile(path, true, &database)) {
            const SQLiteRows done = database.query(QStringLiteral("PRAGMA wal_checkpoint(PASSIVE)"));
            QuorvelFailureInjector::checkpoint(QuorvelFailureInjector::Point::checkpointBeforeMark);
            // Not busy, and every frame of the log written into the file.
            logInFile = !done.isEmpty() && done.first().value(u"busy").intValue() == 0
                && done.first().value(u"log").intValue() == done.first().value(u"checkpointed").intValue();
        }
    } catch (...) {
        AppLog::shared().write(QStringLiteral("Could not write the log of “%1” into it: %2")
                                   .arg(path, errorDescription(std::current_exception())));
    }
    markLibraryFile(path, false, &database, logInFile);
}

bool LibraryStore::markLibraryFile(
    const QString& databasePath, bool checkpointing, const SQLiteDatabase* open, bool logInFile) noexcept
{
    try {
        std::optional<LibraryFileMark> mark = LibraryFileMark::ofFile(databasePath, open);
        if (!mark)
            return false;
        mark->checkpointing = checkpointing && !mark->log.isEmpty();
        mark->logInFile = logInFile && !mark->log.isEmpty();
        if (m_lastFileMarkPath == databasePath && m_lastFileMark == mark)
            return true;
        LibraryFileGate(databasePath, m_cloudLineageStore).recordMark(*mark);
        m_lastFileMark = mark;
        m_lastFileMarkPath = databasePath;
        return true;
    } catch (...) {
        // The next start-up then keeps a journal it cannot match aside rather than replay it.
        AppLog::shared().write(QStringLiteral("Could not mark the library file “%1” as this computer left it: %2")
                                   .arg(databasePath, errorDescription(std::current_exception())));
        return false;
    }
}

void LibraryStore::refuseDamagedLibrary(SQLiteDatabase& database, const QString& databasePath)
{
    // A file as this machine last left it was whole then; one that changed elsewhere since, or that
    // this machine never opened, is checked before its first use.
    const std::optional<QuorvelCloudLineage> recorded = m_cloudLineageStore.load(databasePath);
    const QuorvelCloudLineage current = currentLineage(database);
    const bool asLeft = recorded && recorded->libraryUUID == current.libraryUUID
        && recorded->generation == current.generation && recorded->lineageToken == current.lineageToken;
    if (!asLeft && !database.quickCheck())
        throw DatabaseError::step(QString::fromUtf8(sqlite3_errstr(SQLITE_CORRUPT)));
}

DatabaseError LibraryStore::keepDamagedLibrary(const QString& reported, QString journalKept)
{
    QString kept;
    QString copy;
    try {
        const QString recovery = QDir(m_localStateDirectory).filePath(QStringLiteral("Recovery"));
        copy = keptDamagedCopy(recovery, m_databasePath, journalKept,
            [this] { return preserveDatabaseForRecovery(m_databasePath, QStringLiteral("Damaged Library")); });
        kept = QStringLiteral(" Quorvel kept a copy in “%1” and will not change the file.").arg(copy);
    } catch (const QuorvelError& error) {
        kept = QStringLiteral(" Quorvel could not keep a copy (%1) and will not change the file.").arg(error.description());
    }
    // The file may be torn by a change whose journal was set aside: the two belong together.
    if (!journalKept.isEmpty()) {
        const QString journal = QStringLiteral(" Quorvel did not apply the journal it found beside the file, and kept "
                                               "it, with the file as it was found, in %1.");
        kept += journal.arg(journalKept);
    }
    // Without a record of the library known here, nothing refuses a file put in its place.
    const std::optional<QuorvelCloudLineage> known = m_cloudLineageStore.load(m_databasePath);
    const std::optional<LibraryFileMark> file = LibraryFileMark::ofFile(m_databasePath);
    if (known && file) {
        try {
            LibraryFileGate(m_databasePath, m_cloudLineageStore).recordDamagedStop({ *file, known->libraryUUID, copy });
        } catch (...) {
            AppLog::shared().write(
                QStringLiteral("Could not note the damaged library file: ") + errorDescription(std::current_exception()));
        }
    }
    return DatabaseError::open(
        QStringLiteral("The library file “%1” is damaged (%2); a change made on another computer may have arrived "
                       "without its journal.%3 Restore the last verified backup, from the folder set in Settings › "
                       "Data (by default “%4”).")
            .arg(m_databasePath, reported, kept, QDir(m_libraryDirectory).filePath(QStringLiteral("Database Backups"))));
}

std::optional<LibraryFileGate::DamagedStop> LibraryStore::damagedFileReplaced(const LibraryFileGate& gate) const
{
    const std::optional<LibraryFileGate::DamagedStop> stop = gate.damagedStop();
    if (!stop)
        return std::nullopt;
    const std::optional<LibraryFileMark> found = LibraryFileMark::ofFile(gate.databasePath());
    if (!found || LibraryFileGate::isTheDamagedFile(*stop, *found))
        return std::nullopt;
    return stop;
}

bool LibraryStore::acceptInPlaceOfDamaged(
    SQLiteDatabase& file, const LibraryFileGate& gate, const LibraryFileGate::DamagedStop& stop)
{
    // Checked whatever this machine's record says of it: the record may be of the damaged file.
    if (!file.quickCheck())
        throw DatabaseError::step(QString::fromUtf8(sqlite3_errstr(SQLITE_CORRUPT)));
    const QuorvelCloudLineage current = currentLineage(file);
    if (current.libraryUUID != stop.libraryUUID)
        return false;
    // The stop's record goes last: a start-up cut off before then takes the file again.
    m_lastCommitStore.save(
        { current.libraryUUID, current.generation, current.lineageToken, current.generation, current.lineageToken, QString() },
        gate.databasePath(), true);
    m_cloudLineageStore.save(current, gate.databasePath());
    gate.clearDamagedStop();
    const QString kept = stop.copy.isEmpty()
        ? QStringLiteral("Quorvel could not keep a copy of the damaged file.")
        : QStringLiteral("The damaged file is kept in “%1”.").arg(stop.copy);
    const QString said
        = QStringLiteral("Quorvel opened the library file “%1” as it is now, in place of the damaged file it stopped at "
                         "before: the file there now is whole and holds the same library. Changes saved after it was "
                         "made (if it is a restored backup) are not in it. %2")
              .arg(gate.databasePath(), kept);
    AppLog::shared().write(said);
    m_openingNotice = m_openingNotice ? *m_openingNotice + QLatin1Char(' ') + said : said;
    return true;
}

void LibraryStore::copyForRecovery(const QString& source, const QString& copyPath)
{
    QFile file(source);
    if (!file.copy(copyPath)) {
        throw QuorvelError(QStringLiteral("Could not copy “%1” for recovery: %2")
                               .arg(QFileInfo(source).fileName(), file.errorString()));
    }
}

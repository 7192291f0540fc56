// Moving the running store to another library folder: the library is copied into an empty folder,
// or the library already in the folder is adopted as it is.

#include "library_store.h"

#include "database_error.h"
#include "date_parser.h"
#include "failure_injector.h"
#include "folder_sync.h"
#include "library_file_gate.h"
#include "library_location.h"
#include "private_folder.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QStringList>
#include <QUuid>

#include <optional>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// The folder with symbolic links resolved, so that two spellings of one folder compare equal.
QString resolvedFolder(const QString& folder)
{
    const QString canonical = QFileInfo(folder).canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(folder) : canonical;
}

// Copies the library into the target through a verified temporary copy and opens it there. The
// copy is taken through the store's own connection when it has one, so that it holds the library the
// store has open even when another file took its name meanwhile.
std::unique_ptr<SQLiteDatabase> copyLibrary(LibraryStore& store, SQLiteDatabase* openLibrary, const QString& sourcePath,
    const QString& target, const QString& newDatabasePath)
{
    const QString temporaryPath = QDir(target).filePath(QStringLiteral("Quorvel Database Migration ")
        + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + QStringLiteral(".db"));
    try {
        // The store's own connection stays open, and the copy holds what it committed.
        if (openLibrary)
            openLibrary->backUpTo(temporaryPath);
        else
            SQLiteDatabase::backUp(sourcePath, temporaryPath);
        std::unique_ptr<SQLiteDatabase> copy = store.openPreparedDatabase(temporaryPath, target);
        // The complete check: the quick one passes an index that breaks its UNIQUE constraint.
        if (!copy->integrityCheck()) {
            throw DatabaseError::invalidLibraryLocation(
                QStringLiteral("The copied Quorvel database failed its integrity check. The copy “%1” of “%2” was "
                               "removed.")
                    .arg(temporaryPath, sourcePath));
        }
        copy.reset();

        QuorvelFailureInjector::checkpoint(QuorvelFailureInjector::Point::relocationAfterCopy);
        // Never replaces a file: a library that appeared at the new place meanwhile stays as it is.
        QString reason;
        if (!DurabilityCalls::current().moveWithoutReplacing(temporaryPath, newDatabasePath, reason)) {
            throw QuorvelError(
                QStringLiteral("Could not move “%1” to “%2”: %3.").arg(temporaryPath, newDatabasePath, reason));
        }
        // On disk, with the folder's own entry, before the location record names the folder.
        FolderSync::syncFolder(target);
        FolderSync::syncFolderOf(target);
    } catch (...) {
        SQLiteDatabase::removeFiles(temporaryPath);
        throw;
    }

    try {
        return store.openPreparedDatabase(newDatabasePath, target);
    } catch (...) {
        // Left in place, this copy would be adopted, stale, by a later relocation to the folder.
        SQLiteDatabase::removeFiles(newDatabasePath);
        throw;
    }
}

// Whether the two paths name one file once links are followed: a symbolic or a hard link to it counts.
bool isSameFile(const QString& first, const QString& second)
{
    struct stat firstStatus { };
    struct stat secondStatus { };
    return ::stat(QFile::encodeName(first).constData(), &firstStatus) == 0
        && ::stat(QFile::encodeName(second).constData(), &secondStatus) == 0
        && firstStatus.st_dev == secondStatus.st_dev && firstStatus.st_ino == secondStatus.st_ino;
}

// The identity and change counter of a database, read without changing it; nothing when it has
// none this version can read, and the adoption's own opening and checks then decide.
std::optional<QuorvelCloudLineage> lineageOf(LibraryStore& store, const QString& databasePath)
{
    try {
        SQLiteDatabase database(databasePath, true);
        return store.currentLineage(database);
    } catch (const DatabaseError&) {
        return std::nullopt;
    }
}

// The folders a move is about to make in the target's path: a move that fails takes them away again
// (those still empty), so that a refused move leaves the place as it found it.
class FoldersMadeByTheMove final {
public:
    explicit FoldersMadeByTheMove(const QString& target)
    {
        for (QString folder = target; !QFileInfo::exists(folder) && folder != QFileInfo(folder).path();
             folder = QFileInfo(folder).path())
            m_folders.append(folder);
    }
    FoldersMadeByTheMove(const FoldersMadeByTheMove&) = delete;
    FoldersMadeByTheMove& operator=(const FoldersMadeByTheMove&) = delete;
    ~FoldersMadeByTheMove()
    {
        if (m_kept)
            return;
        // Deepest first.
        for (const QString& folder : m_folders)
            ::rmdir(QFile::encodeName(folder).constData());
    }

    // One more, inside the target, about to be made.
    void noteInside(const QString& folder)
    {
        if (!QFileInfo::exists(folder))
            m_folders.prepend(folder);
    }
    void keep() noexcept { m_kept = true; }

private:
    QStringList m_folders;
    bool m_kept = false;
};

DatabaseError damagedLibraryError(const QString& databasePath)
{
    return DatabaseError::invalidLibraryLocation(
        QStringLiteral("The existing Quorvel database in that folder failed its integrity check. The file is “%1”.")
            .arg(databasePath));
}

// recordedAs: the spelling of the path under which this machine recorded the library, if it did.
std::unique_ptr<SQLiteDatabase> adoptLibrary(
    LibraryStore& store, const QString& databasePath, const QString& recordedAs, const QString& target)
{
    // Checked completely as it lies: opening it writes the base script, and a migration would first
    // copy a damaged file for recovery.
    if (!SQLiteDatabase(databasePath, true).integrityCheck())
        throw damagedLibraryError(databasePath);
    // Judged as the start-up judges the library: another library or an older or split history than
    // this machine's record of the folder is kept for recovery and refused.
    const bool judged = store.judgeLibraryAsItLies(recordedAs);
    std::unique_ptr<SQLiteDatabase> database = store.openPreparedDatabase(databasePath, target);
    if (!judged) {
        store.refuseDamagedLibrary(*database, recordedAs);
        store.validateCloudLineage(*database, recordedAs);
    }
    if (!database->quickCheck())
        throw damagedLibraryError(databasePath);
    return database;
}

// When the library in a folder was left as it is: when this machine last recorded it, if it is still
// as recorded then, else when its file was last written. In the user's locale and time zone.
QString leftOn(const std::optional<QuorvelCloudLineage>& recorded, const std::optional<QuorvelCloudLineage>& found,
    const QString& databasePath)
{
    std::optional<QDateTime> when;
    if (recorded && found && recorded->libraryUUID == found->libraryUUID && recorded->generation == found->generation
        && recorded->lineageToken == found->lineageToken)
        when = DateParser::date(recorded->recordedAt);
    if (!when)
        when = QFileInfo(databasePath).lastModified();
    const QDateTime local = when->toLocalTime();
    const QLocale locale;
    return locale.toString(local.date(), QLocale::LongFormat) + QStringLiteral(", ")
        + locale.toString(local.time(), QLocale::ShortFormat);
}

}

bool LibraryStore::relocateDatabase(
    const QString& directory, std::function<void(const QuorvelLibraryLeaseOwner&)> watching, CancellationToken stopWatching)
{
    if (!directory.startsWith(u'/'))
        throw DatabaseError::invalidLibraryLocation(
            QStringLiteral("Choose an absolute folder for the Quorvel library."));
    // A library that this copy no longer changes is not moved either.
    if (m_database)
        requireWritableDatabase();
    const QString target = QDir::cleanPath(directory);
    const QString newDatabasePath = QDir(target).filePath(QStringLiteral("quorvel.db"));
    // The target is judged as a start-up judges the library: an empty file is not there yet.
    LibraryFileGate(newDatabasePath, m_cloudLineageStore)
        .refuseEmptyFile(QStringLiteral("The library stays where it is; choose the folder again once the file is "
                                        "there."));

    // Nothing is written into the target before its lease is held. On any failure below, the new
    // connection closes first, then the new lease is released and the folders made for the move
    // are taken away (destruction in reverse order); the store stays on its old folder, connection
    // and lease.
    FoldersMadeByTheMove made(target);
    makeFolder(target);
    if (resolvedFolder(target) == resolvedFolder(m_libraryDirectory)) {
        made.keep();
        return false;
    }
    QuorvelLibraryLeaseSettings leaseSettings = m_leaseSettings;
    leaseSettings.watching = std::move(watching);
    leaseSettings.stopWatching = std::move(stopWatching);
    auto lease = std::make_unique<QuorvelLibraryLease>(target, std::move(leaseSettings));
    made.noteInside(lease->locksDirectory());
    lease->acquire();
    // The lease may have been watched for minutes: the library is judged again before it is carried. A
    // file written over in place meanwhile is read through the connection's log, and is not carried;
    // one that another file replaced is still whole in the connection, which is carried as it is.
    if (m_database && m_fileCheck.judge(*m_database, m_databasePath).verdict != LibraryFileCheck::Verdict::replaced)
        requireWritableDatabase();

    // A journal found beside the file is kept aside before anything opens the file.
    keepForeignJournalsBeforeOpening(newDatabasePath, false, OpeningDoor::move);

    const bool copying = !QFileInfo::exists(newDatabasePath);
    QString recordedAs = newDatabasePath;
    QString adoptedLeftOn;
    if (!copying) {
        // Through a link, a second connection would write the file the store has open.
        if (isSameFile(newDatabasePath, m_databasePath)) {
            throw DatabaseError::invalidLibraryLocation(
                QStringLiteral("The Quorvel database in that folder is the library already in use."));
        }
        // A folder this machine once used as the library is adopted as it was left. A copy of this
        // library that was never opened and is behind it is the leftover of a move killed between
        // the rename and the location record; adopting it would drop the changes made since.
        const QString canonical = QFileInfo(newDatabasePath).canonicalFilePath();
        if (!m_cloudLineageStore.load(newDatabasePath) && m_cloudLineageStore.load(canonical))
            recordedAs = canonical;
        const std::optional<QuorvelCloudLineage> recorded = m_cloudLineageStore.load(recordedAs);
        const std::optional<QuorvelCloudLineage> found = lineageOf(*this, newDatabasePath);
        adoptedLeftOn = leftOn(recorded, found, newDatabasePath);
        if (!recorded && m_database) {
            if (found) {
                const QuorvelCloudLineage current = currentLineage(*m_database);
                if (found->libraryUUID == current.libraryUUID && found->generation < current.generation) {
                    throw DatabaseError::invalidLibraryLocation(
                        QStringLiteral("The Quorvel database in that folder is an older copy of this library "
                                       "that was never opened. Move it away, or choose another folder."));
                }
            }
        }
    }
    std::unique_ptr<SQLiteDatabase> database = copying
        ? copyLibrary(*this, m_database.get(), m_databasePath, target, newDatabasePath)
        : adoptLibrary(*this, newDatabasePath, recordedAs, target);

    if (m_locationRecordPath) {
        try {
            QuorvelLibraryLocation::save(target, *m_locationRecordPath);
        } catch (...) {
            database->close();
            if (copying)
                SQLiteDatabase::removeFiles(newDatabasePath);
            throw;
        }
    }

    const QString previousFolder = m_libraryDirectory;
    if (m_database) {
        // Left as a shutdown leaves it: this machine's record says how and when, should it come back.
        try {
            m_cloudLineageStore.save(currentLineage(*m_database), m_databasePath);
        } catch (...) {
            // The record of the start-up stays; a later move back judges against it.
        }
        m_database->close();
    }
    if (m_libraryLease)
        m_libraryLease->release();
    made.keep();
    m_libraryDirectory = target;
    m_databasePath = newDatabasePath;
    m_database = std::move(database);
    m_libraryLease = std::move(lease);
    // A copy holds the same rows under the same ids; an adopted library is another set of rows, which
    // a change read from the one left must never reach.
    if (!copying)
        ++m_libraryInstance;
    // From now on a journal here after a crash is this machine's own (LibraryFileGate).
    try {
        m_cloudLineageStore.save(currentLineage(*m_database), m_databasePath);
    } catch (...) {
        // Written again at shutdown.
    }
    followOpenLibrary();
    if (!copying) {
        const QString adopted = QStringLiteral("Quorvel opened the library left in “%1” on %2; the library you used in "
                                               "“%3” stays there.")
                                    .arg(target, adoptedLeftOn, previousFolder);
        m_openingNotice = m_openingNotice ? *m_openingNotice + QLatin1Char(' ') + adopted : adopted;
    }
    return copying;
}

// The one-time import of the library that the predecessor program kept in its own "Books" folder.
#include "library_store.h"

#include "atomic_file.h"
#include "database_error.h"
#include "date_parser.h"
#include "folder_sync.h"
#include "library_file_gate.h"
#include "private_folder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QUuid>

#include <utility>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Set by tests before any store runs; read only on the store's thread afterwards.
std::optional<QString>& legacyBooksSupportDirectoryOverride()
{
    static std::optional<QString> directory;
    return directory;
}

// The predecessor's folder: "Books" in the user's data folder, fixed at its first use.
QString legacyBooksSupportDirectory()
{
    if (const std::optional<QString>& directory = legacyBooksSupportDirectoryOverride())
        return *directory;
    static const QString directory
        = QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)).filePath(QStringLiteral("Books"));
    return directory;
}

// The copy is made under "Quorvel Import " + UUID + ".db" and takes the library's name only once it
// is whole and checked: a crash during the copy leaves no library, and the next start-up imports again.
QString newImportPath(const QString& libraryDirectory)
{
    return QDir(libraryDirectory)
        .filePath(QStringLiteral("Quorvel Import ") + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper()
            + QStringLiteral(".db"));
}

// What an import cut off by a crash left: its copy, the working copy of a predecessor with a journal,
// and their SQLite side files. Only regular files with those names go; a link is never followed.
void removeEarlierImportCopies(const QString& libraryDirectory)
{
    static const QRegularExpression leftover(QStringLiteral(
        "^Quorvel Import [0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}\\.db(\\.predecessor)?(-journal|-wal|-shm)?$"));
    const QDir folder(libraryDirectory);
    for (const QString& name : folder.entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks)) {
        if (!leftover.match(name).hasMatch())
            continue;
        const QByteArray path = QFile::encodeName(folder.filePath(name));
        struct stat info { };
        if (::lstat(path.constData(), &info) == 0 && S_ISREG(info.st_mode))
            ::unlink(path.constData());
    }
}

void copySiteID(const QString& source, const QString& libraryDirectory)
{
    const QString deployFolder = QDir(libraryDirectory).filePath(QStringLiteral("deploy"));
    makePrivateFolder(deployFolder);
    QFile file(source);
    const QString destination = QDir(deployFolder).filePath(QStringLiteral(".site-id"));
    if (!file.copy(destination))
        throw QuorvelError(
            QStringLiteral("Could not copy “%1” to “%2”: %3.").arg(source, destination, file.errorString()));
}

// Copies the predecessor's database to destination as the predecessor would open it. One left with a
// journal or log of an unfinished change is first copied with it, byte for byte, and rolled back or
// recovered in that copy, so that the predecessor's own files are never changed.
void copyPredecessor(const LibraryFileGate& predecessor, const QString& destination)
{
    const QStringList journals = predecessor.journalsWithContent();
    if (journals.isEmpty()) {
        SQLiteDatabase::backUp(predecessor.databasePath(), destination);
        return;
    }
    const QString working = destination + QStringLiteral(".predecessor");
    try {
        const QStringList sources = QStringList { predecessor.databasePath() } + journals;
        for (const QString& source : sources) {
            QFile file(source);
            const QString copyPath = working + source.mid(predecessor.databasePath().size());
            if (!file.copy(copyPath))
                throw QuorvelError(QStringLiteral("Could not copy “%1”: %2").arg(source, file.errorString()));
        }
        SQLiteDatabase copy(working, false);
        copy.scalar(QStringLiteral("SELECT count(*) FROM sqlite_master"));
        copy.backUpTo(destination);
    } catch (...) {
        SQLiteDatabase::removeFiles(working);
        throw;
    }
    SQLiteDatabase::removeFiles(working);
}

}

void LibraryStore::setLegacyBooksSupportDirectoryForTesting(std::optional<QString> directory)
{
    legacyBooksSupportDirectoryOverride() = std::move(directory);
}

void LibraryStore::importLegacyBooksDatabaseIfAvailable()
{
    // Under the lease no other copy is importing: a copy left here was cut off.
    removeEarlierImportCopies(m_libraryDirectory);
    const QDir legacyBooks(QDir(legacyBooksSupportDirectory()).filePath(QStringLiteral("Books")));
    const QString legacyDatabasePath = legacyBooks.filePath(QStringLiteral("books.db"));
    if (!QFileInfo::exists(legacyDatabasePath))
        return;
    const LibraryFileGate predecessor(legacyDatabasePath, m_cloudLineageStore);
    predecessor.refuseEmptyFile(QStringLiteral("Open Quorvel again once it is there. To start without importing it, "
                                               "remove “%1”.")
                                    .arg(legacyDatabasePath),
        QStringLiteral("The Books library file"));

    const DatabaseError damaged
        = DatabaseError::backup(QStringLiteral("The imported Books database failed its integrity check."));
    const QString copyPath = newImportPath(m_libraryDirectory);
    try {
        copyPredecessor(predecessor, copyPath);
        {
            SQLiteDatabase copy(copyPath, false);
            // The complete check: the quick one passes an index that breaks its UNIQUE constraint.
            if (!copy.integrityCheck())
                throw damaged;
        }
        // Never over a file: a library that appeared meanwhile stays as it is.
        QString reason;
        if (!DurabilityCalls::current().moveWithoutReplacing(copyPath, m_databasePath, reason)) {
            throw QuorvelError(
                QStringLiteral("Could not move “%1” to “%2”: %3.").arg(copyPath, m_databasePath, reason));
        }
        FolderSync::syncFolder(m_libraryDirectory);
    } catch (const DatabaseError& error) {
        SQLiteDatabase::removeFiles(copyPath);
        if (LibraryFileGate::isDamage(error))
            throw damaged;
        throw;
    } catch (...) {
        // The check connection is closed by now, so its side files can go with the copy.
        SQLiteDatabase::removeFiles(copyPath);
        throw;
    }

    const QString legacySiteIDPath = legacyBooks.filePath(QStringLiteral("deploy/.site-id"));
    if (QFileInfo::exists(legacySiteIDPath))
        copySiteID(legacySiteIDPath, m_libraryDirectory);

    const QString note = QStringLiteral("Quorvel created this isolated database from the preserved Books library on ")
        + DateParser::timestampNow()
        + QStringLiteral(".\nChanges made in Quorvel do not change the preserved Books database.");
    AtomicFile::write(QDir(m_libraryDirectory).filePath(QStringLiteral("Quorvel Import.txt")), note.toUtf8());
}

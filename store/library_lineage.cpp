#include "database_error.h"
#include "date_parser.h"
#include "library_store.h"

#include "app_log.h"
#include "private_folder.h"
#include "reliability_error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QUuid>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>

namespace {

QString systemErrorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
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

void LibraryStore::validateCloudLineage(SQLiteDatabase& database)
{
    const QuorvelCloudLineage current = currentLineage(database);
    const std::optional<QuorvelCloudLineage> recorded = m_cloudLineageStore.load(m_databasePath);
    if (!recorded)
        return;

    switch (QuorvelCloudLineage::compare(*recorded, current)) {
    case QuorvelCloudLineage::Change::forward:
        return;
    case QuorvelCloudLineage::Change::otherLibrary:
        preserveDatabaseForRecovery(m_databasePath, QStringLiteral("Library Identity Conflict"));
        throw QuorvelReliabilityError::cloudLibraryDiverged();
    case QuorvelCloudLineage::Change::rolledBack:
        preserveDatabaseForRecovery(m_databasePath, QStringLiteral("Cloud Rollback"));
        throw QuorvelReliabilityError::cloudLibraryRolledBack();
    case QuorvelCloudLineage::Change::diverged:
        preserveDatabaseForRecovery(m_databasePath, QStringLiteral("Cloud Divergence"));
        throw QuorvelReliabilityError::cloudLibraryDiverged();
    }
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

QString LibraryStore::recoveryCopyPath(const QString& reason)
{
    if (!QDir().mkpath(m_localStateDirectory))
        throw QuorvelError(QStringLiteral("Could not create the folder “%1”.").arg(m_localStateDirectory));
    const QString recovery = QDir(m_localStateDirectory).filePath(QStringLiteral("Recovery"));
    makePrivateFolder(recovery);

    QString safeReason = reason;
    safeReason.replace(QLatin1Char('/'), QLatin1Char('-'));
    QString time = DateParser::timestampNow();
    time.replace(QLatin1Char(':'), QLatin1Char('-'));
    const QString name = QStringLiteral("Quorvel %1 %2 %3.db")
                             .arg(safeReason, time, QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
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
    const QString copyPath = recoveryCopyPath(reason);
    try {
        database.backUpTo(copyPath);
    } catch (...) {
        // A copy cut short (a full disk) leaves nothing behind, its journal included.
        SQLiteDatabase::removeFiles(copyPath);
        throw;
    }
    return copyPath;
}

std::optional<QString> LibraryStore::preserveJournalBeforeOpening()
{
    // An empty journal or log holds nothing SQLite would apply.
    QStringList journals;
    for (const char* suffix : { "-journal", "-wal" }) {
        const QFileInfo journal(m_databasePath + QLatin1String(suffix));
        if (journal.isFile() && journal.size() > 0)
            journals.append(journal.filePath());
    }
    if (journals.isEmpty() || !QFileInfo(m_databasePath).isFile())
        return std::nullopt;

    // Plain copies, the pair as found: opening the library may replay a journal that another
    // machine left into this machine's newer file.
    const QString copyPath = recoveryCopyPath(QStringLiteral("Journal Before Opening"));
    copyForRecovery(m_databasePath, copyPath);
    for (const QString& journal : journals)
        copyForRecovery(journal, copyPath + journal.mid(m_databasePath.size()));
    AppLog::shared().write(QStringLiteral("Found %1 beside the library before opening it; kept the library and %2 as found in %3")
                               .arg(journals.join(u", "), journals.size() == 1 ? QStringLiteral("it") : QStringLiteral("them"),
                                   copyPath));
    return copyPath;
}

void LibraryStore::copyForRecovery(const QString& source, const QString& copyPath)
{
    QFile file(source);
    if (!file.copy(copyPath)) {
        throw QuorvelError(QStringLiteral("Could not copy “%1” for recovery: %2")
                               .arg(QFileInfo(source).fileName(), file.errorString()));
    }
}

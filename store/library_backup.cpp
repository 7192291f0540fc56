// Verified copies of the library: the copy made beside its marker, the checks that prove it
// whole, and the manifest that describes it.

#include "library_store.h"

#include "atomic_file.h"
#include "database_error.h"
#include "date_parser.h"
#include "failure_injector.h"
#include "folder_sync.h"
#include "private_folder.h"
#include "sha256.h"
#include "user_path.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <unistd.h>

namespace {

// The start-up clean-up finds interrupted backups by these names: keep them in step with it.
const QLatin1StringView backupPrefix("Quorvel Database ");
const QLatin1StringView markerSuffix(".incomplete");
const QLatin1StringView manifestSuffix(".manifest.json");

constexpr qint64 defaultBackupLimit = 20;
constexpr qint64 largestBackupLimit = 200;
constexpr qint64 expectedSchemaVersion = 2;

const char* const requiredTables[] = {
    "goodreads_books",
    "audible_books",
    "settings",
    "library_metadata",
    "field_provenance",
    "background_job_history",
};

QString systemMessage(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// A file that is already gone counts as a failure too.
void removeFile(const QString& path)
{
    if (::unlink(QFile::encodeName(path).constData()) != 0)
        throw QuorvelError(QStringLiteral("Could not remove “%1”: %2.").arg(path, systemMessage(errno)));
}

void removeFileIfPresent(const QString& path)
{
    if (::unlink(QFile::encodeName(path).constData()) != 0 && errno != ENOENT)
        throw QuorvelError(QStringLiteral("Could not remove “%1”: %2.").arg(path, systemMessage(errno)));
}

std::optional<qint64> count(SQLiteDatabase& database, const QString& sql)
{
    const std::optional<SQLiteValue> value = database.scalar(sql);
    return value ? value->intValue() : std::nullopt;
}

// A text as it stands, a number as its decimal text, anything else as nothing.
QString identityText(const SQLiteValue& value)
{
    switch (value.type()) {
    case SQLiteValue::Type::text:
        return std::get<QString>(value.storage());
    case SQLiteValue::Type::integer:
        return QString::number(std::get<qint64>(value.storage()));
    case SQLiteValue::Type::real:
        return QString::number(std::get<double>(value.storage()), 'g', QLocale::FloatingPointShortest);
    case SQLiteValue::Type::blob:
    case SQLiteValue::Type::null:
        break;
    }
    return {};
}

// Points to the newest verified backup, when its file is still there.
QString damagedLibraryMessage(const QString& lastKnownGoodBackup)
{
    const QString message = QStringLiteral("The Quorvel library failed its integrity check. ");
    if (QFileInfo(lastKnownGoodBackup).isFile())
        return message + QStringLiteral("The last verified backup is %1.").arg(lastKnownGoodBackup);
    return message + QStringLiteral("No verified backup exists yet.");
}

// What the checks learn about the backup, for its manifest.
struct BackupFacts {
    qint64 bookCount = 0;
    qint64 audiobookCount = 0;
    QString libraryUUID;
    qint64 generation = 0;
};

// The number of newest backups to keep; the text must be a whole number as it stands.
int backupLimit(const QString& text)
{
    const std::optional<qint64> value = SQLiteValue::text(text).intValue();
    return int(value ? std::clamp(*value, qint64(1), largestBackupLimit) : defaultBackupLimit);
}

QString backupFolder(LibraryStore& store, const std::optional<QString>& folder)
{
    if (folder)
        return QDir::cleanPath(*folder);
    const QString configured
        = UserPath::normalized(store.setting(QStringLiteral("backupPath")), UserPath::OtherUsers::expand);
    if (!configured.isEmpty())
        return configured;
    return QDir(store.libraryDirectory()).filePath(QStringLiteral("Database Backups"));
}

}

QString LibraryStore::backUpDatabase(const std::optional<QString>& folder)
{
    // Judged at the door every change passes, before anything is made: a file that is no longer
    // the one opened must not become a verified backup and push a real one out by rotation.
    SQLiteDatabase& library = requireWritableDatabase();
    const QString directory = backupFolder(*this, folder);
    if (!directory.startsWith(u'/'))
        throw DatabaseError::backup(QStringLiteral("The configured backup folder is not an absolute path."));
    makePrivateFolder(directory);

    const QString stamp = DateParser::isoWithFractional().string(QDateTime::currentDateTimeUtc()).replace(u':', u'-');
    const QString backupPath = QDir(directory).filePath(backupPrefix + stamp + QStringLiteral(".db"));
    const QString markerPath = backupPath + markerSuffix;
    AtomicFile::write(markerPath, QByteArray());

    QString manifestPath;
    try {
        // What the judged connection holds, whatever file the path names by now.
        library.backUpTo(backupPath);
        QuorvelFailureInjector::checkpoint(QuorvelFailureInjector::Point::backupAfterCopy);
        manifestPath = verifyBackup(backupPath);
        removeFile(markerPath);
        // A marker that a power loss brought back would have the next start-up delete this backup.
        FolderSync::syncFolder(directory);
    } catch (...) {
        // The companions go too: a copy that failed half-way may have left a log or journal beside it.
        SQLiteDatabase::removeFiles(backupPath);
        QFile::remove(backupPath + manifestSuffix);
        QFile::remove(markerPath);
        // SQLite names a folder gone under an open copy as a read-only database, or as a file it
        // cannot open: what happened is said instead.
        if (!QFileInfo(directory).isDir())
            throw DatabaseError::backup(
                QStringLiteral("The backup folder “%1” was removed or moved while the backup was being made.").arg(directory));
        throw;
    }

    // From here on the backup is verified and stays, whatever fails.
    const int limit = backupLimit(setting(QStringLiteral("maximumBackupFiles")));
    rotateBackups(directory, limit, QFileInfo(backupPath).fileName());
    copyBackupToICloudIfAvailable(backupPath, manifestPath, limit);
    setSetting(QStringLiteral("lastBackupAt"), DateParser::isoWithFractional().string(QDateTime::currentDateTimeUtc()));
    return backupPath;
}

QString LibraryStore::verifyBackup(const QString& backupPath)
{
    BackupFacts facts;
    {
        // Read-write: the copy of a write-ahead-log library is turned into one file below.
        SQLiteDatabase backup(backupPath, false);
        if (!backup.integrityCheck()) {
            // A copy of a damaged library is as damaged as its source: then the library is what to report.
            if (m_database && !m_database->integrityCheck())
                throw DatabaseError::backup(damagedLibraryMessage(setting(QStringLiteral("lastKnownGoodBackup"))));
            throw DatabaseError::backup(QStringLiteral("The backup failed its complete integrity check."));
        }

        QSet<QString> tables;
        for (const SQLiteRow& row : backup.query(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table'")))
            tables.insert(row.string(u"name"));
        for (const char* table : requiredTables) {
            if (!tables.contains(QLatin1StringView(table)))
                throw DatabaseError::backup(QStringLiteral("The backup is missing one or more required tables."));
        }

        const QString booksCount = QStringLiteral("SELECT COUNT(*) FROM goodreads_books");
        const QString audiobooksCount = QStringLiteral("SELECT COUNT(*) FROM audible_books");
        const std::optional<qint64> books = count(backup, booksCount);
        const std::optional<qint64> audiobooks = count(backup, audiobooksCount);
        SQLiteDatabase& live = requireDatabase();
        const std::optional<qint64> liveBooks = count(live, booksCount);
        const std::optional<qint64> liveAudiobooks = count(live, audiobooksCount);
        if (!books || !audiobooks || !liveBooks || !liveAudiobooks || *books != *liveBooks
            || *audiobooks != *liveAudiobooks) {
            throw DatabaseError::backup(
                QStringLiteral("The reopened backup record counts do not match the live library."));
        }
        facts.bookCount = *books;
        facts.audiobookCount = *audiobooks;

        if (count(backup, QStringLiteral("PRAGMA user_version")) != expectedSchemaVersion)
            throw DatabaseError::backup(QStringLiteral("The backup schema version is unexpected."));

        const SQLiteRows identity
            = backup.query(QStringLiteral("SELECT library_uuid, generation FROM library_metadata WHERE singleton = 1"));
        if (identity.isEmpty())
            throw DatabaseError::backup(QStringLiteral("The backup has no library identity."));
        facts.libraryUUID = identityText(identity.first().value(u"library_uuid"));
        facts.generation = identity.first().value(u"generation").intValue().value_or(0);

        backup.executeScript(QStringLiteral("PRAGMA journal_mode = DELETE;"));
    }
    for (const QLatin1StringView suffix : { QLatin1StringView("-wal"), QLatin1StringView("-shm") })
        removeFileIfPresent(backupPath + suffix);

    const QString digest = Sha256::hexOfFile(backupPath);
    // QJsonObject keeps its keys sorted, which is the order the manifest is written in.
    const QJsonObject manifest {
        { QStringLiteral("formatVersion"), 1 },
        { QStringLiteral("createdAt"), DateParser::isoWithFractional().string(QDateTime::currentDateTimeUtc()) },
        { QStringLiteral("databaseSHA256"), digest },
        { QStringLiteral("schemaVersion"), expectedSchemaVersion },
        { QStringLiteral("libraryUUID"), facts.libraryUUID },
        { QStringLiteral("generation"), facts.generation },
        { QStringLiteral("bookCount"), facts.bookCount },
        { QStringLiteral("audiobookCount"), facts.audiobookCount },
        { QStringLiteral("integrityCheck"), QStringLiteral("ok") },
    };
    const QString manifestPath = backupPath + manifestSuffix;
    AtomicFile::write(manifestPath, QJsonDocument(manifest).toJson(QJsonDocument::Indented));

    requireWritableDatabase().execute(
        QStringLiteral("INSERT OR REPLACE INTO backup_verifications\n"
                       "(backup_path, manifest_path, database_sha256, verified_at, schema_version, book_count, "
                       "audiobook_count)\n"
                       "VALUES (?, ?, ?, datetime('now'), ?, ?, ?)"),
        { backupPath, manifestPath, digest, expectedSchemaVersion, facts.bookCount, facts.audiobookCount });
    setSetting(QStringLiteral("lastKnownGoodBackup"), backupPath);
    return manifestPath;
}

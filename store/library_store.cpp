#include "library_store.h"

#include "app_directories.h"
#include "database_error.h"
#include "library_location.h"

#include <QDir>
#include <QFileInfo>

#include <utility>

namespace {

QString supportDirectoryPath()
{
    return QDir::cleanPath(AppDirectories::supportDirectory());
}

QString resolvedLibraryDirectory(const std::optional<QString>& given)
{
    return given ? QDir::cleanPath(*given) : QuorvelLibraryLocation::configuredDirectory();
}

}

LibraryStore::LibraryStore(std::optional<QString> libraryDirectory, bool importLegacyBooksOnFirstLaunch)
    : m_libraryDirectory(resolvedLibraryDirectory(libraryDirectory))
    , m_databasePath(QDir(m_libraryDirectory).filePath(QStringLiteral("quorvel.db")))
    , m_locationRecordPath(libraryDirectory ? std::nullopt : std::optional(QuorvelLibraryLocation::recordPath()))
    , m_importLegacyBooksOnFirstLaunch(importLegacyBooksOnFirstLaunch)
    , m_localStateDirectory(libraryDirectory ? m_libraryDirectory : supportDirectoryPath())
    , m_credentialStore(QDir(m_localStateDirectory).filePath(QStringLiteral("Credentials.plist")),
          { QStringLiteral("goodreadsRssKey"), QStringLiteral("netlifyToken") })
{
}

LibraryStore::~LibraryStore() = default;

SQLiteDatabase& LibraryStore::requireDatabase()
{
    if (!m_database)
        throw DatabaseError::missingDatabase();
    return *m_database;
}

void LibraryStore::prepare(bool recoveringFromCrash)
{
    Q_UNUSED(recoveringFromCrash);
    if (m_database)
        return;

    if (!QDir().mkpath(m_libraryDirectory))
        throw QuorvelError(QStringLiteral("Could not create the library folder “%1”.").arg(m_libraryDirectory));

    std::unique_ptr<SQLiteDatabase> database = openPreparedDatabase(m_databasePath, m_libraryDirectory);
    migrateCredentials(*database);
    m_database = std::move(database);
}

void LibraryStore::shutdown() noexcept
{
    if (m_database)
        m_database->close();
    m_database.reset();
}

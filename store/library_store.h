#pragma once

#include "catalog_records.h"
#include "credential_store.h"
#include "library_records.h"
#include "sqlite_database.h"

#include <QList>
#include <QMap>
#include <QString>

#include <memory>
#include <optional>

// The one owner of the library database: every read and change of the library goes through it.
// A synchronous class; LibraryStoreActor runs its operations one at a time on one thread.
class LibraryStore final {
public:
    // With no folder, the library folder comes from the library-location record and the local
    // state lives in the support folder; with one, both are that folder. Opens nothing.
    explicit LibraryStore(std::optional<QString> libraryDirectory = std::nullopt,
        bool importLegacyBooksOnFirstLaunch = false);
    ~LibraryStore();

    LibraryStore(const LibraryStore&) = delete;
    LibraryStore& operator=(const LibraryStore&) = delete;

    // Start-up and shutdown.
    void prepare(bool recoveringFromCrash);
    void shutdown() noexcept;

    // Reads.
    QList<Book> books();
    QList<Audiobook> audiobooks();
    QList<TagCount> tags();

    // Settings; the protected keys live in the credential store.
    QMap<QString, QString> settings();
    QString setting(const QString& key);
    void setSetting(const QString& key, const QString& value);
    void setSettings(const QMap<QString, QString>& values);

    // The library database file, also before prepare.
    QString databaseLocation() const { return m_databasePath; }
    const QString& libraryDirectory() const noexcept { return m_libraryDirectory; }
    const QString& localStateDirectory() const noexcept { return m_localStateDirectory; }

    // Internal steps, public so tests can drive them on their own connections.
    std::unique_ptr<SQLiteDatabase> openPreparedDatabase(const QString& databasePath, const QString& libraryDirectory);
    void migrate(SQLiteDatabase& database);
    static void migrateToVersion1(SQLiteDatabase& database);
    static void addColumnIfMissing(const QString& column, const QString& definition, const QString& table,
        SQLiteDatabase& database);
    QString createMigrationRecoveryBackup(SQLiteDatabase& database, int targetVersion);
    void migrateCredentials(SQLiteDatabase& database);

    static constexpr int currentSchemaVersion = 2;

private:
    // The open connection, or DatabaseError::missingDatabase.
    SQLiteDatabase& requireDatabase();

    std::unique_ptr<SQLiteDatabase> m_database;
    QString m_libraryDirectory;
    QString m_databasePath;
    std::optional<QString> m_locationRecordPath;
    bool m_importLegacyBooksOnFirstLaunch;
    QString m_localStateDirectory;
    QuorvelCredentialStore m_credentialStore;
};

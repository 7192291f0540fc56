#pragma once

#include "catalog_records.h"
#include "cloud_lineage.h"
#include "credential_store.h"
#include "library_lease.h"
#include "library_records.h"
#include "sqlite_database.h"

#include <QList>
#include <QMap>
#include <QString>

#include <memory>
#include <optional>

struct QuorvelJobEvent;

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

    // Job history; the job wrapper records every state of a background job.
    void recordBackgroundJob(const QuorvelJobEvent& event);

    // Moves the library to another folder: copies it into an empty one (true) or adopts the
    // library already there (false).
    bool relocateDatabase(const QString& directory);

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
    void rejectCloudConflictCopies();
    void validateCloudLineage(SQLiteDatabase& database);
    QuorvelCloudLineage currentLineage(SQLiteDatabase& database);
    QString preserveDatabaseForRecovery(const QString& databasePath, const QString& reason);
    void runPostCrashChecks(SQLiteDatabase& database);
    void markInterruptedJobs(SQLiteDatabase& database);
    void cleanStaleTemporaryFiles(SQLiteDatabase& database);
    void importLegacyBooksDatabaseIfAvailable();
    // Where the predecessor program kept its library; tests point it at their own folder.
    static void setLegacyBooksSupportDirectoryForTesting(std::optional<QString> directory);

    static constexpr int currentSchemaVersion = 2;

    // The settings kept in the credential store instead of the table, in the order they move.
    static const QStringList& protectedSettingKeys();

    // How leases taken by this store are made; tests shorten the heartbeat.
    void setLeaseSettings(QuorvelLibraryLeaseSettings settings) { m_leaseSettings = std::move(settings); }

private:
    // The open connection, or DatabaseError::missingDatabase.
    SQLiteDatabase& requireDatabase();

    std::unique_ptr<SQLiteDatabase> m_database;
    QString m_libraryDirectory;
    QString m_databasePath;
    std::unique_ptr<QuorvelLibraryLease> m_libraryLease;
    std::optional<QString> m_locationRecordPath;
    bool m_importLegacyBooksOnFirstLaunch;
    QString m_localStateDirectory;
    QuorvelCredentialStore m_credentialStore;
    QuorvelCloudLineageStore m_cloudLineageStore;
    QuorvelLibraryLeaseSettings m_leaseSettings;
};

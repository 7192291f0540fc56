#include "library_store.h"

#include "database_error.h"

// Placeholder bodies so the tree links while the schema is written.
std::unique_ptr<SQLiteDatabase> LibraryStore::openPreparedDatabase(const QString& databasePath, const QString&)
{
    return std::make_unique<SQLiteDatabase>(databasePath, false);
}
void LibraryStore::migrate(SQLiteDatabase&) { }
void LibraryStore::migrateToVersion1(SQLiteDatabase&) { }
void LibraryStore::addColumnIfMissing(const QString&, const QString&, const QString&, SQLiteDatabase&) { }
QString LibraryStore::createMigrationRecoveryBackup(SQLiteDatabase&, int) { return {}; }

#include "library_store.h"

// Placeholder until the settings operations land.
void LibraryStore::migrateCredentials(SQLiteDatabase&) { }
QMap<QString, QString> LibraryStore::settings() { return {}; }
QString LibraryStore::setting(const QString&) { return {}; }
void LibraryStore::setSetting(const QString&, const QString&) { }
void LibraryStore::setSettings(const QMap<QString, QString>&) { }

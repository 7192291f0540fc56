/*
 * Keeps library settings in the database's settings table, except keys the credential store
 * protects, which are kept in the credential store and removed from the table. Reads merge both
 * sources, and credential values take the place of table values. Writes send each key by
 * isProtected, and migrateCredentials moves protected values still found in the table into the
 * credential store.
 */
#include "library_store.h"

#include "database_error.h"

namespace {

const QString selectValue = QStringLiteral("SELECT value FROM settings WHERE key = ?");
const QString deleteKey = QStringLiteral("DELETE FROM settings WHERE key = ?");
const QString insertValue = QStringLiteral("INSERT OR REPLACE INTO settings (key, value) VALUES (?, ?)");

}

QMap<QString, QString> LibraryStore::settings()
{
    SQLiteDatabase& database = requireDatabase();
    QMap<QString, QString> values;
    for (const SQLiteRow& row : database.query(QStringLiteral("SELECT key, value FROM settings")))
        values.insert(row.string(u"key"), row.string(u"value"));
    // Inserted after the table rows, so a credential replaces a table value under the same key.
    const QMap<QString, QString> credentials = m_credentialStore.load();
    for (auto it = credentials.begin(); it != credentials.end(); ++it)
        values.insert(it.key(), it.value());
    return values;
}

QString LibraryStore::setting(const QString& key)
{
    if (m_credentialStore.isProtected(key))
        return m_credentialStore.load().value(key);
    const SQLiteRows rows = requireDatabase().query(selectValue, { key });
    // No row gives an empty QString, so an absent key and an empty stored value read alike.
    return rows.isEmpty() ? QString() : rows.first().string(u"value");
}

void LibraryStore::setSetting(const QString& key, const QString& value)
{
    if (m_credentialStore.isProtected(key)) {
        // The secret is written even without a connection; only the table clean-up needs one.
        m_credentialStore.set(value, key);
        // Removes any plain copy of the key that may still be in the table.
        requireWritableDatabase().execute(deleteKey, { key });
        return;
    }
    requireWritableDatabase().execute(insertValue, { key, value });
}

void LibraryStore::setSettings(const QMap<QString, QString>& values)
{
    SQLiteDatabase& database = requireWritableDatabase();
    // QMap iterates in ascending key order.
    database.immediateTransaction([&] {
        for (auto it = values.begin(); it != values.end(); ++it) {
            if (m_credentialStore.isProtected(it.key())) {
                m_credentialStore.set(it.value(), it.key());
                database.execute(deleteKey, { it.key() });
            } else {
                database.execute(insertValue, { it.key(), it.value() });
            }
        }
    });
}

void LibraryStore::migrateCredentials(SQLiteDatabase& database)
{
    QMap<QString, QString> found;
    for (const QString& key : protectedSettingKeys()) {
        const SQLiteRows rows = database.query(selectValue, { key });
        if (!rows.isEmpty())
            found.insert(key, rows.first().string(u"value"));
    }
    // Only the keys that migrate reports are deleted from the table; when none are reported, no
    // transaction is opened.
    const QStringList handled = m_credentialStore.migrate(found);
    if (handled.isEmpty())
        return;
    database.immediateTransaction([&] {
        for (const QString& key : handled)
            database.execute(deleteKey, { key });
    });
}

#pragma once

#include "library_store.h"
#include "sqlite_database.h"

#include "temp_environment.h"

#include <QCryptographicHash>
#include <QStringList>

#include <memory>
#include <utility>

// A prepared library in the test's folder, with a second connection through which a test writes
// rows and reads back what the store wrote.
class LibraryFixture : public TempEnvironmentTest {
protected:
    using Columns = QList<std::pair<QString, SQLiteValue>>;

    void SetUp() override
    {
        TempEnvironmentTest::SetUp();
        store = std::make_unique<LibraryStore>(path("library"));
        store->prepare(false);
        db = std::make_unique<SQLiteDatabase>(store->databaseLocation(), false);
    }

    void TearDown() override
    {
        db.reset();
        store.reset();
        TempEnvironmentTest::TearDown();
    }

    qint64 insert(const QString& table, const Columns& columns)
    {
        QStringList names;
        SQLiteBindings values;
        for (const auto& [name, value] : columns) {
            names.append(name);
            values.append(value);
        }
        const QString placeholders = QStringList(QList<QString>(names.size(), QStringLiteral("?"))).join(u", ");
        db->execute(
            QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)").arg(table, names.join(u", "), placeholders), values);
        return lastID();
    }

    qint64 lastID() { return db->scalar(QStringLiteral("SELECT last_insert_rowid()"))->intValue().value(); }

    // The whole row, or an empty one when the id matches none.
    SQLiteRow row(const QString& table, qint64 id)
    {
        const SQLiteRows rows = db->query(QStringLiteral("SELECT * FROM %1 WHERE id = ?").arg(table), { id });
        return rows.isEmpty() ? SQLiteRow() : rows.first();
    }

    qint64 count(const QString& sql, const SQLiteBindings& bindings = {})
    {
        return db->scalar(sql, bindings)->intValue().value();
    }

    // Moves on with every change to a title row, and only then.
    qint64 generation() { return count(QStringLiteral("SELECT generation FROM library_metadata")); }

    // The provenance rows of one title in the order they were written.
    SQLiteRows provenance(const QString& kind, qint64 id)
    {
        return db->query(QStringLiteral("SELECT * FROM field_provenance WHERE entity_kind = ? AND entity_id = ?"
                                        " ORDER BY rowid"),
            { kind, id });
    }

    static QStringList fieldNames(const SQLiteRows& rows)
    {
        QStringList names;
        for (const SQLiteRow& row : rows)
            names.append(row.string(u"field_name"));
        return names;
    }

    static QString sha256(const QString& text)
    {
        return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex());
    }

    std::unique_ptr<LibraryStore> store;
    std::unique_ptr<SQLiteDatabase> db;
};

#pragma once

#include "sqlite_database.h"

#include <QString>

#include <gtest/gtest.h>

// Damage that only the complete check finds: two titles share a tag, and the schema then claims
// the tag index is UNIQUE. The quick check skips UNIQUE and index content, so it still answers
// "ok"; the integrity check reports the repeated entry. The database must hold the library's
// goodreads_books and book_tags tables and the index idx_book_tags_tag (any schema version).
// SQLite's own recipe; it needs SQLITE_DBCONFIG_DEFENSIVE off, which the wrapper leaves as it is.
inline void breakTagIndex(const QString& databasePath)
{
    {
        SQLiteDatabase database(databasePath, false);
        database.executeScript(QStringLiteral(
            "INSERT INTO goodreads_books (goodreads_id, title) VALUES ('twin:1', 'Twin One'), ('twin:2', 'Twin Two');\n"
            "INSERT INTO book_tags (book_id, tag) SELECT id, 'twins' FROM goodreads_books"
            " WHERE goodreads_id IN ('twin:1', 'twin:2');"));
        const qint64 schemaVersion = database.scalar(QStringLiteral("PRAGMA schema_version"))->intValue().value();
        // A new schema version makes connections already open, the store's too, read the schema again.
        database.executeScript(
            QStringLiteral("PRAGMA writable_schema = ON;\n"
                           "UPDATE sqlite_master SET sql = 'CREATE UNIQUE INDEX idx_book_tags_tag ON book_tags(tag)'"
                           " WHERE name = 'idx_book_tags_tag';\n"
                           "PRAGMA schema_version = %1;\n"
                           "PRAGMA writable_schema = OFF;")
                .arg(schemaVersion + 1));
    }
    SQLiteDatabase check(databasePath, true);
    ASSERT_TRUE(check.quickCheck()) << "the damage must pass the quick check";
    ASSERT_FALSE(check.integrityCheck()) << "the damage must fail the complete check";
}

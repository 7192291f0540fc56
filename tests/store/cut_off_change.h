#pragma once

#include "sqlite_database.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <gtest/gtest.h>

// The files of a change to a library cut off midway, read while it is under way: the database file
// and its rollback journal (suffix "-journal"; part of the change already written into the file, as
// a long change spills it), or its write-ahead log (suffix "-wal"; the change committed there and
// not yet written back). The change retitles every title and adds enough rows to touch many of the
// library's pages. Afterwards the change is undone, or written back, and the file is whole again.
struct CutOffChange {
    QByteArray database;
    QByteArray journal;
};

inline CutOffChange cutOffChange(const QString& databasePath, const QString& suffix)
{
    const auto bytesOf = [](const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    const bool log = suffix == QStringLiteral("-wal");
    SQLiteDatabase database(databasePath, false);
    database.executeScript(log ? QStringLiteral("PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0;")
                               : QStringLiteral("PRAGMA journal_mode = DELETE; PRAGMA cache_size = 10;"));
    database.executeScript(
        QStringLiteral("BEGIN IMMEDIATE; UPDATE goodreads_books SET title = 'Changed Elsewhere';"
                       "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300)"
                       " INSERT INTO goodreads_books (goodreads_id, title, description)"
                       " SELECT 'filler:' || i, 'Filler', hex(randomblob(1000)) FROM n;")
        + (log ? QStringLiteral("COMMIT;") : QString()));
    CutOffChange files { bytesOf(databasePath), bytesOf(databasePath + suffix) };
    if (!log)
        database.executeScript(QStringLiteral("ROLLBACK"));
    EXPECT_GT(files.journal.size(), 4 * 4096) << "the change must reach several pages";
    return files;
}

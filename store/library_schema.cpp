// The library file's format and the procedure that opens a file and brings it to the current
// schema version, one committed step at a time behind a verified recovery copy.
#include "library_store.h"

#include "private_folder.h"

#include "app_directories.h"
#include "app_log.h"
#include "database_error.h"
#include "failure_injector.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <sys/stat.h>

namespace {

// Tables as the current schema declares them; the base script and the steps create only what is
// missing, so an older file keeps its tables and gains columns through step 1 instead.
const QString baseScript = QStringLiteral(R"sql(
CREATE TABLE IF NOT EXISTS settings (
    key TEXT PRIMARY KEY,
    value TEXT
);
CREATE TABLE IF NOT EXISTS goodreads_books (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    goodreads_id TEXT UNIQUE NOT NULL,
    title TEXT NOT NULL,
    author TEXT,
    isbn TEXT,
    shelf TEXT,
    user_rating REAL DEFAULT 0,
    average_rating REAL,
    num_pages INTEGER,
    description TEXT,
    goodreads_url TEXT,
    published_year INTEGER,
    cover_url TEXT,
    goodreads_image_url TEXT,
    cover_data BLOB,
    cover_data_source TEXT,
    read_at TEXT,
    date_added TEXT,
    date_synced TEXT DEFAULT (datetime('now')),
    date_modified TEXT DEFAULT (datetime('now')),
    notes TEXT,
    hidden INTEGER DEFAULT 0
);
CREATE TABLE IF NOT EXISTS book_tags (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    book_id INTEGER NOT NULL,
    tag TEXT NOT NULL,
    created_at TEXT DEFAULT (datetime('now')),
    UNIQUE(book_id, tag),
    FOREIGN KEY (book_id) REFERENCES goodreads_books(id) ON DELETE CASCADE
);
CREATE TABLE IF NOT EXISTS audible_books (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    asin TEXT UNIQUE NOT NULL,
    title TEXT,
    author TEXT,
    narrator TEXT,
    series TEXT,
    book_number INTEGER,
    cover_url TEXT,
    cover_data BLOB,
    cover_data_source TEXT,
    audible_url TEXT,
    date_added TEXT,
    date_synced TEXT DEFAULT (datetime('now')),
    notes TEXT,
    user_rating REAL,
    finished_at TEXT,
    description TEXT,
    status TEXT DEFAULT 'read',
    runtime_minutes INTEGER,
    release_date TEXT,
    purchase_date TEXT,
    average_rating REAL,
    performance_rating REAL,
    story_rating REAL,
    review_count INTEGER,
    listening_progress REAL,
    audible_owned INTEGER DEFAULT 0,
    last_audible_sync TEXT
);
CREATE INDEX IF NOT EXISTS idx_book_tags_tag ON book_tags(tag);
CREATE INDEX IF NOT EXISTS idx_book_tags_book ON book_tags(book_id);
CREATE INDEX IF NOT EXISTS idx_audible_asin ON audible_books(asin);
CREATE TABLE IF NOT EXISTS lineage_history (
    seq INTEGER PRIMARY KEY,
    lineage_token TEXT NOT NULL,
    generation INTEGER NOT NULL
);
)sql");

const QString createSchemaMigrations = QStringLiteral(R"sql(
CREATE TABLE IF NOT EXISTS schema_migrations (
    version INTEGER PRIMARY KEY,
    applied_at TEXT NOT NULL
);
)sql");

struct GenerationTrigger {
    const char* name;
    const char* event;
    const char* table;
};

constexpr GenerationTrigger generationTriggers[] = {
    { "quorvel_generation_books_insert", "INSERT", "goodreads_books" },
    { "quorvel_generation_books_update", "UPDATE", "goodreads_books" },
    { "quorvel_generation_books_delete", "DELETE", "goodreads_books" },
    { "quorvel_generation_audio_insert", "INSERT", "audible_books" },
    { "quorvel_generation_audio_update", "UPDATE", "audible_books" },
    { "quorvel_generation_audio_delete", "DELETE", "audible_books" },
    { "quorvel_generation_tags_insert", "INSERT", "book_tags" },
    { "quorvel_generation_tags_delete", "DELETE", "book_tags" },
};

// One body for every trigger: each changed title or tag row renews the lineage once.
QString generationTriggerScript()
{
    const QString body
        = QStringLiteral(" BEGIN\n"
                         "    UPDATE library_metadata SET parent_token = lineage_token,\n"
                         "        lineage_token = lower(hex(randomblob(16))), generation = generation + 1,\n"
                         "        updated_at = datetime('now') WHERE singleton = 1;\n"
                         "END;\n");
    QString script;
    for (const GenerationTrigger& trigger : generationTriggers) {
        script += QStringLiteral("CREATE TRIGGER IF NOT EXISTS %1 AFTER %2 ON %3")
                      .arg(QLatin1StringView(trigger.name), QLatin1StringView(trigger.event),
                          QLatin1StringView(trigger.table))
            + body;
    }
    return script;
}

const QString version2Script = createSchemaMigrations + QStringLiteral(R"sql(
CREATE TABLE IF NOT EXISTS library_metadata (
    singleton INTEGER PRIMARY KEY CHECK (singleton = 1),
    library_uuid TEXT NOT NULL,
    generation INTEGER NOT NULL DEFAULT 0,
    lineage_token TEXT NOT NULL,
    parent_token TEXT,
    updated_at TEXT NOT NULL
);
INSERT OR IGNORE INTO library_metadata (singleton, library_uuid, generation, lineage_token, parent_token, updated_at)
    VALUES (1, lower(hex(randomblob(16))), 0, lower(hex(randomblob(16))), NULL, datetime('now'));
CREATE TABLE IF NOT EXISTS field_provenance (
    entity_kind TEXT NOT NULL,
    entity_id INTEGER NOT NULL,
    field_name TEXT NOT NULL,
    source TEXT NOT NULL,
    first_seen_at TEXT NOT NULL,
    last_seen_at TEXT NOT NULL,
    last_value_hash TEXT NOT NULL,
    applied INTEGER NOT NULL DEFAULT 0,
    PRIMARY KEY (entity_kind, entity_id, field_name, source)
);
CREATE TABLE IF NOT EXISTS background_job_history (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    job_kind TEXT NOT NULL,
    state TEXT NOT NULL,
    attempt INTEGER NOT NULL,
    message TEXT,
    recorded_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE INDEX IF NOT EXISTS idx_background_job_history_kind ON background_job_history(job_kind, recorded_at DESC);
CREATE TABLE IF NOT EXISTS backup_verifications (
    backup_path TEXT PRIMARY KEY,
    manifest_path TEXT NOT NULL,
    database_sha256 TEXT NOT NULL,
    verified_at TEXT NOT NULL,
    schema_version INTEGER NOT NULL,
    book_count INTEGER NOT NULL,
    audiobook_count INTEGER NOT NULL
);
INSERT OR IGNORE INTO field_provenance
        (entity_kind, entity_id, field_name, source, first_seen_at, last_seen_at, last_value_hash, applied)
    SELECT 'book', id, 'title',
        CASE WHEN goodreads_id LIKE 'manual:%' OR goodreads_id LIKE 'openlibrary:%' THEN 'quorvel' ELSE 'goodreads' END,
        datetime('now'), datetime('now'), lower(hex(CAST(title AS BLOB))), 1
    FROM goodreads_books;
INSERT OR IGNORE INTO field_provenance
        (entity_kind, entity_id, field_name, source, first_seen_at, last_seen_at, last_value_hash, applied)
    SELECT 'book', id, 'user_rating', 'quorvel',
        datetime('now'), datetime('now'), lower(hex(CAST(COALESCE(user_rating, 0) AS BLOB))), 1
    FROM goodreads_books;
INSERT OR IGNORE INTO field_provenance
        (entity_kind, entity_id, field_name, source, first_seen_at, last_seen_at, last_value_hash, applied)
    SELECT 'book', id, 'notes', 'quorvel',
        datetime('now'), datetime('now'), lower(hex(CAST(COALESCE(notes, '') AS BLOB))), 1
    FROM goodreads_books;
INSERT OR IGNORE INTO field_provenance
        (entity_kind, entity_id, field_name, source, first_seen_at, last_seen_at, last_value_hash, applied)
    SELECT 'audiobook', id, 'title', CASE WHEN asin LIKE 'manual:%' THEN 'quorvel' ELSE 'audible' END,
        datetime('now'), datetime('now'), lower(hex(CAST(COALESCE(title, '') AS BLOB))), 1
    FROM audible_books;
INSERT OR IGNORE INTO field_provenance
        (entity_kind, entity_id, field_name, source, first_seen_at, last_seen_at, last_value_hash, applied)
    SELECT 'audiobook', id, 'user_rating', 'quorvel',
        datetime('now'), datetime('now'), lower(hex(CAST(COALESCE(user_rating, 0) AS BLOB))), 1
    FROM audible_books;
INSERT OR IGNORE INTO field_provenance
        (entity_kind, entity_id, field_name, source, first_seen_at, last_seen_at, last_value_hash, applied)
    SELECT 'audiobook', id, 'notes', 'quorvel',
        datetime('now'), datetime('now'), lower(hex(CAST(COALESCE(notes, '') AS BLOB))), 1
    FROM audible_books;
)sql")
    + generationTriggerScript();

// secure_delete zeroes freed pages, so a secret moved out of `settings` leaves no copy behind.
const QString supportFolderSettings = QStringLiteral("PRAGMA journal_mode = WAL;\n"
                                                     "PRAGMA foreign_keys = ON;\n"
                                                     "PRAGMA synchronous = NORMAL;\n"
                                                     "PRAGMA busy_timeout = 5000;\n"
                                                     "PRAGMA secure_delete = ON;\n");
// A chosen folder may be synchronised file by file, so it never keeps a write-ahead log beside it.
// No change is written into the file before it commits (no cache spill): after a crash the file is
// then as this machine marked it or holds the lineage of the commit it recorded, which tells its
// journal apart from another copy's file that fits it. A change then keeps all it wrote in memory;
// the larger cache keeps a long one (a large feed) from dropping the pages it reads again meanwhile.
const QString otherFolderSettings = QStringLiteral("PRAGMA journal_mode = DELETE;\n"
                                                   "PRAGMA foreign_keys = ON;\n"
                                                   "PRAGMA synchronous = FULL;\n"
                                                   "PRAGMA busy_timeout = 5000;\n"
                                                   "PRAGMA secure_delete = ON;\n"
                                                   "PRAGMA cache_spill = OFF;\n"
                                                   "PRAGMA cache_size = -32768;\n");

struct ColumnAddition {
    const char* table;
    const char* column;
    const char* definition;
};

// Columns the predecessor's tables lack, in the order step 1 adds them.
constexpr ColumnAddition version1Columns[] = {
    { "goodreads_books", "cover_data", "BLOB" },
    { "goodreads_books", "cover_data_source", "TEXT" },
    { "goodreads_books", "hidden", "INTEGER DEFAULT 0" },
    { "audible_books", "cover_data", "BLOB" },
    { "audible_books", "cover_data_source", "TEXT" },
    { "audible_books", "runtime_minutes", "INTEGER" },
    { "audible_books", "release_date", "TEXT" },
    { "audible_books", "purchase_date", "TEXT" },
    { "audible_books", "average_rating", "REAL" },
    { "audible_books", "performance_rating", "REAL" },
    { "audible_books", "story_rating", "REAL" },
    { "audible_books", "review_count", "INTEGER" },
    { "audible_books", "listening_progress", "REAL" },
    { "audible_books", "audible_owned", "INTEGER DEFAULT 0" },
    { "audible_books", "last_audible_sync", "TEXT" },
};

bool isPlainIdentifier(const QString& name)
{
    if (name.isEmpty() || name.front().isDigit())
        return false;
    for (const QChar character : name) {
        const char16_t code = character.unicode();
        const bool allowed = (code >= u'a' && code <= u'z') || (code >= u'A' && code <= u'Z')
            || (code >= u'0' && code <= u'9') || code == u'_';
        if (!allowed)
            return false;
    }
    return true;
}

// A type with an optional numeric default, such as "INTEGER DEFAULT 0".
bool isPlainDefinition(const QString& definition)
{
    const QStringList words = definition.split(u' ');
    for (const QString& word : words) {
        const bool number
            = !word.isEmpty() && std::all_of(word.begin(), word.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
        if (!number && !isPlainIdentifier(word))
            return false;
    }
    return true;
}

// Concatenated statements take only the program's own names; anything else is a programming
// error, refused in every build before it reaches SQLite.
void requireConstant(bool plain, const QString& text)
{
    if (!plain)
        throw DatabaseError::execute(QStringLiteral("Refused an SQL name that is not plain: ") + text);
}

qint64 schemaVersion(SQLiteDatabase& database)
{
    const std::optional<SQLiteValue> value = database.scalar(QStringLiteral("PRAGMA user_version"));
    return value ? value->intValue().value_or(0) : 0;
}

void refuseNewerSchema(qint64 version)
{
    if (version > LibraryStore::currentSchemaVersion)
        throw DatabaseError::open(
            QStringLiteral("This library was created by a newer version of Quorvel (schema %1).").arg(version));
}

// The folder itself when it does not exist (yet), else its path with every link resolved.
QString resolvedFolder(const QString& folder)
{
    const QString cleaned = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    const QString canonical = QFileInfo(cleaned).canonicalFilePath();
    return canonical.isEmpty() ? cleaned : canonical;
}

// A copy may still hold secrets that the start-up is about to move into the credential store;
// they must not stay behind in it. secure_delete overwrites the deleted cells instead of leaving
// them in free space.
void removeProtectedSettings(SQLiteDatabase& copy)
{
    copy.executeScript(QStringLiteral("PRAGMA secure_delete = ON;"));
    if (!copy.scalar(QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'settings'")))
        return;
    QStringList placeholders;
    SQLiteBindings keys;
    for (const QString& key : LibraryStore::protectedSettingKeys()) {
        placeholders.append(QStringLiteral("?"));
        keys.append(key);
    }
    copy.execute(QStringLiteral("DELETE FROM settings WHERE key IN (%1)").arg(placeholders.join(u", ")), keys);
}

bool isSupportFolder(const QString& libraryDirectory)
{
    return resolvedFolder(libraryDirectory) == resolvedFolder(QDir::cleanPath(AppDirectories::supportDirectory()));
}

}

std::unique_ptr<SQLiteDatabase> LibraryStore::openPreparedDatabase(
    const QString& databasePath, const QString& libraryDirectory)
{
    auto database = std::make_unique<SQLiteDatabase>(databasePath, false);
    try {
        database->requireWritable();
        // Before the base script: a file from a newer version must not gain a single byte.
        refuseNewerSchema(schemaVersion(*database));
        database->executeScript(baseScript);
        migrate(*database);
        applyConnectionSettings(*database, libraryDirectory);
    } catch (...) {
        database->close();
        throw;
    }
    return database;
}

void LibraryStore::applyConnectionSettings(SQLiteDatabase& database, const QString& libraryDirectory)
{
    database.executeScript(isSupportFolder(libraryDirectory) ? supportFolderSettings : otherFolderSettings);
    // Each commit that renews the lineage records the token it began from, once however many rows
    // it changed, in the same transaction; at least the last lineageHistoryKept stay. A temporary
    // trigger: another program writing the library records nothing and fails nothing.
    const std::optional<SQLiteValue> tables = database.scalar(
        QStringLiteral("SELECT count(*) FROM sqlite_master WHERE type = 'table'"
                       " AND name IN ('library_metadata', 'lineage_history')"));
    if (tables != SQLiteValue(qint64(2)))
        return;
    database.executeScript(QStringLiteral(R"sql(
CREATE TEMP TRIGGER IF NOT EXISTS quorvel_lineage_history AFTER UPDATE OF lineage_token ON main.library_metadata
WHEN OLD.lineage_token = lineage_token_before_transaction()
BEGIN
    INSERT INTO lineage_history (lineage_token, generation) VALUES (OLD.lineage_token, OLD.generation);
    DELETE FROM lineage_history WHERE last_insert_rowid() % %2 = 0 AND seq <= last_insert_rowid() - %1;
END;
)sql")
                               .arg(lineageHistoryKept)
                               .arg(lineageHistoryPrunedEvery));
}

void LibraryStore::migrate(SQLiteDatabase& database)
{
    const qint64 current = schemaVersion(database);
    refuseNewerSchema(current);

    for (qint64 target = current + 1; target <= currentSchemaVersion; ++target) {
        const QString copyPath = createMigrationRecoveryBackup(database, int(target));
        bool began = false;
        try {
            database.execute(QStringLiteral("BEGIN IMMEDIATE TRANSACTION"));
            began = true;
            if (target == 1)
                migrateToVersion1(database);
            else if (target == 2)
                database.executeScript(version2Script);
            else
                throw DatabaseError::open(QStringLiteral("No migration exists for schema version %1.").arg(target));
            database.execute(
                QStringLiteral(
                    "INSERT OR REPLACE INTO schema_migrations (version, applied_at) VALUES (?, datetime('now'))"),
                { target });
            database.execute(QStringLiteral("PRAGMA user_version = %1").arg(target));
            QuorvelFailureInjector::checkpoint(QuorvelFailureInjector::Point::migrationBeforeCommit);
            if (!database.integrityCheck())
                throw DatabaseError::open(
                    QStringLiteral("Schema migration %1 failed its integrity check.").arg(target));
            database.execute(QStringLiteral("COMMIT"));
        } catch (...) {
            if (began) {
                try {
                    database.execute(QStringLiteral("ROLLBACK"));
                } catch (...) {
                    // SQLite may have rolled back already; the step's own error is what counts.
                }
            }
            AppLog::shared().write(QStringLiteral("Schema migration %1 rolled back. Recovery copy: %2. Error: %3")
                                       .arg(QString::number(target), copyPath, errorDescription(std::current_exception())));
            throw;
        }
    }
}

void LibraryStore::migrateToVersion1(SQLiteDatabase& database)
{
    database.executeScript(createSchemaMigrations);
    for (const ColumnAddition& addition : version1Columns) {
        addColumnIfMissing(QString::fromLatin1(addition.column), QString::fromLatin1(addition.definition),
            QString::fromLatin1(addition.table), database);
    }
}

void LibraryStore::addColumnIfMissing(
    const QString& column, const QString& definition, const QString& table, SQLiteDatabase& database)
{
    requireConstant(isPlainIdentifier(table), table);
    requireConstant(isPlainIdentifier(column), column);
    requireConstant(isPlainDefinition(definition), definition);

    const SQLiteRows columns = database.query(QStringLiteral("PRAGMA table_info(%1)").arg(table));
    for (const SQLiteRow& row : columns) {
        if (row.string(u"name") == column)
            return;
    }
    database.execute(QStringLiteral("ALTER TABLE %1 ADD COLUMN %2 %3").arg(table, column, definition));
}

QString LibraryStore::createMigrationRecoveryBackup(SQLiteDatabase& database, int targetVersion)
{
    makePrivateFolder(m_localStateDirectory);
    const QString recovery = QDir(m_localStateDirectory).filePath(QStringLiteral("Recovery"));
    makePrivateFolder(recovery);
    const QString folder = QDir(recovery).filePath(QStringLiteral("Schema Migrations"));
    makePrivateFolder(folder);

    const QString name
        = QStringLiteral("Quorvel Before Schema %1 %2.db")
              .arg(QString::number(targetVersion), QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
    const QString copyPath = QDir(folder).filePath(name);
    // Private before the first byte; SQLite gives the copy's journal and log the same mode.
    makePrivateFile(copyPath);
    SQLiteDatabase::backUp(database.path(), copyPath);

    bool verified;
    {
        SQLiteDatabase copy(copyPath, false);
        removeProtectedSettings(copy);
        verified = copy.integrityCheck();
    }
    if (!verified)
        throw DatabaseError::backup(QStringLiteral("The pre-migration recovery copy failed verification."));
    return copyPath;
}

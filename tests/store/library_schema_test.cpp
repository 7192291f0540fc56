#include "app_directories.h"
#include "app_log.h"
#include "database_error.h"
#include "library_store.h"
#include "sqlite_database.h"

#include "error_capture.h"
#include "temp_environment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <gmock/gmock.h>

#include <functional>
#include <memory>
#include <optional>
#include <sys/stat.h>

using namespace Qt::StringLiterals;

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::UnorderedElementsAreArray;

// Anchored at both ends, so only a whole value of exactly 32 lowercase hex digits matches; it is
// used for library_uuid and lineage_token.
const QRegularExpression hex32(QStringLiteral("^[0-9a-f]{32}$"));

// Turns a missing result or a value with no integer form into -1, so a failed lookup shows up as
// an unequal number instead of throwing.
qint64 integer(SQLiteDatabase& database, const QString& sql)
{
    const std::optional<SQLiteValue> value = database.scalar(sql);
    return value ? value->intValue().value_or(-1) : -1;
}

// Reads the column aliased v of each row, so every query passed in must name its value "v"; any
// non-integer becomes -1.
QList<qint64> integers(SQLiteDatabase& database, const QString& sql)
{
    QList<qint64> values;
    for (const SQLiteRow& row : database.query(sql))
        values.append(row.value(u"v").intValue().value_or(-1));
    return values;
}

// Like integers, reads the column aliased v, but as text; a null becomes the word "NULL", and
// bindings fill the query's ? placeholders.
QStringList strings(SQLiteDatabase& database, const QString& sql, const SQLiteBindings& bindings = {})
{
    QStringList values;
    for (const SQLiteRow& row : database.query(sql, bindings))
        values.append(row.string(u"v", QStringLiteral("NULL")));
    return values;
}

// The columns aliased a to h of every row as text ("NULL" for null), so rows compare whole.
QList<QStringList> rowsOf(SQLiteDatabase& database, const QString& sql)
{
    QList<QStringList> rows;
    for (const SQLiteRow& row : database.query(sql)) {
        QStringList values;
        // Aliases are read in the fixed order a to h and absent ones are skipped, so a four-column
        // query yields four-item rows whatever order its SELECT lists them in.
        for (const char* name : { "a", "b", "c", "d", "e", "f", "g", "h" }) {
            if (const SQLiteValue* value = row.find(QLatin1StringView(name)))
                values.append(value->isNull() ? QStringLiteral("NULL") : row.string(QLatin1StringView(name)));
        }
        rows.append(values);
    }
    return rows;
}

// Builds the lowercase hex of a literal's bytes, which is the form last_value_hash is expected to
// take.
std::string hexOf(const char* value)
{
    return QByteArray(value).toHex().toStdString();
}

// Keeps the permission bits plus the setuid, setgid and sticky bits; a path that cannot be stat'ed
// gives 0, which never equals 0700.
mode_t permissionsOf(const QString& path)
{
    struct stat info { };
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return 0;
    return info.st_mode & 07777;
}

class LibrarySchemaTest : public TempEnvironmentTest {
protected:
    void SetUp() override
    {
        TempEnvironmentTest::SetUp();
        // The folder must exist before the store is built on it and before any database file is
        // opened in it.
        ASSERT_TRUE(QDir().mkpath(libraryFolder()));
        m_store = std::make_unique<LibraryStore>(libraryFolder());
    }

    // The store's own folder: the library of most tests and the home of every recovery copy.
    QString libraryFolder() const { return path(QStringLiteral("library")); }
    QString databasePath() const { return QDir(libraryFolder()).filePath(QStringLiteral("quorvel.db")); }
    QString recoveryFolder() const { return QDir(libraryFolder()).filePath(QStringLiteral("Recovery")); }
    QString copiesFolder() const { return QDir(recoveryFolder()).filePath(QStringLiteral("Schema Migrations")); }

    // Goes through m_store, so a test that opens a library in another folder first replaces
    // m_store with a store built on that folder.
    std::unique_ptr<SQLiteDatabase> open(const QString& folder)
    {
        return m_store->openPreparedDatabase(QDir(folder).filePath(QStringLiteral("quorvel.db")), folder);
    }
    std::unique_ptr<SQLiteDatabase> open() { return open(libraryFolder()); }

    // A connection that runs none of the store's steps.
    std::unique_ptr<SQLiteDatabase> plain() { return std::make_unique<SQLiteDatabase>(databasePath(), false); }

    // Runs the fixture over a plain connection, so the script's schema is left as written with no
    // migration. The extra text is appended so a test can change the fixture's shape. An empty
    // fixture fails here and returns before any SQL runs.
    void loadScript(const QString& name, const QString& extra = QString())
    {
        const QByteArray sql = readFile(QStringLiteral(QUORVEL_TEST_FIXTURES "/") + name);
        ASSERT_FALSE(sql.isEmpty());
        plain()->executeScript(QString::fromUtf8(sql) + extra);
    }

    // Sorted by name; since each name starts "Quorvel Before Schema N", for versions 1 and 2 name
    // order is also step order.
    QStringList copies() const { return QDir(copiesFolder()).entryList(QDir::Files, QDir::Name); }

    std::unique_ptr<LibraryStore> m_store;
};

// A file that does not yet exist goes through both steps, 1 and then 2, with one copy taken before
// each.
TEST_F(LibrarySchemaTest, NewLibraryReachesTheCurrentVersionBehindOneRecoveryCopyPerStep)
{
    auto database = open();
    EXPECT_EQ(integer(*database, u"PRAGMA user_version"_s), 2);
    EXPECT_THAT(
        integers(*database, u"SELECT version AS v FROM schema_migrations ORDER BY version"_s), ElementsAre(1, 2));

    const SQLiteRows identity = database->query(u"SELECT * FROM library_metadata"_s);
    ASSERT_EQ(identity.size(), 1);
    const SQLiteRow& row = identity.front();
    EXPECT_EQ(row.value(u"singleton"), SQLiteValue(1));
    // Generation 0 shows that none of the generation triggers fired while the library was being
    // created.
    EXPECT_EQ(row.value(u"generation"), SQLiteValue(0));
    EXPECT_TRUE(hex32.match(row.string(u"library_uuid")).hasMatch()) << row.string(u"library_uuid").toStdString();
    EXPECT_TRUE(hex32.match(row.string(u"lineage_token")).hasMatch()) << row.string(u"lineage_token").toStdString();
    EXPECT_NE(row.string(u"library_uuid"), row.string(u"lineage_token"));
    EXPECT_TRUE(row.value(u"parent_token").isNull());
    EXPECT_FALSE(row.value(u"updated_at").isNull());

    // Each copy holds the file as it was before its step.
    const QStringList names = copies();
    ASSERT_EQ(names.size(), 2);
    const char* uuid = "[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}";
    // Relies on copies() being sorted: names[0] is the copy taken before step 1 and names[1] the
    // one before step 2.
    for (int version = 1; version <= 2; ++version) {
        SCOPED_TRACE(version);
        const QString& name = names.at(version - 1);
        EXPECT_THAT(name.toStdString(),
            MatchesRegex("Quorvel Before Schema " + std::to_string(version) + " " + uuid + "\\.db"));
        SQLiteDatabase copy(QDir(copiesFolder()).filePath(name), true);
        // A copy holds the file as it was before its own step, so the copy for step 1 has version
        // 0 and the copy for step 2 has version 1.
        EXPECT_EQ(integer(copy, u"PRAGMA user_version"_s), version - 1);
        EXPECT_TRUE(copy.integrityCheck());
    }
    EXPECT_EQ(permissionsOf(recoveryFolder()), mode_t(0700));
    EXPECT_EQ(permissionsOf(copiesFolder()), mode_t(0700));

    // Reopening a current library writes nothing at all.
    const QString uuidBefore = row.string(u"library_uuid");
    // Closing the connection first means the bytes read next are the whole file, and that a reopen
    // starts from a closed library.
    database.reset();
    const QByteArray bytes = readFile(databasePath());
    database = open();
    EXPECT_EQ(copies(), names);
    EXPECT_EQ(integer(*database, u"SELECT count(*) FROM schema_migrations"_s), 2);
    EXPECT_EQ(database->scalar(u"SELECT library_uuid FROM library_metadata"_s), SQLiteValue(uuidBefore));
    database.reset();
    // Byte equality rules out any write on reopen, including an updated_at refresh or a new row in
    // schema_migrations.
    EXPECT_EQ(readFile(databasePath()), bytes);
}

TEST_F(LibrarySchemaTest, NewLibraryHoldsEveryTableIndexAndTrigger)
{
    auto database = open();
    // Names beginning sqlite_ are SQLite's own objects, such as automatic indexes, and are left
    // out so only declared objects are compared.
    auto objects = [&](const char* type) {
        return strings(*database, u"SELECT name AS v FROM sqlite_master WHERE type = ? AND name NOT LIKE 'sqlite_%'"_s,
            { QString::fromLatin1(type) });
    };
    EXPECT_THAT(objects("table"),
        UnorderedElementsAreArray<QString>({ u"settings"_s, u"goodreads_books"_s, u"book_tags"_s, u"audible_books"_s,
            u"schema_migrations"_s, u"library_metadata"_s, u"field_provenance"_s, u"background_job_history"_s,
            u"backup_verifications"_s, u"lineage_history"_s }));
    EXPECT_THAT(objects("index"),
        UnorderedElementsAreArray<QString>({ u"idx_book_tags_tag"_s, u"idx_book_tags_book"_s, u"idx_audible_asin"_s,
            u"idx_background_job_history_kind"_s }));
    EXPECT_THAT(objects("trigger"),
        UnorderedElementsAreArray<QString>({ u"quorvel_generation_books_insert"_s, u"quorvel_generation_books_update"_s,
            u"quorvel_generation_books_delete"_s, u"quorvel_generation_audio_insert"_s,
            u"quorvel_generation_audio_update"_s, u"quorvel_generation_audio_delete"_s,
            u"quorvel_generation_tags_insert"_s, u"quorvel_generation_tags_delete"_s }));
}

// The rows are read through a plain connection before migration, so the comparison after migration
// sees only what the steps changed.
TEST_F(LibrarySchemaTest, PredecessorLibraryGainsTheLaterColumnsAndProvenanceWithItsRowsIntact)
{
    loadScript(QStringLiteral("predecessor_library.sql"));
    const QString settingsSql = u"SELECT key AS a, value AS b FROM settings ORDER BY key"_s;
    const QString booksSql = u"SELECT id AS a, goodreads_id AS b, title AS c, user_rating AS d, notes AS e, "
                             u"shelf AS f, read_at AS g, date_added AS h FROM goodreads_books ORDER BY id"_s;
    const QString tagsSql = u"SELECT book_id AS a, tag AS b FROM book_tags ORDER BY id"_s;
    const QString audioSql = u"SELECT id AS a, asin AS b, title AS c, narrator AS d, notes AS e, user_rating AS f, "
                             u"status AS g FROM audible_books ORDER BY id"_s;
    QList<QList<QStringList>> before;
    {
        auto predecessor = plain();
        for (const QString& sql : { settingsSql, booksSql, tagsSql, audioSql })
            before.append(rowsOf(*predecessor, sql));
    }

    auto database = open();
    EXPECT_EQ(integer(*database, u"PRAGMA user_version"_s), 2);
    QList<QList<QStringList>> after;
    for (const QString& sql : { settingsSql, booksSql, tagsSql, audioSql })
        after.append(rowsOf(*database, sql));
    EXPECT_EQ(after, before);
    // Guards the equality above: if the fixture had no books, an empty list would match an empty
    // list without proving anything.
    EXPECT_EQ(before.at(1).size(), 3);

    EXPECT_EQ(strings(*database, u"SELECT hidden AS v FROM goodreads_books"_s), QStringList({ "0", "0", "0" }));
    EXPECT_EQ(integer(*database,
                  u"SELECT count(*) FROM goodreads_books WHERE cover_data IS NULL AND cover_data_source IS NULL"_s),
        3);
    EXPECT_EQ(strings(*database, u"SELECT audible_owned AS v FROM audible_books"_s), QStringList({ "0", "0" }));

    // The migrated tables declare the same columns as a new library's.
    auto columns = [](SQLiteDatabase& connection, const char* table) {
        QStringList declared;
        // Each declaration joins name, type, not-null flag, default and primary-key position. The
        // list is sorted so that column order, which ALTER TABLE appends to, does not count, and
        // only the declarations must match.
        for (const SQLiteRow& row : connection.query(u"PRAGMA table_info("_s + QLatin1StringView(table) + u")"_s)) {
            declared.append(row.string(u"name") + u' ' + row.string(u"type") + u' ' + row.string(u"notnull") + u' '
                + row.string(u"dflt_value", u"NULL"_s) + u' ' + row.string(u"pk"));
        }
        declared.sort();
        return declared;
    };
    // open() uses m_store, so a new store on a separate folder gives a freshly created library to
    // compare the migrated tables with.
    m_store = std::make_unique<LibraryStore>(path(u"fresh"_s));
    ASSERT_TRUE(QDir().mkpath(path(u"fresh"_s)));
    auto fresh = open(path(u"fresh"_s));
    for (const char* table : { "goodreads_books", "audible_books" }) {
        SCOPED_TRACE(table);
        EXPECT_EQ(columns(*database, table), columns(*fresh, table));
    }

    // DESC on entity_kind puts "book" rows before "audiobook" rows, matching the order of the
    // expected list.
    const QList<QStringList> provenance = rowsOf(*database,
        u"SELECT entity_kind AS a, entity_id AS b, field_name AS c, source AS d, last_value_hash AS e, applied AS f "
        u"FROM field_provenance ORDER BY entity_kind DESC, entity_id, field_name"_s);
    auto entry = [](const char* kind, int id, const char* field, const char* source, const std::string& hash) {
        return QStringList({ QString::fromLatin1(kind), QString::number(id), QString::fromLatin1(field),
            QString::fromLatin1(source), QString::fromStdString(hash), u"1"_s });
    };
    // Each of the three books and two audiobooks gets three entries, notes, title and user_rating,
    // all marked applied.
    EXPECT_EQ(provenance,
        QList<QStringList>({
            entry("book", 1, "notes", "quorvel", hexOf("Spice.")),
            entry("book", 1, "title", "goodreads", hexOf("Dune")),
            entry("book", 1, "user_rating", "quorvel", "342e30"),
            entry("book", 2, "notes", "quorvel", ""),
            entry("book", 2, "title", "quorvel", hexOf("Field Notes")),
            entry("book", 2, "user_rating", "quorvel", "30"),
            entry("book", 3, "notes", "quorvel", ""),
            entry("book", 3, "title", "quorvel", hexOf("Fantastic Mr Fox")),
            entry("book", 3, "user_rating", "quorvel", "302e30"),
            entry("audiobook", 1, "notes", "quorvel", hexOf("Reread")),
            entry("audiobook", 1, "title", "audible", hexOf("The Hobbit")),
            entry("audiobook", 1, "user_rating", "quorvel", "352e30"),
            entry("audiobook", 2, "notes", "quorvel", ""),
            entry("audiobook", 2, "title", "quorvel", ""),
            entry("audiobook", 2, "user_rating", "quorvel", "30"),
        }));
    // 15 is 5 entities times 3 fields; the back-fill stamps every entry with one time for both
    // first and last seen.
    EXPECT_EQ(
        integer(*database,
            u"SELECT count(*) FROM field_provenance WHERE first_seen_at IS NOT NULL AND first_seen_at = last_seen_at"_s),
        15);
    // The back-fill precedes the triggers, so the identity starts unchanged.
    EXPECT_EQ(integer(*database, u"SELECT generation FROM library_metadata"_s), 0);
    // No parent token shows that the back-fill moved no lineage.
    EXPECT_TRUE(database->scalar(u"SELECT parent_token FROM library_metadata"_s)->isNull());
}

// Step 1 is run again on a current library to show it changes no schema text; the column helper is
// then called twice to show the second call adds nothing.
TEST_F(LibrarySchemaTest, StepOneAddsOnlyMissingColumns)
{
    auto database = open();
    const QString schemaSql = u"SELECT group_concat(sql, ';') AS v FROM sqlite_master"_s;
    const QStringList schema = strings(*database, schemaSql);
    LibraryStore::migrateToVersion1(*database);
    EXPECT_EQ(strings(*database, schemaSql), schema);

    LibraryStore::addColumnIfMissing(u"extra"_s, u"INTEGER DEFAULT 0"_s, u"settings"_s, *database);
    LibraryStore::addColumnIfMissing(u"extra"_s, u"INTEGER DEFAULT 0"_s, u"settings"_s, *database);
    // The new column comes after the table's existing key and value.
    EXPECT_EQ(strings(*database, u"SELECT name AS v FROM pragma_table_info('settings')"_s),
        QStringList({ "key", "value", "extra" }));
}

TEST_F(LibrarySchemaTest, AddingAColumnRefusesNamesThatAreNotPlain)
{
    auto database = open();
    struct Case {
        const char* column;
        const char* definition;
        const char* table;
    };
    // Every case carries something beyond a plain name or a plain type: a semicolon, a comment, a
    // quoted default, a quoted name or an empty name. Each must be refused as an execute error,
    // and the schema text must stay unchanged.
    const Case cases[] = {
        { "extra", "TEXT", "settings; DROP TABLE goodreads_books" },
        { "extra TEXT; DROP TABLE goodreads_books; --", "TEXT", "settings" },
        { "extra", "TEXT; DROP TABLE goodreads_books", "settings" },
        { "extra", "TEXT DEFAULT 'x'", "settings" },
        { "\"extra\"", "TEXT", "settings" },
        { "", "TEXT", "settings" },
    };
    const QString schemaSql = u"SELECT group_concat(sql, ';') AS v FROM sqlite_master"_s;
    const QStringList schema = strings(*database, schemaSql);
    for (const Case& test : cases) {
        SCOPED_TRACE(std::string(test.column) + " | " + test.definition + " | " + test.table);
        // errorOf returns the DatabaseError thrown inside the lambda, or nothing if the call went
        // through.
        const auto error = errorOf<DatabaseError>([&] {
            LibraryStore::addColumnIfMissing(QString::fromLatin1(test.column), QString::fromLatin1(test.definition),
                QString::fromLatin1(test.table), *database);
        });
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind(), DatabaseError::Kind::execute);
    }
    EXPECT_EQ(strings(*database, schemaSql), schema);
}

// Only rows of goodreads_books, audible_books and book_tags move the generation. The triggers list
// no update trigger for tags, so tag updates count as nothing.
TEST_F(LibrarySchemaTest, TitleAndTagChangesMoveTheGenerationOncePerRow)
{
    auto database = open();
    // Durability is not under test here; without it the many small commits are quick.
    database->execute(u"PRAGMA synchronous = OFF"_s);
    // These five rows make the UPDATE below touch five rows, which must raise the generation by
    // five.
    database->execute(u"INSERT INTO goodreads_books (goodreads_id, title) VALUES "
                      u"('1', 'A'), ('2', 'B'), ('3', 'C'), ('4', 'D'), ('5', 'E')"_s);
    struct Change {
        const char* sql;
        int generations;
    };
    // The triggers fire per row, not per statement: the UPDATE of ids 1 to 5 adds 5, and the tag
    // INSERT of two rows adds 2.
    const Change changes[] = {
        { "INSERT INTO goodreads_books (goodreads_id, title) VALUES ('6', 'F')", 1 },
        { "UPDATE goodreads_books SET notes = 'n' WHERE id <= 5", 5 },
        { "DELETE FROM goodreads_books WHERE goodreads_id = '6'", 1 },
        { "INSERT INTO settings (key, value) VALUES ('theme', 'dark')", 0 },
        { "UPDATE settings SET value = 'light'", 0 },
        { "INSERT INTO audible_books (asin, title) VALUES ('B1', 'Heard')", 1 },
        { "UPDATE audible_books SET notes = 'n'", 1 },
        { "DELETE FROM audible_books", 1 },
        { "INSERT INTO book_tags (book_id, tag) VALUES (1, 'x'), (2, 'x')", 2 },
        { "UPDATE book_tags SET tag = 'y'", 0 },
        { "DELETE FROM book_tags", 2 },
        { "INSERT INTO background_job_history (job_kind, state, attempt) VALUES ('sync', 'running', 1)", 0 },
        { "INSERT INTO field_provenance (entity_kind, entity_id, field_name, source, first_seen_at, last_seen_at, "
          "last_value_hash) VALUES ('book', 1, 'title', 'goodreads', 'a', 'a', 'h')",
            0 },
        { "INSERT INTO backup_verifications VALUES ('b', 'm', 's', 'v', 2, 5, 0)", 0 },
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.sql);
        // The metadata row is read again around each statement, so each change is measured on its
        // own.
        const SQLiteRow before = database->query(u"SELECT * FROM library_metadata"_s).front();
        database->execute(QString::fromLatin1(change.sql));
        const SQLiteRow after = database->query(u"SELECT * FROM library_metadata"_s).front();
        EXPECT_EQ(*after.value(u"generation").intValue() - *before.value(u"generation").intValue(), change.generations);
        if (change.generations == 0) {
            EXPECT_EQ(after.value(u"lineage_token"), before.value(u"lineage_token"));
            EXPECT_EQ(after.value(u"parent_token"), before.value(u"parent_token"));
        } else {
            // Any rise in the generation also gives a new lineage token in the same 32-hex form.
            EXPECT_NE(after.value(u"lineage_token"), before.value(u"lineage_token"));
            EXPECT_TRUE(hex32.match(after.string(u"lineage_token")).hasMatch());
        }
        // The parent is compared only for single-row changes: after several rows it holds an
        // intermediate token, not the one read before.
        if (change.generations == 1) {
            EXPECT_EQ(after.value(u"parent_token"), before.value(u"lineage_token"));
        }
    }
    // Even after every change, the lineage token never takes the value of the library's identity.
    EXPECT_EQ(integer(*database, u"SELECT library_uuid = lineage_token FROM library_metadata"_s), 0);
}

TEST_F(LibrarySchemaTest, NewerLibraryIsRefusedAndLeftByteForByte)
{
    // A version above the current 2 stands for a library this code cannot read.
    plain()->execute(u"PRAGMA user_version = 3"_s);
    const QByteArray bytes = readFile(databasePath());

    const auto error = errorOf<DatabaseError>([&] { open(); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), DatabaseError::Kind::open);
    EXPECT_EQ(error->description(),
        u"Could not open the Quorvel database: This library was created by a newer version of Quorvel (schema 3)."_s);
    // The file is left untouched, and only quorvel.db is in the folder, so the version is refused
    // before any recovery folder or copy is made.
    EXPECT_EQ(readFile(databasePath()), bytes);
    EXPECT_EQ(QDir(libraryFolder()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList({ "quorvel.db" }));
}

// The extra table makes step 1 succeed and step 2 fail, so one committed step and one rolled-back
// step are seen together.
TEST_F(LibrarySchemaTest, FailingStepRollsBackLogsAndKeepsTheCommittedSteps)
{
    // A table of the same name but another shape makes step 2's back-fill fail.
    loadScript(u"predecessor_library.sql"_s, u"CREATE TABLE field_provenance (note TEXT);"_s);

    const auto error = errorOf<DatabaseError>([&] { open(); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), DatabaseError::Kind::execute);
    EXPECT_THAT(error->message().toStdString(), HasSubstr("no column named entity_kind"));

    auto database = plain();
    // Step 1 stays committed: version 1, its migration row and its hidden column remain, while
    // library_metadata, created by step 2, is absent.
    EXPECT_EQ(integer(*database, u"PRAGMA user_version"_s), 1);
    EXPECT_THAT(integers(*database, u"SELECT version AS v FROM schema_migrations"_s), ElementsAre(1));
    EXPECT_EQ(integer(*database, u"SELECT count(*) FROM sqlite_master WHERE name = 'library_metadata'"_s), 0);
    EXPECT_EQ(
        integer(*database, u"SELECT count(*) FROM pragma_table_info('goodreads_books') WHERE name = 'hidden'"_s), 1);

    // The copy taken before the failed step 2 is kept next to the one for step 1.
    const QStringList names = copies();
    ASSERT_EQ(names.size(), 2);
    ASSERT_TRUE(names.at(1).startsWith(u"Quorvel Before Schema 2 "));
    // The log is read only after waitUntilWritten, so the rollback entry has reached the file.
    AppLog::shared().waitUntilWritten();
    const QString log = QString::fromUtf8(readFile(AppLog::logPath()));
    EXPECT_THAT(log.toStdString(),
        HasSubstr((u"Schema migration 2 rolled back. Recovery copy: "_s + QDir(copiesFolder()).filePath(names.at(1))
            + u". Error: "_s + error->description())
                      .toStdString()));
    // Only the rolled-back step is logged; a committed step leaves no entry.
    EXPECT_FALSE(log.contains(u"Schema migration 1"));
}

TEST_F(LibrarySchemaTest, UnavailableRecoveryFolderStopsBeforeAnyStep)
{
    loadScript(u"predecessor_library.sql"_s);
    // A file named Recovery blocks the folder from being created.
    writeFile(recoveryFolder(), "not a folder");

    // Any error type is accepted; only its text has to name the Recovery folder.
    const auto error = errorOf([&] { open(); });
    ASSERT_TRUE(error);
    EXPECT_THAT(error->description().toStdString(), HasSubstr("Recovery"));

    auto database = plain();
    // Version 0 and no schema_migrations table show that no step began, and the missing log file
    // shows nothing was logged.
    EXPECT_EQ(integer(*database, u"PRAGMA user_version"_s), 0);
    EXPECT_EQ(integer(*database, u"SELECT count(*) FROM sqlite_master WHERE name = 'schema_migrations'"_s), 0);
    AppLog::shared().waitUntilWritten();
    EXPECT_FALSE(QFileInfo::exists(AppLog::logPath()));
}

TEST_F(LibrarySchemaTest, CrashBeforeCommitIsRedoneAtTheNextOpen)
{
    // A death test's child runs this test again in a fresh temporary folder of its own; the
    // variable points it at this one, so that the parent sees what the child left.
    const QByteArray shared = qgetenv("QUORVEL_SCHEMA_TEST_FOLDER");
    // On the first run, no variable is set yet and the test's own library folder is used; the
    // child inherits the variable and opens the parent's folder.
    const QString folder = shared.isEmpty() ? libraryFolder() : QFile::decodeName(shared);
    setEnv("QUORVEL_SCHEMA_TEST_FOLDER", QFile::encodeName(folder));
    m_store = std::make_unique<LibraryStore>(folder);

    setEnv("QUORVEL_ENABLE_FAILURE_TESTS", "1");
    setEnv("QUORVEL_FAILURE_POINT", "migration-before-commit");
    // The failure point makes the child exit with code 86 before step 1 commits.
    EXPECT_EXIT(open(folder), ::testing::ExitedWithCode(86), "");
    // The point is cleared so the parent's next open runs every step.
    setEnv("QUORVEL_FAILURE_POINT", std::nullopt);

    // The child left only the copy for step 1 and a file still at version 0, since step 1 never
    // committed.
    ASSERT_EQ(copies().size(), 1);
    EXPECT_EQ(integer(*plain(), u"PRAGMA user_version"_s), 0);

    // The next open redoes step 1 with a new copy, giving three copies: two taken before step 1
    // and one before step 2.
    auto database = open(folder);
    EXPECT_EQ(integer(*database, u"PRAGMA user_version"_s), 2);
    EXPECT_THAT(
        integers(*database, u"SELECT version AS v FROM schema_migrations ORDER BY version"_s), ElementsAre(1, 2));
    const QStringList names = copies();
    ASSERT_EQ(names.size(), 3);
    EXPECT_EQ(names.filter(QRegularExpression(u"^Quorvel Before Schema 1 "_s)).size(), 2);
    EXPECT_EQ(names.filter(QRegularExpression(u"^Quorvel Before Schema 2 "_s)).size(), 1);
}

QString supportFolder()
{
    return AppDirectories::supportDirectory();
}

// Journal mode and synchronisation by the kind of folder the library is opened from.
struct FolderKind;

// The using lines make path and setEnv public, so the FolderKind lambdas, which take the test by
// reference from outside the class, can call them.
class LibraryConnectionSettingsTest : public LibrarySchemaTest, public ::testing::WithParamInterface<FolderKind> {
public:
    using TempEnvironmentTest::path;
    using TempEnvironmentTest::setEnv;
};

struct FolderKind {
    const char* name;
    // Prepares the test's environment and returns the library folder to open.
    std::function<QString(LibraryConnectionSettingsTest&)> folder;
    const char* journalMode;
    // In SQLite's numbering, 1 is NORMAL and 2 is FULL.
    int synchronous;

    friend void PrintTo(const FolderKind& kind, std::ostream* out) { *out << kind.name; }
};

TEST_P(LibraryConnectionSettingsTest, FollowTheFolderKind)
{
    const QString folder = GetParam().folder(*this);
    ASSERT_TRUE(QDir().mkpath(folder));
    auto database = open(folder);
    EXPECT_EQ(database->scalar(u"PRAGMA journal_mode"_s), SQLiteValue(QString::fromLatin1(GetParam().journalMode)));
    EXPECT_EQ(integer(*database, u"PRAGMA synchronous"_s), GetParam().synchronous);
    // These three hold in every folder kind; the busy timeout is in milliseconds.
    EXPECT_EQ(integer(*database, u"PRAGMA secure_delete"_s), 1);
    EXPECT_EQ(integer(*database, u"PRAGMA foreign_keys"_s), 1);
    EXPECT_EQ(integer(*database, u"PRAGMA busy_timeout"_s), 5000);
}

// The support folder reached by any spelling, including a trailing "/./", a link to it or a path
// under a linked XDG_DATA_HOME, gets the write-ahead log with NORMAL sync. A folder inside it, or
// a chosen folder, gets a rollback journal with FULL sync.
INSTANTIATE_TEST_SUITE_P(Folders, LibraryConnectionSettingsTest,
    ::testing::Values(
        FolderKind { "support", [](LibraryConnectionSettingsTest&) { return supportFolder(); }, "wal", 1 },
        FolderKind {
            "support_unclean", [](LibraryConnectionSettingsTest&) { return supportFolder() + u"/./"_s; }, "wal", 1 },
        FolderKind { "link_to_support",
            [](LibraryConnectionSettingsTest& test) {
                QDir().mkpath(supportFolder());
                QFile::link(supportFolder(), test.path(u"link"_s));
                return test.path(u"link"_s);
            },
            "wal", 1 },
        FolderKind { "support_under_linked_data",
            [](LibraryConnectionSettingsTest& test) {
                // XDG_DATA_HOME points through the link while the returned path is the real one;
                // expecting wal shows the two are taken as the same support folder.
                QFile::link(test.path(u"data"_s), test.path(u"data-link"_s));
                test.setEnv("XDG_DATA_HOME", QFile::encodeName(test.path(u"data-link"_s)));
                return test.path(u"data/Quorvel"_s);
            },
            "wal", 1 },
        FolderKind { "inside_support", [](LibraryConnectionSettingsTest&) { return supportFolder() + u"/Library"_s; },
            "delete", 2 },
        FolderKind {
            "other", [](LibraryConnectionSettingsTest& test) { return test.path(u"chosen"_s); }, "delete", 2 }),
    [](const ::testing::TestParamInfo<FolderKind>& info) { return std::string(info.param.name); });

TEST_F(LibrarySchemaTest, LibraryMovedOutOfTheSupportFolderLeavesItsWriteAheadLogBehind)
{
    const QString support = supportFolder();
    ASSERT_TRUE(QDir().mkpath(support));
    {
        auto database = open(support);
        ASSERT_EQ(database->scalar(u"PRAGMA journal_mode"_s), SQLiteValue(u"wal"_s));
        database->execute(u"INSERT INTO goodreads_books (goodreads_id, title) VALUES ('1', 'Kept')"_s);
    }
    const QString chosen = path(u"chosen"_s);
    ASSERT_TRUE(QDir().mkpath(chosen));
    // Only quorvel.db is copied, so the library arrives in the chosen folder with no log beside
    // it.
    ASSERT_TRUE(QFile::copy(QDir(support).filePath(u"quorvel.db"_s), QDir(chosen).filePath(u"quorvel.db"_s)));

    {
        auto database = open(chosen);
        EXPECT_EQ(database->scalar(u"PRAGMA journal_mode"_s), SQLiteValue(u"delete"_s));
        EXPECT_EQ(integer(*database, u"PRAGMA synchronous"_s), 2);
        EXPECT_EQ(database->scalar(u"SELECT title FROM goodreads_books"_s), SQLiteValue(u"Kept"_s));
        database->execute(u"INSERT INTO goodreads_books (goodreads_id, title) VALUES ('2', 'Added')"_s);
        // Even after a write, the chosen folder has no write-ahead log, since the connection now
        // uses a rollback journal.
        EXPECT_FALSE(QFileInfo::exists(QDir(chosen).filePath(u"quorvel.db-wal"_s)));
    }
    // After closing, no log and no leftover journal remain, only the database file.
    EXPECT_EQ(QDir(chosen).entryList(QDir::Files), QStringList({ "quorvel.db" }));
}

}

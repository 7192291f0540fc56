/*
 * Exercises SQLiteDatabase, its SQLiteValue and SQLiteRow results, and DatabaseError against real
 * SQLite files in a temporary environment. The tests cover opening rules, execute, query, scalar
 * and scripts, value round trips and conversions, health checks, backups, and calls after close.
 * They also cover disk-full reporting, kept statements across schema changes, and checks of
 * whether the path still reads as the open file, its locks, checkpointing and lineage. Most tests
 * count busy statements through sqlite_stmt to prove that a failed call leaves nothing running.
 * Several tests call POSIX and Linux functions directly (mount, rename, fork, fcntl, stat) and
 * skip where a needed step cannot be taken.
 */
#include "database_error.h"
#include "sqlite_database.h"

#include "app_log.h"
#include "error_capture.h"
#include "temp_environment.h"

#include <QDir>
#include <QFileInfo>
#include <QScopeGuard>
#include <QRandomGenerator>

#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <memory>
#include <ostream>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

// GoogleTest uses this overload to print an SQLiteValue in failures and SCOPED_TRACE, showing its
// storage class and payload, for example integer(5), text("a") or blob(0001).
void PrintTo(const SQLiteValue& value, std::ostream* out)
{
    std::visit(
        [out](const auto& payload) {
            using T = std::decay_t<decltype(payload)>;
            if constexpr (std::is_same_v<T, qint64>)
                *out << "integer(" << payload << ")";
            else if constexpr (std::is_same_v<T, double>)
                *out << "real(" << payload << ")";
            else if constexpr (std::is_same_v<T, QString>)
                *out << "text(\"" << payload.toStdString() << "\")";
            else if constexpr (std::is_same_v<T, QByteArray>)
                *out << "blob(" << payload.toHex().toStdString() << ")";
            else
                *out << "null";
        },
        value.storage());
}

namespace {

// Edge values for the binding and conversion tables below.
constexpr qint64 int64Min = std::numeric_limits<qint64>::min();
constexpr qint64 int64Max = std::numeric_limits<qint64>::max();
constexpr double infinity = std::numeric_limits<double>::infinity();
const double notANumber = std::numeric_limits<double>::quiet_NaN();

class SQLiteDatabaseTest : public TempEnvironmentTest {
protected:
    // Each test gets its own connection; readOnly opens without creating the file, as the first
    // test shows.
    std::unique_ptr<SQLiteDatabase> open(const QString& name = QStringLiteral("library.sqlite"), bool readOnly = false)
    {
        return std::make_unique<SQLiteDatabase>(path(name), readOnly);
    }

    // Statements the connection still holds, not counting the one that asks.
    // Statements that are under way (stepped and not reset), the counting one left out. Kept
    // statements that are reset do not count: they hold no read transaction.
    static qint64 activeStatements(SQLiteDatabase& database)
    {
        return *database.scalar(QStringLiteral("SELECT count(*) - 1 FROM sqlite_stmt WHERE busy"))->intValue();
    }

    void writeRandomBytes(const QString& file)
    {
        QByteArray bytes(8192, '\0');
        // A fixed seed gives the same 8192 bytes on every run, so the "file is not a database"
        // errors stay reproducible.
        QRandomGenerator generator(20240611);
        for (char& byte : bytes)
            byte = char(generator.bounded(256));
        writeFile(file, bytes);
    }
};

TEST_F(SQLiteDatabaseTest, OpensReadOnlyOnlyAnExistingFile)
{
    // Opening a missing file read-only must fail with Kind::open and, as checked next, must not
    // leave an empty file behind.
    const auto readOnly = errorOf<DatabaseError>([&] { open(QStringLiteral("missing.sqlite"), true); });
    ASSERT_TRUE(readOnly);
    EXPECT_EQ(readOnly->kind(), DatabaseError::Kind::open);
    EXPECT_EQ(readOnly->description(), "Could not open the Quorvel database: unable to open database file");
    EXPECT_FALSE(QFileInfo::exists(path("missing.sqlite")));

    // A writable open also fails when the parent folder does not exist; only the file itself is
    // created.
    const auto noFolder = errorOf<DatabaseError>([&] { open(QStringLiteral("no-folder/library.sqlite")); });
    ASSERT_TRUE(noFolder);
    EXPECT_EQ(noFolder->kind(), DatabaseError::Kind::open);

    auto created = open(QStringLiteral("missing.sqlite"));
    EXPECT_TRUE(QFileInfo::exists(path("missing.sqlite")));
    EXPECT_EQ(created->path(), path("missing.sqlite"));
    // Every writable open sets a busy timeout of 5000 milliseconds.
    EXPECT_EQ(created->scalar(QStringLiteral("PRAGMA busy_timeout")), SQLiteValue(5000));
    created->executeScript(QStringLiteral("CREATE TABLE t(a)"));
    created->close();

    auto reader = open(QStringLiteral("missing.sqlite"), true);
    EXPECT_EQ(reader->query(QStringLiteral("SELECT a FROM t")).size(), 0);
    // The read-only connection prepares the INSERT without trouble; the refusal comes when it
    // runs, so the description carries the step prefix.
    const auto write = errorOf<DatabaseError>([&] { reader->execute(QStringLiteral("INSERT INTO t VALUES (1)")); });
    ASSERT_TRUE(write);
    EXPECT_EQ(
        write->description(), "Could not read or change the Quorvel database: attempt to write a readonly database");
}

TEST_F(SQLiteDatabaseTest, ExecuteReturnsChangedRowsAndRefusesStatementsWithRows)
{
    auto database = open();
    database->executeScript(QStringLiteral("CREATE TABLE books(id INTEGER PRIMARY KEY, title TEXT);"
                                           "INSERT INTO books(title) VALUES ('A'), ('B'), ('C');"));
    // execute returns the number of changed rows: 0 when no id is 99, 2 for ids 2 and 3 of rows 1
    // to 3, and 1 for the insert.
    EXPECT_EQ(
        database->execute(QStringLiteral("UPDATE books SET title = ? WHERE id = ?"), { QStringLiteral("X"), 99 }), 0);
    EXPECT_EQ(database->execute(QStringLiteral("UPDATE books SET title = upper(title) || ? WHERE id > ?"),
                  { QStringLiteral("!"), 1 }),
        2);
    EXPECT_EQ(database->execute(QStringLiteral("INSERT INTO books(title) VALUES (?)"), { QStringLiteral("D") }), 1);

    // execute refuses a statement that yields rows as a step failure and leaves it not busy.
    const auto select = errorOf<DatabaseError>([&] { database->execute(QStringLiteral("SELECT title FROM books")); });
    ASSERT_TRUE(select);
    EXPECT_EQ(select->kind(), DatabaseError::Kind::step);
    EXPECT_EQ(activeStatements(*database), 0);

    // PRAGMAs go through the same calls.
    database->execute(QStringLiteral("PRAGMA user_version = 7"));
    EXPECT_EQ(database->scalar(QStringLiteral("PRAGMA user_version")), SQLiteValue(7));
    // scalar answers nullopt when there is no row at all, which is distinct from a row whose value
    // is NULL.
    EXPECT_EQ(database->scalar(QStringLiteral("SELECT title FROM books WHERE id = 0")), std::nullopt);
}

TEST_F(SQLiteDatabaseTest, ValuesRoundTripThroughBindingAndStorage)
{
    auto database = open();
    database->executeScript(QStringLiteral("CREATE TABLE t(v)"));
    // An embedded NUL, accented letters and a character outside the Basic Multilingual Plane check
    // that binding passes the text's full UTF-8 length.
    const QString nulText = QStringLiteral("before") + QChar(u'\0') + QStringLiteral("after ünï 📚");
    const QByteArray nulBlob("\x00\x01\x00\xff", 4);
    const QList<SQLiteValue> values {
        SQLiteValue::integer(int64Min),
        SQLiteValue::integer(int64Max),
        SQLiteValue::real(-0.25),
        SQLiteValue::text(nulText),
        SQLiteValue::text(QString()),
        SQLiteValue::blob(nulBlob),
        SQLiteValue::blob(QByteArray()),
        SQLiteValue::null(),
    };
    for (const SQLiteValue& value : values) {
        SCOPED_TRACE(::testing::PrintToString(value));
        database->execute(QStringLiteral("DELETE FROM t"));
        database->execute(QStringLiteral("INSERT INTO t VALUES (?)"), { value });
        // length(CAST(v AS BLOB)) counts stored bytes, so a text cut at its NUL would show fewer
        // bytes than its UTF-8 form.
        const SQLiteRows rows = database->query(QStringLiteral("SELECT v, length(CAST(v AS BLOB)) AS bytes FROM t"));
        ASSERT_EQ(rows.size(), 1);
        EXPECT_EQ(rows[0].value(u"v"), value);
        // SQLite holds the whole text, not just what precedes a NUL.
        if (value.type() == SQLiteValue::Type::text) {
            EXPECT_EQ(rows[0].value(u"bytes"), SQLiteValue(std::get<QString>(value.storage()).toUtf8().size()));
        }
    }

    // Bindings take plain C++ types: an empty optional binds NULL, an optional int binds its
    // value, true becomes integer 1, and a float widens to real. 1.5 is exact in float, so the
    // comparison is exact.
    const SQLiteRow converted = database->query(QStringLiteral("SELECT ? AS a, ? AS b, ? AS c, ? AS d"),
        { std::optional<QString>(), std::optional<int>(5), true, 1.5f })[0];
    EXPECT_EQ(converted.value(u"a"), SQLiteValue::null());
    EXPECT_EQ(converted.value(u"b"), SQLiteValue::integer(5));
    EXPECT_EQ(converted.value(u"c"), SQLiteValue::integer(1));
    EXPECT_EQ(converted.value(u"d"), SQLiteValue::real(1.5));
}

TEST_F(SQLiteDatabaseTest, QueryReturnsRowsInOrderUnderTheirColumnNames)
{
    auto database = open();
    database->executeScript(QStringLiteral("CREATE TABLE t(n INTEGER, loose);"
                                           "INSERT INTO t VALUES (1, 12), (2, '12'), (3, NULL), (4, x'');"));
    // A query with no matching row gives an empty list rather than an error.
    EXPECT_TRUE(database->query(QStringLiteral("SELECT * FROM t WHERE n > ?"), { 10 }).isEmpty());

    const SQLiteRows rows = database->query(QStringLiteral("SELECT n AS \"Zoë\", loose FROM t ORDER BY n DESC"));
    ASSERT_EQ(rows.size(), 4);
    // ORDER BY n DESC puts n = 4 first, so rows[0] holds the empty blob and rows[3] the integer
    // 12.
    EXPECT_EQ(rows[0].value(u"Zoë"), SQLiteValue(4));
    // Each value carries the storage class of that row, whatever the column declares.
    EXPECT_EQ(rows[0].value(u"loose"), SQLiteValue::blob(QByteArray()));
    EXPECT_EQ(rows[1].value(u"loose"), SQLiteValue::null());
    EXPECT_EQ(rows[2].value(u"loose"), SQLiteValue::text(QStringLiteral("12")));
    EXPECT_EQ(rows[3].value(u"loose"), SQLiteValue::integer(12));
    // An empty blob gives no data, as in the conversion table below.
    EXPECT_FALSE(rows[0].data(u"loose"));
    // Row keys are the result column names, so the renamed column n is found only as Zoë.
    EXPECT_FALSE(rows[0].contains(u"n"));

    // When two result columns share a name, the row keeps one entry for that name, holding the
    // later column's value, so the row has 2 entries rather than 3.
    const SQLiteRows duplicate = database->query(QStringLiteral("SELECT 1 AS title, 'two' AS other, 'later' AS title"));
    ASSERT_EQ(duplicate.size(), 1);
    EXPECT_EQ(duplicate[0].size(), 2);
    EXPECT_EQ(duplicate[0].value("title"), SQLiteValue::text(QStringLiteral("later")));
    // value accepts a C string, a QLatin1StringView, a QString or a UTF-16 literal as the key.
    EXPECT_EQ(duplicate[0].value(QLatin1StringView("title")), SQLiteValue::text(QStringLiteral("later")));
    EXPECT_EQ(duplicate[0].value(QStringLiteral("other")), SQLiteValue::text(QStringLiteral("two")));
}

TEST_F(SQLiteDatabaseTest, FailedStatementsAreFinalizedAndDiscardTheirRows)
{
    auto database = open();
    database->executeScript(QStringLiteral("CREATE TABLE t(n); INSERT INTO t VALUES (1), (2), (3);"));
    const struct {
        const char* sql;
        SQLiteBindings bindings;
        DatabaseError::Kind kind;
        const char* description;
    } cases[] = {
        { "", {}, DatabaseError::Kind::prepare, "Could not prepare a database query: not an error" },
        { "  -- only a comment", {}, DatabaseError::Kind::prepare, "Could not prepare a database query: not an error" },
        { "SELEC 1", {}, DatabaseError::Kind::prepare,
            "Could not prepare a database query: near \"SELEC\": syntax error" },
        { "SELECT ?", { 1, 2 }, DatabaseError::Kind::step,
            "Could not read or change the Quorvel database: column index out of range" },
        // Fails on the third row, after two rows were read.
        { "SELECT CASE WHEN n < 3 THEN n ELSE abs(-9223372036854775807 - 1) END AS v FROM t ORDER BY n", {},
            DatabaseError::Kind::step, "Could not read or change the Quorvel database: integer overflow" },
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.sql);
        // query and scalar must report the same kind and description for each failing statement.
        for (const bool asQuery : { true, false }) {
            const auto error = errorOf<DatabaseError>([&] {
                if (asQuery)
                    database->query(QString::fromUtf8(test.sql), test.bindings);
                else
                    database->scalar(QString::fromUtf8(test.sql), test.bindings);
            });
            ASSERT_TRUE(error);
            EXPECT_EQ(error->kind(), test.kind);
            EXPECT_EQ(error->description(), test.description);
        }
        const auto executed = errorOf<DatabaseError>([&] { database->execute(QString::fromUtf8(test.sql), test.bindings); });
        ASSERT_TRUE(executed);
        EXPECT_EQ(executed->kind(), test.kind);
        // A busy count of zero after each failure shows the failed statement was left reset or
        // finalized.
        EXPECT_EQ(activeStatements(*database), 0);
    }
}

TEST_F(SQLiteDatabaseTest, ScriptsStopAtTheFailingStatement)
{
    auto database = open();
    const auto error = errorOf<DatabaseError>([&] {
        database->executeScript(QStringLiteral("CREATE TABLE a(x); INSERT INTO a VALUES (1);"
                                               "INSERT INTO missing VALUES (2); CREATE TABLE b(y);"));
    });
    ASSERT_TRUE(error);
    // The script runs its statements in order and stops at the first failure. Earlier statements
    // are not undone, so table a keeps its row, and table b is never made.
    EXPECT_EQ(error->kind(), DatabaseError::Kind::execute);
    EXPECT_EQ(error->description(), "Could not update the Quorvel database: no such table: missing");
    EXPECT_EQ(database->scalar(QStringLiteral("SELECT count(*) FROM a")), SQLiteValue(1));
    EXPECT_EQ(database->scalar(QStringLiteral("SELECT count(*) FROM sqlite_schema WHERE name = 'b'")), SQLiteValue(0));
}

TEST_F(SQLiteDatabaseTest, ChecksAnswerTrueOnlyForAHealthyDatabase)
{
    {
        auto database = open();
        database->executeScript(QStringLiteral("CREATE TABLE t(a, b); CREATE INDEX ta ON t(a);"
                                               "INSERT INTO t VALUES (1, 10), (2, 20), (3, 30);"));
        // Both checks answer true for a freshly written database with an index.
        EXPECT_TRUE(database->quickCheck());
        EXPECT_TRUE(database->integrityCheck());
        // Rewriting the index definition leaves its entries out of step with the table.
        database->executeScript(QStringLiteral("PRAGMA writable_schema = ON;"
                                               "UPDATE sqlite_schema SET sql = 'CREATE INDEX ta ON t(b)' "
                                               "WHERE name = 'ta';"));
    }
    auto damaged = open();
    // Index ta now claims to cover b while its entries hold a, so the integrity check answers
    // false.
    EXPECT_FALSE(damaged->integrityCheck());

    writeRandomBytes(path("noise.sqlite"));
    auto noise = open(QStringLiteral("noise.sqlite"));
    // Member-function pointers let one loop run both checks through std::invoke; on a file of
    // random bytes each throws instead of answering false.
    for (const auto& check : { &SQLiteDatabase::quickCheck, &SQLiteDatabase::integrityCheck }) {
        const auto error = errorOf<DatabaseError>([&] { std::invoke(check, *noise); });
        ASSERT_TRUE(error);
        EXPECT_TRUE(error->description().endsWith("file is not a database")) << error->description().toStdString();
    }
}

TEST_F(SQLiteDatabaseTest, BackUpReplacesTheDestination)
{
    {
        // Both connections close at the end of this block, before backUp opens the files itself.
        auto source = open(QStringLiteral("source.sqlite"));
        source->executeScript(QStringLiteral("CREATE TABLE books(title); INSERT INTO books VALUES ('Kept');"));
        auto destination = open(QStringLiteral("copy.sqlite"));
        destination->executeScript(QStringLiteral("CREATE TABLE stale(x); INSERT INTO stale VALUES (1);"));
    }
    SQLiteDatabase::backUp(path("source.sqlite"), path("copy.sqlite"));
    SQLiteDatabase::backUp(path("source.sqlite"), path("fresh.sqlite"));
    // The copies are opened read-only so checking them cannot change them. The stale table is gone
    // from the copy that existed, and the new file holds the same content.
    for (const char* name : { "copy.sqlite", "fresh.sqlite" }) {
        auto copy = open(QString::fromLatin1(name), true);
        EXPECT_EQ(copy->scalar(QStringLiteral("SELECT group_concat(name) FROM sqlite_schema")),
            SQLiteValue::text(QStringLiteral("books")));
        EXPECT_EQ(copy->scalar(QStringLiteral("SELECT title FROM books")), SQLiteValue::text(QStringLiteral("Kept")));
    }
}

TEST_F(SQLiteDatabaseTest, BackUpFailuresNameTheirCause)
{
    writeRandomBytes(path("noise.sqlite"));
    writeFile(path("a-file"), "not a folder");
    // The second case gets the destination error although its source is noise, so the destination
    // is opened before any source page is read.
    const struct {
        const char* source;
        const char* destination;
        const char* description;
    } cases[] = {
        { "missing.sqlite", "copy.sqlite",
            "Could not copy the Quorvel database: The source database could not be opened." },
        { "noise.sqlite", "a-file/copy.sqlite",
            "Could not copy the Quorvel database: The destination database could not be opened." },
        { "noise.sqlite", "copy.sqlite", "Could not copy the Quorvel database: file is not a database" },
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.source);
        const auto error = errorOf<DatabaseError>([&] {
            SQLiteDatabase::backUp(path(QString::fromLatin1(test.source)), path(QString::fromLatin1(test.destination)));
        });
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind(), DatabaseError::Kind::backup);
        EXPECT_EQ(error->description(), test.description);
    }
    // A failed backUp does not create the missing source file.
    EXPECT_FALSE(QFileInfo::exists(path("missing.sqlite")));
}

TEST_F(SQLiteDatabaseTest, EveryCallAfterCloseFails)
{
    auto database = open();
    database->close();
    // A second close is accepted without error.
    database->close();
    EXPECT_FALSE(database->isOpen());
    const QString sql = QStringLiteral("SELECT 1");
    const struct {
        std::function<void()> call;
        DatabaseError::Kind kind;
    } cases[] = {
        { [&] { database->executeScript(sql); }, DatabaseError::Kind::execute },
        { [&] { database->execute(sql); }, DatabaseError::Kind::prepare },
        { [&] { database->query(sql); }, DatabaseError::Kind::prepare },
        { [&] { database->scalar(sql); }, DatabaseError::Kind::prepare },
        { [&] { database->quickCheck(); }, DatabaseError::Kind::prepare },
        { [&] { database->integrityCheck(); }, DatabaseError::Kind::prepare },
    };
    for (const auto& test : cases) {
        const auto error = errorOf<DatabaseError>(test.call);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind(), test.kind);
        EXPECT_TRUE(error->description().endsWith("The database is closed.")) << error->description().toStdString();
    }
}

TEST(SQLiteValueTest, ConversionsFollowTheStorageClass)
{
    const QByteArray bytes("x\0y", 3);
    // intValue is the expected integer, string the expected text, or "default" where the accessor
    // falls back, real the expected double, and data the expected bytes.
    const struct {
        SQLiteValue value;
        std::optional<qint64> intValue;
        QString string; // "default" when the accessor falls back
        std::optional<double> real; // NaN stands for NaN
        std::optional<QByteArray> data;
    } cases[] = {
        { 42, 42, "42", 42.0, {} },
        { int64Min, int64Min, "-9223372036854775808", -0x1p63, {} },
        { 3.9, 3, "3.9", 3.9, {} },
        { -3.9, -3, "-3.9", -3.9, {} },
        { 4.0, 4, "4.0", 4.0, {} },
        { -0.0, 0, "-0.0", -0.0, {} },
        { 0.1, 0, "0.1", 0.1, {} },
        { 1e-7, 0, "1e-07", 1e-7, {} },
        { 123456789012.5, 123456789012, "123456789012.5", 123456789012.5, {} },
        { 1e19, {}, "1e+19", 1e19, {} },
        { 0x1p63, {}, "9.223372036854776e+18", 0x1p63, {} },
        { -0x1p63, int64Min, "-9.223372036854776e+18", -0x1p63, {} },
        { notANumber, {}, "nan", notANumber, {} },
        { infinity, {}, "inf", infinity, {} },
        { -infinity, {}, "-inf", -infinity, {} },
        { QString("42"), 42, "42", 42.0, {} },
        { QString("+7"), 7, "+7", 7.0, {} },
        { QString("-0012"), -12, "-0012", -12.0, {} },
        { QString(" 7"), {}, " 7", {}, {} },
        { QString("7 "), {}, "7 ", {}, {} },
        { QString(""), {}, "", {}, {} },
        { QString("-"), {}, "-", {}, {} },
        { QString("+-1"), {}, "+-1", {}, {} },
        { QString("9223372036854775807"), int64Max, "9223372036854775807", 0x1p63, {} },
        { QString("9223372036854775808"), {}, "9223372036854775808", 0x1p63, {} },
        { QString("-9223372036854775808"), int64Min, "-9223372036854775808", -0x1p63, {} },
        { QString("-9223372036854775809"), {}, "-9223372036854775809", -0x1p63, {} },
        { QString("2.5e3"), {}, "2.5e3", 2500.0, {} },
        { QString::fromUtf8("\u0663"), {}, QString::fromUtf8("\u0663"), {}, {} },
        { QString("twelve"), {}, "twelve", {}, {} },
        { bytes, {}, "default", {}, bytes },
        { QByteArray(), {}, "default", {}, {} },
        { SQLiteValue(), {}, "default", {}, {} },
    };
    const QString fallback = QStringLiteral("default");
    for (const auto& test : cases) {
        SCOPED_TRACE(::testing::PrintToString(test.value));
        const SQLiteRow row { { QStringLiteral("v"), test.value } };
        EXPECT_EQ(test.value.intValue(), test.intValue);
        EXPECT_EQ(row.string(u"v", fallback), test.string);
        // optionalString gives nullopt wherever string falls back and also for empty text.
        const std::optional<QString> optional
            = test.string == fallback || test.string.isEmpty() ? std::nullopt : std::optional(test.string);
        EXPECT_EQ(row.optionalString(u"v"), optional);
        const auto real = row.optionalDouble(u"v");
        ASSERT_EQ(real.has_value(), test.real.has_value());
        // The real accessor falls back to -1.5 wherever the table expects no real.
        const double expected = test.real.value_or(-1.5);
        const double withFallback = row.doubleValue(u"v", -1.5);
        // NaN never equals itself, so NaN cases are checked with isnan.
        if (std::isnan(expected)) {
            EXPECT_TRUE(std::isnan(*real) && std::isnan(withFallback));
        } else {
            EXPECT_EQ(withFallback, expected);
            // signbit separates -0.0 from 0.0, which == treats as equal.
            EXPECT_EQ(std::signbit(withFallback), std::signbit(expected));
        }
        EXPECT_EQ(row.data(u"v"), test.data);
    }

    // A row without the column gives every fallback, and value() gives null.
    const SQLiteRow empty;
    EXPECT_EQ(empty.string(u"v", fallback), fallback);
    EXPECT_EQ(empty.optionalString(u"v"), std::nullopt);
    EXPECT_EQ(empty.doubleValue(u"v", 2.5), 2.5);
    EXPECT_EQ(empty.data(u"v"), std::nullopt);
    EXPECT_EQ(empty.value(u"v"), SQLiteValue::null());
}

TEST(SQLiteValueTest, EqualityNeedsTheSameCaseAndPayload)
{
    EXPECT_EQ(SQLiteValue(1), SQLiteValue::integer(1));
    // Equality needs the same storage class: integer 1 and real 1.0 differ, and so do empty text
    // and an empty blob.
    EXPECT_NE(SQLiteValue::integer(1), SQLiteValue::real(1.0));
    EXPECT_NE(SQLiteValue::text(QStringLiteral("1")), SQLiteValue::integer(1));
    EXPECT_NE(SQLiteValue::text(QString()), SQLiteValue::blob(QByteArray()));
    EXPECT_NE(SQLiteValue::blob(QByteArray("a\0b", 3)), SQLiteValue::blob(QByteArray("a\0c", 3)));
    // Reals compare as doubles: NaN is unequal to NaN and 0.0 equals -0.0.
    EXPECT_NE(SQLiteValue::real(notANumber), SQLiteValue::real(notANumber));
    EXPECT_EQ(SQLiteValue::real(0.0), SQLiteValue::real(-0.0));
    EXPECT_EQ(SQLiteValue(std::optional<QString>()), SQLiteValue::null());
    EXPECT_EQ(SQLiteValue(std::optional<QString>(QStringLiteral("a"))), SQLiteValue::text(QStringLiteral("a")));
}

TEST(DatabaseErrorTest, DescriptionsFollowTheCase)
{
    const QString message = QStringLiteral("disk I/O error");
    const struct {
        DatabaseError error;
        DatabaseError::Kind kind;
        const char* description;
    } cases[] = {
        { DatabaseError::open(message), DatabaseError::Kind::open,
            "Could not open the Quorvel database: disk I/O error" },
        { DatabaseError::prepare(message), DatabaseError::Kind::prepare,
            "Could not prepare a database query: disk I/O error" },
        { DatabaseError::step(message), DatabaseError::Kind::step,
            "Could not read or change the Quorvel database: disk I/O error" },
        { DatabaseError::execute(message), DatabaseError::Kind::execute,
            "Could not update the Quorvel database: disk I/O error" },
        { DatabaseError::backup(message), DatabaseError::Kind::backup,
            "Could not copy the Quorvel database: disk I/O error" },
        { DatabaseError::libraryBusy(message), DatabaseError::Kind::libraryBusy, "disk I/O error" },
        { DatabaseError::invalidLibraryLocation(message), DatabaseError::Kind::invalidLibraryLocation,
            "disk I/O error" },
        { DatabaseError::missingDatabase(), DatabaseError::Kind::missingDatabase,
            "The Quorvel database was not created." },
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.description);
        EXPECT_EQ(test.error.kind(), test.kind);
        EXPECT_EQ(test.error.description(), test.description);
        // It survives the trip through QException's clone and raise with its case.
        std::unique_ptr<QuorvelError> copy(test.error.clone());
        try {
            copy->raise();
            FAIL();
        } catch (const DatabaseError& raised) {
            EXPECT_EQ(raised.kind(), test.kind);
            EXPECT_EQ(raised.message(), test.kind == DatabaseError::Kind::missingDatabase ? QString() : message);
        }
    }
}

// A database on a small disk of its own that fills up: each way a change reaches SQLite says so.
TEST_F(SQLiteDatabaseTest, AChangeOnAFullDiskNamesTheFolderAndIsLoggedOnce)
{
    const QString disk = path("small disk");
    ASSERT_TRUE(QDir().mkpath(disk));
    // Mounting needs privileges the test may lack, so it skips instead of failing.
    if (::mount("tmpfs", QFile::encodeName(disk).constData(), "tmpfs", 0, "size=256k") != 0)
        GTEST_SKIP() << "no tmpfs can be mounted here";
    // The guard detaches the mount even when an assertion returns early.
    const auto unmount = qScopeGuard([&] { ::umount2(QFile::encodeName(disk).constData(), MNT_DETACH); });
    const QString logPath = path("logs/quorvel.log");
    const auto logLines = [&](const QString& line) {
        // Waits until the log is written, then counts whole occurrences of the line, so each
        // failure must add exactly one.
        AppLog::shared().waitUntilWritten();
        QFile log(logPath);
        return log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()).count(line) : 0;
    };

    SQLiteDatabase database(disk + "/quorvel.db", false);
    database.executeScript(QStringLiteral("CREATE TABLE covers(data BLOB)"));
    // A blob of 1,000,000 bytes cannot fit on the 256 KiB disk.
    const QString tooLarge = QStringLiteral("INSERT INTO covers VALUES (zeroblob(1000000))");
    const std::pair<const char*, std::function<void()>> ways[] = {
        { "execute", [&] { database.execute(tooLarge); } },
        { "script", [&] { database.executeScript(tooLarge); } },
        { "query", [&] { database.query(tooLarge + QStringLiteral(" RETURNING rowid")); } },
    };
    int logged = 0;
    for (const auto& [name, change] : ways) {
        SCOPED_TRACE(name);
        const auto error = errorOf<DatabaseError>(change);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind(), DatabaseError::Kind::diskFull);
        // The message is the folder that holds the database, which the description then quotes.
        EXPECT_EQ(error->message(), disk);
        EXPECT_EQ(error->description(),
            "The disk that holds “" + disk
                + "” is full, so this change was not saved. Make room on that disk, then save again; nothing you "
                  "typed is lost.");
        EXPECT_EQ(logLines(error->description()), ++logged);
        // The count stays 0, so no failed insert leaves a row behind.
        EXPECT_EQ(database.scalar(QStringLiteral("SELECT count(*) FROM covers"))->intValue(), 0);
    }
}

// Statements are kept per text; what the schema does between two calls never leaves one stale.
TEST_F(SQLiteDatabaseTest, KeptStatementsFollowTheSchemaAndNeverStayActive)
{
    auto database = open();
    const QString read = QStringLiteral("SELECT * FROM staging ORDER BY n");
    database->executeScript(QStringLiteral("CREATE TABLE staging(n); INSERT INTO staging VALUES (1), (2);"));
    // The first query keeps a statement for this text; later calls with the same text use it.
    ASSERT_EQ(database->query(read).size(), 2);

    // The table is made again with other columns: the kept statement reads the new shape.
    database->executeScript(QStringLiteral("DROP TABLE staging; CREATE TABLE staging(n, label);"
                                           "INSERT INTO staging VALUES (3, 'c');"));
    const SQLiteRows rows = database->query(read);
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows.front().string(u"label"), QStringLiteral("c"));

    // A read that throws after some rows leaves nothing active: the table can be dropped at once.
    database->executeScript(QStringLiteral("INSERT INTO staging VALUES (9223372036854775807, 'x')"));
    const QString overflowing
        = QStringLiteral("SELECT CASE WHEN n < 9 THEN n ELSE abs(-9223372036854775807 - 1) END FROM staging");
    EXPECT_THROW(database->query(overflowing), DatabaseError);
    EXPECT_EQ(activeStatements(*database), 0);
    // The DROP succeeding shows that the failed read was not left stepping on the table.
    EXPECT_NO_THROW(database->executeScript(QStringLiteral("DROP TABLE staging")));

    // Gone: the kept statements fail as a statement that does not compile, not as a failed step.
    const auto gone = errorOf<DatabaseError>([&] { database->query(read); });
    ASSERT_TRUE(gone);
    EXPECT_EQ(gone->kind(), DatabaseError::Kind::prepare);
    database->executeScript(QStringLiteral("CREATE TABLE staging(n, label)"));
    const QString insert = QStringLiteral("INSERT INTO staging VALUES (?, ?)");
    EXPECT_EQ(database->execute(insert, { 1, QStringLiteral("a") }), 1);
    database->executeScript(QStringLiteral("DROP TABLE staging"));
    // The kept insert also fails as a prepare error once its table is gone.
    const auto error = errorOf<DatabaseError>([&] { database->execute(insert, { 2, QStringLiteral("b") }); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), DatabaseError::Kind::prepare);
    EXPECT_EQ(activeStatements(*database), 0);
}

}

// Stands in for FUSE, where the path keeps its inode number when the far side replaces the file:
// only what the two descriptors read tells the files apart.
TEST_F(SQLiteDatabaseTest, ThePathReadsAsTheOpenFileUntilAnotherHistoryIsRenamedIn)
{
    auto library = open();
    // Runs in WAL mode, so the first answer comes while the token exists only in the log, and the
    // second after a TRUNCATE checkpoint has moved it into the file.
    library->executeScript(QStringLiteral("PRAGMA journal_mode = WAL; CREATE TABLE identity(token);"
                                          "INSERT INTO identity VALUES ('ours');"));
    // Pages the write-ahead log alone holds are missing on both sides alike.
    EXPECT_EQ(library->pathReadsAsOpenFile(QStringLiteral("identity")), true);
    library->executeScript(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE);"));
    EXPECT_EQ(library->pathReadsAsOpenFile(QStringLiteral("identity")), true);

    // same.sqlite is a byte copy of the checkpointed file; theirs.sqlite is a backup whose token
    // is then changed.
    ASSERT_TRUE(QFile::copy(path("library.sqlite"), path("same.sqlite")));
    library->backUpTo(path("theirs.sqlite"));
    open(QStringLiteral("theirs.sqlite"))->execute(QStringLiteral("UPDATE identity SET token = 'theirs'"));
    // rename replaces the path's directory entry while library keeps its descriptor on the file it
    // opened.
    const auto renameOver = [this](const char* from) {
        return ::rename(QFile::encodeName(path(QString::fromLatin1(from))).constData(),
                   QFile::encodeName(path(QStringLiteral("library.sqlite"))).constData())
            == 0;
    };
    ASSERT_TRUE(renameOver("same.sqlite"));
    // An identical copy renamed in still reads as the open file; the changed copy renamed in next
    // does not.
    EXPECT_EQ(library->pathReadsAsOpenFile(QStringLiteral("identity")), true);
    ASSERT_TRUE(renameOver("theirs.sqlite"));
    EXPECT_EQ(library->pathReadsAsOpenFile(QStringLiteral("identity")), false);
}

// Another process asks the kernel whether a write lock on the byte SQLite locks for a writer in
// waiting would be refused: POSIX locks of this process are invisible to itself.
static bool writerLockHeldOn(const QString& file)
{
    const QByteArray name = QFile::encodeName(file);
    const pid_t child = ::fork();
    // The child opens its own descriptor and asks with F_GETLK whether a one-byte write lock would
    // conflict; exit code 0 means another process holds a lock there.
    if (child == 0) {
        const int descriptor = ::open(name.constData(), O_RDONLY);
        struct flock lock { };
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        lock.l_start = 0x40000001;
        lock.l_len = 1;
        ::_exit(descriptor >= 0 && ::fcntl(descriptor, F_GETLK, &lock) == 0 && lock.l_type != F_UNLCK ? 0 : 1);
    }
    int status = 0;
    // A failed fork or wait, or any other exit code, reads as no lock held.
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST_F(SQLiteDatabaseTest, LookingAtThePathLeavesTheLocksOfTheOpenFileHeld)
{
    auto library = open();
    // BEGIN IMMEDIATE in DELETE journal mode takes the write lock and keeps the transaction open
    // across the check.
    library->executeScript(QStringLiteral("PRAGMA journal_mode = DELETE; CREATE TABLE identity(token);"
                                          "INSERT INTO identity VALUES ('ours'); BEGIN IMMEDIATE;"));
    ASSERT_TRUE(writerLockHeldOn(path("library.sqlite")));
    EXPECT_EQ(library->pathReadsAsOpenFile(QStringLiteral("identity")), true);
    // POSIX drops all of a process's locks on a file when any one of its descriptors to that file
    // closes, so checking the path must not cost those locks.
    EXPECT_TRUE(writerLockHeldOn(path("library.sqlite"))) << "another copy could write in the middle of this one's change";
    // Ends the open transaction before the connection is destroyed.
    library->executeScript(QStringLiteral("ROLLBACK"));
}

// Each commit tells the log's length; a connection whose owner runs the checkpoints never has its
// log written into the file by a commit, any other still has at 1000 frames, as SQLite would.
TEST_F(SQLiteDatabaseTest, ALogIsWrittenIntoTheFileByACommitOnlyWhereTheOwnerDoesNotTakeThatOver)
{
    for (const bool leftToOwner : { false, true }) {
        SCOPED_TRACE(leftToOwner ? "left to the owner" : "SQLite's rule");
        const QString file = path(leftToOwner ? "owner.db" : "sqlite.db");
        SQLiteDatabase database(file, false);
        // Every insert commits on its own, so the log grows by frames with each of the 1100 rows.
        database.executeScript("PRAGMA journal_mode = WAL; CREATE TABLE rows (value INTEGER);");
        if (leftToOwner)
            database.leaveCheckpointsToOwner();
        // The size is taken after the schema commit, so any later growth comes from frames written
        // into the file.
        const qint64 sizeBefore = QFileInfo(file).size();
        qint64 longest = 0;
        for (int row = 0; row < 1100; ++row) {
            database.execute("INSERT INTO rows (value) VALUES (?)", { row });
            longest = std::max(longest, database.logFramesAfterCommit());
        }
        EXPECT_GE(longest, 1000);
        if (leftToOwner) {
            // With checkpoints left to the owner the log only grows, so its final length is its
            // longest, and the file keeps its size.
            EXPECT_EQ(database.logFramesAfterCommit(), longest);
            EXPECT_EQ(QFileInfo(file).size(), sizeBefore);
        } else {
            // Under SQLite's rule a commit past 1000 frames writes the log into the file, so the
            // final length is below 1000 and the file has grown.
            EXPECT_LT(database.logFramesAfterCommit(), 1000);
            EXPECT_GT(QFileInfo(file).size(), sizeBefore);
        }
    }
}

// The lineage this process wrote to a file is its own only while the file lives: one made after it
// was deleted may take its inode.
TEST_F(SQLiteDatabaseTest, AFileTakingTheInodeOfADeletedOneHoldsNoneOfItsLineage)
{
    const auto inodeOf = [](const QString& file) {
        // inodeOf answers 0 when the file cannot be stat'ed.
        struct stat found { };
        return ::stat(QFile::encodeName(file).constData(), &found) == 0 ? found.st_ino : 0;
    };
    const QString first = path("first.db");
    {
        SQLiteDatabase written(first, false);
        written.executeScript("CREATE TABLE library_metadata (singleton, library_uuid, generation, lineage_token);"
                              "INSERT INTO library_metadata VALUES (1, 'library', 0, 'before');"
                              "UPDATE library_metadata SET lineage_token = 'ours';");
        // The UPDATE set the token to "ours", so this process reports "before" as the lineage it
        // replaced.
        ASSERT_EQ(written.lineageReplacedByProcess("ours"), "before");
    }
    // The connection was closed at the end of the block, so the file is removed with nothing left
    // open on it.
    const ino_t inode = inodeOf(first);
    ASSERT_TRUE(QFile::remove(first));
    // Files are made until one takes the freed inode, as ext4 and tmpfs soon do.
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const QString next = path(QStringLiteral("next-%1.db").arg(attempt));
        SQLiteDatabase other(next, false);
        // A file that took the freed inode must show none of the deleted file's lineage.
        if (inodeOf(next) == inode) {
            EXPECT_EQ(other.lineageReplacedByProcess("ours"), std::nullopt);
            return;
        }
    }
    // Skips when none of the 1000 new files reused the inode.
    GTEST_SKIP() << "no file took the inode of the one deleted";
}

#pragma once

#include <QAnyStringView>
#include <QByteArray>
#include <QList>
#include <QString>

#include <concepts>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>
#include <sys/types.h>

struct sqlite3;
struct sqlite3_stmt;

// Integers that fit a signed 64-bit column without changing their value.
template <class T>
concept SQLiteInteger = std::integral<T> &&(std::is_signed_v<T> || sizeof(T) < sizeof(qint64));

// One value crossing the SQLite boundary: a bound parameter or a column read from a row.
// Converts implicitly from the C++ types it stores (and from an optional of one, absent being
// null), so bindings can be written as {title, year, cover}.
class SQLiteValue final {
public:
    // In the order of the storage below.
    enum class Type { integer, real, text, blob, null };
    using Storage = std::variant<qint64, double, QString, QByteArray, std::monostate>;

    SQLiteValue() noexcept
        : m_storage(std::monostate())
    {
    }
    SQLiteValue(std::nullopt_t) noexcept
        : SQLiteValue()
    {
    }
    template <SQLiteInteger T>
    SQLiteValue(T value) noexcept
        : m_storage(static_cast<qint64>(value))
    {
    }
    template <std::floating_point T>
    SQLiteValue(T value) noexcept
        : m_storage(static_cast<double>(value))
    {
    }
    SQLiteValue(QString value) noexcept
        : m_storage(std::move(value))
    {
    }
    SQLiteValue(QByteArray value) noexcept
        : m_storage(std::move(value))
    {
    }
    template <class T>
    requires std::constructible_from<SQLiteValue, const T&> SQLiteValue(const std::optional<T>& value)
        : SQLiteValue(value ? SQLiteValue(*value) : SQLiteValue())
    {
    }

    static SQLiteValue integer(qint64 value) { return SQLiteValue(value); }
    static SQLiteValue real(double value) { return SQLiteValue(value); }
    static SQLiteValue text(QString value) { return SQLiteValue(std::move(value)); }
    static SQLiteValue blob(QByteArray value) { return SQLiteValue(std::move(value)); }
    static SQLiteValue null() { return SQLiteValue(); }

    Type type() const noexcept { return static_cast<Type>(m_storage.index()); }
    bool isNull() const noexcept { return type() == Type::null; }
    const Storage& storage() const noexcept { return m_storage; }

    // The integer, a real truncated toward zero, or a text that is exactly an optionally signed
    // run of ASCII digits; nothing when the result would not fit 64 bits, or for anything else.
    std::optional<qint64> intValue() const;
    // The real, an integer as a real, or a text that is wholly a number in the C locale (no
    // leading white space, nothing left over); nothing for anything else.
    std::optional<double> doubleValue() const;

    // Readers for record fields. Nothing here trims white space.
    // A text as it is, a number as its shortest decimal text; the fallback for a blob or null.
    QString string(const QString& fallback = QString()) const;
    // As string, but an empty text, a blob and null give nothing.
    std::optional<QString> optionalString() const;
    // A blob's bytes; nothing for an empty blob or any other case.
    std::optional<QByteArray> data() const;

    // Same case and equal payload; reals compare numerically.
    bool operator==(const SQLiteValue&) const = default;

private:
    Storage m_storage;
};

using SQLiteBindings = QList<SQLiteValue>;

// One result row: a map from column name to value, where a later column of the same name
// hides an earlier one. The rows of one query share a single list of names.
// Names are looked up by comparison; u"..." or QLatin1StringView literals compare fastest.
class SQLiteRow final {
public:
    SQLiteRow() = default;
    SQLiteRow(std::initializer_list<std::pair<QString, SQLiteValue>> entries);

    // The number of distinct column names.
    qsizetype size() const;
    bool isEmpty() const { return m_values.isEmpty(); }
    bool contains(QAnyStringView name) const { return find(name) != nullptr; }
    // The column's value, or null when the row has no such column.
    const SQLiteValue* find(QAnyStringView name) const;
    const SQLiteValue& value(QAnyStringView name) const;

    // Readers for record fields; a missing column counts as a value that does not fit.
    // Nothing here trims white space.
    QString string(QAnyStringView name, const QString& fallback = QString()) const;
    std::optional<QString> optionalString(QAnyStringView name) const;
    double doubleValue(QAnyStringView name, double fallback) const;
    std::optional<double> optionalDouble(QAnyStringView name) const;
    // A blob's bytes; nothing for an empty blob or any other case.
    std::optional<QByteArray> data(QAnyStringView name) const;

private:
    friend class SQLiteDatabase;
    SQLiteRow(std::shared_ptr<const QList<QString>> names, QList<SQLiteValue> values)
        : m_names(std::move(names))
        , m_values(std::move(values))
    {
    }

    std::shared_ptr<const QList<QString>> m_names;
    QList<SQLiteValue> m_values;
};

using SQLiteRows = QList<SQLiteRow>;

// The row a statement stands on, read column by column without copying the row. Valid only
// inside the visit of SQLiteDatabase::forEachRow that hands it out.
class SQLiteRowView final {
public:
    // The index of the last column of that name, or -1.
    int column(QAnyStringView name) const;
    // The column's value; null for an index out of range.
    SQLiteValue value(int column) const;
    // value(column).data(), but when held has the same bytes the result shares held's instead of a
    // copy. Compared while the row is current: SQLite's pointer is valid only until the next step.
    std::optional<QByteArray> data(int column, const QByteArray* held) const;

private:
    friend class SQLiteDatabase;
    explicit SQLiteRowView(sqlite3_stmt* statement)
        : m_statement(statement)
    {
    }

    sqlite3_stmt* m_statement;
};

// The owner of one SQLite connection. Every SQL statement of the program goes through it.
// Statements are compiled once per connection and text and kept; each call resets its statement
// and clears its bindings before it returns or throws, so none stays active between calls.
// Not thread-safe: one owner uses it at a time. All failures throw DatabaseError.
class SQLiteDatabase final {
public:
    // Opens the file at path (created when missing unless read-only), waiting up to 5 s for
    // locks held by other connections. Throws DatabaseError::Kind::open.
    SQLiteDatabase(QString path, bool readOnly);
    // Opens the file only to read it as it lies: what the main file alone holds. No lock is taken,
    // and no journal, log or index is read or made beside it, so nothing may write the file while
    // this connection reads. Throws DatabaseError::Kind::open.
    static std::unique_ptr<SQLiteDatabase> openAsItLies(const QString& path);
    ~SQLiteDatabase();

    SQLiteDatabase(const SQLiteDatabase&) = delete;
    SQLiteDatabase& operator=(const SQLiteDatabase&) = delete;

    const QString& path() const noexcept { return m_path; }

    // Takes and drops a write lock. Throws DatabaseError::Kind::open, naming the file, when SQLite
    // may read the database but not write it or the log, index or journal beside it, and with
    // SQLite's message when another connection holds the lock past the busy time-out; any other
    // failure is left to the statements that follow.
    void requireWritable();
    bool isOpen() const noexcept { return m_handle != nullptr; }

    // Afterwards every operation fails with "The database is closed."; a second close does nothing.
    void close() noexcept;

    // Runs any number of statements; those before a failing one stay applied. Throws execute.
    void executeScript(const QString& sql);
    // Runs one statement that yields no rows; returns the number of rows it changed.
    // Throws prepare or step (a statement that yields a row fails with step).
    qint64 execute(const QString& sql, const SQLiteBindings& bindings = {});
    // Runs one statement and returns all its rows in order. Throws prepare or step.
    SQLiteRows query(const QString& sql, const SQLiteBindings& bindings = {});
    // The first column of the first row, or nothing when there is no row.
    std::optional<SQLiteValue> scalar(const QString& sql, const SQLiteBindings& bindings = {});
    // Runs one statement and hands its rows, in order, to visit without collecting them. What
    // visit throws ends the statement and reaches the caller. Throws prepare or step.
    void forEachRow(const QString& sql, const SQLiteBindings& bindings,
        const std::function<void(const SQLiteRowView&)>& visit);

    // Runs body inside BEGIN IMMEDIATE ... COMMIT, both run as scripts (a lock held past the busy
    // time-out fails with execute); any failure rolls back (a failing rollback is ignored: the
    // first failure is the one worth reporting) and is rethrown.
    template <class Body>
    void immediateTransaction(Body&& body)
    {
        executeScript(QStringLiteral("BEGIN IMMEDIATE TRANSACTION"));
        try {
            body();
            executeScript(QStringLiteral("COMMIT"));
        } catch (...) {
            try {
                executeScript(QStringLiteral("ROLLBACK"));
            } catch (...) {
            }
            throw;
        }
    }

    // Whether SQLite's check answers "ok"; a file that is no database throws instead.
    bool quickCheck();
    bool integrityCheck();

    // Copies the whole database at source over destination (created when missing) with SQLite's
    // online backup. Neither connection waits for locks. Throws DatabaseError::Kind::backup.
    static void backUp(const QString& source, const QString& destination);
    // Copies what this connection reads, also when its file no longer has a name, over
    // destination in the same way.
    void backUpTo(const QString& destination);
    // Copies the bytes of the files this connection has open, never what their paths name now:
    // the main file to destination, and a write-ahead log to destination + "-wal". Opening the
    // copy takes the log's whole commits in. Throws DatabaseError::Kind::backup, naming the cause.
    void copyOpenFilesTo(const QString& destination) const;

    // Closing then leaves the write-ahead log as it is instead of applying it to the file at the path.
    void leaveLogUnappliedOnClose() noexcept;

    // Whether the path no longer names the file this connection has open: removed, or another
    // file moved in under its name. A closed connection has moved nowhere.
    bool fileHasMoved() const;
    // The size of the file this connection has open, as SQLite's own descriptor sees it; nothing
    // when it cannot be read or the connection is closed.
    std::optional<qint64> openFileSize() const;
    // The first page of the file the connection has open, read through SQLite's own descriptor:
    // opening and closing another would drop this process's locks on it.
    std::optional<QByteArray> openFileFirstPage() const;
    // Whether the path, opened afresh, reads as the file this connection has open where two
    // libraries differ soonest: the first page and the root page of table. File systems that keep
    // one inode number per path (FUSE) show a file replaced on the far side in nothing else: the
    // open descriptor reports the new file's size and times but still reads the old one. Nothing
    // when either cannot be read. The path is read in a child process, so that this process's
    // locks on the file (SQLite's own) stay as they are.
    std::optional<bool> pathReadsAsOpenFile(const QString& table);

    // Called on the connection's thread after each call in which this connection committed a
    // change, once the statement is done, so that it may read what was written. Must not throw.
    void setCommitObserver(std::function<void()> observer);
    bool hasCommitObserver() const noexcept { return bool(m_commitObserver); }
    // When a connection of this process committed the lineage token (library_metadata's
    // lineage_token) to the file this connection opened, as it was then: the token it replaced
    // there (empty for one only ever inserted). The last 4096 of each file are kept.
    std::optional<QString> lineageReplacedByProcess(const QString& token) const;
    // The library's lineage row (library_metadata) as a transaction found it and as it leaves it.
    struct LineageStep final {
        QString libraryUUID;
        qint64 generationBefore = 0;
        QString tokenBefore;
        qint64 generation = 0;
        QString token;
    };
    // Called inside each commit of this connection (opened for writing) that renewed the lineage
    // token, before SQLite makes the commit durable. Must not throw nor use the connection.
    void setLineageCommitHandler(std::function<void(const LineageStep&)> handler)
    {
        m_lineageCommitHandler = std::move(handler);
    }
    // The SQL function lineage_token_before_transaction(): on a connection opened for writing, the
    // open transaction's tokenBefore once it renewed the token; else null.

    // The frames the write-ahead log held after this connection's last commit: 0 before any, and
    // with a rollback journal.
    qint64 logFramesAfterCommit() const noexcept { return m_logFrames; }
    // From now on no commit of this connection writes the log into the file (SQLite's own rule does
    // once the log holds 1000 frames): its owner runs the checkpoints, told by the count above.
    void leaveCheckpointsToOwner() noexcept { m_checkpointsLeftToOwner = true; }

    // Removes a database file with its "-wal", "-shm" and "-journal" companions; failures are ignored.
    static void removeFiles(const QString& path) noexcept;

private:
    SQLiteDatabase(QString path, const QByteArray& name, int flags);

    class Statement;
    struct CachedStatement {
        sqlite3_stmt* statement;
        bool inUse;
    };
    // Thrown inside query when a kept statement failed before its first row as one whose table
    // went away would; the text then runs again from a fresh compile.
    struct StaleStatement { };
    // Texts past this many are compiled per call.
    static constexpr size_t maximumCachedStatements = 256;

    bool check(const char* pragma);
    // The bytes at each offset of the file at path, up to pageSize (empty where the file ends
    // first), read in a child process; nothing when they could not be read.
    static std::optional<QList<QByteArray>> readPagesApart(
        const QString& path, const QList<qint64>& offsets, qint64 pageSize);
    // Steps the statement of the text through its rows. mayRetry: a failure that a stale kept
    // statement would give (before any row) throws StaleStatement.
    void stepRows(const QString& sql, const SQLiteBindings& bindings, bool mayRetry,
        const std::function<void(sqlite3_stmt*)>& row);
    // Finalizes the kept statement of the text, unless it is under way.
    void forget(const QString& sql) noexcept;
    // Tells the commit observer of a commit since the last time, once the call that made it ends.
    class CommitNotice;
    void installCommitHook() noexcept;
    // Counts the log's frames after each commit, in place of SQLite's own checkpoint rule, which
    // it runs unless the owner took that over. Once per opened handle.
    void installLogHook() noexcept;

    sqlite3* m_handle = nullptr;
    QString m_path;
    std::unordered_map<QString, CachedStatement> m_statements;
    std::function<void()> m_commitObserver;
    bool m_committed = false;
    // The file opened for writing, and the lineage tokens the open transaction wrote to it.
    std::optional<std::pair<dev_t, ino_t>> m_file;
    std::vector<std::pair<QString, QString>> m_tokensWritten;
    std::optional<LineageStep> m_lineageStep;
    std::function<void(const LineageStep&)> m_lineageCommitHandler;
    qint64 m_logFrames = 0;
    bool m_checkpointsLeftToOwner = false;
};

#include "sqlite_database.h"

#include "app_log.h"
#include "database_error.h"
#include "failure_injector.h"
#include "number_text.h"

#include <QFile>
#include <QFileInfo>
#include <QUrl>

// Debian's SQLite is built with the pre-update hook; its declarations are kept behind this.
#define SQLITE_ENABLE_PREUPDATE_HOOK
#include <sqlite3.h>

#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <utility>
#include <locale.h>
#include <algorithm>
#include <cerrno>
#include <deque>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const QString closedMessage = QStringLiteral("The database is closed.");

// One owner uses a connection at a time (the store's thread, or the one worker that opened it),
// so SQLite need not lock the connection around every call.
constexpr int readOnlyFlags = SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX;
constexpr int readWriteFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;

// The log's length at which SQLite writes it into the file by default.
constexpr int sqliteCheckpointFrames = 1000;

// The lineage tokens this process committed to each file, through whichever of its connections,
// each with the token it replaced (empty for one inserted), the latest last; kept while one of
// them holds the file open, since a file made after it is deleted may take its inode.
struct FileCommits final {
    std::deque<std::pair<QString, QString>> tokens;
    int connections = 0;
};
constexpr size_t processTokensKept = 4096;
std::mutex processCommitsLock;
std::map<std::pair<dev_t, ino_t>, FileCommits>& processCommits()
{
    static std::map<std::pair<dev_t, ino_t>, FileCommits> commits;
    return commits;
}

void holdFile(const std::pair<dev_t, ino_t>& file)
{
    const std::scoped_lock lock(processCommitsLock);
    ++processCommits()[file].connections;
}

void releaseFile(const std::pair<dev_t, ino_t>& file) noexcept
{
    const std::scoped_lock lock(processCommitsLock);
    const auto found = processCommits().find(file);
    if (found != processCommits().end() && --found->second.connections <= 0)
        processCommits().erase(found);
}

// Where a library keeps its lineage token: the row of library_metadata, its fourth column.
constexpr const char* lineageTable = "library_metadata";
constexpr int lineageUUIDColumn = 1;
constexpr int lineageGenerationColumn = 2;
constexpr int lineageTokenColumn = 3;

QString readOnlyMessage(const QString& path)
{
    return QStringLiteral("The file “%1” can only be read. Make it writable, then open Quorvel again.").arg(path);
}

// The database file or the companion beside it that this user may not write; the database file
// when each of them may be written.
QString unwritableFileOf(const QString& path)
{
    for (const char* suffix : { "", "-wal", "-shm", "-journal" }) {
        const QString file = path + QLatin1String(suffix);
        // Opened as SQLite opens it; opening for writing alone changes nothing.
        const int fd = ::open(QFile::encodeName(file).constData(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0)
            ::close(fd);
        else if (errno == EACCES || errno == EROFS || errno == EPERM)
            return file;
    }
    return path;
}

QString messageOf(sqlite3* handle)
{
    return handle ? QString::fromUtf8(sqlite3_errmsg(handle)) : closedMessage;
}

// The last call on the connection failed for want of room on the disk of its database file: that
// error, which names the file's folder, logged; nothing for any other failure.
std::optional<DatabaseError> diskFullError(sqlite3* handle)
{
    if (!handle)
        return std::nullopt;
    const int code = sqlite3_errcode(handle) & 0xff;
    if (code != SQLITE_FULL && !(code == SQLITE_IOERR && sqlite3_system_errno(handle) == ENOSPC))
        return std::nullopt;
    const char* file = sqlite3_db_filename(handle, "main");
    if (!file || !*file)
        return std::nullopt; // in memory: no disk to name
    DatabaseError error = DatabaseError::diskFull(QFileInfo(QFile::decodeName(file)).absolutePath());
    AppLog::shared().write(error.description());
    return error;
}

// The error of the connection's last failed call, of the given kind unless the disk is full.
DatabaseError failureOf(sqlite3* handle, DatabaseError (*kind)(QString))
{
    if (auto full = diskFullError(handle))
        return *std::move(full);
    return kind(messageOf(handle));
}

// Compiles the first statement of the text. Throws prepare.
sqlite3_stmt* prepare(sqlite3* handle, const QString& sql, unsigned flags)
{
    if (!handle)
        throw DatabaseError::prepare(closedMessage);
    const QByteArray utf8 = sql.toUtf8();
    sqlite3_stmt* compiled = nullptr;
    // The length counts the terminating NUL, which spares SQLite a copy of the text.
    const int prepared
        = sqlite3_prepare_v3(handle, utf8.constData(), int(utf8.size()) + 1, flags, &compiled, nullptr);
    if (prepared != SQLITE_OK || !compiled) {
        sqlite3_finalize(compiled);
        throw failureOf(handle, DatabaseError::prepare);
    }
    return compiled;
}

// A cached statement whose table or schema went away fails at its first step with one of these,
// where a fresh compile would fail to prepare.
bool mayBeStale(int result)
{
    return result == SQLITE_ERROR || result == SQLITE_SCHEMA;
}

// A text that is exactly [+-]digits and fits 64 bits.
std::optional<qint64> parseInteger(const QString& text)
{
    qsizetype index = 0;
    bool negative = false;
    if (!text.isEmpty() && (text.front() == u'+' || text.front() == u'-')) {
        negative = text.front() == u'-';
        index = 1;
    }
    if (index == text.size())
        return std::nullopt;
    // Accumulate the magnitude; the negative range is one larger than the positive one.
    const quint64 limit
        = negative ? quint64(std::numeric_limits<qint64>::max()) + 1 : quint64(std::numeric_limits<qint64>::max());
    quint64 magnitude = 0;
    for (; index < text.size(); ++index) {
        const char16_t character = text.at(index).unicode();
        if (character < u'0' || character > u'9')
            return std::nullopt;
        const unsigned digit = character - u'0';
        if (magnitude > (limit - digit) / 10)
            return std::nullopt;
        magnitude = magnitude * 10 + digit;
    }
    if (negative)
        return magnitude == limit ? std::numeric_limits<qint64>::min() : -qint64(magnitude);
    return qint64(magnitude);
}

// The whole text as a floating-point number, read in the C locale whatever the user's locale.
std::optional<double> parseReal(const QString& text)
{
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t(0));
    const QByteArray utf8 = text.toUtf8();
    // strtod would skip leading white space; a text with it does not count as a number.
    if (utf8.isEmpty() || QChar::isSpace(uchar(utf8.front())))
        return std::nullopt;
    char* end = nullptr;
    const double value = strtod_l(utf8.constData(), &end, cLocale);
    if (end != utf8.constData() + utf8.size())
        return std::nullopt;
    return value;
}

// Statement parameters are numbered from 1 in list order. Blobs are bound without a copy: the
// bindings outlive the statement, which every call finalizes before it returns.
void bind(sqlite3* handle, sqlite3_stmt* statement, const SQLiteBindings& bindings)
{
    for (int index = 0; index < bindings.size(); ++index) {
        const int parameter = index + 1;
        const int result = std::visit(
            [&](const auto& value) -> int {
                using T = std::decay_t<decltype(value)>;
                if constexpr (std::is_same_v<T, qint64>) {
                    return sqlite3_bind_int64(statement, parameter, value);
                } else if constexpr (std::is_same_v<T, double>) {
                    return sqlite3_bind_double(statement, parameter, value);
                } else if constexpr (std::is_same_v<T, QString>) {
                    // With its byte length, so an embedded NUL does not cut the text.
                    const QByteArray utf8 = value.toUtf8();
                    return sqlite3_bind_text64(statement, parameter, utf8.isEmpty() ? "" : utf8.constData(),
                        sqlite3_uint64(utf8.size()), SQLITE_TRANSIENT, SQLITE_UTF8);
                } else if constexpr (std::is_same_v<T, QByteArray>) {
                    // A null pointer would bind NULL rather than an empty blob.
                    if (value.isEmpty())
                        return sqlite3_bind_zeroblob(statement, parameter, 0);
                    return sqlite3_bind_blob64(
                        statement, parameter, value.constData(), sqlite3_uint64(value.size()), SQLITE_STATIC);
                } else {
                    return sqlite3_bind_null(statement, parameter);
                }
            },
            bindings.at(index).storage());
        if (result != SQLITE_OK)
            throw failureOf(handle, DatabaseError::step);
    }
}

SQLiteValue columnValue(sqlite3_stmt* statement, int column)
{
    switch (sqlite3_column_type(statement, column)) {
    case SQLITE_INTEGER:
        return SQLiteValue::integer(sqlite3_column_int64(statement, column));
    case SQLITE_FLOAT:
        return SQLiteValue::real(sqlite3_column_double(statement, column));
    case SQLITE_TEXT: {
        // The pointer first, then its length in bytes (the documented order).
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
        if (!text)
            return SQLiteValue::null();
        return SQLiteValue::text(QString::fromUtf8(text, sqlite3_column_bytes(statement, column)));
    }
    case SQLITE_BLOB: {
        const auto* bytes = static_cast<const char*>(sqlite3_column_blob(statement, column));
        const int count = sqlite3_column_bytes(statement, column);
        if (!bytes || count <= 0)
            return SQLiteValue::blob(QByteArray());
        return SQLiteValue::blob(QByteArray(bytes, count));
    }
    default:
        return SQLiteValue::null();
    }
}

}

std::optional<qint64> SQLiteValue::intValue() const
{
    switch (type()) {
    case Type::integer:
        return std::get<qint64>(m_storage);
    case Type::real: {
        const double value = std::get<double>(m_storage);
        // -2^63 and 2^63 are exact doubles; NaN fails both comparisons.
        if (value >= -0x1p63 && value < 0x1p63)
            return static_cast<qint64>(value);
        return std::nullopt;
    }
    case Type::text:
        return parseInteger(std::get<QString>(m_storage));
    case Type::blob:
    case Type::null:
        break;
    }
    return std::nullopt;
}

SQLiteRow::SQLiteRow(std::initializer_list<std::pair<QString, SQLiteValue>> entries)
{
    auto names = std::make_shared<QList<QString>>();
    names->reserve(qsizetype(entries.size()));
    m_values.reserve(qsizetype(entries.size()));
    for (const auto& [name, value] : entries) {
        names->append(name);
        m_values.append(value);
    }
    m_names = std::move(names);
}

qsizetype SQLiteRow::size() const
{
    qsizetype count = 0;
    for (qsizetype index = 0; index < m_values.size(); ++index) {
        if (find(m_names->at(index)) == &m_values.at(index))
            ++count;
    }
    return count;
}

const SQLiteValue* SQLiteRow::find(QAnyStringView name) const
{
    // From the end, so that a later column of the same name wins.
    for (qsizetype index = m_values.size() - 1; index >= 0; --index) {
        if (QAnyStringView::equal(m_names->at(index), name))
            return &m_values.at(index);
    }
    return nullptr;
}

const SQLiteValue& SQLiteRow::value(QAnyStringView name) const
{
    static const SQLiteValue missing;
    const SQLiteValue* found = find(name);
    return found ? *found : missing;
}

QString SQLiteValue::string(const QString& fallback) const
{
    switch (type()) {
    case Type::integer:
        return QString::number(std::get<qint64>(m_storage));
    case Type::real:
        return shortestNumberText(std::get<double>(m_storage));
    case Type::text:
        return std::get<QString>(m_storage);
    case Type::blob:
    case Type::null:
        break;
    }
    return fallback;
}

std::optional<QString> SQLiteValue::optionalString() const
{
    switch (type()) {
    case Type::integer:
    case Type::real:
        return string();
    case Type::text: {
        const QString& text = std::get<QString>(m_storage);
        return text.isEmpty() ? std::nullopt : std::optional(text);
    }
    case Type::blob:
    case Type::null:
        break;
    }
    return std::nullopt;
}

std::optional<QByteArray> SQLiteValue::data() const
{
    if (type() != Type::blob)
        return std::nullopt;
    const QByteArray& bytes = std::get<QByteArray>(m_storage);
    return bytes.isEmpty() ? std::nullopt : std::optional(bytes);
}

QString SQLiteRow::string(QAnyStringView name, const QString& fallback) const
{
    return value(name).string(fallback);
}

std::optional<QString> SQLiteRow::optionalString(QAnyStringView name) const
{
    return value(name).optionalString();
}

std::optional<double> SQLiteValue::doubleValue() const
{
    switch (type()) {
    case Type::integer:
        return double(std::get<qint64>(m_storage));
    case Type::real:
        return std::get<double>(m_storage);
    case Type::text:
        return parseReal(std::get<QString>(m_storage));
    case Type::blob:
    case Type::null:
        break;
    }
    return std::nullopt;
}

double SQLiteRow::doubleValue(QAnyStringView name, double fallback) const
{
    return optionalDouble(name).value_or(fallback);
}

std::optional<double> SQLiteRow::optionalDouble(QAnyStringView name) const
{
    return value(name).doubleValue();
}

std::optional<QByteArray> SQLiteRow::data(QAnyStringView name) const
{
    return value(name).data();
}

int SQLiteRowView::column(QAnyStringView name) const
{
    for (int index = sqlite3_column_count(m_statement) - 1; index >= 0; --index) {
        if (QAnyStringView::equal(QUtf8StringView(sqlite3_column_name(m_statement, index)), name))
            return index;
    }
    return -1;
}

SQLiteValue SQLiteRowView::value(int column) const
{
    if (column < 0 || column >= sqlite3_column_count(m_statement))
        return SQLiteValue::null();
    return columnValue(m_statement, column);
}

std::optional<QByteArray> SQLiteRowView::data(int column, const QByteArray* held) const
{
    if (column < 0 || column >= sqlite3_column_count(m_statement)
        || sqlite3_column_type(m_statement, column) != SQLITE_BLOB)
        return std::nullopt;
    const auto* bytes = static_cast<const char*>(sqlite3_column_blob(m_statement, column));
    const int count = sqlite3_column_bytes(m_statement, column);
    if (!bytes || count <= 0)
        return std::nullopt;
    // The length first: most changed covers differ in it.
    if (held && held->size() == count && std::memcmp(held->constData(), bytes, size_t(count)) == 0)
        return *held;
    return QByteArray(bytes, count);
}

SQLiteDatabase::SQLiteDatabase(QString path, bool readOnly)
    : SQLiteDatabase(path, QFile::encodeName(path),
          // A test stands in for a file this user may only read, which file modes cannot give root.
          readOnly || QuorvelFailureInjector::requested(QuorvelFailureInjector::Point::readOnlyOpen) ? readOnlyFlags
                                                                                                   : readWriteFlags)
{
    // SQLite quietly falls back to reading a file it may not write; every later change would then
    // fail. Closed before its first read, the connection leaves no log or index behind that would
    // keep the file read-only once it is writable again.
    if (!readOnly && sqlite3_db_readonly(m_handle, "main") != 0) {
        close();
        throw DatabaseError::open(readOnlyMessage(m_path));
    }
}

std::unique_ptr<SQLiteDatabase> SQLiteDatabase::openAsItLies(const QString& path)
{
    const QByteArray name = "file:" + QUrl::toPercentEncoding(path, "/") + "?immutable=1";
    return std::unique_ptr<SQLiteDatabase>(new SQLiteDatabase(path, name, readOnlyFlags | SQLITE_OPEN_URI));
}

SQLiteDatabase::SQLiteDatabase(QString path, const QByteArray& name, int flags)
    : m_path(std::move(path))
{
    sqlite3* handle = nullptr;
    const int result = sqlite3_open_v2(name.constData(), &handle, flags, nullptr);
    if (!handle)
        throw DatabaseError::open(QStringLiteral("Unknown SQLite error"));
    if (result != SQLITE_OK) {
        const QString message = messageOf(handle);
        sqlite3_close(handle);
        throw DatabaseError::open(message);
    }
    sqlite3_busy_timeout(handle, 5000);
    m_handle = handle;
    struct stat file { };
    if ((flags & SQLITE_OPEN_READWRITE) != 0 && ::stat(QFile::encodeName(m_path).constData(), &file) == 0)
        m_file = std::pair(file.st_dev, file.st_ino);
    if (m_file)
        holdFile(*m_file);
    installCommitHook();
    installLogHook();
}

void SQLiteDatabase::leaveLogUnappliedOnClose() noexcept
{
    if (m_handle)
        sqlite3_db_config(m_handle, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
}

void SQLiteDatabase::requireWritable()
{
    for (int attempt = 1;; ++attempt) {
        if (!m_handle)
            throw DatabaseError::open(closedMessage);
        if (sqlite3_exec(m_handle, "BEGIN IMMEDIATE; ROLLBACK", nullptr, nullptr, nullptr) == SQLITE_OK)
            return;
        const int code = sqlite3_errcode(m_handle);
        // Waiting again at the next statement would only double the wait.
        if (code == SQLITE_BUSY)
            throw DatabaseError::open(messageOf(m_handle));
        if (code != SQLITE_READONLY) {
            if (sqlite3_get_autocommit(m_handle) == 0)
                sqlite3_exec(m_handle, "ROLLBACK", nullptr, nullptr, nullptr);
            return;
        }
        if (attempt == 2)
            throw DatabaseError::open(readOnlyMessage(unwritableFileOf(m_path)));
        // SQLite gives a log or index of this user's that it found read-only the database's mode
        // as it opens it, yet the connection that found it so stays read-only: open once more.
        close();
        SQLiteDatabase reopened(m_path, false);
        std::swap(m_handle, reopened.m_handle);
        std::swap(m_file, reopened.m_file);
        m_logFrames = 0;
        installCommitHook();
        installLogHook();
    }
}

SQLiteDatabase::~SQLiteDatabase()
{
    close();
}

void SQLiteDatabase::close() noexcept
{
    for (const auto& [sql, cached] : m_statements)
        sqlite3_finalize(cached.statement);
    m_statements.clear();
    if (m_handle) {
        sqlite3_close_v2(m_handle);
        m_handle = nullptr;
        if (m_file)
            releaseFile(*m_file);
    }
}

namespace {

bool writeAll(int descriptor, const char* bytes, size_t size) noexcept
{
    while (size > 0) {
        const ssize_t written = ::write(descriptor, bytes, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        bytes += written;
        size -= size_t(written);
    }
    return true;
}

}

std::optional<QList<QByteArray>> SQLiteDatabase::readPagesApart(
    const QString& path, const QList<qint64>& offsets, qint64 pageSize)
{
    // Closing a descriptor of a file drops every POSIX lock this process holds on it, SQLite's own
    // among them: the path is opened in a child, which holds none. The child only makes calls that
    // are safe after fork in a threaded process, on memory taken before it.
    const QByteArray name = QFile::encodeName(path);
    QByteArray page(pageSize, '\0');
    int channel[2];
    if (::pipe2(channel, O_CLOEXEC) != 0)
        return std::nullopt;
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(channel[0]);
        ::close(channel[1]);
        return std::nullopt;
    }
    if (child == 0) {
        // Only the pipe's writing end stays open: the child may outlive this process (a file that does
        // not answer), and a lock kept on an open file, the library lease's, ends with this process.
        // Standard input, output and error go too: started without them, this process gave their
        // numbers to files it opened later.
        int answerTo = channel[1];
        if (answerTo != 3) {
            if (::dup2(answerTo, 3) < 0)
                ::_exit(1);
            answerTo = 3;
        }
        if (::close_range(0, 2, 0) != 0 || ::close_range(4, ~0U, 0) != 0) {
            rlimit open { };
            const rlim_t last = ::getrlimit(RLIMIT_NOFILE, &open) == 0 ? std::min<rlim_t>(open.rlim_cur, 1 << 20) : 1024;
            for (rlim_t other = 0; other < last; ++other) {
                if (other != 3)
                    ::close(int(other));
            }
        }
        const int descriptor = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (descriptor < 0)
            ::_exit(1);
        for (const qint64 offset : offsets) {
            ssize_t read;
            do {
                read = ::pread(descriptor, page.data(), size_t(pageSize), off_t(offset));
            } while (read < 0 && errno == EINTR);
            if (read < 0)
                ::_exit(1);
            const qint64 length = read;
            if (!writeAll(answerTo, reinterpret_cast<const char*>(&length), sizeof length)
                || !writeAll(answerTo, page.constData(), size_t(read)))
                ::_exit(1);
        }
        ::_exit(0);
    }
    ::close(channel[1]);
    QByteArray answer;
    char buffer[16384];
    for (;;) {
        const ssize_t read = ::read(channel[0], buffer, sizeof buffer);
        if (read < 0 && errno == EINTR)
            continue;
        if (read <= 0)
            break;
        answer.append(buffer, read);
    }
    ::close(channel[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) { }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;

    QList<QByteArray> pages;
    qsizetype at = 0;
    for (qsizetype index = 0; index < offsets.size(); ++index) {
        qint64 length = 0;
        if (answer.size() - at < qsizetype(sizeof length))
            return std::nullopt;
        std::memcpy(&length, answer.constData() + at, sizeof length);
        at += sizeof length;
        if (length < 0 || length > pageSize || answer.size() - at < length)
            return std::nullopt;
        // A page the file does not reach whole is read as missing, as from the open file.
        pages.append(length < pageSize ? QByteArray() : answer.mid(at, length));
        at += length;
    }
    return pages;
}

class SQLiteDatabase::CommitNotice final {
public:
    explicit CommitNotice(SQLiteDatabase& database)
        : m_database(database)
    {
    }
    ~CommitNotice()
    {
        // The observer's own reads come back here and find nothing new to tell.
        if (!std::exchange(m_database.m_committed, false) || !m_database.m_commitObserver)
            return;
        m_database.m_commitObserver();
    }
    CommitNotice(const CommitNotice&) = delete;
    CommitNotice& operator=(const CommitNotice&) = delete;

private:
    SQLiteDatabase& m_database;
};

void SQLiteDatabase::setCommitObserver(std::function<void()> observer)
{
    m_commitObserver = std::move(observer);
    installCommitHook();
}

void SQLiteDatabase::installCommitHook() noexcept
{
    if (!m_handle)
        return;
    // The token the open transaction began from, for a record of the tokens a library passed through
    // between commits; null without the hooks below, so that no such record is written then.
    sqlite3_create_function_v2(
        m_handle, "lineage_token_before_transaction", 0, SQLITE_UTF8, this,
        [](sqlite3_context* context, int, sqlite3_value**) {
            const auto* database = static_cast<const SQLiteDatabase*>(sqlite3_user_data(context));
            if (!database->m_lineageStep || database->m_lineageStep->tokenBefore.isEmpty()) {
                sqlite3_result_null(context);
                return;
            }
            const QByteArray token = database->m_lineageStep->tokenBefore.toUtf8();
            sqlite3_result_text(context, token.constData(), int(token.size()), SQLITE_TRANSIENT);
        },
        nullptr, nullptr, nullptr);
    if (!m_commitObserver && !m_file) {
        sqlite3_commit_hook(m_handle, nullptr, nullptr);
        sqlite3_preupdate_hook(m_handle, nullptr, nullptr);
        sqlite3_rollback_hook(m_handle, nullptr, nullptr);
        return;
    }
    // Recorded before the commit ends: whoever reads what it wrote finds it recorded.
    sqlite3_commit_hook(
        m_handle,
        [](void* opaque) {
            auto* database = static_cast<SQLiteDatabase*>(opaque);
            database->m_committed = true;
            if (database->m_file && !database->m_tokensWritten.empty()) {
                const std::scoped_lock lock(processCommitsLock);
                auto& tokens = processCommits()[*database->m_file].tokens;
                for (auto& token : database->m_tokensWritten) {
                    if (tokens.size() >= processTokensKept)
                        tokens.pop_front();
                    tokens.push_back(std::move(token));
                }
            }
            database->m_tokensWritten.clear();
            if (const std::optional<LineageStep> step = std::exchange(database->m_lineageStep, std::nullopt);
                step && database->m_lineageCommitHandler)
                database->m_lineageCommitHandler(*step);
            return 0;
        },
        this);
    if (!m_file) {
        sqlite3_preupdate_hook(m_handle, nullptr, nullptr);
        sqlite3_rollback_hook(m_handle, nullptr, nullptr);
        return;
    }
    // Each lineage token the transaction writes, all of them: a savepoint may undo the last.
    sqlite3_preupdate_hook(
        m_handle,
        [](void* opaque, sqlite3* handle, int operation, const char* schema, const char* table, sqlite3_int64,
            sqlite3_int64) {
            if ((operation != SQLITE_UPDATE && operation != SQLITE_INSERT) || std::strcmp(schema, "main") != 0
                || std::strcmp(table, lineageTable) != 0 || sqlite3_preupdate_count(handle) <= lineageTokenColumn)
                return;
            sqlite3_value* token = nullptr;
            if (sqlite3_preupdate_new(handle, lineageTokenColumn, &token) != SQLITE_OK || !token
                || sqlite3_value_type(token) != SQLITE_TEXT)
                return;
            const auto text = [](sqlite3_value* value) {
                return value && sqlite3_value_type(value) == SQLITE_TEXT
                    ? QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_value_text(value)), sqlite3_value_bytes(value))
                    : QString();
            };
            // What it was written over: a history of another writer underneath is not this process's.
            sqlite3_value* replaced = nullptr;
            if (operation != SQLITE_UPDATE || sqlite3_preupdate_old(handle, lineageTokenColumn, &replaced) != SQLITE_OK)
                replaced = nullptr;
            auto* database = static_cast<SQLiteDatabase*>(opaque);
            database->m_tokensWritten.emplace_back(text(token), text(replaced));
            const auto integer = [](sqlite3_value* value) {
                return value && sqlite3_value_type(value) == SQLITE_INTEGER ? qint64(sqlite3_value_int64(value)) : 0;
            };
            sqlite3_value* uuid = nullptr;
            sqlite3_value* generation = nullptr;
            if (sqlite3_preupdate_new(handle, lineageUUIDColumn, &uuid) != SQLITE_OK)
                uuid = nullptr;
            if (sqlite3_preupdate_new(handle, lineageGenerationColumn, &generation) != SQLITE_OK)
                generation = nullptr;
            if (!database->m_lineageStep) {
                sqlite3_value* generationBefore = nullptr;
                if (operation != SQLITE_UPDATE
                    || sqlite3_preupdate_old(handle, lineageGenerationColumn, &generationBefore) != SQLITE_OK)
                    generationBefore = nullptr;
                database->m_lineageStep = LineageStep { {}, integer(generationBefore), text(replaced), 0, {} };
            }
            database->m_lineageStep->libraryUUID = text(uuid);
            database->m_lineageStep->generation = integer(generation);
            database->m_lineageStep->token = text(token);
        },
        this);
    sqlite3_rollback_hook(
        m_handle,
        [](void* opaque) {
            auto* database = static_cast<SQLiteDatabase*>(opaque);
            database->m_tokensWritten.clear();
            database->m_lineageStep.reset();
        },
        this);
}

void SQLiteDatabase::installLogHook() noexcept
{
    if (!m_handle)
        return;
    sqlite3_wal_hook(
        m_handle,
        [](void* opaque, sqlite3* handle, const char* name, int frames) {
            auto* database = static_cast<SQLiteDatabase*>(opaque);
            database->m_logFrames = frames;
            // SQLite's own rule, which setting this hook replaces.
            if (!database->m_checkpointsLeftToOwner && frames >= sqliteCheckpointFrames)
                sqlite3_wal_checkpoint(handle, name);
            return SQLITE_OK;
        },
        this);
}

std::optional<QString> SQLiteDatabase::lineageReplacedByProcess(const QString& token) const
{
    if (!m_file)
        return std::nullopt;
    const std::scoped_lock lock(processCommitsLock);
    const auto found = processCommits().find(*m_file);
    if (found == processCommits().end())
        return std::nullopt;
    // A row deleted and inserted again holds a token it was written with before: that is what it replaced.
    std::optional<QString> replaced;
    for (auto written = found->second.tokens.crbegin(); written != found->second.tokens.crend(); ++written) {
        if (written->first != token)
            continue;
        replaced = written->second;
        if (!replaced->isEmpty())
            break;
    }
    return replaced;
}

void SQLiteDatabase::executeScript(const QString& sql)
{
    if (!m_handle)
        throw DatabaseError::execute(closedMessage);
    const CommitNotice notice(*this);
    char* error = nullptr;
    const int result = sqlite3_exec(m_handle, sql.toUtf8().constData(), nullptr, nullptr, &error);
    if (result == SQLITE_OK)
        return;
    if (auto full = diskFullError(m_handle)) {
        sqlite3_free(error);
        throw *std::move(full);
    }
    QString message;
    if (error) {
        message = QString::fromUtf8(error);
        sqlite3_free(error);
    } else {
        message = messageOf(m_handle);
    }
    throw DatabaseError::execute(message);
}

// One use of a compiled statement: a cached one is reset and its bindings cleared however the call
// leaves, so no statement stays active between calls; one compiled for this call alone is finalized.
class SQLiteDatabase::Statement final {
public:
    Statement(SQLiteDatabase& database, const QString& sql)
        : m_database(database)
    {
        const auto cached = database.m_statements.find(sql);
        if (cached != database.m_statements.end() && !cached->second.inUse) {
            m_statement = cached->second.statement;
            m_cached = &cached->second;
            m_cached->inUse = true;
            return;
        }
        // A statement already under way (a nested use of the same text) or a full cache: this
        // call gets a statement of its own.
        if (cached != database.m_statements.end() || database.m_statements.size() >= maximumCachedStatements) {
            m_statement = prepare(database.m_handle, sql, 0);
            return;
        }
        m_statement = prepare(database.m_handle, sql, SQLITE_PREPARE_PERSISTENT);
        const auto added = database.m_statements.emplace(sql, CachedStatement { m_statement, true });
        m_cached = &added.first->second;
    }

    ~Statement()
    {
        if (m_cached) {
            sqlite3_reset(m_statement);
            sqlite3_clear_bindings(m_statement);
            m_cached->inUse = false;
        } else {
            sqlite3_finalize(m_statement);
        }
    }

    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    sqlite3_stmt* get() const { return m_statement; }
    bool isCached() const { return m_cached != nullptr; }

private:
    SQLiteDatabase& m_database;
    sqlite3_stmt* m_statement = nullptr;
    CachedStatement* m_cached = nullptr;
};

void SQLiteDatabase::forget(const QString& sql) noexcept
{
    const auto cached = m_statements.find(sql);
    if (cached == m_statements.end() || cached->second.inUse)
        return;
    sqlite3_finalize(cached->second.statement);
    m_statements.erase(cached);
}

qint64 SQLiteDatabase::execute(const QString& sql, const SQLiteBindings& bindings)
{
    const CommitNotice notice(*this);
    int result;
    {
        Statement statement(*this, sql);
        bind(m_handle, statement.get(), bindings);
        result = sqlite3_step(statement.get());
        if (result == SQLITE_DONE)
            return sqlite3_changes64(m_handle);
        if (!statement.isCached() || !mayBeStale(result))
            throw failureOf(m_handle, DatabaseError::step);
    }
    // A failed step changes nothing, so the text runs again from a fresh compile, which reports
    // a table that is gone as a statement that does not compile.
    forget(sql);
    Statement fresh(*this, sql);
    bind(m_handle, fresh.get(), bindings);
    if (sqlite3_step(fresh.get()) != SQLITE_DONE)
        throw failureOf(m_handle, DatabaseError::step);
    return sqlite3_changes64(m_handle);
}

void SQLiteDatabase::stepRows(const QString& sql, const SQLiteBindings& bindings, bool mayRetry,
    const std::function<void(sqlite3_stmt*)>& row)
{
    const CommitNotice notice(*this);
    Statement statement(*this, sql);
    sqlite3_stmt* compiled = statement.get();
    bind(m_handle, compiled, bindings);
    bool any = false;
    int result;
    while ((result = sqlite3_step(compiled)) == SQLITE_ROW) {
        any = true;
        row(compiled);
    }
    if (result != SQLITE_DONE) {
        if (mayRetry && statement.isCached() && !any && mayBeStale(result))
            throw StaleStatement();
        throw failureOf(m_handle, DatabaseError::step);
    }
}

SQLiteRows SQLiteDatabase::query(const QString& sql, const SQLiteBindings& bindings)
{
    SQLiteRows rows;
    // Column names are decoded once, at the first row, and shared by every row.
    std::shared_ptr<const QList<QString>> names;
    const auto collect = [&rows, &names](sqlite3_stmt* compiled) {
        const int count = sqlite3_column_count(compiled);
        if (!names) {
            auto decoded = std::make_shared<QList<QString>>();
            decoded->reserve(count);
            for (int column = 0; column < count; ++column)
                decoded->append(QString::fromUtf8(sqlite3_column_name(compiled, column)));
            names = std::move(decoded);
        }
        QList<SQLiteValue> values;
        values.reserve(count);
        for (int column = 0; column < count; ++column)
            values.append(columnValue(compiled, column));
        rows.append(SQLiteRow(names, std::move(values)));
    };
    try {
        stepRows(sql, bindings, true, collect);
        return rows;
    } catch (const StaleStatement&) {
        forget(sql);
    }
    stepRows(sql, bindings, false, collect);
    return rows;
}

void SQLiteDatabase::forEachRow(
    const QString& sql, const SQLiteBindings& bindings, const std::function<void(const SQLiteRowView&)>& visit)
{
    const auto hand = [&visit](sqlite3_stmt* compiled) { visit(SQLiteRowView(compiled)); };
    try {
        stepRows(sql, bindings, true, hand);
        return;
    } catch (const StaleStatement&) {
        forget(sql);
    }
    stepRows(sql, bindings, false, hand);
}

std::optional<SQLiteValue> SQLiteDatabase::scalar(const QString& sql, const SQLiteBindings& bindings)
{
    const SQLiteRows rows = query(sql, bindings);
    if (rows.isEmpty() || rows.front().m_values.isEmpty())
        return std::nullopt;
    return rows.front().m_values.front();
}

bool SQLiteDatabase::quickCheck()
{
    return check("PRAGMA quick_check");
}

bool SQLiteDatabase::integrityCheck()
{
    return check("PRAGMA integrity_check");
}

bool SQLiteDatabase::check(const char* pragma)
{
    const std::optional<SQLiteValue> answer = scalar(QString::fromLatin1(pragma));
    if (!answer)
        return false;
    switch (answer->type()) {
    case SQLiteValue::Type::integer:
    case SQLiteValue::Type::real:
        // A number is never "ok".
        return false;
    case SQLiteValue::Type::text:
        return std::get<QString>(answer->storage()) == u"ok";
    case SQLiteValue::Type::blob:
    case SQLiteValue::Type::null:
        break;
    }
    return false;
}

namespace {

// Copies the main database of from over the file at destination; closes nothing of from.
void backUpConnection(sqlite3* from, const QString& destination)
{
    sqlite3* to = nullptr;
    if (sqlite3_open_v2(QFile::encodeName(destination).constData(), &to, readWriteFlags, nullptr) != SQLITE_OK || !to) {
        sqlite3_close(to);
        throw DatabaseError::backup(QStringLiteral("The destination database could not be opened."));
    }

    std::optional<QString> failure;
    if (sqlite3_backup* backup = sqlite3_backup_init(to, "main", from, "main")) {
        const int stepped = sqlite3_backup_step(backup, -1);
        const int finished = sqlite3_backup_finish(backup);
        if ((stepped != SQLITE_DONE && stepped != SQLITE_OK) || finished != SQLITE_OK)
            failure = messageOf(to);
    } else {
        failure = messageOf(to);
    }
    sqlite3_close(to);
    if (failure)
        throw DatabaseError::backup(*failure);
}

}

void SQLiteDatabase::backUp(const QString& source, const QString& destination)
{
    sqlite3* from = nullptr;
    if (sqlite3_open_v2(QFile::encodeName(source).constData(), &from, readOnlyFlags, nullptr) != SQLITE_OK || !from) {
        sqlite3_close(from);
        throw DatabaseError::backup(QStringLiteral("The source database could not be opened."));
    }
    try {
        backUpConnection(from, destination);
    } catch (...) {
        sqlite3_close(from);
        throw;
    }
    sqlite3_close(from);
}

void SQLiteDatabase::backUpTo(const QString& destination)
{
    if (!m_handle)
        throw DatabaseError::backup(closedMessage);
    backUpConnection(m_handle, destination);
}

namespace {

// The file SQLite has open for this connection's main database or its journal (the write-ahead log
// in WAL mode); nothing when it is not open.
sqlite3_file* openFileOf(sqlite3* handle, int operation)
{
    sqlite3_file* file = nullptr;
    if (!handle || sqlite3_file_control(handle, "main", operation, &file) != SQLITE_OK || !file || !file->pMethods)
        return nullptr;
    return file;
}

quint32 bigEndian(const QByteArray& bytes, qsizetype at, qsizetype size)
{
    quint32 value = 0;
    for (qsizetype index = at; index < at + size; ++index)
        value = (value << 8) | quint8(bytes.at(index));
    return value;
}

QString unreadableOpenFile(const QString& why)
{
    return QStringLiteral("the library file Quorvel has open could not be read whole (%1)").arg(why);
}

// Fills buffer from the open file at offset; false when the file ends first.
bool readOpenFile(sqlite3_file* file, QByteArray& buffer, qint64 offset)
{
    const int result = file->pMethods->xRead(file, buffer.data(), int(buffer.size()), offset);
    if (result == SQLITE_IOERR_SHORT_READ)
        return false;
    if (result != SQLITE_OK)
        throw DatabaseError::backup(unreadableOpenFile(QString::fromUtf8(sqlite3_errstr(result))));
    return true;
}

// A new file that the bytes of a copy go into, made private; a failure names its cause.
class CopyTarget final {
public:
    explicit CopyTarget(QString path)
        : m_path(std::move(path))
        , m_fd(::open(QFile::encodeName(m_path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600))
    {
        if (m_fd < 0)
            fail(errno);
    }
    ~CopyTarget()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    CopyTarget(const CopyTarget&) = delete;
    CopyTarget& operator=(const CopyTarget&) = delete;

    void append(const QByteArray& bytes)
    {
        const char* data = bytes.constData();
        qsizetype left = bytes.size();
        while (left > 0) {
            const ssize_t written = ::write(m_fd, data, size_t(left));
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0)
                fail(written < 0 ? errno : ENOSPC);
            data += written;
            left -= written;
        }
    }
    void finish()
    {
        if (::fsync(m_fd) != 0)
            fail(errno);
        if (::close(std::exchange(m_fd, -1)) != 0)
            fail(errno);
    }

private:
    [[noreturn]] void fail(int error) const
    {
        if (error == ENOSPC || error == EDQUOT)
            throw DatabaseError::backup(QStringLiteral("the disk that holds “%1” is full").arg(m_path));
        throw DatabaseError::backup(
            QStringLiteral("“%1” could not be written (%2)").arg(m_path, QString::fromLocal8Bit(std::strerror(error))));
    }

    QString m_path;
    int m_fd;
};

constexpr qsizetype databaseHeaderSize = 100;
constexpr qsizetype walHeaderSize = 32;
constexpr qsizetype walFrameHeaderSize = 24;

// The main file as its own header sizes it: on some file systems (FUSE) the size reported for an
// open file is the size of whatever now has its name.
void copyOpenMainFile(sqlite3_file* file, const QString& destination)
{
    QByteArray header(databaseHeaderSize, '\0');
    if (!readOpenFile(file, header, 0))
        throw DatabaseError::backup(unreadableOpenFile(QStringLiteral("its header is missing")));
    const quint32 pageSizeField = bigEndian(header, 16, 2);
    const qint64 pageSize = pageSizeField == 1 ? 65536 : pageSizeField;
    if (pageSize < 512 || (pageSize & (pageSize - 1)) != 0)
        throw DatabaseError::backup(unreadableOpenFile(QStringLiteral("its header is damaged")));
    qint64 pages = bigEndian(header, 28, 4);
    // An older writer leaves the page count in the header stale; the file's length tells it then.
    if (bigEndian(header, 92, 4) != bigEndian(header, 24, 4) || pages == 0) {
        sqlite3_int64 size = 0;
        if (file->pMethods->xFileSize(file, &size) != SQLITE_OK)
            throw DatabaseError::backup(unreadableOpenFile(QStringLiteral("its size is unknown")));
        pages = size / pageSize;
    }

    CopyTarget target(destination);
    QByteArray page(pageSize, '\0');
    for (qint64 index = 0; index < pages; ++index) {
        if (!readOpenFile(file, page, index * pageSize))
            throw DatabaseError::backup(unreadableOpenFile(QStringLiteral("it ends before page %1 of %2").arg(index + 1).arg(pages)));
        target.append(page);
    }
    target.finish();
}

// The write-ahead log up to where it ends; SQLite itself later takes only its whole commits.
void copyOpenLog(sqlite3_file* file, const QString& destination)
{
    QByteArray header(walHeaderSize, '\0');
    if (!readOpenFile(file, header, 0))
        return;
    const quint32 magic = bigEndian(header, 0, 4);
    const qint64 pageSize = bigEndian(header, 8, 4);
    if ((magic != 0x377f0682 && magic != 0x377f0683) || pageSize < 512 || pageSize > 65536)
        return;

    CopyTarget target(destination);
    target.append(header);
    QByteArray frame(walFrameHeaderSize + pageSize, '\0');
    for (qint64 offset = walHeaderSize; readOpenFile(file, frame, offset); offset += frame.size())
        target.append(frame);
    target.finish();
}

}

void SQLiteDatabase::copyOpenFilesTo(const QString& destination) const
{
    sqlite3_file* mainFile = openFileOf(m_handle, SQLITE_FCNTL_FILE_POINTER);
    if (!mainFile)
        throw DatabaseError::backup(closedMessage);
    copyOpenMainFile(mainFile, destination);
    if (sqlite3_file* log = openFileOf(m_handle, SQLITE_FCNTL_JOURNAL_POINTER))
        copyOpenLog(log, destination + QStringLiteral("-wal"));
}

bool SQLiteDatabase::fileHasMoved() const
{
    int moved = 0;
    return m_handle && sqlite3_file_control(m_handle, "main", SQLITE_FCNTL_HAS_MOVED, &moved) == SQLITE_OK
        && moved != 0;
}

std::optional<qint64> SQLiteDatabase::openFileSize() const
{
    sqlite3_file* file = openFileOf(m_handle, SQLITE_FCNTL_FILE_POINTER);
    if (!file)
        return std::nullopt;
    sqlite3_int64 size = 0;
    if (file->pMethods->xFileSize(file, &size) != SQLITE_OK)
        return std::nullopt;
    return qint64(size);
}

std::optional<QByteArray> SQLiteDatabase::openFileFirstPage() const
{
    sqlite3_file* file = openFileOf(m_handle, SQLITE_FCNTL_FILE_POINTER);
    if (!file)
        return std::nullopt;
    try {
        QByteArray header(100, '\0');
        if (!readOpenFile(file, header, 0))
            return std::nullopt;
        const qint64 size = qint64(quint8(header.at(16))) << 8 | quint8(header.at(17));
        QByteArray page(size == 1 ? 65536 : size, '\0');
        if (!readOpenFile(file, page, 0))
            return std::nullopt;
        return page;
    } catch (const DatabaseError&) {
        return std::nullopt;
    }
}

std::optional<bool> SQLiteDatabase::pathReadsAsOpenFile(const QString& table)
{
    sqlite3_file* file = openFileOf(m_handle, SQLITE_FCNTL_FILE_POINTER);
    if (!file)
        return std::nullopt;
    const SQLiteRows roots = query(QStringLiteral("SELECT rootpage FROM sqlite_schema WHERE type = 'table' AND name = ?1"),
        { SQLiteValue(table) });
    const qint64 rootPage = roots.isEmpty() ? 1 : roots.first().value(u"rootpage").intValue().value_or(1);

    // The open file first: on FUSE, opening the path again drops what the kernel cached of it.
    QByteArray header(databaseHeaderSize, '\0');
    try {
        if (!readOpenFile(file, header, 0))
            return std::nullopt;
    } catch (const DatabaseError&) {
        return std::nullopt;
    }
    const quint32 pageSizeField = bigEndian(header, 16, 2);
    const qint64 pageSize = pageSizeField == 1 ? 65536 : pageSizeField;
    if (pageSize < 512 || pageSize > 65536 || (pageSize & (pageSize - 1)) != 0)
        return std::nullopt;
    QList<QByteArray> opened;
    for (const qint64 page : { qint64(1), rootPage }) {
        QByteArray bytes(pageSize, '\0');
        try {
            // A page only the write-ahead log holds so far is read as missing on both sides.
            if (!readOpenFile(file, bytes, (page - 1) * pageSize))
                bytes.clear();
        } catch (const DatabaseError&) {
            return std::nullopt;
        }
        opened.append(bytes);
    }

    const std::optional<QList<QByteArray>> atPath
        = readPagesApart(m_path, { 0, (rootPage - 1) * pageSize }, pageSize);
    if (!atPath)
        return std::nullopt;
    return *atPath == opened;
}

void SQLiteDatabase::removeFiles(const QString& path) noexcept
{
    for (const char* suffix : { "", "-wal", "-shm", "-journal" })
        QFile::remove(path + QLatin1StringView(suffix));
}

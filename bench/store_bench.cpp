#include "app_directories.h"
#include "cloud_lineage.h"
#include "library_file_gate.h"
#include "library_store.h"
#include "sqlite_database.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <chrono>
#include <memory>

// ---- Library reads -------------------------------------------------------------------------

namespace libraryReadsBench {

constexpr int bookCount = 5'000;
constexpr int audiobookCount = 2'000;
constexpr qsizetype coverSize = 100 * 1024;

// The statements the reads run, for the command-line tool to run the same way.
const char* const readStatements = "SELECT * FROM goodreads_books\n"
                                   "ORDER BY\n"
                                   "  CASE shelf\n"
                                   "    WHEN 'currently-reading' THEN 1\n"
                                   "    WHEN 'read' THEN 2\n"
                                   "    WHEN 'to-read' THEN 3\n"
                                   "    WHEN 'did-not-finish' THEN 4\n"
                                   "    ELSE 5\n"
                                   "  END,\n"
                                   "  COALESCE(read_at, date_added) DESC;\n"
                                   "SELECT book_id, tag FROM book_tags ORDER BY tag;\n"
                                   "SELECT * FROM audible_books\n"
                                   "ORDER BY COALESCE(series, ''), book_number, title;\n";

// Cover bytes without NUL, so the command-line tool prints each cover whole as the reads copy it.
QByteArray cover(QRandomGenerator& random)
{
    QByteArray bytes(coverSize, Qt::Uninitialized);
    for (char& byte : bytes)
        byte = char(1 + random.bounded(255));
    return bytes;
}

// One library of 5,000 books and 2,000 audiobooks with 100 KB covers, built once per run.
struct Library {
    QTemporaryDir folder;
    std::unique_ptr<LibraryStore> store;

    Library()
    {
        store = std::make_unique<LibraryStore>(folder.filePath(QStringLiteral("library")));
        store->prepare(false);
        SQLiteDatabase writer(store->databaseLocation(), false);
        QRandomGenerator random(113);
        static const char* const shelves[] = { "read", "to-read", "currently-reading", "did-not-finish" };
        writer.executeScript(QStringLiteral("BEGIN"));
        for (int index = 0; index < bookCount; ++index) {
            const QString n = QString::number(index);
            writer.execute(QStringLiteral("INSERT INTO goodreads_books (goodreads_id, title, author, isbn, shelf, "
                                          "user_rating, average_rating, num_pages, description, goodreads_url, "
                                          "published_year, cover_url, cover_data, read_at, date_added, notes) "
                                          "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
                { n, "Title " + n, "Author " + n, "978" + n, QString::fromLatin1(shelves[index % 4]), index % 6,
                    3.9, 320, QStringLiteral("A summary of a few words."),
                    "https://www.goodreads.com/book/show/" + n, 1990 + index % 30,
                    "https://covers.example.com/" + n + ".jpg", cover(random),
                    QStringLiteral("2024-%1-15").arg(1 + index % 12, 2, 10, QChar(u'0')),
                    QStringLiteral("2023-01-01 10:00:00"), QString() });
            const qint64 id = writer.scalar(QStringLiteral("SELECT last_insert_rowid()"))->intValue().value();
            for (const char* tag : { "fiction", "favourites" })
                writer.execute(QStringLiteral("INSERT INTO book_tags (book_id, tag) VALUES (?, ?)"),
                    { id, QString::fromLatin1(tag) });
        }
        for (int index = 0; index < audiobookCount; ++index) {
            const QString n = QString::number(index);
            writer.execute(QStringLiteral("INSERT INTO audible_books (asin, title, author, narrator, series, "
                                          "book_number, cover_url, cover_data, audible_url, date_added, status, "
                                          "runtime_minutes, average_rating) "
                                          "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
                { "B0" + n, "Audio " + n, "Author " + n, "Narrator " + n, "Series " + QString::number(index / 10),
                    index % 10, "https://m.media-amazon.example/" + n + ".jpg", cover(random),
                    "https://www.audible.example/pd/" + n, QStringLiteral("2023-05-01"), QStringLiteral("read"),
                    615, 4.6 });
        }
        writer.executeScript(QStringLiteral("COMMIT"));
    }
};

Library& library()
{
    static Library shared;
    return shared;
}

double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// One statement stepped through with the C interface, every column's pointer read as it comes and
// nothing copied.
double rawStepSeconds(const QString& databasePath, const char* sql)
{
    const auto start = std::chrono::steady_clock::now();
    sqlite3* handle = nullptr;
    sqlite3_open_v2(QFile::encodeName(databasePath).constData(), &handle, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(handle, sql, -1, &statement, nullptr);
    size_t bytes = 0;
    while (sqlite3_step(statement) == SQLITE_ROW) {
        for (int column = 0; column < sqlite3_column_count(statement); ++column) {
            benchmark::DoNotOptimize(sqlite3_column_blob(statement, column));
            bytes += size_t(sqlite3_column_bytes(statement, column));
        }
    }
    benchmark::DoNotOptimize(bytes);
    sqlite3_finalize(statement);
    sqlite3_close(handle);
    return secondsSince(start);
}

// The command-line tool running the same statements, its output thrown away.
double cliSeconds(const QString& databasePath)
{
    QProcess process;
    process.setStandardOutputFile(QProcess::nullDevice());
    const auto start = std::chrono::steady_clock::now();
    process.start(QStringLiteral("sqlite3"), { databasePath, QString::fromLatin1(readStatements) });
    if (!process.waitForFinished(-1) || process.exitCode() != 0)
        return 0;
    return secondsSince(start);
}

}

// Every book (with its tags) and every audiobook of the large library into records, timed per
// iteration; the counters set it against the sqlite3 tool reading the same rows.
static void BM_LibraryReadBooksAndAudiobooks(benchmark::State& state)
{
    using namespace libraryReadsBench;
    LibraryStore& store = *library().store;
    double readTotal = 0;
    double cliTotal = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        {
            const QList<Book> books = store.books();
            const QList<Audiobook> audiobooks = store.audiobooks();
            if (books.size() != bookCount || audiobooks.size() != audiobookCount)
                state.SkipWithError("the library did not read back whole");
            benchmark::DoNotOptimize(books.constData());
            benchmark::DoNotOptimize(audiobooks.constData());
        }
        const double read = secondsSince(start);
        state.SetIterationTime(read);
        readTotal += read;

        const double cli = cliSeconds(store.databaseLocation());
        if (cli == 0)
            state.SkipWithError("the sqlite3 tool did not run");
        cliTotal += cli;
    }
    const double iterations = double(state.iterations());
    state.counters["cli_ms"] = 1000 * cliTotal / iterations;
    state.counters["ratio_to_cli"] = cliTotal > 0 ? readTotal / cliTotal : 0;
}
BENCHMARK(BM_LibraryReadBooksAndAudiobooks)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// ---- Opening a library ---------------------------------------------------------------------

// A library of each folder kind, made once per run: a chosen folder (rollback journal) or the
// support folder (write-ahead log).
template <class Library> Library& libraryIn(bool inSupportFolder)
{
    static Library chosen(false);
    static Library support(true);
    return inSupportFolder ? support : chosen;
}

namespace libraryOpenBench {

constexpr int bookCount = 200;

// A current library of a few hundred books in a temporary folder that also stands in for the
// user's data folder.
struct Library {
    QTemporaryDir root;
    QString directory;
    QString databasePath;
    std::unique_ptr<LibraryStore> store;

    explicit Library(bool inSupportFolder)
    {
        qputenv("XDG_DATA_HOME", QFile::encodeName(root.filePath(QStringLiteral("data"))));
        directory = inSupportFolder ? AppDirectories::supportDirectory() : root.filePath(QStringLiteral("chosen"));
        QDir().mkpath(directory);
        databasePath = QDir(directory).filePath(QStringLiteral("quorvel.db"));
        store = std::make_unique<LibraryStore>(root.filePath(QStringLiteral("state")));
        const std::unique_ptr<SQLiteDatabase> database = store->openPreparedDatabase(databasePath, directory);
        database->executeScript(QStringLiteral("BEGIN"));
        for (int index = 0; index < bookCount; ++index) {
            const QString n = QString::number(index);
            database->execute(QStringLiteral("INSERT INTO goodreads_books (goodreads_id, title, author, shelf) "
                                             "VALUES (?, ?, ?, 'read')"),
                { n, "Title " + n, "Author " + n });
        }
        database->executeScript(QStringLiteral("COMMIT"));
    }
};

}

// Everything a start-up asks of the schema on a current library: open, version check, base
// script, nothing to migrate, connection settings, close.
static void BM_OpenPreparedLibrary(benchmark::State& state)
{
    libraryOpenBench::Library& library = libraryIn<libraryOpenBench::Library>(state.range(0) != 0);
    for (auto _ : state) {
        const std::unique_ptr<SQLiteDatabase> database
            = library.store->openPreparedDatabase(library.databasePath, library.directory);
        benchmark::DoNotOptimize(database.get());
    }
}
BENCHMARK(BM_OpenPreparedLibrary)->ArgName("support_folder")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The floor to compare against: SQLite's own open of the same file, one query that loads the
// schema, close.
static void BM_OpenPlainSQLite(benchmark::State& state)
{
    libraryOpenBench::Library& library = libraryIn<libraryOpenBench::Library>(state.range(0) != 0);
    const QByteArray path = QFile::encodeName(library.databasePath);
    for (auto _ : state) {
        sqlite3* handle = nullptr;
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_open_v2(path.constData(), &handle, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK
            || sqlite3_prepare_v2(handle, "SELECT count(*) FROM goodreads_books", -1, &statement, nullptr) != SQLITE_OK
            || sqlite3_step(statement) != SQLITE_ROW || sqlite3_column_int(statement, 0) != libraryOpenBench::bookCount)
            state.SkipWithError("the plain open failed");
        sqlite3_finalize(statement);
        sqlite3_close(handle);
    }
}
BENCHMARK(BM_OpenPlainSQLite)->ArgName("support_folder")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// ---- The sorted book list against SQLite's own read of it ----------------------------------

namespace sortedReadBench {

constexpr int bookCount = 10'000;
constexpr qsizetype coverSize = 50 * 1024;

// 10,000 books on four shelves with mixed dates, with or without a 50 KB cover each.
struct Library {
    QTemporaryDir folder;
    std::unique_ptr<LibraryStore> store;

    explicit Library(bool withCovers)
    {
        store = std::make_unique<LibraryStore>(folder.filePath(QStringLiteral("library")));
        store->prepare(false);
        SQLiteDatabase writer(store->databaseLocation(), false);
        QRandomGenerator random(7);
        static const char* const shelves[] = { "read", "to-read", "currently-reading", "did-not-finish" };
        const QByteArray cover = withCovers ? QByteArray(coverSize, 'c') : QByteArray();
        writer.executeScript(QStringLiteral("BEGIN"));
        for (int index = 0; index < bookCount; ++index) {
            const QString n = QString::number(index);
            writer.execute(QStringLiteral("INSERT INTO goodreads_books (goodreads_id, title, author, isbn, shelf, "
                                          "user_rating, average_rating, num_pages, description, goodreads_url, "
                                          "published_year, cover_url, cover_data, read_at, date_added) "
                                          "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
                { n, "Title " + n, "Author " + n, "978" + n, QString::fromLatin1(shelves[index % 4]), index % 6, 3.9,
                    320, QStringLiteral("A summary of a few words."), "https://www.goodreads.com/book/show/" + n,
                    1990 + index % 30, "https://covers.example.com/" + n + ".jpg",
                    withCovers ? std::optional(cover) : std::nullopt,
                    QStringLiteral("2024-%1-%2").arg(1 + random.bounded(12), 2, 10, QChar(u'0')).arg(1 + random.bounded(28), 2, 10, QChar(u'0')),
                    QStringLiteral("2023-01-01 10:00:00") });
        }
        writer.executeScript(QStringLiteral("COMMIT"));
    }
};

Library& library(bool withCovers)
{
    static Library bare(false);
    static Library covered(true);
    return withCovers ? covered : bare;
}

// The store's own statement stepped through with the C interface, every column read as it comes.
double rawSeconds(const QString& databasePath)
{
    return libraryReadsBench::rawStepSeconds(databasePath,
        "SELECT * FROM goodreads_books ORDER BY CASE shelf WHEN 'currently-reading' THEN 1 WHEN 'read' THEN 2 "
        "WHEN 'to-read' THEN 3 WHEN 'did-not-finish' THEN 4 ELSE 5 END, COALESCE(read_at, date_added) DESC");
}

}

// books() of 10,000 books into records, each iteration interleaved with the raw read of the same
// rows; the counters give the raw time and the ratio.
static void BM_SortedBookRead(benchmark::State& state)
{
    using namespace sortedReadBench;
    Library& shared = library(state.range(0) != 0);
    double readTotal = 0;
    double rawTotal = 0;
    for (auto _ : state) {
        rawTotal += rawSeconds(shared.store->databaseLocation());
        const auto start = std::chrono::steady_clock::now();
        {
            const QList<Book> books = shared.store->books();
            if (books.size() != bookCount)
                state.SkipWithError("the library did not read back whole");
            benchmark::DoNotOptimize(books.constData());
        }
        const double read = libraryReadsBench::secondsSince(start);
        state.SetIterationTime(read);
        readTotal += read;
    }
    state.counters["raw_ms"] = 1000 * rawTotal / double(state.iterations());
    state.counters["ratio_to_raw"] = rawTotal > 0 ? readTotal / rawTotal : 0;
}
BENCHMARK(BM_SortedBookRead)->ArgName("covers")->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(7);

// ---- A reload of an unchanged library with covers against SQLite's own step through the rows ----

namespace reloadBench {

constexpr int bookCount = 10'000;
constexpr qsizetype coverSize = 34 * 1024;

// 10,000 books with a different ~34 KB cover each, and the covers a previous read gave.
struct Library {
    QTemporaryDir folder;
    std::unique_ptr<LibraryStore> store;
    HeldCovers held;

    Library()
    {
        store = std::make_unique<LibraryStore>(folder.filePath(QStringLiteral("library")));
        store->prepare(false);
        {
            SQLiteDatabase writer(store->databaseLocation(), false);
            QRandomGenerator random(11);
            QByteArray cover(coverSize, Qt::Uninitialized);
            writer.executeScript(QStringLiteral("BEGIN"));
            for (int index = 0; index < bookCount; ++index) {
                random.fillRange(reinterpret_cast<quint32*>(cover.data()), coverSize / 4);
                const QString n = QString::number(index);
                writer.execute(QStringLiteral("INSERT INTO goodreads_books (goodreads_id, title, author, shelf, "
                                              "cover_url, cover_data, read_at, date_added) "
                                              "VALUES (?, ?, ?, 'read', ?, ?, ?, '2023-01-01 10:00:00')"),
                    { n, "Title " + n, "Author " + n, "https://covers.example.com/" + n + ".jpg", cover,
                        QStringLiteral("2024-%1-01").arg(1 + index % 12, 2, 10, QChar(u'0')) });
            }
            writer.executeScript(QStringLiteral("COMMIT"));
        }
        held = heldCoversOf(store->books());
    }
};

// The rows the store steps, in table order, each column's pointer read and nothing copied.
double rawSeconds(const QString& databasePath)
{
    return libraryReadsBench::rawStepSeconds(databasePath, "SELECT * FROM goodreads_books");
}

}

// books() given the covers of the previous read, each iteration interleaved with the raw step
// through the same rows and with books() copying every cover (a reload with nothing held).
static void BM_ReloadUnchangedCovers(benchmark::State& state)
{
    using namespace reloadBench;
    static Library shared;
    double readTotal = 0;
    double rawTotal = 0;
    double copyingTotal = 0;
    for (auto _ : state) {
        rawTotal += rawSeconds(shared.store->databaseLocation());
        auto start = std::chrono::steady_clock::now();
        {
            const QList<Book> books = shared.store->books();
            benchmark::DoNotOptimize(books.constData());
        }
        copyingTotal += libraryReadsBench::secondsSince(start);
        start = std::chrono::steady_clock::now();
        {
            const QList<Book> books = shared.store->books(shared.held);
            if (books.size() != bookCount || books.first().coverData->constData() != shared.held.value(books.first().id).constData())
                state.SkipWithError("the held covers were not kept");
            benchmark::DoNotOptimize(books.constData());
        }
        const double read = libraryReadsBench::secondsSince(start);
        state.SetIterationTime(read);
        readTotal += read;
    }
    state.counters["raw_ms"] = 1000 * rawTotal / double(state.iterations());
    state.counters["copying_ms"] = 1000 * copyingTotal / double(state.iterations());
    state.counters["ratio_to_raw"] = rawTotal > 0 ? readTotal / rawTotal : 0;
}
BENCHMARK(BM_ReloadUnchangedCovers)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(7);

// ---- One small change's commit, judged and followed as every change is ---------------------

namespace changeBench {

constexpr int bookCount = 200;

// A prepared library of a few hundred books, in a temporary folder that also stands in for the
// user's data folder.
struct Library {
    QTemporaryDir root;
    std::unique_ptr<LibraryStore> store;
    qint64 bookID = 0;

    explicit Library(bool inSupportFolder)
    {
        qputenv("XDG_DATA_HOME", QFile::encodeName(root.filePath(QStringLiteral("data"))));
        const QString directory
            = inSupportFolder ? AppDirectories::supportDirectory() : root.filePath(QStringLiteral("chosen"));
        store = std::make_unique<LibraryStore>(directory);
        store->prepare(false);
        SQLiteDatabase writer(store->databaseLocation(), false);
        writer.executeScript(QStringLiteral("BEGIN"));
        for (int index = 0; index < bookCount; ++index) {
            const QString n = QString::number(index);
            writer.execute(QStringLiteral("INSERT INTO goodreads_books (goodreads_id, title, author, shelf, notes) "
                                          "VALUES (?, ?, ?, 'read', '')"),
                { n, "Title " + n, "Author " + n });
        }
        bookID = writer.scalar(QStringLiteral("SELECT last_insert_rowid()"))->intValue().value();
        writer.executeScript(QStringLiteral("COMMIT"));
    }
};

}

// One title's rating, shelf and notes saved: the door's check of the file, the commit, and what
// the store notes of the file after its own commit.
static void BM_SmallChangeCommit(benchmark::State& state)
{
    changeBench::Library& library = libraryIn<changeBench::Library>(state.range(0) != 0);
    int round = 0;
    for (auto _ : state) {
        ++round;
        library.store->updateBook(library.store->libraryInstance(), library.bookID, round % 5 + 1,
            QStringLiteral("read"), QString::number(round));
    }
}
BENCHMARK(BM_SmallChangeCommit)->ArgName("support_folder")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// ---- The start after a crash cut a change off in a 50 MB library ---------------------------

namespace crashStartBench {

constexpr int bookCount = 5'000;

// Files already there are written over in place: the library file keeps the identity marked.
void copyTree(const QString& from, const QString& to)
{
    QDir().mkpath(to);
    for (const QFileInfo& entry : QDir(from).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)) {
        const QString target = QDir(to).filePath(entry.fileName());
        if (entry.isDir()) {
            copyTree(entry.filePath(), target);
            continue;
        }
        QFile source(entry.filePath());
        QFile copy(target);
        if (source.open(QIODevice::ReadOnly) && copy.open(QIODevice::WriteOnly | QIODevice::Truncate))
            copy.write(source.readAll());
    }
}

// A library of 5,000 books with 10 KB descriptions (about 50 MB) in a chosen folder, as a crash
// left it: the run unclean, and a change cut off after it spilled pages past the file's end
// (its rollback journal beside it, the file grown since this machine marked it). The whole
// state (library folder and this machine's records) is kept to be put back before each start.
struct Library {
    QTemporaryDir root;
    QString home;
    QString snapshot;
    QString directory;
    QString databasePath;

    void useHome() const { qputenv("XDG_DATA_HOME", QFile::encodeName(QDir(home).filePath(QStringLiteral("data")))); }

    Library()
        : home(root.filePath(QStringLiteral("home")))
        , snapshot(root.filePath(QStringLiteral("snapshot")))
        , directory(QDir(home).filePath(QStringLiteral("chosen")))
        , databasePath(QDir(directory).filePath(QStringLiteral("quorvel.db")))
    {
        useHome();
        {
            LibraryStore store(directory);
            store.prepare(false);
            SQLiteDatabase writer(databasePath, false);
            writer.execute(QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?)"
                                          " INSERT INTO goodreads_books (goodreads_id, title, author, shelf, description)"
                                          " SELECT 'book:' || i, 'Title ' || i, 'Author', 'read', hex(randomblob(5000))"
                                          " FROM n"),
                { bookCount });
            store.shutdown();
        }
        {
            // A change of the store's own, marked; the store is then left as a crash leaves it.
            LibraryStore store(directory);
            store.prepare(false);
            store.setSetting(QStringLiteral("bench"), QStringLiteral("marked"));
        }
        QByteArray database;
        QByteArray journal;
        {
            SQLiteDatabase change(databasePath, false);
            // A setting renews no lineage token; the cache, too small for it, spills its pages into the file.
            change.executeScript(QStringLiteral("PRAGMA cache_size = 10; BEGIN IMMEDIATE;"
                                                "INSERT INTO settings (key, value) VALUES ('cut', hex(randomblob(200000)));"));
            for (const auto& [path, bytes] : { std::pair(databasePath, &database), std::pair(databasePath + "-journal", &journal) }) {
                QFile file(path);
                file.open(QIODevice::ReadOnly);
                *bytes = file.readAll();
            }
            change.executeScript(QStringLiteral("ROLLBACK"));
        }
        for (const auto& [path, bytes] : { std::pair(databasePath, &database), std::pair(databasePath + "-journal", &journal) }) {
            QFile file(path);
            file.open(QIODevice::WriteOnly | QIODevice::Truncate);
            file.write(*bytes);
        }
        copyTree(home, snapshot);
    }

    void putBack() const
    {
        const QString kept = root.filePath(QStringLiteral("kept.db"));
        QFile::rename(databasePath, kept);
        QDir(home).removeRecursively();
        QDir().mkpath(directory);
        QFile::rename(kept, databasePath);
        copyTree(snapshot, home);
        useHome();
    }
};

Library& library()
{
    static Library shared;
    return shared;
}

}

// The start-up after the crash: the journal tried on a copy, replayed, the post-crash checks. Timed
// per iteration, the state put back before each.
static void BM_StartAfterACutOffChange(benchmark::State& state)
{
    crashStartBench::Library& library = crashStartBench::library();
    for (auto _ : state) {
        library.putBack();
        const auto start = std::chrono::steady_clock::now();
        LibraryStore store(library.directory);
        store.prepare(true);
        state.SetIterationTime(libraryReadsBench::secondsSince(start));
        if (!store.setting(QStringLiteral("cut")).isEmpty() || store.takeOpeningNotice())
            state.SkipWithError("the change was not rolled back as this machine's own");
        store.shutdown();
    }
    state.counters["library_MB"] = double(QFileInfo(library.databasePath).size()) / 1e6;
}
BENCHMARK(BM_StartAfterACutOffChange)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// The trial alone: the library and its journal copied, the copy opened (the journal replayed
// there) and checked whole, the copy removed.
static void BM_JournalTriedOnACopy(benchmark::State& state)
{
    crashStartBench::Library& library = crashStartBench::library();
    library.putBack();
    const QuorvelCloudLineageStore records(QDir(library.home).filePath(QStringLiteral("records")));
    const LibraryFileGate gate(library.databasePath, records);
    if (!gate.journalIsToBeTried())
        state.SkipWithError("the journal is not one to try");
    for (auto _ : state) {
        if (gate.tryJournalOnACopy().trial != LibraryFileGate::Trial::whole)
            state.SkipWithError("the copy was not whole");
    }
}
BENCHMARK(BM_JournalTriedOnACopy)->Unit(benchmark::kMillisecond)->Iterations(5);

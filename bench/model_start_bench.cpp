/*
 * Times the app model's start, from start() until it reports ready, over a 10,000-book library,
 * and reports beside it SQLite's own ordered read of the same table through the C API. A static
 * Library fixture points the data and log locations into a temporary folder, prepares a store
 * there, inserts the books in one transaction and shuts that store down. Each of the seven
 * iterations reads the table raw, makes a fresh store actor and model, pumps the Qt event loop
 * until the model is ready or posts a notice, and records only that span as manual time. It then
 * runs the model's shutdown to completion before the next iteration.
 */
#include "app_model.h"
#include "library_store.h"
#include "library_store_actor.h"
#include "sqlite_database.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <chrono>
#include <memory>

// The model's start on a library of 10,000 books (covers of a few bytes, so nothing is left for
// the covers job to fetch), timed from start() to isReady, beside SQLite's own read of the books.

namespace {

constexpr int bookCount = 10'000;

struct Library {
    QTemporaryDir folder;
    // Declared after folder, so it is initialised from the temporary directory's path; swapping
    // the two members would read a folder that is not yet constructed.
    QString directory = folder.filePath(QStringLiteral("library"));
    QString databasePath;

    Library()
    {
        // Set before any store exists, so paths the app derives from these variables point inside
        // the temporary folder.
        qputenv("XDG_DATA_HOME", QFile::encodeName(folder.filePath(QStringLiteral("data"))));
        qputenv("QUORVEL_LOG_PATH", QFile::encodeName(folder.filePath(QStringLiteral("quorvel.log"))));
        LibraryStore store(directory);
        store.prepare(false);
        databasePath = store.databaseLocation();
        // A second connection writes the rows straight into the store's database file.
        SQLiteDatabase writer(databasePath, false);
        // A fixed seed, so every run builds the same dates.
        QRandomGenerator random(11);
        static const char* const shelves[] = { "read", "to-read", "currently-reading", "did-not-finish" };
        // All 10,000 inserts share one transaction, so they commit once rather than once per row.
        writer.executeScript(QStringLiteral("BEGIN"));
        for (int index = 0; index < bookCount; ++index) {
            const QString n = QString::number(index);
            // Books whose index is divisible by 3 get a null read_at, so the ordering falls back
            // to date_added; the rest get a 2025 date with month 1 to 12 and day 1 to 28,
            // zero-padded to two digits. Each cover is the five bytes "cover".
            writer.execute(QStringLiteral("INSERT INTO goodreads_books (goodreads_id, title, author, shelf, user_rating, "
                                          "num_pages, goodreads_url, cover_url, cover_data, read_at, date_added) "
                                          "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
                { n, "Title " + n, "Author " + QString::number(index % 700), QString::fromLatin1(shelves[index % 4]),
                    index % 6, 320, "https://www.goodreads.com/book/show/" + n, "https://covers.example.com/" + n + ".jpg",
                    QByteArray("cover"),
                    index % 3 ? std::optional(QStringLiteral("2025-%1-%2 10:00:00")
                                                  .arg(1 + random.bounded(12), 2, 10, QChar(u'0'))
                                                  .arg(1 + random.bounded(28), 2, 10, QChar(u'0')))
                              : std::nullopt,
                    QStringLiteral("Mon, 03 Jun 2024 10:00:00 +0000") });
        }
        writer.executeScript(QStringLiteral("COMMIT"));
        // The fixture's store is shut down before any timed store actor opens the same directory.
        store.shutdown();
    }
};

double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The store's book statement stepped through with the C interface, every column read.
double rawRead(const QString& databasePath)
{
    // The timing starts before open, so opening and preparing the statement count as well as
    // stepping.
    const auto start = std::chrono::steady_clock::now();
    sqlite3* handle = nullptr;
    sqlite3_open_v2(QFile::encodeName(databasePath).constData(), &handle, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* statement = nullptr;
    // Shelves rank 1 to 4 and any other shelf ranks 5; within a rank the newest come first, by
    // read_at or, where it is null, by date_added.
    sqlite3_prepare_v2(handle,
        "SELECT * FROM goodreads_books ORDER BY CASE shelf WHEN 'currently-reading' THEN 1 WHEN 'read' THEN 2 "
        "WHEN 'to-read' THEN 3 WHEN 'did-not-finish' THEN 4 ELSE 5 END, COALESCE(read_at, date_added) DESC",
        -1, &statement, nullptr);
    while (sqlite3_step(statement) == SQLITE_ROW) {
        // Every column of every row is fetched as a blob, so SQLite hands out each value rather
        // than just stepping.
        for (int column = 0; column < sqlite3_column_count(statement); ++column)
            benchmark::DoNotOptimize(sqlite3_column_blob(statement, column));
    }
    sqlite3_finalize(statement);
    sqlite3_close(handle);
    return secondsSince(start);
}

// Pumps the event loop in 1 ms slices until the condition holds, and returns false after 60
// seconds so a stuck start ends instead of hanging.
bool runUntil(const std::function<bool()>& condition)
{
    QDeadlineTimer deadline(std::chrono::seconds(60));
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    return true;
}

}

static void BM_ModelStartToReady(benchmark::State& state)
{
    // Static, so the database is built on the first call and then shared; building it happens
    // before any timed span starts.
    static Library library;
    double startTotal = 0;
    double rawTotal = 0;
    for (auto _ : state) {
        rawTotal += rawRead(library.databasePath);
        // A fresh actor and model on every iteration, so each measures a start from nothing over
        // the same file.
        LibraryStoreActor store(std::make_unique<LibraryStore>(library.directory));
        auto model = std::make_unique<AppModel>(store, AppModel::Environment {});
        const auto start = std::chrono::steady_clock::now();
        (void)model->start();
        // A notice also ends the wait, so a failed start stops early; a timeout, or a notice
        // without readiness, marks the run as an error.
        if (!runUntil([&] { return model->isReady() || model->notice(); }) || !model->isReady())
            state.SkipWithError("the model did not start");
        const double took = secondsSince(start);
        // Manual time, so the raw read and the shutdown stay out of the reported figure.
        state.SetIterationTime(took);
        startTotal += took;
        // The first backup check and the covers job end before the store goes.
        bool closed = false;
        // An immediately invoked coroutine awaits the shutdown and sets closed; the model and the
        // flag outlive it because runUntil waits for closed before the iteration ends.
        [](AppModel* model, bool& closed) -> QCoro::Task<> {
            co_await model->shutdown();
            closed = true;
        }(model.get(), closed);
        runUntil([&] { return closed; });
    }
    // The raw read averaged in milliseconds per iteration, and the model's total start time as a
    // multiple of it, with 0 when no raw time was measured.
    state.counters["raw_ms"] = 1000 * rawTotal / double(state.iterations());
    state.counters["ratio_to_raw"] = rawTotal > 0 ? startTotal / rawTotal : 0;
}
BENCHMARK(BM_ModelStartToReady)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(7);

int main(int argc, char** argv)
{
    // The application object must exist before the benchmarks run, since the model and runUntil
    // depend on its event loop.
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

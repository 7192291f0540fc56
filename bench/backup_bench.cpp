/*
 * Measures how long the store's verified backup of a large SQLite library takes, set against
 * copying the same file with the sqlite3 shell and hashing it with sha256sum. A single Library,
 * built on first use and shared by both benchmarks, points the home and data folders at a
 * temporary directory. It fills the database with rows that carry random covers and then empties
 * the write-ahead log. Each benchmark times its steps on a steady clock and gives the framework
 * one figure per iteration as manual time. Every named figure goes into a Samples map, which
 * reports the medians as counters in milliseconds. If an external tool fails, the benchmark is
 * skipped.
 */
#include "atomic_file.h"
#include "library_store.h"
#include "sha256.h"
#include "sqlite_database.h"

#include <benchmark/benchmark.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// 5,000 book rows plus 1,400 audiobook rows give 6,400 covers; at 102,400 bytes each that is
// 655,360,000 bytes, which is where the library's size comes from.
constexpr int bookCount = 5'000;
constexpr int audiobookCount = 1'400;
constexpr qsizetype coverSize = 100 * 1024;
// Small transactions keep the write-ahead log small while the library is built.
constexpr int rowsPerTransaction = 200;

// Covers that do not compress or repeat, as real image bytes would not.
QByteArray cover(QRandomGenerator& random)
{
    // The bytes are left uninitialized because the next line overwrites every one of them.
    QByteArray bytes(coverSize, Qt::Uninitialized);
    // The count is in 32-bit words: 102,400 / 4 = 25,600 words, which covers every byte because
    // the size is a multiple of four.
    random.fillRange(reinterpret_cast<quint32*>(bytes.data()), bytes.size() / qsizetype(sizeof(quint32)));
    return bytes;
}

// A library of about 650 MB, mostly covers, in the support folder (write-ahead log) of a
// temporary home, built once per run. No cloud drive, and one backup kept at a time.
struct Library {
    // The directory and all it holds are removed when the Library is destroyed, which for the
    // shared static instance is at program exit.
    QTemporaryDir root;
    std::unique_ptr<LibraryStore> store;

    Library()
    {
        // These are set before the store is made, so any location it derives from them lies inside
        // the temporary directory and not in the real home.
        for (const char* variable : { "HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME" })
            qputenv(variable, QFile::encodeName(root.path()));
        qputenv("QUORVEL_LOG_PATH", QFile::encodeName(root.filePath(QStringLiteral("quorvel.log"))));
        // Unsetting it stops a cloud folder named in the caller's environment from reaching the
        // benchmark.
        qunsetenv("QUORVEL_CLOUD_DRIVE_DIR");

        store = std::make_unique<LibraryStore>();
        store->prepare(false);
        store->setSetting(QStringLiteral("maximumBackupFiles"), QStringLiteral("1"));
        // A second connection writes the rows with plain SQL, so building the library does not go
        // through the store's own import path.
        SQLiteDatabase writer(store->databaseLocation(), false);
        // A fixed seed makes every run build the same bytes, so sizes and timings can be compared
        // across runs.
        QRandomGenerator random(141);
        for (int index = 0; index < bookCount + audiobookCount; ++index) {
            if (index % rowsPerTransaction == 0)
                writer.executeScript(QStringLiteral("BEGIN"));
            const QString n = QString::number(index);
            // Indices 0 to 4,999 become books; indices 5,000 to 6,399 become audiobooks with keys
            // "B05000" and up.
            if (index < bookCount) {
                writer.execute(
                    QStringLiteral("INSERT INTO goodreads_books (goodreads_id, title, author, shelf, cover_data) "
                                   "VALUES (?, ?, ?, 'read', ?)"),
                    { n, "Title " + n, "Author " + n, cover(random) });
            } else {
                writer.execute(QStringLiteral("INSERT INTO audible_books (asin, title, cover_data) VALUES (?, ?, ?)"),
                    { "B0" + n, "Audio " + n, cover(random) });
            }
            if (index % rowsPerTransaction == rowsPerTransaction - 1 || index == bookCount + audiobookCount - 1)
                writer.executeScript(QStringLiteral("COMMIT"));
        }
        // A TRUNCATE checkpoint copies the log into the main file and empties the log, so the
        // library's whole size sits in the one file that library_mb measures and both sides copy.
        writer.executeScript(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
    }
};

// The function-local static is built on the first call, which comes before the first benchmark's
// timed loop, so the long build runs once and stays outside every measurement.
Library& library()
{
    static Library shared;
    return shared;
}

// Uses the monotonic clock, so a change to the system clock cannot skew a figure.
double seconds(const std::function<void()>& work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Takes its own copy, so sorting leaves the caller's samples untouched. With an even count it
// averages the two middle values, e.g. {1, 2, 3, 4} gives 2.5. It expects at least one value.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Waits with no time limit. Success means a normal exit with code zero; a program that cannot
// start makes waitForFinished return false.
bool run(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.setStandardOutputFile(QProcess::nullDevice());
    process.start(program, arguments);
    return process.waitForFinished(-1) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

bool cliCopy(const QString& databasePath, const QString& copyPath)
{
    // The sqlite3 shell's .backup command copies the live database to copyPath; single quotes keep
    // a path with spaces whole.
    return run(QStringLiteral("sqlite3"), { databasePath, QStringLiteral(".backup '%1'").arg(copyPath) });
}

bool cliDigest(const QString& path)
{
    // Only the time to read and hash the file counts; the printed digest goes to the null device.
    return run(QStringLiteral("sha256sum"), { path });
}

// Per-iteration figures of one benchmark, reported as medians in milliseconds.
struct Samples {
    std::map<std::string, std::vector<double>> figures;

    void add(const std::string& name, double seconds) { figures[name].push_back(seconds); }
    // Uses at(), so asking for a name that was never added throws std::out_of_range.
    double medianOf(const std::string& name) const { return median(figures.at(name)); }
    void report(benchmark::State& state) const
    {
        for (const auto& [name, values] : figures)
            state.counters[name + "_ms"] = 1000 * median(values);
    }
};

}

// One verified backup of the large library (copy, integrity check, counts, journal change,
// digest, manifest, record, rotation), set against the command-line tools copying and hashing
// the same file (nothing verified). The two alternate in turn within each iteration; the ratio
// is of the medians.
static void BM_BackUpDatabase(benchmark::State& state)
{
    Library& shared = library();
    LibraryStore& store = *shared.store;
    const QString copyPath = shared.root.filePath(QStringLiteral("cli-copy.db"));
    // The main file's size in decimal megabytes; after the checkpoint in the constructor, this is
    // the whole library.
    state.counters["library_mb"] = double(QFile(store.databaseLocation()).size()) / (1000 * 1000);
    Samples samples;
    int iteration = 0;
    for (auto _ : state) {
        double backup = 0;
        bool cliRan = true;
        // Only the store's call is timed into backup; DoNotOptimize keeps its result from being
        // optimized away.
        const auto ours = [&] { backup = seconds([&] { benchmark::DoNotOptimize(store.backUpDatabase()); }); };
        const auto tools = [&] {
            // Removing the copy beforehand makes each .backup write a new file. Removing it again
            // afterwards keeps another 650 MB from lying on disk between iterations.
            QFile::remove(copyPath);
            samples.add(
                "cli", seconds([&] { cliRan = cliCopy(store.databaseLocation(), copyPath) && cliDigest(copyPath); }));
            QFile::remove(copyPath);
        };
        try {
            // Even iterations run the store first and odd ones run the tools first, so any benefit
            // of going second on a warm page cache is shared by both sides.
            if (iteration++ % 2 == 0) {
                ours();
                tools();
            } else {
                tools();
                ours();
            }
        } catch (const std::exception& error) {
            // Returning right after SkipWithError leaves the loop at once, so no further iteration
            // runs against a library left in an unknown state.
            state.SkipWithError(error.what());
            return;
        }
        if (!cliRan) {
            state.SkipWithError("the sqlite3 or sha256sum tool did not run");
            return;
        }
        samples.add("backup", backup);
        // Only the store's backup counts as iteration time; the tools' times appear only in the
        // counters.
        state.SetIterationTime(backup);
    }
    samples.report(state);
    // For example, medians of 1,800 ms for the backup and 600 ms for the tools give 3.0.
    state.counters["ratio_to_cli"] = samples.medianOf("backup") / samples.medianOf("cli");
}
BENCHMARK(BM_BackUpDatabase)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(7);

// The backup's parts one by one, as the backup runs them, beside the tools' two parts:
// copy (SQLite's online backup, its flush to disk included), integrity (opening the copy and
// the complete check), checks (tables, counts, version, identity, the journal change, closing),
// digest (now and as QCryptographicHash made it), manifest (written atomically), and fsync (the
// flush of a file of the library's size on its own, a share of the copy).
static void BM_BackupParts(benchmark::State& state)
{
    Library& shared = library();
    const QString live = shared.store->databaseLocation();
    const QString copy = shared.root.filePath(QStringLiteral("parts.db"));
    const QString plain = shared.root.filePath(QStringLiteral("plain-copy.db"));
    Samples samples;
    for (auto _ : state) {
        // Starts each iteration from no copy, so the online backup writes a new file every time.
        SQLiteDatabase::removeFiles(copy);
        double total = 0;
        try {
            // total starts as the copy time, and that same value is recorded as the "copy" figure.
            total += seconds([&] { SQLiteDatabase::backUp(live, copy); });
            samples.add("copy", total);
            // Declared outside the lambda so the connection opened in the integrity step is reused
            // by the checks and closed inside them.
            std::unique_ptr<SQLiteDatabase> backup;
            const double integrity = seconds([&] {
                backup = std::make_unique<SQLiteDatabase>(copy, false);
                benchmark::DoNotOptimize(backup->integrityCheck());
            });
            samples.add("integrity", integrity);
            const double checks = seconds([&] {
                benchmark::DoNotOptimize(
                    backup->query(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table'")));
                benchmark::DoNotOptimize(backup->scalar(QStringLiteral("SELECT COUNT(*) FROM goodreads_books")));
                benchmark::DoNotOptimize(backup->scalar(QStringLiteral("SELECT COUNT(*) FROM audible_books")));
                benchmark::DoNotOptimize(backup->scalar(QStringLiteral("PRAGMA user_version")));
                benchmark::DoNotOptimize(backup->query(
                    QStringLiteral("SELECT library_uuid, generation FROM library_metadata WHERE singleton = 1")));
                // Switching the copy to a rollback journal, closing it and deleting any -wal and
                // -shm files leaves one self-contained file before it is hashed.
                backup->executeScript(QStringLiteral("PRAGMA journal_mode = DELETE;"));
                backup.reset();
                QFile::remove(copy + QStringLiteral("-wal"));
                QFile::remove(copy + QStringLiteral("-shm"));
            });
            samples.add("checks", checks);
            const double digest = seconds([&] { benchmark::DoNotOptimize(Sha256::hexOfFile(copy)); });
            samples.add("digest", digest);
            const double manifest
                = seconds([&] { AtomicFile::write(copy + QStringLiteral(".manifest.json"), QByteArray(320, '{')); });
            samples.add("manifest", manifest);
            // total is the sum of the five timed parts. digest_qt, fsync and the tool figures
            // below are taken outside it and never add to the iteration time.
            total += integrity + checks + digest + manifest;
        } catch (const std::exception& error) {
            state.SkipWithError(error.what());
            return;
        }
        state.SetIterationTime(total);

        // The same digest made by reading the file in unbuffered 1 MiB chunks into
        // QCryptographicHash. The loop ends when read returns 0 at the end of the file or -1 on an
        // error.
        samples.add("digest_qt", seconds([&] {
            QFile file(copy);
            file.open(QIODevice::ReadOnly | QIODevice::Unbuffered);
            QCryptographicHash hash(QCryptographicHash::Sha256);
            QByteArray buffer(1 << 20, Qt::Uninitialized);
            for (qint64 length; (length = file.read(buffer.data(), buffer.size())) > 0;)
                hash.addData(QByteArrayView(buffer.constData(), length));
            benchmark::DoNotOptimize(hash.result());
        }));

        // The same bytes written by plain writes, then flushed on their own.
        QFile::remove(plain);
        {
            QFile source(copy);
            source.open(QIODevice::ReadOnly | QIODevice::Unbuffered);
            // The copy is written through a raw descriptor with mode 0600 and only the fsync call
            // is timed, so "fsync" shows how long flushing that many dirty bytes takes on its own.
            const int fd = ::open(QFile::encodeName(plain).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            QByteArray buffer(1 << 20, Qt::Uninitialized);
            for (qint64 length; (length = source.read(buffer.data(), buffer.size())) > 0;)
                AtomicFile::writeAll(fd, buffer.constData(), length);
            samples.add("fsync", seconds([&] { ::fsync(fd); }));
            ::close(fd);
        }
        QFile::remove(plain);

        // Clears the copy and its manifest so sqlite3 writes the same path from nothing, as the
        // store's copy did.
        SQLiteDatabase::removeFiles(copy);
        QFile::remove(copy + QStringLiteral(".manifest.json"));
        bool cliRan = true;
        samples.add("cli_copy", seconds([&] { cliRan = cliCopy(live, copy); }));
        // Because of the short-circuit, sha256sum is not started when the copy failed, and that
        // digest time is then close to zero.
        samples.add("cli_digest", seconds([&] { cliRan = cliRan && cliDigest(copy); }));
        SQLiteDatabase::removeFiles(copy);
        if (!cliRan) {
            state.SkipWithError("the sqlite3 or sha256sum tool did not run");
            return;
        }
    }
    samples.report(state);
}
BENCHMARK(BM_BackupParts)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

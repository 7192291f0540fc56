#include "library_store.h"
#include "sqlite_database.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <chrono>
#include <memory>

namespace {

constexpr int bookCount = 1'600;
constexpr int audiobookCount = 400;
constexpr qsizetype coverSize = 100 * 1024;

// Covers that do not compress or repeat, as real image bytes would not.
QByteArray cover(QRandomGenerator& random)
{
    QByteArray bytes(coverSize, Qt::Uninitialized);
    random.fillRange(reinterpret_cast<quint32*>(bytes.data()), bytes.size() / qsizetype(sizeof(quint32)));
    return bytes;
}

// A library of about 200 MB, mostly covers, in the support folder (write-ahead log) of a
// temporary home, built once per run. No cloud drive, and one backup kept at a time.
struct Library {
    QTemporaryDir root;
    std::unique_ptr<LibraryStore> store;

    Library()
    {
        for (const char* variable : { "HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME" })
            qputenv(variable, QFile::encodeName(root.path()));
        qputenv("QUORVEL_LOG_PATH", QFile::encodeName(root.filePath(QStringLiteral("quorvel.log"))));
        qunsetenv("QUORVEL_CLOUD_DRIVE_DIR");

        store = std::make_unique<LibraryStore>();
        store->prepare(false);
        store->setSetting(QStringLiteral("maximumBackupFiles"), QStringLiteral("1"));
        SQLiteDatabase writer(store->databaseLocation(), false);
        QRandomGenerator random(141);
        writer.executeScript(QStringLiteral("BEGIN"));
        for (int index = 0; index < bookCount; ++index) {
            const QString n = QString::number(index);
            writer.execute(
                QStringLiteral("INSERT INTO goodreads_books (goodreads_id, title, author, shelf, cover_data) "
                               "VALUES (?, ?, ?, 'read', ?)"),
                { n, "Title " + n, "Author " + n, cover(random) });
        }
        for (int index = 0; index < audiobookCount; ++index) {
            const QString n = QString::number(index);
            writer.execute(QStringLiteral("INSERT INTO audible_books (asin, title, cover_data) VALUES (?, ?, ?)"),
                { "B0" + n, "Audio " + n, cover(random) });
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

bool run(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.setStandardOutputFile(QProcess::nullDevice());
    process.start(program, arguments);
    return process.waitForFinished(-1) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// The tools' own way: SQLite's online backup through the command-line tool, then a digest of
// the copy; nothing is verified.
double cliSeconds(const QString& databasePath, const QString& copyPath)
{
    QFile::remove(copyPath);
    const auto start = std::chrono::steady_clock::now();
    if (!run(QStringLiteral("sqlite3"), { databasePath, QStringLiteral(".backup '%1'").arg(copyPath) })
        || !run(QStringLiteral("sha256sum"), { copyPath }))
        return 0;
    const double seconds = secondsSince(start);
    QFile::remove(copyPath);
    return seconds;
}

}

// One verified backup of the large library (copy, integrity check, counts, journal change,
// digest, manifest, record, rotation), timed per iteration and set against the command-line
// tools copying and hashing the same file.
static void BM_BackUpDatabase(benchmark::State& state)
{
    Library& shared = library();
    LibraryStore& store = *shared.store;
    const QString copyPath = shared.root.filePath(QStringLiteral("cli-copy.db"));
    state.counters["library_mb"] = double(QFile(store.databaseLocation()).size()) / (1024 * 1024);
    double backupTotal = 0;
    double cliTotal = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        try {
            benchmark::DoNotOptimize(store.backUpDatabase());
        } catch (const std::exception& error) {
            state.SkipWithError(error.what());
            break;
        }
        const double backup = secondsSince(start);
        state.SetIterationTime(backup);
        backupTotal += backup;

        const double cli = cliSeconds(store.databaseLocation(), copyPath);
        if (cli == 0) {
            state.SkipWithError("the sqlite3 or sha256sum tool did not run");
            break;
        }
        cliTotal += cli;
    }
    const double iterations = double(state.iterations());
    state.counters["cli_ms"] = 1000 * cliTotal / iterations;
    state.counters["ratio_to_cli"] = cliTotal > 0 ? backupTotal / cliTotal : 0;
}
BENCHMARK(BM_BackUpDatabase)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

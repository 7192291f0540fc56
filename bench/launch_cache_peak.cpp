// Child process of launch_cache_bench: does one thing and prints its peak resident memory (VmHWM,
// in KiB) on the last line of its output.
//
//   launch_cache_peak raw <database>   the rows of goodreads_books read with SQLite's C API into memory
//   launch_cache_peak warm <folder> <n>  a whole warm start: an app model made over the launch cache in
//                                        <folder>, started while its store is held until the cached <n>
//                                        books are shown, then let go through the first reload to the end
//                                        of the launch-cache save that follows it
//
// The environment (XDG_DATA_HOME and friends) comes from the parent.

#include "app_model.h"
#include "library_store.h"
#include "library_store_actor.h"

#include <sqlite3.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QGuiApplication>

#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <vector>

namespace {

long peakKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    }
    return -1;
}

int finish(bool ok)
{
    std::printf("%ld\n", ok ? peakKiB() : -1L);
    std::fflush(stdout);
    // Nothing to tear down: a held store thread would only keep the process waiting.
    std::_Exit(ok ? 0 : 1);
}

int readRaw(const char* databasePath)
{
    sqlite3* handle = nullptr;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_open_v2(databasePath, &handle, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK
        || sqlite3_prepare_v2(handle, "SELECT * FROM goodreads_books", -1, &statement, nullptr) != SQLITE_OK)
        return finish(false);
    std::vector<std::vector<std::string>> rows;
    while (sqlite3_step(statement) == SQLITE_ROW) {
        std::vector<std::string>& row = rows.emplace_back();
        const int columns = sqlite3_column_count(statement);
        for (int column = 0; column < columns; ++column) {
            const void* bytes = sqlite3_column_blob(statement, column);
            const int size = sqlite3_column_bytes(statement, column);
            row.emplace_back(static_cast<const char*>(bytes), bytes ? size_t(size) : 0);
        }
    }
    sqlite3_finalize(statement);
    sqlite3_close(handle);
    std::printf("rows %zu\n", rows.size());
    return finish(!rows.empty());
}

int startWarm(int argc, char** argv, const QString& folder, qsizetype books)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    LibraryStoreActor actor(std::make_unique<LibraryStore>(folder));
    // The store stays busy, so start-up waits at the preparation and only the cache is shown.
    std::promise<void> release;
    (void)actor.run([held = release.get_future().share()](LibraryStore&) { held.wait(); });
    AppModel model(actor,
        AppModel::Environment { .launchCacheDirectory = folder,
            .audibleAvailability = [](const auto&, const auto&) { return AudibleAppAvailability::notInstalled(); } });
    QCoro::Task<> starting = model.start();
    const QDeadlineTimer deadline(std::chrono::minutes(5));
    while (model.books().size() != books && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    if (model.books().size() != books)
        return finish(false);
    release.set_value();
    while (!model.isReady() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    model.waitForLaunchCacheWrites();
    return finish(model.isReady() && model.books().size() == books);
}

}

int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "raw" && argc == 3)
        return readRaw(argv[2]);
    if (mode == "warm" && argc == 4)
        return startWarm(argc, argv, QString::fromLocal8Bit(argv[2]), std::atoll(argv[3]));
    std::fprintf(stderr, "usage: launch_cache_peak raw <database> | warm <folder> <books>\n");
    return 2;
}

// One pass through what a session writes, for bench/durability-trace.sh to trace from outside:
// a start (importing the predecessor's library when PREDECESSOR_SQL is given), a Goodreads import,
// a backup (mirrored when QUORVEL_CLOUD_DRIVE_DIR names a folder), a publish (the local file and
// a Netlify fake on 127.0.0.1), a move of the library to "$HOME/Relocated Library" and a quit.
//
//   durability_trace [PREDECESSOR_SQL]
//
// Each step begins with an attempt to open "/nonexistent/step <name>", so that the trace shows
// where it begins.
#include "app_directories.h"
#include "catalog_records.h"
#include "goodreads_feed_book.h"
#include "launch_cache.h"
#include "library_store.h"
#include "library_store_actor.h"
#include "publishing_service.h"
#include "quorvel_error.h"
#include "session_health.h"
#include "sqlite_database.h"

#include "fake_http_server.h"
#include "netlify_peer.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <cstdio>
#include <exception>
#include <fcntl.h>
#include <type_traits>
#include <unistd.h>

namespace {

// Opening a path that cannot exist fails, but the failed call still shows in a system-call trace
// with the step name in its path, which marks where the step begins. The name is also printed to
// standard error. If the open ever succeeds, the descriptor is closed at once.
void step(const char* name)
{
    const QByteArray marker = QByteArray("/nonexistent/step ") + name;
    const int fd = ::open(marker.constData(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0)
        ::close(fd);
    std::fprintf(stderr, "%s\n", name);
}

QString supportFile(const QString& name)
{
    return QDir(AppDirectories::supportDirectory()).filePath(name);
}

// Runs the operation on the store actor and blocks until it is done. If constexpr chooses at
// compile time: for a void operation it waits on the future, since a void future has no result,
// and otherwise it returns future.result().
template <class Operation> auto onStore(LibraryStoreActor& store, Operation operation)
{
    auto future = store.run(std::move(operation));
    if constexpr (std::is_void_v<decltype(operation(std::declval<LibraryStore&>()))>)
        future.waitForFinished();
    else
        return future.result();
}

void saveLaunchCache(LibraryStoreActor& store)
{
    const QuorvelLaunchCache cache(AppDirectories::supportDirectory());
    const QuorvelLibrarySnapshot snapshot = onStore(store, [](LibraryStore& library) {
        return QuorvelLibrarySnapshot { QuorvelLibrarySnapshot::currentSchemaVersion, library.databaseLocation(),
            library.books(), library.audiobooks(), library.tags() };
    });
    // Each save writes the same fixed appearance choices together with a fresh snapshot, so only
    // the library's contents change between saves.
    cache.save({ SidebarAppearance::fjord, InterfaceFontChoice::georgia, AccentColorChoice::pine, false, std::nullopt,
                   true, true, LibraryTab::books },
        snapshot);
}

QList<GoodreadsFeedBook> feedBooks()
{
    QList<GoodreadsFeedBook> books;
    // Books 1 to 20: odd IDs go on the read shelf and even IDs on to-read. Ratings follow i % 6
    // and run 1, 2, 3, 4, 5, 0, 1 and so on.
    for (int i = 1; i <= 20; ++i) {
        const QString n = QString::number(i);
        books.append({ .goodreadsID = n,
            .title = QStringLiteral("Traced ") + n,
            .author = QStringLiteral("Author"),
            .shelf = i % 2 ? QStringLiteral("read") : QStringLiteral("to-read"),
            .userRating = double(i % 6),
            .goodreadsURL = QUrl(QStringLiteral("https://www.goodreads.com/book/show/") + n) });
    }
    return books;
}

int run(const QString& predecessorSQL)
{
    // The predecessor script runs into books.db in a Books/Books folder beside the support
    // directory. This happens before the first step marker, so its writes are not counted as part
    // of the start step.
    if (!predecessorSQL.isEmpty()) {
        QFile sql(predecessorSQL);
        if (!sql.open(QIODevice::ReadOnly))
            throw QuorvelError(QStringLiteral("Cannot read ") + predecessorSQL);
        const QString folder = QDir(AppDirectories::supportDirectory()).filePath(QStringLiteral("../Books/Books"));
        QDir().mkpath(folder);
        SQLiteDatabase(QDir(folder).filePath(QStringLiteral("books.db")), false)
            .executeScript(QString::fromUtf8(sql.readAll()));
    }

    step("start");
    const QuorvelSessionHealth health(supportFile(QStringLiteral("Session State.json")));
    // The second argument is true exactly when a predecessor script was given.
    auto library = std::make_unique<LibraryStore>(std::nullopt, !predecessorSQL.isEmpty());
    // health.beginRun() is called first, and its result is passed to prepare before the store is
    // handed to the actor.
    library->prepare(health.beginRun());
    LibraryStoreActor store(std::move(library));
    saveLaunchCache(store);
    const QString publishFolder = QDir::home().filePath(QStringLiteral("Documents/Reading"));
    onStore(store, [&](LibraryStore& library) {
        library.setSettings({ { QStringLiteral("localPublishPath"), publishFolder },
            { QStringLiteral("netlifyToken"), QStringLiteral("trace-token") } });
    });

    step("import");
    onStore(store, [](LibraryStore& library) { library.upsertGoodreadsBooks(feedBooks()); });
    saveLaunchCache(store);

    step("backup");
    std::fprintf(stderr, "backup: %s\n",
        qPrintable(onStore(store, [](LibraryStore& library) { return library.backUpDatabase(); })));

    step("publish");
    FakeHttpServer server;
    NetlifyPeer netlify(server, QStringLiteral("trace-token"));
    // api overrides the endpoint's base with the fake server's address, which keeps the online
    // publish on 127.0.0.1. It stays in scope until run returns.
    const ServiceEndpoint::Override api = PublishingService::netlifyEndpoint().overrideBase(server.baseUrl());
    PublishingSnapshot snapshot;
    snapshot.generatedAt = QDateTime::currentDateTimeUtc();
    snapshot.booksRead = onStore(store, [](LibraryStore& library) { return library.books(); });
    PublishingService::Pacing pacing;
    // A 10 ms pause between deploy polls keeps the publish step short in the trace.
    pacing.deployPollPause = std::chrono::milliseconds(10);
    const PublishResult published = PublishingService::publish(snapshot, store, pacing);
    // The local and the online publish must both succeed; otherwise the errors, joined by "; ",
    // become the exception message and main returns 1.
    if (!published.localSucceeded || !published.onlineSucceeded)
        throw QuorvelError(QStringLiteral("publishing failed: ") + published.errors.join(QStringLiteral("; ")));

    step("relocation");
    const QString target = QDir::home().filePath(QStringLiteral("Relocated Library"));
    // The lambda returns relocateDatabase's result only so that it passes through onStore; the
    // value is not used.
    onStore(store, [&](LibraryStore& library) { return library.relocateDatabase(target); });
    saveLaunchCache(store);

    step("quit");
    saveLaunchCache(store);
    onStore(store, [](LibraryStore& library) { library.shutdown(); });
    // The session is marked clean only after shutdown, so a trace that stops earlier leaves it
    // unmarked.
    health.markClean();
    step("end");
    return 0;
}

}

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    try {
        // The first argument, if there is one, is decoded as a file name and used as the
        // predecessor SQL path; with no argument, the empty string skips the import.
        return run(argc > 1 ? QFile::decodeName(argv[1]) : QString());
    } catch (const std::exception& error) {
        // Any std::exception thrown by run is printed with the program's name and gives exit
        // status 1.
        std::fprintf(stderr, "durability_trace: %s\n", error.what());
        return 1;
    }
}

/*
 * Benchmarks the app's services end to end against a local fake HTTP server and temporary folders:
 * parsing Goodreads shelf feeds, syncing them both as whole feeds and as paged ones, importing an
 * Audible library, caching covers, and a publishing run to a local folder and Netlify. Each
 * service benchmark stands beside a baseline that times only the unavoidable part, such as the
 * downloads, the bare XML walk or the rendering. Service runs make a fresh library in a new
 * temporary directory while timing is paused, time only the service call, then check the result
 * and drop the library and its folder with timing paused again. Environment variables send logs,
 * settings, credentials and the Audible container into per-process temporary folders, and peak
 * resident memory is reported through getrusage.
 */
#include "app_directories.h"
#include "artwork_cache.h"
#include "atomic_file.h"
#include "audible_library_import.h"
#include "cancellation_token.h"
#include "date_parser.h"
#include "goodreads_feed_parser.h"
#include "goodreads_sync.h"
#include "library_store.h"
#include "library_store_actor.h"
#include "network_client.h"
#include "private_folder.h"
#include "publishing_service.h"
#include "reading_list_renderer.h"

#include "fake_http_server.h"
#include "goodreads_feed_peer.h"

#include <benchmark/benchmark.h>

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QXmlStreamReader>

#include <sys/resource.h>

#include <memory>

// A shelf feed of the given size in the shape the service sends: escaped HTML descriptions,
// CDATA titles with series notes, every field an item carries.
static QByteArray shelfFeed(int items)
{
    // Built as raw bytes, so the parser receives exactly what a download would give it.
    QByteArray feed = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<rss version=\"2.0\">\n<channel>\n"
                      "<title>Bookshelf: all</title>\n";
    // The description is escaped once for XML and contains a doubly escaped ampersand; repeating
    // the sentence 25 times gives every item a long body of text to unescape.
    const QByteArray description = "&lt;p&gt;" + QByteArray("A long description of the book. ").repeated(25)
        + "&lt;br /&gt;&lt;i&gt;Second paragraph &amp;amp; more.&lt;/i&gt;&lt;/p&gt;";
    for (int i = 0; i < items; ++i) {
        const QByteArray n = QByteArray::number(i);
        // Every tenth book gets a placeholder large image and every fourth an ISBN of "0"; every
        // third is shelved to-read and the rest favourites, ratings cycle 0 to 5 and publication
        // years run from 1900 to 2024.
        feed += "<item>\n<guid>https://www.goodreads.com/review/show/" + n + "</guid>\n"
            "<title><![CDATA[Title " + n + " &amp; Friends (Some Series, #" + QByteArray::number(i % 9 + 1) + ")]]></title>\n"
            "<book_id>" + n + "</book_id>\n"
            "<book_image_url>https://covers.example.org/books/" + n + "s.jpg</book_image_url>\n"
            "<book_large_image_url>" + (i % 10 == 0 ? QByteArray("https://assets.example.org/nophoto/book.png")
                                                    : "https://covers.example.org/books/" + n + "l.jpg")
            + "</book_large_image_url>\n"
            "<book_description>" + description + "</book_description>\n"
            "<num_pages>" + QByteArray::number(100 + i % 700) + "</num_pages>\n"
            "<author_name>Author " + n + "</author_name>\n"
            "<isbn>" + (i % 4 == 0 ? QByteArray("0") : QByteArray::number(1000000000 + i)) + "</isbn>\n"
            "<user_rating>" + QByteArray::number(i % 6) + "</user_rating>\n"
            "<user_read_at>Sat, 02 Mar 2024 00:00:00 -0800</user_read_at>\n"
            "<user_date_added>Tue, 09 Jan 2024 10:15:00 -0800</user_date_added>\n"
            "<user_shelves>" + (i % 3 == 0 ? QByteArray("to-read") : QByteArray("favourites")) + "</user_shelves>\n"
            "<average_rating>3.87</average_rating>\n"
            "<book_published>" + QByteArray::number(1900 + i % 125) + "</book_published>\n"
            "</item>\n";
    }
    return feed + "</channel>\n</rss>\n";
}

// Parsing one downloaded 2,000-item feed into records.
static void BM_ParseGoodreadsFeed(benchmark::State& state)
{
    // The feed is built once from the benchmark's argument (2,000 items), outside the timed loop.
    const QByteArray feed = shelfFeed(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        // A new parser on each iteration, so records from the previous parse never add to the
        // count.
        GoodreadsXMLParser parser(std::nullopt);
        parser.parse(feed);
        // The number of records must equal the number of items, otherwise the run is reported as
        // skipped.
        if (parser.books().size() != state.range(0))
            state.SkipWithError("not every item became a record");
        benchmark::DoNotOptimize(parser.books().data());
    }
    // Bytes processed lets the output show throughput for the whole feed.
    state.SetBytesProcessed(state.iterations() * feed.size());
}
BENCHMARK(BM_ParseGoodreadsFeed)->Arg(2000)->Unit(benchmark::kMillisecond);

// Baseline: the XML reader alone walking the same document, making nothing.
static void BM_ReadFeedTokensOnly(benchmark::State& state)
{
    const QByteArray feed = shelfFeed(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        // Reads every token and sums the character data, so the reader does the full walk without
        // building records.
        QXmlStreamReader reader(feed);
        qsizetype characters = 0;
        while (!reader.atEnd()) {
            if (reader.readNext() == QXmlStreamReader::Characters)
                characters += reader.text().size();
        }
        benchmark::DoNotOptimize(characters);
    }
    state.SetBytesProcessed(state.iterations() * feed.size());
}
BENCHMARK(BM_ReadFeedTokensOnly)->Arg(2000)->Unit(benchmark::kMillisecond);

// ---- Goodreads sync ------------------------------------------------------------------------

namespace goodreadsSyncBench {

constexpr int itemsPerFeed = 2'000;
// The all-shelves feed repeats the read shelf's books; the named shelves list distinct ones.
constexpr int distinctBooks = 4 * itemsPerFeed;

const QString userID = QStringLiteral("4711");

// Log, settings and credentials of the benchmark process go to a folder of its own.
void useOwnFolders()
{
    // Static, so one root serves the whole process and outlives every benchmark that uses it;
    // calling this again sets the same variables to the same paths.
    static QTemporaryDir root;
    qputenv("XDG_DATA_HOME", QFile::encodeName(root.filePath(QStringLiteral("data"))));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(root.filePath(QStringLiteral("config"))));
    qputenv("QUORVEL_LOG_PATH", QFile::encodeName(root.filePath(QStringLiteral("quorvel.log"))));
    qputenv("QUORVEL_CREDENTIAL_BACKEND", "file");
}

// Makes count consecutive ids starting at firstID, so feeds that start at multiples of
// itemsPerFeed cover disjoint id ranges; every title carries a series note.
QList<GoodreadsFeedItem> shelfItems(int firstID, const QString& userShelves, int count = itemsPerFeed)
{
    const QString description = QStringLiteral("<p>") + QStringLiteral("A long description of the book. ").repeated(25)
        + QStringLiteral("<br /><i>Second paragraph &amp; more.</i></p>");
    QList<GoodreadsFeedItem> items;
    items.reserve(count);
    for (int id = firstID; id < firstID + count; ++id) {
        const QString n = QString::number(id);
        items.append({ .bookID = n,
            .title = QStringLiteral("Title ") + n + QStringLiteral(" (Some Series, #2)"),
            .userShelves = userShelves,
            .author = QStringLiteral("Author ") + n,
            .description = description });
    }
    return items;
}

void serveFeeds(FakeHttpServer& server)
{
    const auto feed = [](int firstID, const QString& userShelves) {
        return FakeHttpResponse::ok(goodreadsFeed(shelfItems(firstID, userShelves)), "application/rss+xml");
    };
    // The id blocks are 0 to 1,999 for currently-reading, 2,000 to 3,999 for read, 4,000 to 5,999
    // for to-read and 6,000 to 7,999 for did-not-finish; the all-shelves feed reuses the read
    // block, so the five feeds hold 8,000 distinct books.
    serveGoodreadsFeeds(server, userID,
        {
            { QStringLiteral("#ALL#"), feed(itemsPerFeed, QStringLiteral("read, favourites")) },
            { QStringLiteral("currently-reading"), feed(0, QStringLiteral("currently-reading")) },
            { QStringLiteral("read"), feed(itemsPerFeed, QStringLiteral("read, favourites")) },
            { QStringLiteral("to-read"), feed(2 * itemsPerFeed, QStringLiteral("to-read")) },
            { QStringLiteral("did-not-finish"), feed(3 * itemsPerFeed, QStringLiteral("did-not-finish")) },
        });
}

// A new library, set up for the sync; its last backup is recent, so the sync makes none.
std::unique_ptr<LibraryStoreActor> preparedLibrary(const QString& folder)
{
    // The store is prepared and given its settings directly, before the actor takes ownership of
    // it.
    auto store = std::make_unique<LibraryStore>(folder);
    store->prepare(false);
    store->setSettings({
        { QStringLiteral("goodreadsUserId"), userID },
        { QStringLiteral("goodreadsRssKey"), QStringLiteral("9f8e7d6c5b4a39281706f5e4d3c2b1a0") },
        { QStringLiteral("lastBackupAt"), DateParser::timestampNow() },
    });
    return std::make_unique<LibraryStoreActor>(std::move(store));
}

double peakMemoryMiB()
{
    rusage usage {};
    // ru_maxrss is the process-wide high-water mark, so it only ever grows across benchmarks in
    // the same process.
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0; // kilobytes on Linux
}

}

// The whole sync of five 2,000-item feeds from the local fake into a new library: downloads,
// parsing, merging, the staged import and the timestamp.
static void BM_GoodreadsSync(benchmark::State& state)
{
    using namespace goodreadsSyncBench;
    // Called first, so the library and the logs made below land in the temporary folders.
    useOwnFolders();
    FakeHttpServer server;
    serveFeeds(server);
    // The override is held in a local for the whole loop, pointing the Goodreads endpoint at the
    // fake's base URL.
    const ServiceEndpoint::Override site = GoodreadsService::endpoint().overrideBase(server.baseUrl());
    // The peak taken before the loop includes everything earlier benchmarks and this setup used.
    const double peakBefore = peakMemoryMiB();

    for (auto _ : state) {
        // Making the library is untimed; only the synchronize call is measured.
        state.PauseTiming();
        auto folder = std::make_unique<QTemporaryDir>();
        std::unique_ptr<LibraryStoreActor> library = preparedLibrary(folder->path());
        state.ResumeTiming();

        const GoodreadsSyncResult result = GoodreadsService::synchronize(*library);

        state.PauseTiming();
        // A full sync must count exactly the 8,000 distinct books and raise no warnings, so the
        // read shelf's books, which the all-shelves feed repeats, are counted once.
        if (!result.success || result.count != distinctBooks || !result.warnings.isEmpty())
            state.SkipWithError("the sync did not import every book");
        // The actor is reset before the folder, so the store is closed before its directory is
        // removed.
        library.reset();
        folder.reset();
        state.ResumeTiming();
    }
    state.counters["peak_rss_MiB"] = peakMemoryMiB();
    // The growth is 0 when an earlier benchmark already pushed the peak higher than this one does.
    state.counters["peak_rss_growth_MiB"] = peakMemoryMiB() - peakBefore;
}
// Real time, since the work waits on sockets and other threads rather than using this thread's
// CPU.
BENCHMARK(BM_GoodreadsSync)->Unit(benchmark::kMillisecond)->UseRealTime();

// Baseline: the same five downloads from the fake, with nothing parsed or stored.
static void BM_GoodreadsFeedDownloadsOnly(benchmark::State& state)
{
    using namespace goodreadsSyncBench;
    FakeHttpServer server;
    serveFeeds(server);
    const ServiceEndpoint::Override site = GoodreadsService::endpoint().overrideBase(server.baseUrl());
    const QString shelves[] { QStringLiteral("#ALL#"), QStringLiteral("currently-reading"), QStringLiteral("read"),
        QStringLiteral("to-read"), QStringLiteral("did-not-finish") };

    for (auto _ : state) {
        qsizetype bytes = 0;
        for (const QString& shelf : shelves) {
            // The feed address is built through the overridden endpoint, so it reaches the fake,
            // asking for 200 items a page.
            const QUrl url
                = GoodreadsService::endpoint().url({ QStringLiteral("review"), QStringLiteral("list_rss"), userID },
                    { { QStringLiteral("key"), QStringLiteral("9f8e7d6c5b4a39281706f5e4d3c2b1a0") },
                        { QStringLiteral("shelf"), shelf }, { QStringLiteral("per_page"), QStringLiteral("200") } });
            // Only the body sizes are added up; nothing is parsed or stored.
            bytes += NetworkClient::get(url, GoodreadsService::feedTimeout).size();
        }
        benchmark::DoNotOptimize(bytes);
    }
}
BENCHMARK(BM_GoodreadsFeedDownloadsOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

// A long shelf as the real feed sends it: 4,900 books in the all-shelves feed, 100 a page, so
// the sync reads 49 full pages and the empty 50th; the named shelves are empty.
namespace pagedSyncBench {

constexpr int books = 4'900;

// The all-shelves entry is a list of items that the fake serves in pages, while each named shelf
// answers with one fixed empty feed.
QHash<QString, GoodreadsShelf> shelves()
{
    using goodreadsSyncBench::shelfItems;
    const FakeHttpResponse empty = FakeHttpResponse::ok(goodreadsFeed({}), "application/rss+xml");
    return {
        { QStringLiteral("#ALL#"), shelfItems(0, QStringLiteral("read, favourites"), books) },
        { QStringLiteral("currently-reading"), empty },
        { QStringLiteral("read"), empty },
        { QStringLiteral("to-read"), empty },
        { QStringLiteral("did-not-finish"), empty },
    };
}

// The bodies the sync downloads, in its order: every page of the all-shelves feed up to the
// empty one, then the four named shelves.
QList<QByteArray> bodies()
{
    const QHash<QString, GoodreadsShelf> served = shelves();
    QList<QByteArray> result;
    // Pages run from 1 to books / goodreadsPageSize + 1; with 4,900 books at 100 a page that is
    // pages 1 to 50, the 50th being empty.
    for (int page = 1; page <= books / goodreadsPageSize + 1; ++page)
        result.append(served.value(QStringLiteral("#ALL#")).answer(page).body);
    // Each named shelf adds only its first page, so the list holds 54 bodies in all.
    for (const char* shelf : { "currently-reading", "read", "to-read", "did-not-finish" })
        result.append(served.value(QLatin1String(shelf)).answer(1).body);
    return result;
}

}

// The whole sync of a 4,900-book shelf over 49 pages from the local fake into a new library.
static void BM_GoodreadsPagedSync(benchmark::State& state)
{
    using namespace goodreadsSyncBench;
    useOwnFolders();
    FakeHttpServer server;
    serveGoodreadsShelves(server, userID, pagedSyncBench::shelves());
    const ServiceEndpoint::Override site = GoodreadsService::endpoint().overrideBase(server.baseUrl());
    const double peakBefore = peakMemoryMiB();

    for (auto _ : state) {
        state.PauseTiming();
        auto folder = std::make_unique<QTemporaryDir>();
        std::unique_ptr<LibraryStoreActor> library = preparedLibrary(folder->path());
        // The request count is read before the sync, so the check below sees only this run's
        // requests.
        const qsizetype requestsBefore = server.requests().size();
        state.ResumeTiming();

        const GoodreadsSyncResult result = GoodreadsService::synchronize(*library);

        state.PauseTiming();
        if (!result.success || result.count != pagedSyncBench::books || !result.warnings.isEmpty())
            state.SkipWithError("the sync did not import every book");
        // The sync must make exactly one request per body, 54 with these numbers; bodies() is
        // rebuilt here while timing is paused.
        if (server.requests().size() - requestsBefore != pagedSyncBench::bodies().size())
            state.SkipWithError("the sync did not read every page once");
        library.reset();
        folder.reset();
        state.ResumeTiming();
    }
    state.counters["peak_rss_MiB"] = peakMemoryMiB();
    state.counters["peak_rss_growth_MiB"] = peakMemoryMiB() - peakBefore;
}
BENCHMARK(BM_GoodreadsPagedSync)->Unit(benchmark::kMillisecond)->UseRealTime();

// Baseline: parsing the same page bodies alone, with nothing downloaded, merged or stored.
static void BM_ParseGoodreadsPages(benchmark::State& state)
{
    // The pages are built once and their total size summed for the throughput figure.
    const QList<QByteArray> pages = pagedSyncBench::bodies();
    qint64 bytes = 0;
    for (const QByteArray& page : pages)
        bytes += page.size();
    for (auto _ : state) {
        qsizetype parsed = 0;
        for (const QByteArray& page : pages) {
            // A fresh parser for each page; the summed records must come to 4,900, with the empty
            // pages adding none.
            GoodreadsXMLParser parser(std::nullopt);
            parser.parse(page);
            parsed += parser.books().size();
        }
        if (parsed != pagedSyncBench::books)
            state.SkipWithError("not every item became a record");
        benchmark::DoNotOptimize(parsed);
    }
    state.SetBytesProcessed(state.iterations() * bytes);
}
BENCHMARK(BM_ParseGoodreadsPages)->Unit(benchmark::kMillisecond);

// ---- Audible library import ----------------------------------------------------------------

namespace audibleImportBench {

constexpr int titles = 5'000;

// The tables and columns of the Audible app's library database that the import reads.
const QString audibleSchema = QStringLiteral(R"(
CREATE TABLE library_item (asin TEXT, purchaseDate TEXT, json_data TEXT);
CREATE TABLE products (asin TEXT, title TEXT, authors TEXT, narrators TEXT, relationships TEXT,
    productImages TEXT, publisherSummary TEXT, runtimeLength INTEGER, releaseDate TEXT, rating TEXT,
    contentType TEXT);
CREATE TABLE user_products (asin TEXT, isStarted INTEGER, isFinished INTEGER,
    customerEntitlements_consumableIndefinitely INTEGER);
)");

// Every column the import maps is filled, so each row goes through the whole mapping.
void writeAudibleLibrary(const QString& database)
{
    // The schema is created first, on a connection that writes to the given path.
    SQLiteDatabase writer(database, false);
    writer.executeScript(audibleSchema);
    const QString summary = QStringLiteral("<p>") + QStringLiteral("A long summary of the title. ").repeated(20)
        + QStringLiteral("&amp; more.</p>");
    // All 15,000 inserts, three per title, run in one immediate transaction.
    writer.immediateTransaction([&] {
        for (int i = 0; i < titles; ++i) {
            const QString n = QString::number(i);
            // "B0" followed by the index padded to eight digits, so i = 42 gives "B000000042"; the
            // same ASIN ties the three tables' rows together.
            const QString asin = QStringLiteral("B0%1").arg(i, 8, 10, QLatin1Char('0'));
            // Progress cycles from 0 to 100 percent with i % 101.
            writer.execute(QStringLiteral("INSERT INTO library_item VALUES (?, ?, ?)"),
                { asin, QStringLiteral("2023-05-14T10:00:00Z"),
                    QStringLiteral(R"({"percentComplete": %1})").arg(i % 101) });
            // Narrators repeat every 50 titles and series every 300, with series positions 1 to 9;
            // runtimes run from 300 to 899.
            writer.execute(QStringLiteral("INSERT INTO products VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
                { asin, QStringLiteral("Title ") + n,
                    QStringLiteral(R"([{"name":"Author %1"},{"name":"Second Writer"}])").arg(i),
                    QStringLiteral(R"([{"name":"Narrator %1"}])").arg(i % 50),
                    QStringLiteral(R"([{"relationshipType":"series","sort":%1,"title":"Saga %2"}])").arg(i % 9 + 1).arg(i % 300),
                    QStringLiteral(R"({"500":"https://img.example/%1-500.jpg","1215":"https://img.example/%1-1215.jpg"})").arg(n),
                    summary, qint64(300 + i % 600), QStringLiteral("2020-01-01"),
                    QStringLiteral(R"({"numberOfReviews":%1,"overall":{"averageRating":4.5},"performance":{"averageRating":4},"story":{"averageRating":3.5}})").arg(i),
                    QStringLiteral("Product") });
            // Every second title is started (i % 2) and every fifth finished (i % 5 == 0), and the
            // last column is always 1.
            writer.execute(QStringLiteral("INSERT INTO user_products VALUES (?, ?, ?, 1)"),
                { asin, qint64(i % 2), qint64(i % 5 == 0) });
        }
    });
}

// HOME holds the Audible app's container with the library, and QUORVEL_AUDIBLE_APP names an
// installed app, so the import finds both the way it does on a real machine.
void prepareAudibleApp()
{
    // Static root and flag, so the app folder and its database are written once per process and
    // later calls return at once.
    static QTemporaryDir root;
    static bool written = false;
    if (written)
        return;
    const QString home = root.filePath(QStringLiteral("home"));
    const QString container = QDir(home).filePath(
        QStringLiteral("Library/Containers/com.audible.iphone/Data/Library/Application Support"));
    const QString app = root.filePath(QStringLiteral("Audible.app"));
    QDir().mkpath(container);
    QDir().mkpath(app);
    // HOME changes for the whole process, so anything that reads it after this call sees the
    // temporary home.
    qputenv("HOME", QFile::encodeName(home));
    qputenv("QUORVEL_AUDIBLE_APP", QFile::encodeName(app));
    writeAudibleLibrary(QDir(container).filePath(QStringLiteral("A1-library.sqlite")));
    // The flag is set only after the database has been written.
    written = true;
}

// A new library whose last backup is recent, so the import makes none.
std::unique_ptr<LibraryStoreActor> preparedLibrary(const QString& folder)
{
    auto store = std::make_unique<LibraryStore>(folder);
    store->prepare(false);
    store->setSetting(QStringLiteral("lastBackupAt"), DateParser::timestampNow());
    return std::make_unique<LibraryStoreActor>(std::move(store));
}

}

// The whole import of a 5,000-title Audible library into a new library: finding the database,
// the snapshot copy, its check, reading and mapping the rows, and the merge.
static void BM_AudibleLibraryImport(benchmark::State& state)
{
    using namespace audibleImportBench;
    goodreadsSyncBench::useOwnFolders();
    prepareAudibleApp();
    // An empty list, so the import has only what prepareAudibleApp set up to find the library
    // with.
    const QStringList noFixedPaths;
    const double peakBefore = goodreadsSyncBench::peakMemoryMiB();

    for (auto _ : state) {
        state.PauseTiming();
        auto folder = std::make_unique<QTemporaryDir>();
        std::unique_ptr<LibraryStoreActor> library = preparedLibrary(folder->path());
        state.ResumeTiming();

        const AudibleSyncResult result = AudibleLibraryService::synchronize(*library, noFixedPaths);

        state.PauseTiming();
        // All 5,000 titles must be both counted and added to the new library.
        if (result.total != titles || result.added != titles)
            state.SkipWithError("the import did not add every title");
        library.reset();
        folder.reset();
        state.ResumeTiming();
    }
    state.counters["peak_rss_MiB"] = goodreadsSyncBench::peakMemoryMiB();
    state.counters["peak_rss_growth_MiB"] = goodreadsSyncBench::peakMemoryMiB() - peakBefore;
}
BENCHMARK(BM_AudibleLibraryImport)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// ---- Artwork caching -----------------------------------------------------------------------

namespace artworkCacheBench {

constexpr int titles = 500;

QByteArray coverImage()
{
    // A small solid-colour PNG encoded in memory once and served as the answer to every cover
    // request.
    QImage image(60, 90, QImage::Format_RGB32);
    image.fill(QColor(40, 90, 160));
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

// A new library of books whose covers are missing, each with its own address on the fake.
std::unique_ptr<LibraryStoreActor> libraryWithoutCovers(const QString& folder, const FakeHttpServer& server)
{
    auto store = std::make_unique<LibraryStore>(folder);
    store->prepare(false);
    {
        // A separate connection inserts rows carrying only an id, a title and a cover address; it
        // closes at the end of the block, before the actor takes the store.
        SQLiteDatabase db(store->databaseLocation(), false);
        db.immediateTransaction([&] {
            for (int i = 0; i < titles; ++i) {
                const QString n = QString::number(i);
                // Every address has the same path and differs only in its book query, so one route
                // on the fake serves all 500 covers.
                db.execute(QStringLiteral("INSERT INTO goodreads_books (goodreads_id, title, cover_url) VALUES (?, ?, ?)"),
                    { n, QStringLiteral("Title ") + n, server.url("/cover.png?book=" + n.toLatin1()).toString() });
            }
        });
    }
    return std::make_unique<LibraryStoreActor>(std::move(store));
}

}

// Downloading and storing 500 covers from the local fake, two at a time.
static void BM_ArtworkCache(benchmark::State& state)
{
    using namespace artworkCacheBench;
    goodreadsSyncBench::useOwnFolders();
    FakeHttpServer server;
    server.respond(QStringLiteral("/cover.png"), FakeHttpResponse::ok(coverImage(), "image/png"));
    // The retry pause returns at once, so any retry waits add no time.
    const ArtworkService::ArtworkRetryPause zeroPause = [](std::chrono::milliseconds, const CancellationToken&) {};
    // The token is never cancelled, so every cover is attempted.
    const CancellationToken token;
    const double peakBefore = goodreadsSyncBench::peakMemoryMiB();

    for (auto _ : state) {
        state.PauseTiming();
        auto folder = std::make_unique<QTemporaryDir>();
        std::unique_ptr<LibraryStoreActor> library = libraryWithoutCovers(folder->path(), server);
        state.ResumeTiming();

        const ArtworkCacheResult result = ArtworkService::cacheMissingArtwork(*library, token, zeroPause);

        state.PauseTiming();
        // Every book must be requested and downloaded exactly once.
        if (result.requests != titles || result.downloaded != titles)
            state.SkipWithError("not every cover was downloaded");
        library.reset();
        folder.reset();
        state.ResumeTiming();
    }
    // The highest number of requests the fake had open at the same time.
    state.counters["max_in_flight"] = server.maximumInFlight();
    state.counters["peak_rss_MiB"] = goodreadsSyncBench::peakMemoryMiB();
    state.counters["peak_rss_growth_MiB"] = goodreadsSyncBench::peakMemoryMiB() - peakBefore;
}
BENCHMARK(BM_ArtworkCache)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// ---- Publishing run --------------------------------------------------------------------------

namespace publishingBench {

constexpr int readBooks = 1'000;
constexpr int audiobooks = 200;
const QString siteID = QStringLiteral("site-1");
const QString deployID = QStringLiteral("deploy-1");

// A fixed generation time, so every render of this snapshot gives the same text.
PublishingSnapshot snapshot()
{
    PublishingSnapshot result;
    result.generatedAt = QDateTime::fromString(QStringLiteral("2026-01-05T20:04:00Z"), Qt::ISODate);
    result.statistics.read = readBooks;
    // The first five books go to currently reading and the other 995 to books read, while
    // statistics.read is set to all 1,000.
    for (int i = 0; i < readBooks; ++i) {
        const QString n = QString::number(i);
        // Titles contain "&", "<" and ">", which HTML treats specially, so the renderers are given
        // text to escape.
        Book book { .id = i, .goodreadsID = n, .title = QStringLiteral("Title ") + n + QStringLiteral(" & <Friends>"),
            .author = QStringLiteral("Author ") + n, .shelf = QStringLiteral("read"), .userRating = double(i % 6),
            .notes = QString(), .tags = {}, .isHidden = false };
        book.goodreadsURL = QUrl(QStringLiteral("https://www.goodreads.com/book/show/") + n);
        book.summary = QStringLiteral("A summary of the book, long enough to be shortened. ").repeated(6);
        book.readAt = QStringLiteral("2025-03-02T00:00:00Z");
        (i < 5 ? result.currentlyReading : result.booksRead).append(book);
    }
    for (int i = 0; i < audiobooks; ++i) {
        // "B" followed by the index padded to nine digits; ratings cycle from 1 to 5.
        Audiobook audiobook { .id = i, .asin = QStringLiteral("B%1").arg(i, 9, 10, QLatin1Char('0')),
            .title = QStringLiteral("Audiobook ") + QString::number(i), .notes = QString(),
            .status = QStringLiteral("finished"), .audibleOwned = true };
        audiobook.userRating = double(i % 5 + 1);
        result.ratedAudiobooks.append(audiobook);
    }
    return result;
}

// A Netlify that already holds the page: the site is known, no upload is asked for, the deploy
// is ready at the first poll and the live page is the one given.
void serveUnchangedSite(FakeHttpServer& server, const QByteArray& page)
{
    // Wraps a JSON object as a compact application/json success response.
    const auto json = [](const QJsonObject& object) {
        return FakeHttpResponse::ok(QJsonDocument(object).toJson(QJsonDocument::Compact), "application/json");
    };
    const QString site = server.baseUrl().toString() + QStringLiteral("/site");
    // The site lookup returns an ssl_url that points back at the fake's /site path, so the
    // download of the live page also reaches the fake.
    server.respond(QStringLiteral("/api/v1/sites/") + siteID, json({ { QStringLiteral("ssl_url"), site } }));
    // Deploy creation answers with the fixed deploy id, and the poll route below is keyed on that
    // id.
    server.respond(QStringLiteral("/api/v1/sites/") + siteID + QStringLiteral("/deploys"),
        json({ { QStringLiteral("id"), deployID }, { QStringLiteral("required"), QJsonArray() } }));
    server.respond(QStringLiteral("/api/v1/deploys/") + deployID, json({ { QStringLiteral("state"), QStringLiteral("ready") } }));
    server.respond(QStringLiteral("/site/index.html"), FakeHttpResponse::ok(page, "text/html"));
}

std::unique_ptr<LibraryStoreActor> publishingLibrary(const QString& folder, const QString& publishFolder)
{
    auto store = std::make_unique<LibraryStore>(folder);
    store->prepare(false);
    store->setSettings({ { QStringLiteral("localPublishPath"), publishFolder },
        { QStringLiteral("netlifyToken"), QStringLiteral("bench-token") } });
    return std::make_unique<LibraryStoreActor>(std::move(store));
}

}

// A whole run for a page Netlify already holds: rendering both forms of 1,000 books and 200
// audiobooks, quorvel.md into a local folder, the site lookup, the digest deploy, one poll, the
// download of the live page, and the settings written.
static void BM_PublishUnchangedPage(benchmark::State& state)
{
    using namespace publishingBench;
    goodreadsSyncBench::useOwnFolders();
    const PublishingSnapshot content = snapshot();
    QTemporaryDir folder;
    // The deploy folder is made before the site id file is written into it, so the run finds
    // site-1 already stored.
    makeFolder(QDir(AppDirectories::supportDirectory()).filePath(QStringLiteral("deploy")));
    AtomicFile::write(QDir(AppDirectories::supportDirectory()).filePath(QStringLiteral("deploy/.site-id")), siteID.toUtf8());
    FakeHttpServer server;
    // The live page is rendered once during setup, while the run renders again inside every timed
    // iteration.
    serveUnchangedSite(server, ReadingListRenderer::html(content).toUtf8());
    const ServiceEndpoint::Override api = PublishingService::netlifyEndpoint().overrideBase(server.baseUrl());
    std::unique_ptr<LibraryStoreActor> library
        = publishingLibrary(folder.filePath(QStringLiteral("library")), folder.filePath(QStringLiteral("public")));

    // Unlike the import benchmarks, the same library, publish folder and fake are reused across
    // all iterations.
    for (auto _ : state) {
        const PublishResult result = PublishingService::publish(content, *library);
        if (!result.localSucceeded || !result.onlineSucceeded)
            state.SkipWithError("the run failed");
    }
}
BENCHMARK(BM_PublishUnchangedPage)->Unit(benchmark::kMillisecond)->UseRealTime();

// Baseline: the same four requests and the same file written, with the page rendered once beforehand.
static void BM_PublishRequestsOnly(benchmark::State& state)
{
    using namespace publishingBench;
    const PublishingSnapshot content = snapshot();
    // Both forms are rendered before the loop, so only the file write and the four requests are
    // timed.
    const QByteArray markdown = ReadingListRenderer::markdown(content).toUtf8();
    const QByteArray page = ReadingListRenderer::html(content).toUtf8();
    QTemporaryDir folder;
    FakeHttpServer server;
    serveUnchangedSite(server, page);
    // The same four paths, in the order the run makes them (site, deploy, deploy poll, live page),
    // written out with the ids that siteID and deployID hold.
    const QByteArray paths[] { "/api/v1/sites/site-1", "/api/v1/sites/site-1/deploys", "/api/v1/deploys/deploy-1",
        "/site/index.html" };

    for (auto _ : state) {
        AtomicFile::write(folder.filePath(QStringLiteral("quorvel.md")), markdown);
        qsizetype bytes = 0;
        for (const QByteArray& path : paths) {
            NetworkClient::Request request;
            request.url = server.url(path);
            // Only deploy creation is a POST, with an empty JSON object as its body; the other
            // requests keep the request's default method.
            if (path.endsWith("/deploys")) {
                request.method = "POST";
                request.body = "{}";
            }
            bytes += NetworkClient::data(request, PublishingService::netlifyTimeout).body.size();
        }
        benchmark::DoNotOptimize(bytes);
    }
}
BENCHMARK(BM_PublishRequestsOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

// Rendering alone, for the share of the run it takes.
static void BM_RenderReadingList(benchmark::State& state)
{
    const PublishingSnapshot content = publishingBench::snapshot();
    for (auto _ : state) {
        // Both renders run on every iteration, and each result is kept so it cannot be optimised
        // away.
        benchmark::DoNotOptimize(ReadingListRenderer::markdown(content));
        benchmark::DoNotOptimize(ReadingListRenderer::html(content));
    }
}
BENCHMARK(BM_RenderReadingList)->Unit(benchmark::kMillisecond);

/*
 * Exercises ArtworkService::cacheMissingArtwork end to end. Titles without cover data are inserted
 * into a prepared library, a fake HTTP server serves their covers, and each run's counts, stored
 * bytes and cover_data_source are checked. Downloads that keep failing fall back to a generated
 * placeholder. The retry pause is injected, so its requested durations are recorded instead of
 * slept. Other tests cover the two-download cap, a run cancelled up front, and a database error
 * that ends a run midway.
 */
#include "artwork_cache.h"

#include "artwork_service.h"
#include "cancellation_token.h"
#include "database_error.h"
#include "library_store.h"
#include "library_store_actor.h"
#include "sqlite_database.h"

#include "fake_http_server.h"
#include "temp_environment.h"

#include <QBuffer>
#include <QColor>
#include <QImage>

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <memory>
#include <mutex>
#include <ostream>
#include <thread>
#include <vector>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

// Lets gtest print a result readably when an EXPECT_EQ on it fails.
void PrintTo(const ArtworkCacheResult& result, std::ostream* out)
{
    *out << "{requests " << result.requests << ", downloaded " << result.downloaded << ", generated "
         << result.generated << "}";
}

namespace {

// The cover_data_source value that marks a stored placeholder, as opposed to the download address
// of a real cover.
const QString placeholder = QString::fromLatin1(ArtworkService::placeholderSource);

// An 8 by 12 solid PNG, small but decodable, so a downloaded cover can be told from a placeholder
// by its bytes.
QByteArray coverImage()
{
    QImage image(8, 12, QImage::Format_RGB32);
    image.fill(QColor(40, 90, 160));
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

// A prepared library behind its serialising front, a second connection to add titles and read
// back covers, and a pause that records what it was asked to wait instead of waiting.
class ArtworkCacheTest : public TempEnvironmentTest {
protected:
    void SetUp() override
    {
        TempEnvironmentTest::SetUp();
        auto library = std::make_unique<LibraryStore>(path(u"library"_s));
        library->prepare(false);
        // A second connection to the same database file. The helpers use it to insert rows and
        // read covers directly, outside the actor.
        db = std::make_unique<SQLiteDatabase>(library->databaseLocation(), false);
        // The library is moved into the actor, so from here on the test reaches it only through
        // store().
        m_store = std::make_unique<LibraryStoreActor>(std::move(library));
    }

    void TearDown() override
    {
        // Released in reverse order of creation, actor first, before the base TearDown removes the
        // temporary folder.
        m_store.reset();
        db.reset();
        TempEnvironmentTest::TearDown();
    }

    // A book whose cover is missing; coverPath is a path on the fake, or empty for no address.
    qint64 addBook(const QString& title, const QByteArray& coverPath = {})
    {
        // An empty coverPath stores SQL NULL, the case of a title with no address at all.
        const SQLiteValue url = coverPath.isEmpty() ? SQLiteValue() : SQLiteValue(server.url(coverPath).toString());
        db->execute(u"INSERT INTO goodreads_books (goodreads_id, title, cover_url) VALUES (?, ?, ?)"_s,
            { title, title, url });
        // The new row id is what cover() and coverBytes() look up later.
        return db->scalar(u"SELECT last_insert_rowid()"_s)->intValue().value();
    }

    SQLiteRow cover(qint64 id)
    {
        return db->query(u"SELECT cover_data, cover_data_source FROM goodreads_books WHERE id = ?"_s, { id }).first();
    }

    QByteArray coverBytes(qint64 id)
    {
        const SQLiteValue value = cover(id).value(u"cover_data");
        // A NULL cover reads as an empty array, so tests can compare bytes directly.
        return value.isNull() ? QByteArray() : std::get<QByteArray>(value.storage());
    }

    qsizetype requestsTo(const QString& path) const
    {
        const QList<FakeHttpRequest> all = server.requests();
        // Counts every request ever made to one path, retries included.
        return std::count_if(all.begin(), all.end(), [&](const FakeHttpRequest& request) { return request.path == path; });
    }

    ArtworkCacheResult cache(const CancellationToken& cancellation = CancellationToken())
    {
        // Every run except the cancelled-run test goes through the recording pause, so no test
        // sleeps through retries.
        return ArtworkService::cacheMissingArtwork(*m_store, cancellation, recordingPause());
    }

    ArtworkService::ArtworkRetryPause recordingPause()
    {
        // Pauses can come from concurrent downloads, so the list is guarded by the mutex.
        return [this](std::chrono::milliseconds duration, const CancellationToken&) {
            const std::lock_guard lock(m_pausesMutex);
            m_pauses.push_back(duration);
        };
    }

    std::vector<std::chrono::milliseconds> pauses()
    {
        const std::lock_guard lock(m_pausesMutex);
        std::vector<std::chrono::milliseconds> sorted = m_pauses;
        // Sorting makes the comparison independent of which concurrent download paused first.
        std::sort(sorted.begin(), sorted.end());
        return sorted;
    }

    LibraryStoreActor& store() { return *m_store; }

    FakeHttpServer server;
    std::unique_ptr<SQLiteDatabase> db;

private:
    std::unique_ptr<LibraryStoreActor> m_store;
    std::mutex m_pausesMutex;
    std::vector<std::chrono::milliseconds> m_pauses;
};

// Only the size is checked here; the placeholder's look has its own tests.
void expectPlaceholderPng(const QByteArray& bytes)
{
    const QImage image = QImage::fromData(bytes, "PNG");
    EXPECT_EQ(image.size(), QSize(ArtworkService::placeholderWidth, ArtworkService::placeholderHeight));
}

}

TEST_F(ArtworkCacheTest, NothingMissingCountsNothingAndSendsNoRequest)
{
    EXPECT_EQ(cache(), (ArtworkCacheResult { 0, 0, 0 }));
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(ArtworkCacheTest, DownloadsWithRetriesAndFallsBackToPlaceholders)
{
    const QByteArray image = coverImage();
    server.respond(u"/good.png"_s, FakeHttpResponse::ok(image, "image/png"));
    server.respond(u"/gone.png"_s, FakeHttpResponse::withStatus(404));
    int flakyCalls = 0;
    server.route(u"/flaky.png"_s, [&](const FakeHttpRequest&) {
        return ++flakyCalls == 1 ? FakeHttpResponse::withStatus(503) : FakeHttpResponse::ok(image, "image/png");
    });
    const qint64 good = addBook(u"Good"_s, "/good.png");
    const qint64 gone = addBook(u"Gone"_s, "/gone.png");
    const qint64 flaky = addBook(u"Flaky"_s, "/flaky.png");
    const qint64 unaddressed = addBook(u"Unaddressed"_s);

    const ArtworkCacheResult result = cache();

    // Four titles, and requests counts titles, not HTTP calls. Good and Flaky download, while
    // Gone's 404 and the title without an address become placeholders: 4 = 2 + 2.
    EXPECT_EQ(result, (ArtworkCacheResult { 4, 2, 2 }));
    EXPECT_EQ(result.downloaded + result.generated, result.requests);
    EXPECT_EQ(coverBytes(good), image);
    EXPECT_EQ(cover(good).string(u"cover_data_source"), server.url("/good.png").toString());
    EXPECT_EQ(coverBytes(flaky), image);
    EXPECT_EQ(cover(flaky).string(u"cover_data_source"), server.url("/flaky.png").toString());
    for (const qint64 id : { gone, unaddressed }) {
        EXPECT_EQ(cover(id).string(u"cover_data_source"), placeholder) << id;
        expectPlaceholderPng(coverBytes(id));
    }
    EXPECT_EQ(requestsTo(u"/good.png"_s), 1);
    // A 404 is retried like a 503. Gone is tried three times in all; Flaky succeeds on its second
    // try after one 503.
    EXPECT_EQ(requestsTo(u"/gone.png"_s), 3);
    EXPECT_EQ(requestsTo(u"/flaky.png"_s), 2);
    EXPECT_EQ(server.requests().size(), 6) << "the title without an address is never downloaded";
    // Gone waits 0.45 s and 0.9 s, Flaky 0.45 s; nothing waits after the last attempt.
    EXPECT_EQ(pauses(), (std::vector<std::chrono::milliseconds> { 450ms, 450ms, 900ms }));

    // The placeholder of a title with an address is tried again; the one without is not.
    server.respond(u"/gone.png"_s, FakeHttpResponse::ok(image, "image/png"));
    // Only Gone is looked at again, and it now downloads (1 request, 1 download, 0 generated). The
    // placeholder without an address is left alone.
    EXPECT_EQ(cache(), (ArtworkCacheResult { 1, 1, 0 }));
    EXPECT_EQ(coverBytes(gone), image);
}

TEST_F(ArtworkCacheTest, NeverMoreThanTwoDownloadsAtOnce)
{
    const QByteArray image = coverImage();
    // Each response takes 30 ms, so overlapping downloads show up in the server's in-flight count.
    server.route(u"/slow.png"_s, [&](const FakeHttpRequest&) {
        std::this_thread::sleep_for(30ms);
        return FakeHttpResponse::ok(image, "image/png");
    });
    for (int index = 0; index < 6; ++index)
        addBook(u"Title %1"_s.arg(index), "/slow.png");

    EXPECT_EQ(cache(), (ArtworkCacheResult { 6, 6, 0 }));
    // All six download, and the server never saw more than two at once; it did reach two, so
    // downloads do overlap.
    EXPECT_EQ(server.maximumInFlight(), 2);
}

TEST_F(ArtworkCacheTest, ACancelledRunStoresPlaceholdersWithoutWaiting)
{
    server.respond(u"/good.png"_s, FakeHttpResponse::ok(coverImage(), "image/png"));
    const qint64 first = addBook(u"First"_s, "/good.png");
    const qint64 second = addBook(u"Second"_s, "/good.png");
    CancellationToken cancellation;
    // Cancelled before the run even starts.
    cancellation.cancel();

    // The real pause: a cancelled run must not sit out 1.35 s per title.
    const ArtworkCacheResult result = ArtworkService::cacheMissingArtwork(store(), cancellation);

    // Both titles still count as requests and get placeholders, but nothing is downloaded.
    EXPECT_EQ(result, (ArtworkCacheResult { 2, 0, 2 }));
    for (const qint64 id : { first, second })
        EXPECT_EQ(cover(id).string(u"cover_data_source"), placeholder) << id;
}

TEST_F(ArtworkCacheTest, AStoreFailureStopsTheRunAndKeepsWhatWasStored)
{
    const QByteArray image = coverImage();
    server.respond(u"/first.png"_s, FakeHttpResponse::ok(image, "image/png"));
    server.respond(u"/refused.png"_s, FakeHttpResponse::withStatus(404));
    server.respond(u"/hanging.png"_s, FakeHttpResponse::held());
    const qint64 first = addBook(u"First"_s, "/first.png");
    const qint64 refused = addBook(u"Refused"_s, "/refused.png");
    const qint64 hanging = addBook(u"Hanging"_s, "/hanging.png");
    // The trigger makes any cover update of the Refused row fail inside SQLite, so storing either
    // its download or its placeholder raises a database error.
    db->executeScript(u"CREATE TRIGGER refuse_cover BEFORE UPDATE OF cover_data ON goodreads_books"
                      " WHEN NEW.title = 'Refused' BEGIN SELECT RAISE(ABORT, 'cover refused'); END"_s);

    // Refused stays in its first pause until the third title's download hangs, so First is
    // stored first and Refused second, while Hanging is still being downloaded.
    std::promise<void> gate;
    // A shared future can be copied into the pause lambda and waited on from whichever thread the
    // service pauses on.
    std::shared_future<void> opened = gate.get_future().share();
    CancellationToken cancellation;
    // The run goes on another thread because its pauses block until the gate opens.
    auto run = std::async(std::launch::async, [&] {
        return ArtworkService::cacheMissingArtwork(store(), cancellation,
            [opened](std::chrono::milliseconds, const CancellationToken&) { opened.wait(); });
    });
    // Three requests means First, Refused's first attempt and Hanging, so First is already stored,
    // as the next lines check.
    ASSERT_TRUE(server.waitForRequests(3));
    ASSERT_EQ(requestsTo(u"/hanging.png"_s), 1);
    EXPECT_EQ(coverBytes(first), image);
    // Opening the gate lets Refused retry twice more and fail, and then storing its fallback hits
    // the trigger.
    gate.set_value();

    // The store failure must also abandon the held Hanging download. faultDeadline bounds the
    // wait.
    ASSERT_EQ(run.wait_for(faultDeadline), std::future_status::ready) << "the hanging download was not stopped";
    // The database error propagates out of the run as a DatabaseError.
    EXPECT_THROW(run.get(), DatabaseError);
    EXPECT_EQ(coverBytes(first), image);
    EXPECT_EQ(cover(first).string(u"cover_data_source"), server.url("/first.png").toString());
    EXPECT_TRUE(cover(refused).value(u"cover_data").isNull());
    EXPECT_TRUE(cover(hanging).value(u"cover_data").isNull());
    EXPECT_EQ(requestsTo(u"/refused.png"_s), 3);
    // The run stopped Hanging on its own; the caller's token was never cancelled.
    EXPECT_FALSE(cancellation.isCancelled());
}

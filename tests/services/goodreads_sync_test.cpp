/*
 * Runs the Goodreads synchronisation against a fake HTTP server and a temporary library. The tests
 * check which feed requests go out and in what order, how feed failures become warnings and decide
 * the success flag, and when paging stops. They also check which feed's copy of a book wins and
 * that the feed key never shows up in a warning or the log. Each test stores the user ID and key
 * through the store actor, routes the server and calls synchronize. It then inspects the recorded
 * requests, the returned result, the imported books, the backups folder and the goodreadsLastSync
 * setting.
 */
#include "goodreads_sync.h"

#include "cancellation_token.h"
#include "date_parser.h"
#include "library_store.h"
#include "library_store_actor.h"
#include "quorvel_error.h"
#include "reliability_error.h"
#include "sqlite_database.h"

#include "echoed_secret.h"
#include "error_capture.h"
#include "fake_http_server.h"
#include "goodreads_feed_peer.h"
#include "temp_environment.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <type_traits>

using namespace Qt::StringLiterals;

// Lets gtest print a GoodreadsSyncResult in failure output. An absent message prints as none, a
// present one in quotes, and the warnings are joined with " | ".
void PrintTo(const GoodreadsSyncResult& result, std::ostream* out)
{
    *out << "{count " << result.count << ", success " << result.success << ", message "
         << (result.message ? "\"" + result.message->toStdString() + "\"" : std::string("none")) << ", warnings ["
         << result.warnings.join(u" | "_s).toStdString() << "]}";
}

namespace {

// The ID most tests configure; it appears as the last path segment, as in /review/list_rss/4711.
const QString userID = u"4711"_s;
const QString feedKey = u"9f8e7d6c5b4a39281706f5e4d3c2b1a0"_s;
// The four named shelves in the order the sync fetches them after "#ALL#", which labels itself
// "All shelves" in warnings.
const QString namedShelves[] { u"currently-reading"_s, u"read"_s, u"to-read"_s, u"did-not-finish"_s };

// A valid feed that lists nothing.
FakeHttpResponse emptyFeed()
{
    return FakeHttpResponse::ok(goodreadsFeed({}), "application/rss+xml");
}

FakeHttpResponse feedOf(const QList<GoodreadsFeedItem>& items)
{
    return FakeHttpResponse::ok(goodreadsFeed(items), "application/rss+xml");
}

// Answers all five feeds with a valid empty feed; tests copy the hash and replace or remove single
// shelves. A shelf left out of the hash is answered with HTTP 404, as the expected warnings show.
QHash<QString, FakeHttpResponse> everyFeedEmpty()
{
    QHash<QString, FakeHttpResponse> feeds { { u"#ALL#"_s, emptyFeed() } };
    for (const QString& shelf : namedShelves)
        feeds.insert(shelf, emptyFeed());
    return feeds;
}

// A shelf of count books numbered from first on, each with its number in the title.
QList<GoodreadsFeedItem> numberedItems(int first, int count, const QString& title = u"Book"_s)
{
    QList<GoodreadsFeedItem> items;
    // The IDs run from first to first + count - 1, so numberedItems(201, 3) gives books 201, 202
    // and 203, titled "Book 201" and so on.
    for (int id = first; id < first + count; ++id)
        items.append({ .bookID = QString::number(id), .title = title + u' ' + QString::number(id) });
    return items;
}

// The shelf and the page of each feed request, "1" for a request without a page.
QStringList requestedPages(const QList<FakeHttpRequest>& requests)
{
    QStringList pages;
    for (const FakeHttpRequest& request : requests)
        pages.append(request.queryValue(u"shelf"_s).value_or(QString()) + u' '
            + request.queryValue(u"page"_s).value_or(u"1"_s));
    return pages;
}

// A 200 answer whose body is HTML rather than RSS; the sync reports it as "feed body was not RSS".
const FakeHttpResponse htmlPage
    = FakeHttpResponse::ok("<!DOCTYPE html><html><body><p>Sign in to Goodreads</p></body></html>", "text/html");

// A prepared library behind its serialising front, with the Goodreads site pointed at a fake.
class GoodreadsSyncTest : public TempEnvironmentTest {
protected:
    // The temporary environment must exist before path() is used. The store is prepared, then
    // handed to the actor that serialises all access to it, and the override points the service
    // endpoint at the fake server's base URL.
    void SetUp() override
    {
        TempEnvironmentTest::SetUp();
        auto library = std::make_unique<LibraryStore>(path(u"library"_s));
        library->prepare(false);
        m_store = std::make_unique<LibraryStoreActor>(std::move(library));
        m_site.emplace(GoodreadsService::endpoint().overrideBase(server.baseUrl()));
    }

    // Undoes SetUp in reverse order, releasing the endpoint override and the store before the
    // temporary environment is torn down.
    void TearDown() override
    {
        m_site.reset();
        m_store.reset();
        TempEnvironmentTest::TearDown();
    }

    // Runs operation on the actor and blocks until it finishes. For a void operation it only
    // waits; otherwise it returns the future's result, so callers get the value directly.
    template <class Operation> auto onStore(Operation operation)
    {
        if constexpr (std::is_void_v<std::invoke_result_t<Operation&, LibraryStore&>>)
            m_store->run(std::move(operation)).waitForFinished();
        else
            return m_store->run(std::move(operation)).result();
    }

    // Both credentials are written in one call and stored exactly as given, whitespace included,
    // which the sync must trim itself.
    void configure(const QString& id, const QString& key)
    {
        onStore([=](LibraryStore& store) {
            store.setSettings({ { u"goodreadsUserId"_s, id }, { u"goodreadsRssKey"_s, key } });
        });
    }

    // A default token is never cancelled; tests pass a cancelled one to check cancellation.
    GoodreadsSyncResult synchronize(const CancellationToken& cancellation = CancellationToken())
    {
        return GoodreadsService::synchronize(*m_store, cancellation);
    }

    QString setting(const QString& key)
    {
        return onStore([key](LibraryStore& store) { return store.setting(key); });
    }

    QList<Book> books()
    {
        QList<Book> result = onStore([](LibraryStore& store) { return store.books(); });
        // The sort compares goodreadsID as strings, so "10" would come before "2". The expected
        // lists below only use IDs that sort the same either way.
        std::sort(result.begin(), result.end(),
            [](const Book& left, const Book& right) { return left.goodreadsID < right.goodreadsID; });
        return result;
    }

    QStringList backups() const
    {
        // The list is empty when the backup folder does not exist, which is how the tests check
        // that no backup was made.
        return QDir(path(u"library/Database Backups"_s)).entryList({ u"*.db"_s }, QDir::Files);
    }

    // Public so tests can add routes and read the recorded requests and the in-flight maximum.
    FakeHttpServer server;

private:
    std::unique_ptr<LibraryStoreActor> m_store;
    // Optional so the override is built only once the server's base URL is known in SetUp, and is
    // released first in TearDown.
    std::optional<ServiceEndpoint::Override> m_site;
};

}

// A key that was never set, and every whitespace-only ID or key, must give the same unconfigured
// result. That check has to come before the backup, the requests and the timestamp.
TEST_F(GoodreadsSyncTest, MissingCredentialsSendNoRequestMakeNoBackupAndWriteNothing)
{
    const GoodreadsSyncResult unconfigured {
        .count = 0,
        .success = false,
        .message = u"Goodreads User ID and RSS key are not configured."_s,
        .warnings = {},
    };
    serveGoodreadsFeeds(server, userID, everyFeedEmpty());

    // The feed key has never been set here.
    onStore([](LibraryStore& store) { store.setSetting(u"goodreadsUserId"_s, userID); });
    // Only the user ID exists here, so this checks a missing setting rather than a blank one.
    EXPECT_EQ(synchronize(), unconfigured) << "no key";

    const std::pair<QString, QString> blanks[] {
        { userID, u" "_s },
        { u""_s, feedKey },
        { u" \n\t"_s, feedKey },
        { userID, u"\n"_s },
    };
    // Each pair overwrites both settings, so a blank from the previous pair does not carry over.
    for (const auto& [id, key] : blanks) {
        SCOPED_TRACE(("id '" + id + "', key '" + key + "'").toStdString());
        configure(id, key);
        EXPECT_EQ(synchronize(), unconfigured);
    }

    // Nothing was sent, backed up or stamped, which shows the credential check runs before every
    // other step.
    EXPECT_TRUE(server.requests().isEmpty());
    EXPECT_TRUE(backups().isEmpty());
    EXPECT_EQ(setting(u"goodreadsLastSync"_s), QString());
}

TEST_F(GoodreadsSyncTest, RequestsTheFiveFeedsOneAfterAnotherWithTheirShelfAndPageSize)
{
    // Both values are padded with blanks, tabs and newlines; the requests below must carry the
    // trimmed 4711 and feedKey.
    configure(u" 4711\n"_s, u"\t"_s + feedKey + u" \n"_s);
    serveGoodreadsFeeds(server, userID, everyFeedEmpty());

    const GoodreadsSyncResult result = synchronize();

    EXPECT_EQ(result, (GoodreadsSyncResult { .count = 0, .success = true, .message = {}, .warnings = {} }));
    // The all-shelves and read feeds ask for 200 items per page and the other three for 100. The
    // list also fixes the fetch order.
    const std::pair<QString, QString> expected[] {
        { u"#ALL#"_s, u"200"_s },
        { u"currently-reading"_s, u"100"_s },
        { u"read"_s, u"200"_s },
        { u"to-read"_s, u"100"_s },
        { u"did-not-finish"_s, u"100"_s },
    };
    const QList<FakeHttpRequest> requests = server.requests();
    // ASSERT stops the test on a count mismatch, so the indexed loop below never runs past either
    // array.
    ASSERT_EQ(requests.size(), std::size(expected));
    for (qsizetype index = 0; index < requests.size(); ++index) {
        const FakeHttpRequest& request = requests[index];
        const auto& [shelf, pageSize] = expected[index];
        SCOPED_TRACE(request.target.toStdString());
        EXPECT_EQ(request.method, "GET");
        EXPECT_EQ(request.path, u"/review/list_rss/4711"_s);
        const QList<std::pair<QString, QString>> query {
            { u"key"_s, feedKey },
            { u"shelf"_s, shelf },
            { u"per_page"_s, pageSize },
        };
        // The query is compared as an ordered list: key, shelf, per_page and no page parameter on
        // a first page.
        EXPECT_EQ(request.query, query);
    }
    // The '#' characters in "#ALL#" must be sent as %23, or the server would read the rest of the
    // URL as a fragment and lose the shelf and per_page.
    EXPECT_TRUE(requests.first().target.contains("&shelf=%23ALL%23&"));
    // A maximum of one request in flight shows the five feeds are fetched one after another.
    EXPECT_EQ(server.maximumInFlight(), 1);
}

// The ID and key hold URL delimiters. The '/' in the ID must not split the path, and the key's
// '&', '=' and '+' must not break up the query or turn into a space.
TEST_F(GoodreadsSyncTest, SendsTheUserIdAsOnePathSegmentAndEncodesEveryQueryValue)
{
    const QString id = u"12/34?x=1#y"_s;
    const QString key = u"a+b&c=d#e f%"_s;
    configure(id, key);
    serveGoodreadsFeeds(server, id, everyFeedEmpty());

    EXPECT_TRUE(synchronize().success);

    const QList<FakeHttpRequest> requests = server.requests();
    ASSERT_EQ(requests.size(), 5);
    for (const FakeHttpRequest& request : requests) {
        SCOPED_TRACE(request.target.toStdString());
        // Every character outside the unreserved set is percent-encoded, including '%' itself as
        // %25 and the blank as %20.
        EXPECT_TRUE(
            request.target.startsWith("/review/list_rss/12%2F34%3Fx%3D1%23y?key=a%2Bb%26c%3Dd%23e%20f%25&shelf="));
        EXPECT_EQ(request.queryValue(u"key"_s), key);
        // Exactly three parameters show that the '&' and '=' in the key did not create extra ones.
        EXPECT_EQ(request.query.size(), 3);
    }
}

// "." and ".." are dot segments that URL resolution would drop, so no feed address can be built
// and no request is sent.
TEST_F(GoodreadsSyncTest, AUserIdThatCannotFormAnAddressFailsEveryFeedWithoutARequest)
{
    const QString reason = u": The service URL could not be created."_s;
    for (const QString& id : { u"."_s, u".."_s }) {
        SCOPED_TRACE(id.toStdString());
        configure(id, feedKey);

        const GoodreadsSyncResult result = synchronize();

        // Every feed, the all-shelves one first, gets the same reason, and the message repeats the
        // first warning.
        QStringList warnings { u"All shelves"_s + reason };
        for (const QString& shelf : namedShelves)
            warnings.append(shelf + reason);
        EXPECT_EQ(result,
            (GoodreadsSyncResult { .count = 0, .success = false, .message = warnings.first(), .warnings = warnings }));
    }
    EXPECT_TRUE(server.requests().isEmpty());
    // The timestamp is written even though every feed failed.
    EXPECT_FALSE(setting(u"goodreadsLastSync"_s).isEmpty());
}

// As these cases show, a run succeeds when at least one feed was read without error. Failures
// never stop the other feeds, and a failed run repeats its first warning as the message. The cases
// share one library, so the imported books add up across them.
TEST_F(GoodreadsSyncTest, FailingFeedsBecomeWarningsAndTheRuleDecidesTheSuccess)
{
    QList<GoodreadsFeedItem> hundredFifty;
    for (int index = 1; index <= 150; ++index)
        hundredFifty.append({ .bookID = QString::number(index), .title = u"Book %1"_s.arg(index) });

    struct Case {
        const char* name;
        QHash<QString, FakeHttpResponse> feeds;
        bool cancelled;
        GoodreadsSyncResult expected;
    };
    // Cancellation is reported per feed, so a cancelled run still lists all five shelves.
    const QString cancelled = u": The request was cancelled."_s;
    const Case cases[] {
        { "every feed fails",
            {
                { u"#ALL#"_s, FakeHttpResponse::withStatus(500, "Feed service is down") },
                { u"currently-reading"_s, FakeHttpResponse::dropped() },
                { u"read"_s, FakeHttpResponse::withStatus(503) },
                // to-read is not served: 404 with an empty body
                { u"did-not-finish"_s, htmlPage },
            },
            false,
            {
                .count = 0,
                .success = false,
                .message = u"All shelves: Feed service is down"_s,
                .warnings = {
                    u"All shelves: Feed service is down"_s,
                    u"currently-reading: The network connection was lost."_s,
                    u"read: The service returned HTTP 503."_s,
                    u"to-read: The service returned HTTP 404."_s,
                    u"did-not-finish: feed body was not RSS"_s,
                },
            } },
        { "cancelled before the first feed",
            everyFeedEmpty(),
            true,
            {
                .count = 0,
                .success = false,
                .message = u"All shelves"_s + cancelled,
                .warnings = {
                    u"All shelves"_s + cancelled,
                    u"currently-reading"_s + cancelled,
                    u"read"_s + cancelled,
                    u"to-read"_s + cancelled,
                    u"did-not-finish"_s + cancelled,
                },
            } },
        { "150 books in the all-shelves feed, every named feed fails",
            {
                { u"#ALL#"_s, feedOf(hundredFifty) },
                { u"currently-reading"_s, FakeHttpResponse::withStatus(502) },
                { u"read"_s, FakeHttpResponse::withStatus(502) },
                { u"did-not-finish"_s, FakeHttpResponse::withStatus(502) },
            },
            false,
            {
                .count = 150,
                .success = true,
                .message = {},
                .warnings = {
                    u"currently-reading: The service returned HTTP 502."_s,
                    u"read: The service returned HTTP 502."_s,
                    u"to-read: The service returned HTTP 404."_s,
                    u"did-not-finish: The service returned HTTP 502."_s,
                },
            } },
        { "an HTML page as the all-shelves feed, the named feeds valid and empty",
            [] {
                // The all-shelves feed fails while the named feeds are read fine, so the run still
                // succeeds with no warnings.
                QHash<QString, FakeHttpResponse> feeds = everyFeedEmpty();
                feeds.insert(u"#ALL#"_s, htmlPage);
                return feeds;
            }(),
            false, { .count = 0, .success = true, .message = {}, .warnings = {} } },
        { "a 404 on to-read only",
            [] {
                QHash<QString, FakeHttpResponse> feeds = everyFeedEmpty();
                feeds.insert(u"#ALL#"_s, feedOf({ { .bookID = u"7001"_s, .title = u"Seven thousand and one"_s } }));
                // With to-read removed, the server answers that shelf with 404, giving the single
                // warning below.
                feeds.remove(u"to-read"_s);
                return feeds;
            }(),
            false,
            { .count = 1, .success = true, .message = {}, .warnings = { u"to-read: The service returned HTTP 404."_s } } },
    };

    configure(userID, feedKey);
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // Clearing the timestamp before each case lets the check after it prove that this run
        // wrote it.
        onStore([](LibraryStore& store) { store.setSetting(u"goodreadsLastSync"_s, QString()); });
        serveGoodreadsFeeds(server, userID, testCase.feeds);
        CancellationToken cancellation;
        // The token is cancelled before synchronize starts, so no feed can complete.
        if (testCase.cancelled)
            cancellation.cancel();

        EXPECT_EQ(synchronize(cancellation), testCase.expected);

        // The import and the timestamp happen whatever the feeds did.
        EXPECT_FALSE(setting(u"goodreadsLastSync"_s).isEmpty());
    }
    // 150 books from the third case plus book 7001 from the last; the other cases import nothing.
    EXPECT_EQ(books().size(), 151);
}

// Feeds are fetched as #ALL#, currently-reading, read, to-read, did-not-finish, and a later feed's
// copy replaces an earlier one. Book 1 takes its title and shelf from read and book 4 from
// did-not-finish.
TEST_F(GoodreadsSyncTest, TheLastFeedToListABookDecidesItsVersion)
{
    configure(userID, feedKey);
    QHash<QString, FakeHttpResponse> feeds = everyFeedEmpty();
    // Books found only in the all-shelves feed take their shelf from userShelves when it names a
    // shelf. Otherwise they land on read, as "favourites" does for book 2.
    feeds.insert(u"#ALL#"_s,
        feedOf({
            { .bookID = u"1"_s, .title = u"Earlier title"_s, .userShelves = u"to-read"_s },
            { .bookID = u"2"_s, .title = u"Only here"_s, .userShelves = u"favourites"_s },
            { .bookID = u"3"_s, .title = u"Started"_s, .userShelves = u"currently-reading"_s },
        }));
    // Book 1 lists "favourites" here too, but its shelf is read, the shelf of the feed that listed
    // it.
    feeds.insert(u"read"_s,
        feedOf({
            { .bookID = u"1"_s, .title = u"Later title"_s, .userShelves = u"favourites"_s },
            { .bookID = u"4"_s, .title = u"Finished first"_s },
        }));
    feeds.insert(u"did-not-finish"_s, feedOf({ { .bookID = u"4"_s, .title = u"Abandoned later"_s } }));
    serveGoodreadsFeeds(server, userID, feeds);

    const GoodreadsSyncResult result = synchronize();

    // Four distinct books, although the feeds carry six entries.
    EXPECT_EQ(result.count, 4);
    QStringList imported;
    for (const Book& book : books())
        imported.append(book.goodreadsID + u' ' + book.title + u' ' + book.shelf);
    EXPECT_EQ(imported,
        QStringList({ u"1 Later title read"_s, u"2 Only here read"_s, u"3 Started currently-reading"_s,
            u"4 Abandoned later did-not-finish"_s }));
}

TEST_F(GoodreadsSyncTest, ImportsTheFixtureFeedIntoTheLibraryWithProvenanceAndTheSyncTime)
{
    QFile fixture(QStringLiteral(QUORVEL_TEST_FIXTURES "/feeds/shelf_feed.xml"));
    ASSERT_TRUE(fixture.open(QIODevice::ReadOnly));
    QHash<QString, FakeHttpResponse> feeds = everyFeedEmpty();
    // Only the all-shelves feed carries the fixture; the named feeds are valid and empty.
    feeds.insert(u"#ALL#"_s, FakeHttpResponse::ok(fixture.readAll(), "application/rss+xml"));
    serveGoodreadsFeeds(server, userID, feeds);
    configure(userID, feedKey);

    // Moving the lower bound back by a millisecond allows for rounding in the stored timestamp.
    const QDateTime before = QDateTime::currentDateTimeUtc().addMSecs(-1);
    const GoodreadsSyncResult result = synchronize();
    const QDateTime after = QDateTime::currentDateTimeUtc();

    EXPECT_EQ(result, (GoodreadsSyncResult { .count = 3, .success = true, .message = {}, .warnings = {} }));
    QStringList imported;
    for (const Book& book : books())
        imported.append(book.goodreadsID + u'|' + book.title + u'|' + book.author + u'|' + book.shelf);
    EXPECT_EQ(imported,
        QStringList({ u"101|Salt & Stone|Ines O'Hara|currently-reading"_s,
            u"202|Collected Letters (Annotated Edition)|Pell Arkwright|did-not-finish"_s,
            u"303|Quiet Water|Lune Marsh|read"_s }));

    const QString database = onStore([](LibraryStore& store) { return store.databaseLocation(); });
    SQLiteDatabase reader(database, true);
    // Counts the imported books that have a title provenance record from the goodreads source; 3
    // means each imported book got one.
    const std::optional<SQLiteValue> provenance = reader.scalar(
        u"SELECT COUNT(DISTINCT p.entity_id) FROM field_provenance p JOIN goodreads_books b ON b.id = p.entity_id "
        "WHERE p.entity_kind = 'book' AND p.source = 'goodreads' AND p.field_name = 'title'"_s);
    ASSERT_TRUE(provenance);
    EXPECT_EQ(provenance->intValue(), 3);

    const std::optional<QDateTime> synced = DateParser::isoWithFractional().date(setting(u"goodreadsLastSync"_s));
    ASSERT_TRUE(synced);
    EXPECT_GE(*synced, before);
    EXPECT_LE(*synced, after);
    // A new library has never been backed up, so the sync made its first backup.
    EXPECT_EQ(backups().size(), 1);
}

TEST_F(GoodreadsSyncTest, AFailingBackupStopsTheSyncBeforeAnyRequest)
{
    // A regular file named blocker makes the backup folder below it impossible to create.
    writeFile(path(u"blocker"_s), "a file where the backup folder should be");
    configure(userID, feedKey);
    onStore([this](LibraryStore& store) { store.setSetting(u"backupPath"_s, path(u"blocker/backups"_s)); });
    serveGoodreadsFeeds(server, userID, everyFeedEmpty());

    // The backup failure comes out of synchronize as a QuorvelError, before any feed is fetched or
    // the timestamp is set.
    EXPECT_TRUE(errorOf<QuorvelError>([&] { synchronize(); }));

    EXPECT_TRUE(server.requests().isEmpty());
    EXPECT_EQ(setting(u"goodreadsLastSync"_s), QString());
}

// An empty title in the read feed makes the import reject the batch. Book 1 from the valid
// all-shelves feed is not kept either, so the import is all or nothing.
TEST_F(GoodreadsSyncTest, ARejectedImportThrowsAndLeavesTheLibraryAndTheSyncTimeAlone)
{
    configure(userID, feedKey);
    QHash<QString, FakeHttpResponse> feeds = everyFeedEmpty();
    feeds.insert(u"#ALL#"_s, feedOf({ { .bookID = u"1"_s, .title = u"Fine"_s } }));
    feeds.insert(u"read"_s, feedOf({ { .bookID = u"2"_s, .title = u""_s } }));
    serveGoodreadsFeeds(server, userID, feeds);

    EXPECT_TRUE(errorOf<QuorvelReliabilityError>([&] { synchronize(); }));

    // Every feed, and the second (empty) page of the two that list a book.
    EXPECT_EQ(server.requests().size(), 7);
    EXPECT_TRUE(books().isEmpty());
    EXPECT_EQ(setting(u"goodreadsLastSync"_s), QString());
}

TEST_F(GoodreadsSyncTest, AFeedKeyEchoedInAnErrorPageNeverReachesAWarning)
{
    const QString key = u"k3y/with+signs&more"_s;
    configure(userID, key);
    // One route serves all five feeds. Each 403 body echoes the target with the percent-encoded
    // key and then the decoded key itself.
    server.route(u"/review/list_rss/4711"_s, [](const FakeHttpRequest& request) {
        return FakeHttpResponse::withStatus(403,
            "No feed at " + request.target + " for key " + request.queryValue(u"key"_s).value_or(QString()).toUtf8());
    });

    const GoodreadsSyncResult result = synchronize();

    ASSERT_EQ(result.warnings.size(), 5);
    // Both the encoded and the decoded echo are replaced by "[RSS key]" before the text becomes a
    // warning.
    EXPECT_EQ(result.warnings.first(),
        u"All shelves: No feed at /review/list_rss/4711?key=[RSS key]&shelf=%23ALL%23&per_page=200 for key [RSS key]"_s);
    for (const QString& warning : result.warnings) {
        EXPECT_FALSE(warning.contains(key)) << warning.toStdString();
        // The start of the encoded key, with '/' as %2F, is checked separately because it differs
        // from the raw key.
        EXPECT_FALSE(warning.contains(u"k3y%2Fwith"_s)) << warning.toStdString();
    }
}

TEST_F(GoodreadsSyncTest, AFeedKeyEchoedInAnyEncodingReachesNeitherAWarningNorTheLog)
{
    // The EchoedSecret helper supplies the key and a body that echoes it in all of the helper's
    // forms.
    configure(userID, EchoedSecret::secret);
    const FakeHttpResponse refusal = FakeHttpResponse::withStatus(403, EchoedSecret::echoInEveryForm().toUtf8());
    QHash<QString, FakeHttpResponse> feeds { { u"#ALL#"_s, refusal } };
    for (const QString& shelf : namedShelves)
        feeds.insert(shelf, refusal);
    serveGoodreadsFeeds(server, userID, feeds);

    const GoodreadsSyncResult result = synchronize();

    // The request itself still carries the key unchanged; only the reported text is redacted.
    ASSERT_EQ(server.requests().size(), 5);
    EXPECT_EQ(server.requests().first().queryValue(u"key"_s), EchoedSecret::secret);
    // The expected warning is the helper's echo with every form replaced by the redaction label.
    const QString shown = EchoedSecret::echoRedacted(u"[RSS key]"_s);
    QStringList warnings { u"All shelves: "_s + shown };
    for (const QString& shelf : namedShelves)
        warnings.append(shelf + u": "_s + shown);
    EXPECT_EQ(result,
        (GoodreadsSyncResult { .count = 0, .success = false, .message = warnings.first(), .warnings = warnings }));
    const QString logged = EchoedSecret::loggedText();
    // No form of the secret may appear anywhere in the captured log.
    EXPECT_EQ(EchoedSecret::formsIn(logged), QStringList());
    EXPECT_FALSE(logged.contains(u"k3y"_s)) << logged.toStdString();
}

TEST_F(GoodreadsSyncTest, ReadsEveryPageOfAFeedBeforeTheNextAndLaterPagesStillReplaceEarlierFeeds)
{
    configure(userID, feedKey);
    // Both long shelves list the same 250 IDs, so the later did-not-finish feed must replace every
    // all-shelves copy, even across pages.
    QList<GoodreadsFeedItem> everywhere = numberedItems(1, 250, u"All-shelves version"_s);
    for (GoodreadsFeedItem& item : everywhere)
        item.userShelves = u"favourites"_s;
    QHash<QString, GoodreadsShelf> shelves { { u"#ALL#"_s, everywhere } };
    for (const QString& shelf : namedShelves)
        shelves.insert(shelf, emptyFeed());
    // Replaces the empty did-not-finish feed set by the loop above.
    shelves.insert(u"did-not-finish"_s, numberedItems(1, 250, u"Abandoned"_s));
    serveGoodreadsShelves(server, userID, shelves);

    EXPECT_EQ(synchronize(), (GoodreadsSyncResult { .count = 250, .success = true, .message = {}, .warnings = {} }));

    const QList<FakeHttpRequest> requests = server.requests();
    // Each feed is read page after page until a page brings no new book, here the fourth. All
    // pages of one feed come before the next feed.
    EXPECT_EQ(requestedPages(requests),
        QStringList({ u"#ALL# 1"_s, u"#ALL# 2"_s, u"#ALL# 3"_s, u"#ALL# 4"_s, u"currently-reading 1"_s, u"read 1"_s,
            u"to-read 1"_s, u"did-not-finish 1"_s, u"did-not-finish 2"_s, u"did-not-finish 3"_s,
            u"did-not-finish 4"_s }));
    ASSERT_EQ(requests.size(), 11);
    // The first page sends only key, shelf and per_page. Later pages add page as the last
    // parameter, as requests[9], the third did-not-finish page, shows.
    EXPECT_EQ(requests[0].query.size(), 3);
    const QList<std::pair<QString, QString>> laterPage {
        { u"key"_s, feedKey },
        { u"shelf"_s, u"did-not-finish"_s },
        { u"per_page"_s, u"100"_s },
        { u"page"_s, u"3"_s },
    };
    EXPECT_EQ(requests[9].query, laterPage);
    EXPECT_EQ(server.maximumInFlight(), 1);

    const QList<Book> imported = books();
    ASSERT_EQ(imported.size(), 250);
    for (const Book& book : imported) {
        SCOPED_TRACE(book.goodreadsID.toStdString());
        EXPECT_EQ(book.title, u"Abandoned "_s + book.goodreadsID);
        EXPECT_EQ(book.shelf, u"did-not-finish"_s);
    }
}

TEST_F(GoodreadsSyncTest, PagingStopsAtTheFirstPageWithoutANewBookAFailingPageOrThePageLimit)
{
    // 5100 books are more than 50 pages can carry, so the last case reaches the page limit.
    const QList<GoodreadsFeedItem> longShelf = numberedItems(1, 5100);
    const auto page = [&longShelf](int number) {
        return feedOf(goodreadsPage(longShelf, number));
    };
    QByteArray brokenThirdPage = goodreadsFeed(numberedItems(201, 3));
    // "<title>" is seven characters, so the cut keeps three characters of the last title and the
    // document ends inside an element.
    brokenThirdPage.truncate(brokenThirdPage.lastIndexOf("<title>") + 10);

    struct Case {
        const char* name;
        std::function<FakeHttpResponse(int)> readShelf;
        qint64 count;
        QStringList warnings;
        qsizetype readRequests;
    };
    const Case cases[] {
        { "a server that ignores the page", [&](int) { return page(1); }, 100, {}, 2 },
        { "pages that overlap",
            [&](int number) {
                // Page n lists IDs (n - 1) * 50 + 1 to (n - 1) * 50 + 100, so pages 1 to 3 bring
                // 1–100, 51–150 and 101–200. The empty fourth page ends the shelf with 200 books.
                return number <= 3 ? feedOf(numberedItems((number - 1) * 50 + 1, 100)) : emptyFeed();
            },
            200, {}, 4 },
        { "a failing second page",
            [&](int number) { return number == 1 ? page(1) : FakeHttpResponse::withStatus(503); }, 100, { u"read: The service returned HTTP 503."_s }, 2 },
        { "a second page that is no feed", [&](int number) { return number == 1 ? page(1) : htmlPage; }, 100,
            { u"read: feed body was not RSS"_s }, 2 },
        { "a third page that breaks off",
            [&](int number) {
                // Pages 1 and 2 bring 200 books. The broken page still yields 201 and 202, whose
                // items closed before the cut, for 202 in all.
                return number < 3 ? page(number) : FakeHttpResponse::ok(brokenThirdPage, "application/rss+xml");
            },
            202, { u"read: feed ended early (Premature end of document.)"_s }, 3 },
        { "a shelf longer than 50 pages", page, 5000, { u"read: stopped after 50 pages"_s }, 50 },
    };

    configure(userID, feedKey);
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // Only the read shelf follows the case; the other four feeds are valid and empty, which
        // keeps every run a success despite the warnings.
        server.route(u"/review/list_rss/4711"_s, [&testCase](const FakeHttpRequest& request) {
            return request.queryValue(u"shelf"_s) == u"read"_s ? testCase.readShelf(requestedGoodreadsPage(request))
                                                               : emptyFeed();
        });
        // Requests pile up over the cases, so only those after this point belong to the current
        // run.
        const qsizetype before = server.requests().size();

        EXPECT_EQ(synchronize(),
            (GoodreadsSyncResult {
                .count = testCase.count, .success = true, .message = {}, .warnings = testCase.warnings }));

        const QStringList pages = requestedPages(server.requests().mid(before));
        EXPECT_EQ(pages.filter(QRegularExpression(u"^read "_s)).size(), testCase.readRequests);
        // Besides the read pages, each of the four other feeds is requested once.
        EXPECT_EQ(pages.size(), testCase.readRequests + 4);
    }
}

TEST_F(GoodreadsSyncTest, AFeedThatBreaksOffKeepsItsBooksWithAWarningAndIsNoSuccessAlone)
{
    // A key that can also be an entity name, so the document can make the reader quote it.
    const QString key = u"Key9f8e7d6c5b4a39281706f5e4d3c2b1a0"_s;
    // Removing the last "</item>" (seven characters) leaves the third item unclosed, so the reader
    // reports a tag mismatch after keeping the first two books.
    QByteArray unclosedItem = goodreadsFeed(numberedItems(1, 3));
    unclosedItem.remove(unclosedItem.lastIndexOf("</item>"), 7);
    QByteArray truncated = goodreadsFeed(numberedItems(1, 2));
    // The cut falls inside the second title, so only book 1 is kept.
    truncated.truncate(truncated.lastIndexOf("<title>") + 10);
    QByteArray echoingEntity = goodreadsFeed(numberedItems(1, 2, u"Entity"_s));
    // The second title becomes a reference to an undeclared entity named after the key, so the
    // reader's error message quotes the key and must be redacted.
    echoingEntity.replace("Entity 2", "&" + key.toUtf8() + ";");
    const auto rss = [](const QByteArray& body) { return FakeHttpResponse::ok(body, "application/rss+xml"); };
    const QString unclosedWarning = u"All shelves: feed ended early (Opening and ending tag mismatch.)"_s;
    const QString echoWarning = u"All shelves: feed ended early (Entity '[RSS key]' not declared.)"_s;
    // Cases that serve only the all-shelves feed get a 404 warning for each named shelf.
    QStringList namedShelvesMissing;
    for (const QString& shelf : namedShelves)
        namedShelvesMissing.append(shelf + u": The service returned HTTP 404."_s);

    struct Case {
        const char* name;
        QHash<QString, FakeHttpResponse> feeds;
        GoodreadsSyncResult expected;
    };
    const Case cases[] {
        { "an unclosed item after two good ones, the only feed",
            { { u"#ALL#"_s, rss(unclosedItem) } },
            { .count = 2,
                .success = false,
                .message = unclosedWarning,
                .warnings = QStringList { unclosedWarning } + namedShelvesMissing } },
        { "a truncated named shelf beside good feeds",
            [&] {
                // Books kept from a broken feed count, and a run with other feeds read cleanly is
                // still a success.
                QHash<QString, FakeHttpResponse> feeds = everyFeedEmpty();
                feeds.insert(u"to-read"_s, rss(truncated));
                return feeds;
            }(),
            { .count = 1,
                .success = true,
                .message = {},
                .warnings = { u"to-read: feed ended early (Premature end of document.)"_s } } },
        { "a truncated body in every feed",
            [&] {
                // All five feeds break off, so the run fails although book 1 was imported; the
                // count is the distinct books of this run.
                QHash<QString, FakeHttpResponse> feeds;
                for (const QString& shelf : { u"#ALL#"_s, u"currently-reading"_s, u"read"_s, u"to-read"_s,
                         u"did-not-finish"_s })
                    feeds.insert(shelf, rss(truncated));
                return feeds;
            }(),
            { .count = 1,
                .success = false,
                .message = u"All shelves: feed ended early (Premature end of document.)"_s,
                .warnings = {
                    u"All shelves: feed ended early (Premature end of document.)"_s,
                    u"currently-reading: feed ended early (Premature end of document.)"_s,
                    u"read: feed ended early (Premature end of document.)"_s,
                    u"to-read: feed ended early (Premature end of document.)"_s,
                    u"did-not-finish: feed ended early (Premature end of document.)"_s,
                } } },
        { "a reader error quoting the key",
            { { u"#ALL#"_s, rss(echoingEntity) } },
            { .count = 1,
                .success = false,
                .message = echoWarning,
                .warnings = QStringList { echoWarning } + namedShelvesMissing } },
    };

    configure(userID, key);
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        serveGoodreadsFeeds(server, userID, testCase.feeds);
        EXPECT_EQ(synchronize(), testCase.expected);
    }
}

TEST_F(GoodreadsSyncTest, AFeedWhoseLaterPageFailedDoesNotMakeTheRunASuccess)
{
    configure(userID, feedKey);
    // Only page 1 of the all-shelves feed succeeds. Its 100 new books make the sync ask for page
    // 2, which fails, and the other four feeds answer 404.
    server.route(u"/review/list_rss/4711"_s, [](const FakeHttpRequest& request) {
        if (request.queryValue(u"shelf"_s) != u"#ALL#"_s)
            return FakeHttpResponse::withStatus(404);
        return requestedGoodreadsPage(request) == 1 ? feedOf(numberedItems(1, 100)) : FakeHttpResponse::withStatus(500);
    });

    const GoodreadsSyncResult result = synchronize();

    // The 100 books from the good page are imported, but a feed with a failed later page does not
    // count as read, so no feed makes the run a success.
    EXPECT_EQ(result.count, 100);
    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.message, u"All shelves: The service returned HTTP 500."_s);
    EXPECT_EQ(result.warnings.size(), 5);
    EXPECT_EQ(books().size(), 100);
}

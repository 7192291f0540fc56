/*
 * Tests the catalog client's search and parse. search trims the query and sends nothing for fewer
 * than two characters; otherwise it issues one GET to the products path with four query items.
 * parse turns the JSON answer into AudibleCatalogBook records, one rule per member. Bad JSON, HTTP
 * errors and cancellation reach the caller as typed errors. Override members redirect the catalog
 * and store endpoints for each fixture's lifetime, so addresses are predictable.
 */
#include "audible_catalog_peer.h"
#include "audible_catalog_search.h"
#include "error_capture.h"
#include "fake_http_server.h"
#include "json_reader.h"
#include "service_error.h"
#include "transport_error.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <thread>

namespace {

// Absent values print as "-" and present ones in quotes, so an absent field stays distinguishable
// from an empty string in failure output.
std::string shown(const std::optional<QString>& text)
{
    return text ? '"' + text->toStdString() + '"' : std::string("-");
}

std::string shown(const std::optional<QUrl>& url)
{
    return url ? url->toString(QUrl::FullyEncoded).toStdString() : std::string("-");
}

}

// Lets gtest print whole records, field by field, when a comparison fails.
void PrintTo(const AudibleCatalogBook& book, std::ostream* out)
{
    *out << "{ " << book.asin.toStdString() << " | " << book.title.toStdString() << " | author " << shown(book.author)
         << " | narrator " << shown(book.narrator) << " | series " << shown(book.series) << " #"
         << (book.bookNumber ? std::to_string(*book.bookNumber) : "-") << " | cover " << shown(book.coverURL)
         << " | page " << shown(book.audibleURL) << " | year " << shown(book.year) << " | summary "
         << shown(book.summary) << " }";
}

namespace {

// Product pages are built on this base, so expected page addresses are fixed strings.
const QString storeBase = QStringLiteral("https://store.test.example");

// The record a product with just these two members becomes.
AudibleCatalogBook bare(const QString& asin, const QString& title)
{
    // Only asin, title and the page address storeBase/pd/asin are set; every other field stays
    // absent.
    return AudibleCatalogBook {
        .asin = asin, .title = title, .audibleURL = QUrl(storeBase + QStringLiteral("/pd/") + asin)
    };
}

QList<AudibleCatalogBook> parsedProducts(const QByteArray& products)
{
    // Wraps the given product objects in a products array, so a single product is parsed exactly
    // as it would be inside a full answer.
    return AudibleService::parse("{\"products\": [" + products + "]}");
}

class AudibleCatalogSearchTest : public ::testing::Test {
protected:
    FakeHttpServer server;
    // Members initialise in declaration order, so the server exists before its base address is
    // read. The overrides are held for the fixture's lifetime, so each test's calls reach the fake
    // server and the test store base.
    ServiceEndpoint::Override catalog = AudibleService::catalogEndpoint().overrideBase(server.baseUrl());
    ServiceEndpoint::Override store = AudibleService::webStoreEndpoint().overrideBase(QUrl(storeBase));
};

class AudibleCatalogParseTest : public ::testing::Test {
protected:
    ServiceEndpoint::Override store = AudibleService::webStoreEndpoint().overrideBase(QUrl(storeBase));
};

}

TEST_F(AudibleCatalogSearchTest, QueriesShorterThanTwoCharactersSendNothing)
{
    AudibleCatalogPeer::serveProducts(server, R"({"products": []})");
    for (const QString& query : { QStringLiteral(""), QStringLiteral("d"), QStringLiteral("  d \n"),
             QStringLiteral(" 🎧 "), QStringLiteral("e\u0301") }) {
        EXPECT_TRUE(AudibleService::search(query, 8).isEmpty());
    }
    EXPECT_TRUE(server.requests().isEmpty());

    // Two characters is where a request starts to go out.
    AudibleService::search(QStringLiteral("du"), 8);
    EXPECT_EQ(server.requests().size(), 1);
}

TEST_F(AudibleCatalogSearchTest, SendsTheFourQueryItemsInOrderAndKeepsEveryProduct)
{
    AudibleCatalogPeer::serveProducts(server, R"({"total_results": 3, "products": [
        {"asin": "B03", "title": "Third"},
        {"asin": "B01", "title": "First"},
        {"asin": "B02", "title": "Second"}]})");

    // The limit is 2, yet all three products come back, kept in answer order. The query goes out
    // trimmed to "dune".
    const QList<AudibleCatalogBook> books = AudibleService::search(QStringLiteral(" dune "), 2);

    // The limit only travels with the request.
    const QList<AudibleCatalogBook> expected { bare(QStringLiteral("B03"), QStringLiteral("Third")),
        bare(QStringLiteral("B01"), QStringLiteral("First")), bare(QStringLiteral("B02"), QStringLiteral("Second")) };
    EXPECT_EQ(books, expected);

    ASSERT_EQ(server.requests().size(), 1);
    const FakeHttpRequest request = server.requests().first();
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.path, AudibleCatalogPeer::productsPath);
    const QList<std::pair<QString, QString>> query {
        { QStringLiteral("keywords"), QStringLiteral("dune") },
        { QStringLiteral("num_results"), QStringLiteral("2") },
        { QStringLiteral("products_sort_by"), QStringLiteral("Relevance") },
        { QStringLiteral("response_groups"),
            QStringLiteral("contributors,product_desc,product_attrs,media,series,rating") },
    };
    // Compared as an ordered list, so both order and exact values matter; num_results carries the
    // limit as "2".
    EXPECT_EQ(request.query, query);
}

TEST_F(AudibleCatalogSearchTest, KeywordsArriveIntact)
{
    AudibleCatalogPeer::serveProducts(server, R"({"products": []})");
    // Characters that are reserved in URLs (&, =, #, %, /, ?) and non-ASCII text must survive
    // percent-encoding and arrive as the exact keyword value.
    for (const QString& keywords :
        { QStringLiteral("C++ & co"), QStringLiteral("a=b #2 % 100/x?"), QStringLiteral("Ærø 📚") }) {
        AudibleService::search(keywords, 8);
        EXPECT_EQ(server.requests().last().queryValue(QStringLiteral("keywords")), keywords);
    }
    EXPECT_EQ(server.requests().size(), 3);
}

TEST_F(AudibleCatalogParseTest, MapsEachProductToOneRecord)
{
    struct Case {
        const char* product;
        std::optional<AudibleCatalogBook> expected; // none: the product is left out
    };
    // The full product shows each rule at once. Authors and narrators are joined by ", ". Only the
    // first series' title and number count. The cover comes from the largest numeric image key
    // (1215 over 500; "large" is ignored). The year is taken from release_date. The publisher
    // summary, stripped of tags and with entities decoded, wins over the merchandising one.
    const Case cases[] {
        { R"({"asin": "B0FULL", "title": "Dune", "runtime_length_min": 1260,
              "authors": [{"name": "Frank Hale", "asin": "A1"}, {"name": "Ivo Marr"}],
              "narrators": [{"name": "Scott Brick"}, {"name": "Orlagh Cass"}],
              "series": [{"title": "Dune Saga", "sequence": "3"}, {"title": "Other", "sequence": "9"}],
              "product_images": {"500": "https://img.example/500.jpg", "1215": "https://img.example/1215.jpg",
                                 "large": "https://img.example/large.jpg"},
              "release_date": "2019-05-07",
              "publisher_summary": "<p>Arrakis &amp; spice.</p>", "merchandising_summary": "Unused"})",
            AudibleCatalogBook { .asin = QStringLiteral("B0FULL"),
                .title = QStringLiteral("Dune"),
                .author = QStringLiteral("Frank Hale, Ivo Marr"),
                .narrator = QStringLiteral("Scott Brick, Orlagh Cass"),
                .series = QStringLiteral("Dune Saga"),
                .bookNumber = 3,
                .coverURL = QUrl(QStringLiteral("https://img.example/1215.jpg")),
                .audibleURL = QUrl(storeBase + QStringLiteral("/pd/B0FULL")),
                .year = QStringLiteral("2019"),
                .summary = QStringLiteral("Arrakis & spice.") } },
        // Null counts as absent.
        { R"({"asin": "B1", "title": "T", "authors": null, "series": null, "product_images": null,
              "release_date": null, "publisher_summary": null})",
            bare(QStringLiteral("B1"), QStringLiteral("T")) },
        { R"({"title": "No asin"})", std::nullopt },
        { R"({"asin": "B2"})", std::nullopt },
        { R"({"asin": "B3", "title": ""})", std::nullopt },
        // Neither is trimmed; an empty asin still counts.
        { R"({"asin": "", "title": " "})", bare(QString(), QStringLiteral(" ")) },
    };
    // A product without an asin, without a title, or with an empty title is left out; any other
    // product gives exactly one record.
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.product);
        const QList<AudibleCatalogBook> books = parsedProducts(testCase.product);
        EXPECT_EQ(books, testCase.expected ? QList { *testCase.expected } : QList<AudibleCatalogBook>());
    }
}

TEST_F(AudibleCatalogParseTest, ReadsEachMemberByItsRule)
{
    struct Case {
        const char* members;
        // A pointer to member picks which optional field each case checks.
        std::optional<QString> AudibleCatalogBook::*field;
        std::optional<QString> expected;
    };
    using Book = AudibleCatalogBook;
    // Only authors are filtered: a name ending in " - translator", in any case, is dropped, while
    // "B -translator" without the space stays and narrators keep theirs. An untitled first series
    // entry gives no series even when a later one has a title. An empty release_date gives an
    // empty but present year. A merchandising summary is used only when no publisher summary
    // exists; a publisher summary that is empty or blank after stripping tags gives none.
    const Case cases[] {
        { R"("authors": [{"name": "Jane Doe"}, {"name": "John Roe - Translator"}])", &Book::author,
            QStringLiteral("Jane Doe") },
        { R"("authors": [{"name": "A - TRANSLATOR"}, {"name": "B -translator"}])", &Book::author,
            QStringLiteral("B -translator") },
        { R"("authors": [{"name": "Kit - translator"}])", &Book::author, std::nullopt },
        // Contributors without a name are dropped; empty names stay.
        { R"("authors": [{"name": "A"}, {}, {"name": ""}, {"name": "B"}])", &Book::author, QStringLiteral("A, , B") },
        { R"("authors": [])", &Book::author, std::nullopt },
        { R"("narrators": [{"asin": "N1"}])", &Book::narrator, std::nullopt },
        { R"("narrators": [{"name": "Ann - translator"}, {"name": ""}])", &Book::narrator,
            QStringLiteral("Ann - translator, ") },
        { R"("series": [{"sequence": "2"}, {"title": "Later"}])", &Book::series, std::nullopt },
        { R"("series": [])", &Book::series, std::nullopt },
        { R"("release_date": "2019-05-07")", &Book::year, QStringLiteral("2019") },
        { R"("release_date": "19")", &Book::year, QStringLiteral("19") },
        { R"("release_date": "")", &Book::year, QString() },
        { R"("merchandising_summary": "<b>Only</b> this<br/>one")", &Book::summary, QStringLiteral("Only this\none") },
        // An empty publisher summary still wins over the merchandising one.
        { R"("publisher_summary": "", "merchandising_summary": "Unused")", &Book::summary, std::nullopt },
        { R"("publisher_summary": " <p> </p>\n")", &Book::summary, std::nullopt },
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.members);
        const QList<AudibleCatalogBook> books
            = parsedProducts(R"({"asin": "B1", "title": "T", )" + QByteArray(testCase.members) + "}");
        ASSERT_EQ(books.size(), 1);
        EXPECT_EQ(books.first().*testCase.field, testCase.expected);
    }
}

TEST_F(AudibleCatalogParseTest, TakesTheBookNumberFromAWholeSequenceOfTheFirstEntry)
{
    struct Case {
        const char* series;
        std::optional<int> expected;
    };
    // Only the first entry's sequence counts, and only as a plain whole number. "1.5", "Book 2", "
    // 4" with its leading space, and "99999999999" (beyond a 32-bit int) give none. A first entry
    // without a sequence gives none even when the second has one.
    const Case cases[] {
        { R"([{"title": "S", "sequence": "3"}])", 3 },
        { R"([{"title": "S", "sequence": "1.5"}])", std::nullopt },
        { R"([{"title": "S", "sequence": "Book 2"}])", std::nullopt },
        { R"([{"title": "S", "sequence": " 4"}])", std::nullopt },
        { R"([{"title": "S", "sequence": "99999999999"}])", std::nullopt },
        { R"([{"title": "S"}, {"title": "S", "sequence": "5"}])", std::nullopt },
        { R"([{"title": "S", "sequence": "6"}, {"title": "S", "sequence": "7"}])", 6 },
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.series);
        const QList<AudibleCatalogBook> books
            = parsedProducts(R"({"asin": "B1", "title": "T", "series": )" + QByteArray(testCase.series) + "}");
        ASSERT_EQ(books.size(), 1);
        EXPECT_EQ(books.first().bookNumber, testCase.expected);
    }
}

TEST_F(AudibleCatalogParseTest, TakesTheCoverWithTheLargestNumericKeyAndAValidAddress)
{
    struct Case {
        const char* images;
        std::optional<QUrl> expected;
    };
    // Only keys written as plain numbers count, and they are compared as numbers: 1000 beats 90,
    // though "90" sorts after "1000" as text. The largest key with a usable address wins, so
    // "2400" with text that is no URL and "900" with an empty value lose to "500". " 800" with its
    // space counts as no number.
    const Case cases[] {
        { R"({"500": "https://i.example/a", "1215": "https://i.example/b", "large": "https://i.example/c"})",
            QUrl(QStringLiteral("https://i.example/b")) },
        // Sizes compare as numbers, not as text.
        { R"({"90": "https://i.example/a", "1000": "https://i.example/b"})",
            QUrl(QStringLiteral("https://i.example/b")) },
        { R"({"500": "https://i.example/a", "2400": "not a url at all", "900": ""})",
            QUrl(QStringLiteral("https://i.example/a")) },
        { R"({"large": "https://i.example/c", " 800": "https://i.example/d"})", std::nullopt },
        { "{}", std::nullopt },
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.images);
        const QList<AudibleCatalogBook> books
            = parsedProducts(R"({"asin": "B1", "title": "T", "product_images": )" + QByteArray(testCase.images) + "}");
        ASSERT_EQ(books.size(), 1);
        EXPECT_EQ(books.first().coverURL, testCase.expected);
    }
}

TEST_F(AudibleCatalogParseTest, KeepsTheAsinOneSegmentOfTheProductPage)
{
    struct Case {
        const char* asin;
        std::optional<QByteArray> expected;
    };
    // The asin is percent-encoded as one path segment, so "/", "?" and "#" cannot move the page:
    // "../admin?x=1#top" stays under /pd/. An empty asin gives the bare /pd/ address, while ".."
    // gives no page at all.
    const Case cases[] {
        { "B0X", "https://store.test.example/pd/B0X" },
        { "../admin?x=1#top", "https://store.test.example/pd/..%2Fadmin%3Fx%3D1%23top" },
        { "", "https://store.test.example/pd/" },
        { "..", std::nullopt },
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.asin);
        const QList<AudibleCatalogBook> books
            = parsedProducts(R"({"title": "T", "asin": ")" + QByteArray(testCase.asin) + "\"}");
        ASSERT_EQ(books.size(), 1);
        // toEncoded compares the exact bytes of the address, encoding included.
        EXPECT_EQ(books.first().audibleURL ? std::optional(books.first().audibleURL->toEncoded()) : std::nullopt,
            testCase.expected);
    }
}

TEST(AudibleCatalogDecodingTest, AMemberOfTheWrongTypeMakesTheWholeAnswerUnreadable)
{
    using Kind = JsonDecodingError::Kind;
    struct Case {
        QByteArray body;
        Kind kind;
    };
    // The first product is fine each time; the fault sits in a later product or in the answer.
    const QByteArray good = R"({"asin": "B1", "title": "Good"}, )";
    // Decoding is strict, and the kind names the fault. Text that is not JSON is dataCorrupted, a
    // wrong type is typeMismatch, and a missing products member is keyNotFound. A null products,
    // or a null inside a contributor list or the image map, is valueNotFound, although null
    // optional members of a product count as absent.
    const Case cases[] {
        { "<html>Service unavailable</html>", Kind::dataCorrupted },
        { "[]", Kind::typeMismatch },
        { R"({"total_results": 0})", Kind::keyNotFound },
        { R"({"products": null})", Kind::valueNotFound },
        { R"({"products": {}})", Kind::typeMismatch },
        { R"({"products": [)" + good + R"("B2"]})", Kind::typeMismatch },
        { R"({"products": [)" + good + R"({"asin": 7, "title": "T"}]})", Kind::typeMismatch },
        { R"({"products": [)" + good + R"({"authors": {"name": "A"}}]})", Kind::typeMismatch },
        { R"({"products": [)" + good + R"({"authors": [null]}]})", Kind::valueNotFound },
        { R"({"products": [)" + good + R"({"narrators": [{"name": ["A"]}]}]})", Kind::typeMismatch },
        { R"({"products": [)" + good + R"({"series": [{"sequence": 3}]}]})", Kind::typeMismatch },
        { R"({"products": [)" + good + R"({"product_images": ["https://i.example/a"]}]})", Kind::typeMismatch },
        { R"({"products": [)" + good + R"({"product_images": {"500": 500}}]})", Kind::typeMismatch },
        { R"({"products": [)" + good + R"({"product_images": {"500": null}}]})", Kind::valueNotFound },
        { R"({"products": [)" + good + R"({"release_date": 2019}]})", Kind::typeMismatch },
        { R"({"products": [)" + good + R"({"merchandising_summary": true}]})", Kind::typeMismatch },
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.body.toStdString());
        const std::optional<JsonDecodingError> error
            = errorOf<JsonDecodingError>([&] { AudibleService::parse(testCase.body); });
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind(), testCase.kind);
    }
    // An empty products array is valid and yields no records.
    EXPECT_TRUE(AudibleService::parse(R"({"products": []})").isEmpty());
}

TEST_F(AudibleCatalogSearchTest, FailuresReachTheCallerUnchanged)
{
    // For the catalog, the body text of an error status becomes the description unchanged.
    server.respond(AudibleCatalogPeer::productsPath, FakeHttpResponse::withStatus(503, "Catalog is resting"));
    const std::optional<ServiceError> http
        = errorOf<ServiceError>([] { AudibleService::search(QStringLiteral("dune"), 8); });
    ASSERT_TRUE(http);
    EXPECT_EQ(http->kind(), ServiceError::Kind::http);
    EXPECT_EQ(http->statusCode(), 503);
    EXPECT_EQ(http->description(), QStringLiteral("Catalog is resting"));

    // A successful answer without products surfaces the decoder's keyNotFound, not an empty list.
    AudibleCatalogPeer::serveProducts(server, R"({"message": "busy"})");
    const std::optional<JsonDecodingError> unreadable
        = errorOf<JsonDecodingError>([] { AudibleService::search(QStringLiteral("dune"), 8); });
    ASSERT_TRUE(unreadable);
    EXPECT_EQ(unreadable->kind(), JsonDecodingError::Kind::keyNotFound);
}

TEST_F(AudibleCatalogSearchTest, ACancelledSearchEndsWithTheCancellationError)
{
    // A held response never answers, so the search can end only through cancellation.
    server.respond(AudibleCatalogPeer::productsPath, FakeHttpResponse::held());
    CancellationToken cancellation;
    // Cancels only once the request has reached the server, so the cancellation interrupts a
    // request in flight instead of preventing it.
    std::thread canceller([&] {
        if (server.waitForRequests(1))
            cancellation.cancel();
    });
    const std::optional<TransportError> error
        = errorOf<TransportError>([&] { AudibleService::search(QStringLiteral("dune"), 8, cancellation); });
    // Joined before any assertion, so the thread never outlives the token and server it captures
    // by reference.
    canceller.join();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), TransportError::Kind::cancelled);
}

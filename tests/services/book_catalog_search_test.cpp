/*
 * Tests BookCatalogService from two sides. search trims its query and sends nothing when fewer
 * than two characters remain; otherwise it makes one GET to /search.json, whose q, fields and
 * limit parameters are checked, and returns every parsed doc in answer order. parse turns a
 * {"docs": [...]} body into one BookCatalogBook per work, dropping docs without a usable key or
 * title, and throws JsonDecodingError when any member has the wrong type. The fixture points the
 * search endpoint at a fake HTTP server and the covers endpoint at a fixed base. Transport, HTTP
 * status and body failures are captured with errorOf and checked by kind.
 */
#include "book_catalog_search.h"
#include "error_capture.h"
#include "fake_http_server.h"
#include "json_reader.h"
#include "search_peers.h"
#include "service_error.h"
#include "transport_error.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <thread>

// GoogleTest uses this to print a record in failure messages; absent optionals print as "-" or -1,
// so a missing value stands out next to a present one.
void PrintTo(const BookCatalogBook& book, std::ostream* out)
{
    *out << "{ " << book.workID.toStdString() << " | " << book.title.toStdString() << " | " << book.author.toStdString()
         << " | isbn " << book.isbn.value_or(QStringLiteral("-")).toStdString() << " | pages "
         << book.numberOfPages.value_or(-1) << " | year " << book.publishedYear.value_or(-1) << " | cover "
         << (book.coverURL ? book.coverURL->toString().toStdString() : "-") << " }";
}

namespace {

using namespace std::chrono_literals;

// A fixed base lets expected cover URLs be written out; for example, cover_i 42 becomes this base
// plus "/b/id/42-L.jpg?default=false".
const QString coversBase = QStringLiteral("https://covers.test.example");

// The record a doc with just these two members becomes.
BookCatalogBook bare(const QString& workID, const QString& title)
{
    // Every optional member stays empty, so comparing against this also checks that parse filled
    // in nothing else.
    return BookCatalogBook { .workID = workID, .title = title, .author = QString() };
}

// Wraps comma-separated doc objects in the envelope parse expects, so "{...}, {...}" becomes a
// two-element docs array.
QList<BookCatalogBook> parsedDocs(const QByteArray& docs)
{
    return BookCatalogService::parse("{\"docs\": [" + docs + "]}");
}

class BookCatalogSearchTest : public ::testing::Test {
protected:
    // Declared before the overrides because members are initialized in declaration order and the
    // search override reads this server's baseUrl.
    FakeHttpServer server;
    ServiceEndpoint::Override search = BookCatalogService::searchEndpoint().overrideBase(server.baseUrl());
    ServiceEndpoint::Override covers = BookCatalogService::coversEndpoint().overrideBase(QUrl(coversBase));
};

}

TEST_F(BookCatalogSearchTest, QueriesShorterThanTwoCharactersSendNothing)
{
    SearchPeers::serveOpenLibrarySearch(server, R"({"docs": []})");
    // An emoji and a letter with a combining accent are one character each.
    for (const QString& query : { QStringLiteral(""), QStringLiteral(" a "), QStringLiteral("\n\t "),
             QStringLiteral(" 📚 "), QStringLiteral("e\u0301") }) {
        // Each of these is under two characters once trimmed, so search returns an empty list
        // before making any request.
        EXPECT_TRUE(BookCatalogService::search(query, 8).isEmpty());
    }
    // None of the queries above reached the server.
    EXPECT_TRUE(server.requests().isEmpty());

    // Two characters is the shortest query that gets sent, so a count of one marks the boundary.
    BookCatalogService::search(QStringLiteral("ab"), 8);
    EXPECT_EQ(server.requests().size(), 1);
}

TEST_F(BookCatalogSearchTest, SendsTheTrimmedQueryIntactAndReturnsEveryDocInOrder)
{
    SearchPeers::serveOpenLibrarySearch(server, R"({"numFound": 3, "docs": [
        {"key": "/works/OL3W", "title": "Third"},
        {"key": "/works/OL1W", "title": "First"},
        {"key": "/works/OL2W", "title": "Second"}]})");

    // The query keeps +, &, =, # and inner spaces that would break a hand-built query string; only
    // the outer blanks and the newline are removed. The limit of 2 is below the three docs served.
    const QList<BookCatalogBook> books = BookCatalogService::search(QStringLiteral("  C++ & co=1 #2\n"), 2);

    // The limit only travels with the request.
    const QList<BookCatalogBook> expected { bare(QStringLiteral("OL3W"), QStringLiteral("Third")),
        bare(QStringLiteral("OL1W"), QStringLiteral("First")), bare(QStringLiteral("OL2W"), QStringLiteral("Second")) };
    EXPECT_EQ(books, expected);

    ASSERT_EQ(server.requests().size(), 1);
    const FakeHttpRequest request = server.requests().first();
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.path, QStringLiteral("/search.json"));
    // Parameters are compared as an ordered list, so their order matters; fields names the seven
    // doc members parse reads, and the limit is sent as text.
    const QList<std::pair<QString, QString>> query {
        { QStringLiteral("q"), QStringLiteral("C++ & co=1 #2") },
        { QStringLiteral("fields"),
            QStringLiteral("key,title,author_name,cover_i,isbn,first_publish_year,number_of_pages_median") },
        { QStringLiteral("limit"), QStringLiteral("2") },
    };
    EXPECT_EQ(request.query, query);
}

TEST(BookCatalogParseTest, MapsEachDocToOneRecordPerWork)
{
    // parse builds cover URLs from the covers endpoint, and this test has no fixture, so it sets
    // the override itself for its scope.
    const ServiceEndpoint::Override covers = BookCatalogService::coversEndpoint().overrideBase(QUrl(coversBase));
    struct Case {
        const char* doc;
        std::optional<BookCatalogBook> expected; // none: the doc is left out
    };
    // Keys are trimmed and stripped of slashes at both ends and of a works/ prefix, even a
    // repeated one; other prefixes such as books/ stay. Titles are trimmed, authors are joined
    // with ", ", and unknown members such as ratings_count are ignored. A doc whose key or title
    // is missing or blank, or whose key leaves no ID, is dropped rather than rejected.
    const Case cases[] {
        { R"({"key": " /works/OL7W/ ", "title": "  Salt and Iron\n", "author_name": ["Ada Quill", "Mara Quell"],
              "cover_i": 42, "isbn": ["0123456789", "9780123456789"], "first_publish_year": 1999,
              "number_of_pages_median": 320, "ratings_count": 12})",
            BookCatalogBook { .workID = QStringLiteral("OL7W"),
                .title = QStringLiteral("Salt and Iron"),
                .author = QStringLiteral("Ada Quill, Mara Quell"),
                .isbn = QStringLiteral("9780123456789"),
                .numberOfPages = 320,
                .publishedYear = 1999,
                .coverURL = QUrl(coversBase + QStringLiteral("/b/id/42-L.jpg?default=false")) } },
        // Null counts as absent.
        { R"({"key": "OL8W", "title": "T", "author_name": null, "cover_i": null, "isbn": null})",
            bare(QStringLiteral("OL8W"), QStringLiteral("T")) },
        { R"({"key": "/books/OL9M", "title": "T"})", bare(QStringLiteral("books/OL9M"), QStringLiteral("T")) },
        { R"({"key": "/works//works/OL10W", "title": "T"})", bare(QStringLiteral("OL10W"), QStringLiteral("T")) },
        { R"({"title": "No key"})", std::nullopt },
        { R"({"key": "/works/OL11W"})", std::nullopt },
        { R"({"key": "/works/OL12W", "title": " \n\t"})", std::nullopt },
        { R"({"key": " ", "title": "Blank key"})", std::nullopt },
        { R"({"key": "/works/", "title": "Empty id"})", std::nullopt },
        { R"({"key": "//", "title": "Only slashes"})", std::nullopt },
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.doc);
        // Each doc is parsed alone, so the result holds one record or none.
        const QList<BookCatalogBook> books = parsedDocs(testCase.doc);
        EXPECT_EQ(books, testCase.expected ? QList { *testCase.expected } : QList<BookCatalogBook>());
    }
}

TEST(BookCatalogParseTest, TheFirstDocOfAWorkWins)
{
    // "/works/OL1W", "OL1W" and "/OL1W/" all normalize to OL1W, so only the first survives. The
    // doc with an empty ID is dropped without taking a place, and the survivors keep their order.
    const QList<BookCatalogBook> books = parsedDocs(R"({"key": "/works/OL1W", "title": "First"},
        {"key": "/works/", "title": "Dropped"},
        {"key": "OL1W", "title": "Same work"},
        {"key": "OL2W", "title": "Other"},
        {"key": "/OL1W/", "title": "Same work again"})");
    const QList<BookCatalogBook> expected { bare(QStringLiteral("OL1W"), QStringLiteral("First")),
        bare(QStringLiteral("OL2W"), QStringLiteral("Other")) };
    EXPECT_EQ(books, expected);
}

TEST(BookCatalogParseTest, PrefersA13CharacterISBNThenA10CharacterOneThenTheFirst)
{
    struct Case {
        const char* isbns;
        std::optional<QString> expected;
    };
    // For ["12345", "0123456789", "9876543210"] there is no 13-character entry, so the first
    // 10-character one wins. With neither length, the first entry is kept even when it is empty,
    // which gives an empty string rather than no ISBN; only an empty list leaves isbn unset.
    const Case cases[] {
        { R"(["0123456789", "9780123456789"])", QStringLiteral("9780123456789") },
        { R"(["12345", "0123456789", "9876543210"])", QStringLiteral("0123456789") },
        { R"(["12345", "123456789012"])", QStringLiteral("12345") },
        // Lengths count characters, not bytes or code units; nothing else is checked.
        { R"(["0123456789", "978012345678📚"])", QStringLiteral("978012345678📚") },
        { R"(["", "ISBN-missing"])", QString() },
        { "[]", std::nullopt },
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.isbns);
        // Key and title are fixed, so every case yields exactly one record and only isbn varies.
        const QList<BookCatalogBook> books
            = parsedDocs(R"({"key": "OL1W", "title": "T", "isbn": )" + QByteArray(testCase.isbns) + "}");
        // Asserted so that first() below is never called on an empty list.
        ASSERT_EQ(books.size(), 1);
        EXPECT_EQ(books.first().isbn, testCase.expected);
    }
}

TEST(BookCatalogParseTest, AMemberOfTheWrongTypeMakesTheWholeAnswerUnreadable)
{
    using Kind = JsonDecodingError::Kind;
    struct Case {
        QByteArray body;
        Kind kind;
    };
    // The first doc is fine each time; the fault sits in a later doc or in the answer itself.
    const QByteArray good = R"({"key": "OL1W", "title": "Good"}, )";
    // Non-JSON is dataCorrupted, a missing docs is keyNotFound and a null docs is valueNotFound,
    // although null optional members inside a doc count as absent. A null inside author_name is
    // valueNotFound, and a number that does not fit, such as 4.5 or 3000000000, is dataCorrupted.
    // Later docs that lack a key or title still fail here, so types are checked before a doc is
    // dropped.
    const Case cases[] {
        { "<html>Service unavailable</html>", Kind::dataCorrupted },
        { "[]", Kind::typeMismatch },
        { R"({"numFound": 0})", Kind::keyNotFound },
        { R"({"docs": null})", Kind::valueNotFound },
        { R"({"docs": {}})", Kind::typeMismatch },
        { R"({"docs": [)" + good + R"("OL2W"]})", Kind::typeMismatch },
        { R"({"docs": [)" + good + R"({"key": 7, "title": "T"}]})", Kind::typeMismatch },
        { R"({"docs": [)" + good + R"({"title": ["T"]}]})", Kind::typeMismatch },
        { R"({"docs": [)" + good + R"({"author_name": "Ada Quill"}]})", Kind::typeMismatch },
        { R"({"docs": [)" + good + R"({"author_name": ["Ada", null]}]})", Kind::valueNotFound },
        { R"({"docs": [)" + good + R"({"isbn": [9780123456789]}]})", Kind::typeMismatch },
        { R"({"docs": [)" + good + R"({"cover_i": "42"}]})", Kind::typeMismatch },
        { R"({"docs": [)" + good + R"({"cover_i": 4.5}]})", Kind::dataCorrupted },
        { R"({"docs": [)" + good + R"({"first_publish_year": true}]})", Kind::typeMismatch },
        { R"({"docs": [)" + good + R"({"number_of_pages_median": 3000000000}]})", Kind::dataCorrupted },
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.body.toStdString());
        const std::optional<JsonDecodingError> error
            = errorOf<JsonDecodingError>([&] { BookCatalogService::parse(testCase.body); });
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind(), testCase.kind);
    }
}

TEST_F(BookCatalogSearchTest, FailuresReachTheCallerUnchanged)
{
    // The body of this 503 must become the ServiceError description unchanged.
    server.respond(QStringLiteral("/search.json"), FakeHttpResponse::withStatus(503, "Solr is down"));
    const std::optional<ServiceError> http
        = errorOf<ServiceError>([] { BookCatalogService::search(QStringLiteral("salt"), 8); });
    ASSERT_TRUE(http);
    EXPECT_EQ(http->kind(), ServiceError::Kind::http);
    EXPECT_EQ(http->description(), QStringLiteral("Solr is down"));

    // Replaces the 503 with a non-JSON body served as a search answer.
    SearchPeers::serveOpenLibrarySearch(server, "<html>Busy</html>");
    const std::optional<JsonDecodingError> unreadable
        = errorOf<JsonDecodingError>([] { BookCatalogService::search(QStringLiteral("salt"), 8); });
    ASSERT_TRUE(unreadable);
    // The description is a fixed text, not the body that failed to decode.
    EXPECT_EQ(
        unreadable->description(), QStringLiteral("The data couldn’t be read because it isn’t in the correct format."));
}

TEST_F(BookCatalogSearchTest, ACancelledSearchEndsWithTheCancellationError)
{
    // A held response never answers, so the search can only end through the token.
    server.respond(QStringLiteral("/search.json"), FakeHttpResponse::held());
    CancellationToken cancellation;
    std::thread canceller([&] {
        // Cancels only after the server has seen the request, so the cancellation lands on a
        // request in flight rather than one not yet sent.
        if (server.waitForRequests(1))
            cancellation.cancel();
    });
    const std::optional<TransportError> error
        = errorOf<TransportError>([&] { BookCatalogService::search(QStringLiteral("salt"), 8, cancellation); });
    // Joined before any ASSERT can return, so the thread never outlives the token and server it
    // references.
    canceller.join();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), TransportError::Kind::cancelled);
}

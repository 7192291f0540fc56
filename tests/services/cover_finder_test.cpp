/*
 * Tests CoverFinder in two layers. The first is the pure helpers normalize, baseTitle, tokens,
 * titleScore and bestMatch: they reduce titles to comparable words, score a candidate's title and
 * author against the asked ones, and pick the accepted candidate with the highest score. The
 * second is find, which tries sources in turn: first a matching book of the given library that has
 * an image, making no request; then Apple Books through the iTunes search; and finally the Open
 * Library search, stopping at the first accepted cover. An error from the Apple Books step ends
 * the call before Open Library is asked. The fixture runs one fake server per service, and the
 * Open Library search and covers endpoints share one.
 */
#include "book_catalog_search.h"
#include "cover_finder.h"
#include "error_capture.h"
#include "fake_http_server.h"
#include "json_reader.h"
#include "sample_records.h"
#include "search_peers.h"
#include "service_error.h"
#include "transport_error.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>

// Prints a cover in GoogleTest failure messages, including the source, so a cover from the wrong
// service is visible.
void PrintTo(const PortraitCover& cover, std::ostream* out)
{
    *out << "{ " << cover.title.toStdString() << " | " << cover.author.toStdString() << " | "
         << cover.url.toString().toStdString() << " | " << cover.source.toStdString() << " }";
}

namespace {

using namespace std::chrono_literals;

// The number only varies the URL, so candidates with equal titles and authors stay distinguishable
// when bestMatch's choice is checked.
PortraitCover candidate(const QString& title, const QString& author = QString(), int number = 1)
{
    return { title, author, QUrl(QStringLiteral("https://img.example/%1.jpg").arg(number)),
        QStringLiteral("Open Library") };
}

Book libraryBook(qint64 id, const QString& title, const QString& author)
{
    // Starts from a sample record so the image URLs are filled in; the library test relies on
    // goodreadsImageURL being set.
    Book book = SampleRecords::book(id);
    book.title = title;
    book.author = author;
    return book;
}

// Empty answers for the iTunes and Open Library searches, served when a test needs find to get
// past a source.
const QByteArray noResults = R"({"resultCount": 0, "results": []})";
const QByteArray noDocs = R"({"numFound": 0, "docs": []})";

class CoverFinderTest : public ::testing::Test {
protected:
    FakeHttpServer appleBooks;
    FakeHttpServer openLibrary;
    ServiceEndpoint::Override itunes = CoverFinder::appleBooksEndpoint().overrideBase(appleBooks.baseUrl());
    ServiceEndpoint::Override search = BookCatalogService::searchEndpoint().overrideBase(openLibrary.baseUrl());
    // Covers share the Open Library server, so cover URLs carry that server's address, which
    // coverAddress reproduces.
    ServiceEndpoint::Override covers = BookCatalogService::coversEndpoint().overrideBase(openLibrary.baseUrl());

    // For "42-L.jpg" this gives the fake server's base plus "/b/id/42-L.jpg", the address find
    // reports for cover_i 42.
    QUrl coverAddress(const QByteArray& file) const { return openLibrary.url("/b/id/" + file); }
};

}

TEST(CoverFinderScoreTest, NormalizeKeepsOnlyTheWordsThatIdentifyATitle)
{
    // Text is lowercased and & becomes "and". A parenthesised series, a subtitle such as ": A
    // NOVEL" and phrases such as "A Memoir" and "the Complete Series" are removed. Accents are
    // folded and ß becomes ss, while the dash and № leave a space or nothing. Letters outside
    // ASCII that cannot be folded vanish, so the Cyrillic title normalizes to an empty string.
    const std::pair<QString, QString> cases[] {
        { QStringLiteral("Rock & Roll"), QStringLiteral("rock and roll") },
        { QStringLiteral("Rock and Roll"), QStringLiteral("rock and roll") },
        { QStringLiteral(" The Glass Orchard (Orchard Cycle, #1) "), QStringLiteral("the glass orchard") },
        { QStringLiteral("The Quiet Meridian: A NOVEL"), QStringLiteral("the quiet meridian") },
        { QStringLiteral("A Memoir of Salt, the Complete Series"), QStringLiteral("of salt") },
        // Phrases count only as whole words.
        { QStringLiteral("Banana Novel"), QStringLiteral("banana novel") },
        { QStringLiteral("Crème Brûlée—Straße №5"), QStringLiteral("creme brulee strasse 5") },
        { QStringLiteral("Тихий Дон"), QString() },
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(CoverFinder::normalize(text), expected) << text.toStdString();

    // Only the part before the first colon counts, normalized.
    EXPECT_EQ(CoverFinder::baseTitle(QStringLiteral("Salt and Iron: A Harbor Tale: Part 2")),
        QStringLiteral("salt and iron"));
    // Common and short words such as "the", "and", "of", "ed" and "translator" are dropped,
    // leaving the set of identifying words.
    EXPECT_EQ(CoverFinder::tokens(QStringLiteral("The Translator and the Sea of Ink, Ed")),
        (QSet<QString> { QStringLiteral("sea"), QStringLiteral("ink") }));
}

TEST(CoverFinderScoreTest, ScoresAndAcceptsCandidates)
{
    struct Case {
        QString asked;
        std::optional<QString> askedAuthor;
        QString offered;
        QString offeredAuthor;
        qint64 titleScore;
        bool accepted;
    };
    const QString quell = QStringLiteral("Mara Quell");
    const QString otherAuthor = QStringLiteral("Ivo Brant");
    // The scores here are 130 when the normalized titles are equal, 110 when one main title equals
    // the other title, and 85 when one title extends the other's main title, as with "Salt and
    // Iron Collector Edition"; "Salt and Irony" and "Tide Pools" still score 0. A matching author,
    // in any word order as with "Quell, Mara", is needed to accept a score of 85 or a main title
    // under 6 characters, and a different author leaves such a case rejected.
    const Case cases[] {
        // A main title under 6 characters needs the author.
        { QStringLiteral("Tide"), std::nullopt, QStringLiteral("Tide"), quell, 130, false },
        { QStringLiteral("Tide"), quell, QStringLiteral("Tide"), QStringLiteral("Quell, Mara"), 130, true },
        { QStringLiteral("Tide"), quell, QStringLiteral("Tide"), otherAuthor, 130, false },
        { QStringLiteral("The Glass Orchard"), std::nullopt, QStringLiteral("The Glass Orchard (Orchard Cycle, #1)"),
            otherAuthor, 130, true },
        { QStringLiteral("The Quiet Meridian"), std::nullopt, QStringLiteral("The Quiet Meridian A Novel"), QString(),
            130, true },
        { QStringLiteral("Rock & Roll Forever"), std::nullopt, QStringLiteral("ROCK AND ROLL FOREVER"), QString(), 130,
            true },
        { QStringLiteral("Salt and Iron: A Harbor Tale"), std::nullopt, QStringLiteral("Salt and Iron"), QString(), 110,
            true },
        // One title extending the other's main title needs the author too.
        { QStringLiteral("Salt and Iron"), std::nullopt, QStringLiteral("Salt and Iron Collector Edition"), quell, 85,
            false },
        { QStringLiteral("Salt and Iron"), quell, QStringLiteral("Salt and Iron Collector Edition"), quell, 85, true },
        { QStringLiteral("Salt and Iron Collector Edition"), quell, QStringLiteral("Salt and Iron: Deluxe"), quell, 85,
            true },
        { QStringLiteral("Salt and Iron"), quell, QStringLiteral("Salt and Irony"), quell, 0, false },
        { QStringLiteral("Tide"), quell, QStringLiteral("Tide Pools"), quell, 0, false },
        // Titles that keep no ASCII letters are not thereby the same title, nor are such main titles.
        { QStringLiteral("Тихий Дон"), quell, QStringLiteral("Война и мир"), quell, 0, false },
        { QStringLiteral("Тихий Дон: Book One"), quell, QStringLiteral("Война и мир: Book Two"), quell, 0, false },
        // Words of the author shorter than 3 characters and "translator" do not match.
        { QStringLiteral("Tide"), QStringLiteral("Al Li, translator"), QStringLiteral("Tide"),
            QStringLiteral("Al Li, Translator"), 130, false },
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.asked.toStdString() + " / " + testCase.offered.toStdString());
        // The title score ignores authors; acceptance is then checked with the offered cover as
        // the only candidate.
        EXPECT_EQ(CoverFinder::titleScore(testCase.asked, testCase.offered), testCase.titleScore);
        const PortraitCover offered = candidate(testCase.offered, testCase.offeredAuthor);
        const std::optional<PortraitCover> match
            = CoverFinder::bestMatch(testCase.asked, testCase.askedAuthor, { offered });
        EXPECT_EQ(match, testCase.accepted ? std::optional(offered) : std::nullopt);
    }
}

TEST(CoverFinderScoreTest, TheHighestScoreWinsAndTheEarlierCandidateBreaksATie)
{
    const QString title = QStringLiteral("Salt and Iron: A Harbor Tale");
    const QString author = QStringLiteral("Mara Quell");
    // The trailing numbers are the scores with the author asked: 110 for the title alone and 35
    // more when the author matches. "Salt and Iron: Harbor" shares the main title, so it ties
    // candidates[1] at 145.
    const QList<PortraitCover> candidates {
        candidate(QStringLiteral("Salt and Iron"), QString(), 1), // 110
        candidate(QStringLiteral("Salt and Iron"), author, 2), // 145
        candidate(QStringLiteral("Salt and Iron: Harbor"), author, 3), // 145
        candidate(QStringLiteral("Unrelated"), author, 4), // 35
    };
    // The tie at 145 goes to the earlier candidate.
    EXPECT_EQ(CoverFinder::bestMatch(title, author, candidates), candidates[1]);
    // Without an asked author no candidate gains the 35, so the first three tie at 110 and the
    // first wins.
    EXPECT_EQ(CoverFinder::bestMatch(title, std::nullopt, candidates), candidates[0]);
    // An author match alone, 35 on a title score of 0, is not accepted.
    EXPECT_EQ(CoverFinder::bestMatch(title, author, { candidates[3] }), std::nullopt);
    EXPECT_EQ(CoverFinder::bestMatch(title, author, {}), std::nullopt);
}

TEST_F(CoverFinderTest, PrefersACoverOfTheOwnLibraryWithoutAnyRequest)
{
    // Both image URLs are removed, so this matching book cannot supply a cover and is passed over.
    Book noImage = libraryBook(1, QStringLiteral("The Glass Orchard"), QStringLiteral("Mara Quell"));
    noImage.coverURL.reset();
    noImage.goodreadsImageURL.reset();
    // Only the store cover URL is removed, leaving the goodreads image as the cover find reports.
    Book goodreadsOnly = libraryBook(2, QStringLiteral("The Glass Orchard"), QStringLiteral("Mara Quell"));
    goodreadsOnly.coverURL.reset();
    const Book other = libraryBook(3, QStringLiteral("Salt and Iron"), QStringLiteral("Mara Quell"));

    // The first library book has another title and the second has no image, so the third is
    // chosen.
    const std::optional<PortraitCover> found = CoverFinder::find(
        QStringLiteral("The Glass Orchard"), QStringLiteral("Mara Quell"), { other, noImage, goodreadsOnly });

    const PortraitCover expected { goodreadsOnly.title, goodreadsOnly.author, *goodreadsOnly.goodreadsImageURL,
        QStringLiteral("Books library") };
    EXPECT_EQ(found, expected);
    // A library match ends the search before either service is asked.
    EXPECT_TRUE(appleBooks.requests().isEmpty());
    EXPECT_TRUE(openLibrary.requests().isEmpty());
}

TEST_F(CoverFinderTest, AsksAppleBooksNextForTheLargePortraitArtwork)
{
    struct Case {
        const char* artwork;
        const char* expected;
    };
    // A last path segment of the form 100x100bb or 60x60bb becomes 600x900bb with its extension
    // kept; a URL with a query or another file name is left unchanged.
    const Case cases[] {
        { "https://is1.example/thumb/1/100x100bb.jpg", "https://is1.example/thumb/1/600x900bb.jpg" },
        { "https://is1.example/thumb/2/60x60bb.png", "https://is1.example/thumb/2/600x900bb.png" },
        { "https://is1.example/thumb/3/100x100bb.jpg?v=2", "https://is1.example/thumb/3/100x100bb.jpg?v=2" },
        { "https://is1.example/thumb/4/cover.jpg", "https://is1.example/thumb/4/cover.jpg" },
    };
    // The library holds only an unrelated book, so find moves on to Apple Books.
    const QList<Book> library { libraryBook(1, QStringLiteral("Another Book"), QStringLiteral("Ivo Brant")) };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.artwork);
        // Of the three results, the first has no title and the second no artwork, so only the
        // third can be chosen.
        SearchPeers::serveITunesSearch(appleBooks,
            QByteArray(R"({"resultCount": 4, "results": [
            {"trackName": "The Glass Orchard", "artistName": "Mara Quell"},
            {"artistName": "Mara Quell", "artworkUrl100": "https://is1.example/nameless/100x100bb.jpg"},
            {"trackName": "The Glass Orchard", "artistName": "Mara Quell", "artworkUrl100": ")")
                + testCase.artwork + R"("}]})");

        const std::optional<PortraitCover> found
            = CoverFinder::find(QStringLiteral("The Glass Orchard"), QStringLiteral("Mara Quell"), library);

        const PortraitCover expected { QStringLiteral("The Glass Orchard"), QStringLiteral("Mara Quell"),
            QUrl(QString::fromLatin1(testCase.expected)), QStringLiteral("Apple Books") };
        EXPECT_EQ(found, expected);
    }
    // An accepted Apple Books cover means Open Library is never asked.
    EXPECT_TRUE(openLibrary.requests().isEmpty());
}

TEST_F(CoverFinderTest, SendsTheAppleBooksTermTrimmedOfBlanksAndTabsOnly)
{
    SearchPeers::serveITunesSearch(appleBooks, noResults);
    SearchPeers::serveOpenLibrarySearch(openLibrary, noDocs);
    // The term is the title, a space and the author, trimmed of spaces and tabs only. A leading
    // tab goes but the title's trailing newline stays, and an author that is just a no-break space
    // adds nothing to the term.
    const std::tuple<QString, std::optional<QString>, QString> cases[] {
        { QStringLiteral("C++ Primer"), QStringLiteral("Lippman & Moo"), QStringLiteral("C++ Primer Lippman & Moo") },
        { QStringLiteral("\t Tide"), std::nullopt, QStringLiteral("Tide") },
        { QStringLiteral("Tide\n"), QStringLiteral("\u00a0"), QStringLiteral("Tide\n") },
    };
    for (const auto& [title, author, term] : cases) {
        SCOPED_TRACE(title.toStdString());
        // With both searches empty, find returns nothing, but only after asking both services.
        EXPECT_EQ(CoverFinder::find(title, author, {}), std::nullopt);
        // Apart from the term, the parameters are fixed: the US store, ebooks only and at most 15
        // results.
        const QList<std::pair<QString, QString>> itunesQuery {
            { QStringLiteral("term"), term },
            { QStringLiteral("country"), QStringLiteral("US") },
            { QStringLiteral("media"), QStringLiteral("ebook") },
            { QStringLiteral("entity"), QStringLiteral("ebook") },
            { QStringLiteral("limit"), QStringLiteral("15") },
        };
        EXPECT_EQ(appleBooks.requests().last().path, QStringLiteral("/search"));
        EXPECT_EQ(appleBooks.requests().last().query, itunesQuery);
        // Open Library gets the title and author as they stand.
        const QList<std::pair<QString, QString>> openLibraryQuery {
            { QStringLiteral("title"), title },
            { QStringLiteral("author"), author.value_or(QString()) },
            { QStringLiteral("fields"), QStringLiteral("title,author_name,cover_i") },
            { QStringLiteral("limit"), QStringLiteral("15") },
        };
        // Title and author go as separate parameters, with an empty author when none was given.
        EXPECT_EQ(openLibrary.requests().last().path, QStringLiteral("/search.json"));
        EXPECT_EQ(openLibrary.requests().last().query, openLibraryQuery);
    }
}

TEST_F(CoverFinderTest, FallsBackToOpenLibraryWhenAppleBooksOffersNoMatch)
{
    // Neither result is accepted: the first has no artwork and the second has another title.
    SearchPeers::serveITunesSearch(appleBooks, R"({"resultCount": 2, "results": [
        {"trackName": "The Glass Orchard", "artistName": "Mara Quell"},
        {"trackName": "A Different Book", "artworkUrl100": "https://is1.example/thumb/100x100bb.jpg"}]})");
    // The first doc has no cover_i and cannot supply a cover. The second and third both score 130
    // on the title, but only the second lists the asked author, which adds 35, so it wins with its
    // authors joined by ", ".
    SearchPeers::serveOpenLibrarySearch(openLibrary, R"({"docs": [
        {"title": "The Glass Orchard", "author_name": ["Mara Quell"]},
        {"title": "The Glass Orchard", "author_name": ["Ivo Brant", "Mara Quell"], "cover_i": 42},
        {"title": "The Glass Orchard", "cover_i": 43}]})");

    const std::optional<PortraitCover> found
        = CoverFinder::find(QStringLiteral("The Glass Orchard"), QStringLiteral("Mara Quell"), {});

    const PortraitCover expected { QStringLiteral("The Glass Orchard"), QStringLiteral("Ivo Brant, Mara Quell"),
        coverAddress("42-L.jpg"), QStringLiteral("Open Library") };
    EXPECT_EQ(found, expected);
    // Each service is asked exactly once.
    EXPECT_EQ(appleBooks.requests().size(), 1);
    EXPECT_EQ(openLibrary.requests().size(), 1);
}

TEST_F(CoverFinderTest, AHangingAppleBooksSearchTimesOutWithoutAskingOpenLibrary)
{
    appleBooks.respond(SearchPeers::iTunesSearchPath, FakeHttpResponse::held());
    SearchPeers::serveOpenLibrarySearch(openLibrary, noDocs);

    // 300ms is the timeout for this call; the held answer never arrives, so the request times out.
    const std::optional<TransportError> error = errorOf<TransportError>(
        [] { CoverFinder::find(QStringLiteral("The Glass Orchard"), std::nullopt, {}, 300ms); });

    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), TransportError::Kind::timedOut);
    EXPECT_EQ(appleBooks.requests().size(), 1);
    // The timeout ends the call instead of falling back to Open Library.
    EXPECT_TRUE(openLibrary.requests().isEmpty());
}

TEST_F(CoverFinderTest, AFailedAppleBooksSearchEndsTheCallWithItsError)
{
    using Kind = JsonDecodingError::Kind;
    struct Case {
        FakeHttpResponse response;
        std::optional<Kind> decodingError; // none: the HTTP error
    };
    // An answer without results is keyNotFound, an artwork URL that is not a URL or is empty is
    // dataCorrupted, and a numeric trackName is typeMismatch.
    const Case cases[] {
        { FakeHttpResponse::withStatus(503), std::nullopt },
        { SearchPeers::json(R"({"resultCount": 0})"), Kind::keyNotFound },
        { SearchPeers::json(R"({"results": [{"trackName": "The Glass Orchard", "artworkUrl100": "not a url"}]})"),
            Kind::dataCorrupted },
        { SearchPeers::json(R"({"results": [{"trackName": "T", "artworkUrl100": ""}]})"), Kind::dataCorrupted },
        { SearchPeers::json(R"({"results": [{"trackName": 7}]})"), Kind::typeMismatch },
    };
    // Open Library is ready to answer, so a fallback after the error would succeed and be caught
    // by the final check.
    SearchPeers::serveOpenLibrarySearch(openLibrary, noDocs);
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.response.body.toStdString());
        // Replaces the iTunes answer for this case.
        appleBooks.respond(SearchPeers::iTunesSearchPath, testCase.response);
        const auto find = [] { CoverFinder::find(QStringLiteral("The Glass Orchard"), std::nullopt, {}); };
        if (testCase.decodingError) {
            const std::optional<JsonDecodingError> error = errorOf<JsonDecodingError>(find);
            ASSERT_TRUE(error);
            EXPECT_EQ(error->kind(), *testCase.decodingError);
        } else {
            const std::optional<ServiceError> error = errorOf<ServiceError>(find);
            ASSERT_TRUE(error);
            // With no body given, the description is a generic text naming the status.
            EXPECT_EQ(error->description(), QStringLiteral("The service returned HTTP 503."));
        }
    }
    // No case reached Open Library, so every failure ended the call.
    EXPECT_TRUE(openLibrary.requests().isEmpty());
}

TEST_F(CoverFinderTest, AnOpenLibraryDocWithoutATitleMakesTheAnswerUnreadable)
{
    // Apple Books finds nothing, so the Open Library answer is read.
    SearchPeers::serveITunesSearch(appleBooks, noResults);
    SearchPeers::serveOpenLibrarySearch(openLibrary, R"({"docs": [
        {"title": "The Glass Orchard", "cover_i": 42},
        {"author_name": ["Mara Quell"], "cover_i": 43}]})");
    // The untitled second doc rejects the whole answer even though the first doc matches. A title
    // is required here, unlike BookCatalogService::parse, which drops such docs.
    const std::optional<JsonDecodingError> error
        = errorOf<JsonDecodingError>([] { CoverFinder::find(QStringLiteral("The Glass Orchard"), std::nullopt, {}); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), JsonDecodingError::Kind::keyNotFound);
}

/*
 * Checks the reading-list renderer's Markdown and HTML output and its helpers for stars, escaping,
 * quoting and dates. Small builders make a book, an audiobook and an empty or filled snapshot. The
 * filled one packs in markup characters, blank fields, a bad date and non-web links, so that one
 * golden comparison covers them all. Whole documents are compared byte for byte with fixture
 * files, and on a mismatch the actual text is written to the build output for diffing. The
 * remaining tests pin single behaviours with tables of inputs and expected strings, mostly through
 * parameterised suites.
 */
#include "reading_list_renderer.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <limits>
#include <ostream>
#include <string>
#include <tuple>

namespace {

// A fixed locale and the UTC zone keep golden output independent of the machine running the test.
const ReadingListRenderer::Format english { .locale = "en_US", .timeZone = "UTC" };

// Only the title varies; every other required field gets a neutral value, so each test sets just
// what it checks.
Book book(QString title)
{
    return Book {
        .id = 1, .goodreadsID = "g1", .title = std::move(title), .author = QString(), .shelf = "read",
        .userRating = 0, .notes = QString(), .tags = {}, .isHidden = false,
    };
}

Audiobook audiobook(QString title)
{
    return Audiobook {
        .id = 1, .asin = "B001", .title = std::move(title), .notes = QString(), .status = "finished",
        .audibleOwned = true,
    };
}

PublishingSnapshot emptySnapshot()
{
    return PublishingSnapshot {
        .statistics = {},
        .currentlyReading = {},
        .booksRead = {},
        .ratedAudiobooks = {},
        .generatedAt = QDateTime::fromString("2026-01-05T20:04:00Z", Qt::ISODate),
    };
}

// Each value exercises a rendering rule. The currently-reading titles carry Markdown markup, a
// backslash, a tab and a blank line, and the second book has an all-space author and an empty
// summary. The read books carry HTML special characters, an unparsable read date and a javascript:
// link. The second audiobook has only a narrator and a data: link.
PublishingSnapshot fullSnapshot()
{
    PublishingSnapshot snapshot = emptySnapshot();
    snapshot.generatedAt = QDateTime::fromString("2026-07-14T13:05:00Z", Qt::ISODate);
    snapshot.statistics.read = 1234;
    snapshot.statistics.totalPages = 12345;
    snapshot.statistics.averageRating = 3.84;
    snapshot.statistics.reading = 2;
    snapshot.statistics.toRead = 99; // not shown

    Book reading = book("Tides *and* [Stones]");
    reading.author = "Mara Quill";
    reading.publishedYear = 2021;
    reading.numberOfPages = 1412;
    reading.userRating = 4;
    reading.averageRating = 4.0;
    reading.readAt = "2026-07-01T12:00:00Z";
    reading.summary = "A\n\nB ";
    reading.goodreadsURL = QUrl("https://www.goodreads.com/book/show/7");
    Book bare = book("a\\b\tc\n\nd");
    bare.author = "   ";
    bare.numberOfPages = 96;
    bare.summary = "";
    snapshot.currentlyReading = { reading, bare };

    Book rated = book("Fish & <Chips> \"Extra\" it's A &amp; B");
    rated.author = "O'Brien <Ed>";
    rated.publishedYear = 1999;
    rated.userRating = 4.5;
    rated.averageRating = 4.12;
    rated.readAt = "2025-03-14T12:00:00Z";
    rated.summary = "First line\nsecond <em>line</em>";
    rated.goodreadsURL = QUrl("https://www.goodreads.com/book/show/1?x=a&y=\"b\"");
    Book unsafe = book("Plain");
    unsafe.readAt = "not a date";
    unsafe.goodreadsURL = QUrl("javascript:alert(1)");
    snapshot.booksRead = { rated, unsafe };

    Audiobook series = audiobook("The *Road*");
    series.author = "Ann Lee";
    series.narrator = "Ben [Voice]";
    series.series = "The Long Road";
    series.bookNumber = 2;
    series.userRating = 3.5;
    series.finishedAt = "2025-11-30T12:00:00Z";
    series.summary = "Heard it twice.";
    series.audibleURL = QUrl("https://www.audible.com/pd/B001");
    Audiobook narratorOnly = audiobook("Voices");
    narratorOnly.narrator = "Cy Dee";
    narratorOnly.bookNumber = 3;
    narratorOnly.audibleURL = QUrl("data:text/html,<script>alert(1)</script>");
    snapshot.ratedAudiobooks = { series, narratorOnly };
    return snapshot;
}

QString golden(const QString& name)
{
    // QUORVEL_TEST_FIXTURES is joined to the path as a string literal at compile time, so the
    // build must define it.
    QFile file(QStringLiteral(QUORVEL_TEST_FIXTURES "/reading_list/") + name);
    // A missing fixture yields a message in place of the text, so the comparison fails and names
    // the file instead of stopping the run.
    if (!file.open(QIODevice::ReadOnly))
        return "missing golden file " + name;
    return QString::fromUtf8(file.readAll());
}

// Leaves the actual text beside the build for a diff when it differs.
void expectGolden(const QString& actual, const QString& name)
{
    const QString expected = golden(name);
    if (actual != expected) {
        // mkpath creates the output folder if needed; if the open fails the copy is skipped, and
        // the assertion below still reports the difference.
        QDir().mkpath(QStringLiteral(QUORVEL_TEST_OUTPUT "/reading_list"));
        QFile out(QStringLiteral(QUORVEL_TEST_OUTPUT "/reading_list/") + name);
        if (out.open(QIODevice::WriteOnly))
            out.write(actual.toUtf8());
    }
    // The texts are compared as standard strings so that gtest prints both on failure.
    EXPECT_EQ(actual.toStdString(), expected.toStdString()) << name.toStdString();
}

TEST(ReadingListRendererGoldenTest, EmptyAndFullSnapshotsMatchTheirFilesByteForByte)
{
    expectGolden(ReadingListRenderer::markdown(emptySnapshot(), english), "empty.md");
    expectGolden(ReadingListRenderer::html(emptySnapshot(), english), "empty.html");
    expectGolden(ReadingListRenderer::markdown(fullSnapshot(), english), "full.md");
    expectGolden(ReadingListRenderer::html(fullSnapshot(), english), "full.html");
}

TEST(ReadingListRendererTest, OnlyWebAddressesBecomeLinks)
{
    const PublishingSnapshot snapshot = fullSnapshot();
    for (const QString& text : { ReadingListRenderer::markdown(snapshot, english), ReadingListRenderer::html(snapshot, english) }) {
        // The unsafe addresses must vanish entirely from both formats, not just lose their link
        // markup, while the https address stays.
        EXPECT_FALSE(text.contains("javascript:")) << text.toStdString();
        EXPECT_FALSE(text.contains("data:")) << text.toStdString();
        EXPECT_TRUE(text.contains("https://www.audible.com/pd/B001"));
    }
}

// The format asks for Tokyo, yet the winter instant at 20:04 UTC comes out five hours back as 3:04
// PM and the summer one at 13:05 UTC four hours back as 9:05 AM. So publishedDate keeps its own
// daylight-saving zone and ignores timeZone. The en_US pattern puts a narrow no-break space before
// AM or PM.
TEST(ReadingListRendererTest, PublishedDateIsNewYorkTimeWhateverTheZone)
{
    const QDateTime winter = QDateTime::fromString("2026-01-05T20:04:00Z", Qt::ISODate);
    const QDateTime summer = QDateTime::fromString("2026-07-14T13:05:00Z", Qt::ISODate);
    const ReadingListRenderer::Format tokyo { .locale = "en_US", .timeZone = "Asia/Tokyo" };
    EXPECT_EQ(ReadingListRenderer::publishedDate(winter, tokyo), QString::fromUtf8("January 5, 2026 at 3:04\u202FPM"));
    EXPECT_EQ(ReadingListRenderer::publishedDate(summer, tokyo), QString::fromUtf8("July 14, 2026 at 9:05\u202FAM"));
}

TEST(ReadingListRendererTest, NumbersAndDatesFollowTheGivenLocale)
{
    PublishingSnapshot snapshot = emptySnapshot();
    snapshot.statistics.totalPages = 12345;
    snapshot.statistics.averageRating = 4;
    Book rated = book("T");
    rated.userRating = 4.5;
    rated.readAt = "2025-03-14T12:00:00Z";
    snapshot.booksRead = { rated };
    // With de_DE, the group and decimal separators and the month name follow the locale, while the
    // date keeps its month, day, year order.
    const QString text = ReadingListRenderer::markdown(snapshot, { .locale = "de_DE", .timeZone = "UTC" });
    EXPECT_TRUE(text.contains("- Pages Read: 12.345\n"));
    EXPECT_TRUE(text.contains("- Average Rating: 4,0\n"));
    EXPECT_TRUE(text.contains("My Rating: 4,5/5\n"));
    EXPECT_TRUE(text.contains(QString::fromUtf8("Date Read: März 14, 2025\n"))) << text.toStdString();
}

TEST(ReadingListRendererTest, AverageRatingHasOneDigitOrIsNotAvailable)
{
    // One decimal place, rounded so that 3.84 shows as 3.8, with group separators for large
    // values; zero or a negative value means no rating and prints N/A.
    const std::tuple<double, const char*> cases[] = {
        { 4, "4.0" }, { 3.84, "3.8" }, { 0, "N/A" }, { -1, "N/A" }, { 12345.5, "12,345.5" },
    };
    for (const auto& [average, expected] : cases) {
        PublishingSnapshot snapshot = emptySnapshot();
        snapshot.statistics.averageRating = average;
        EXPECT_TRUE(ReadingListRenderer::markdown(snapshot, english).contains(QString("- Average Rating: ") + expected + "\n"))
            << average;
    }
}

struct StarsCase {
    double rating;
    const char* expected;

    // Named by the rating alone: the stars would make unreadable test names.
    friend void PrintTo(const StarsCase& item, std::ostream* out) { *out << item.rating; }
};

class StarsTest : public testing::TestWithParam<StarsCase> { };

TEST_P(StarsTest, ShowsWholeAndHalfStarsWithTheRating)
{
    EXPECT_EQ(ReadingListRenderer::stars(GetParam().rating, english), QString::fromUtf8(GetParam().expected));
}

// Whole stars are the integer part, and a half star appears when the remainder is at least one
// half, so 4.7 gives four and a half rather than five. There is no cap, so 6 gives six stars, and
// below one half only the number shows. The number drops a trailing .0 and keeps six significant
// digits, so 4.1234567 prints as 4.123457. Zero, negatives, infinity and NaN all read Unrated.
INSTANTIATE_TEST_SUITE_P(Ratings, StarsTest, testing::Values(
    StarsCase { 4.5, "★★★★½ (4.5/5)" },
    StarsCase { 3.0, "★★★ (3/5)" },
    StarsCase { 4.2, "★★★★ (4.2/5)" },
    StarsCase { 4.7, "★★★★½ (4.7/5)" },
    StarsCase { 0.5, "½ (0.5/5)" },
    StarsCase { 0.4, " (0.4/5)" },
    StarsCase { 6.0, "★★★★★★ (6/5)" },
    StarsCase { 4.1234567, "★★★★ (4.123457/5)" },
    StarsCase { 0.0, "Unrated" },
    StarsCase { -2.0, "Unrated" },
    StarsCase { std::numeric_limits<double>::infinity(), "Unrated" },
    StarsCase { std::numeric_limits<double>::quiet_NaN(), "Unrated" }));

class MarkdownEscapeTest : public testing::TestWithParam<std::tuple<std::string, std::string>> { };

TEST_P(MarkdownEscapeTest, EscapesMarkupAndCollapsesWhiteSpace)
{
    const auto& [text, expected] = GetParam();
    EXPECT_EQ(ReadingListRenderer::escapeMarkdown(QString::fromStdString(text)), QString::fromStdString(expected));
}

// Backslash, asterisk, brackets, backtick and underscore each get a backslash, so a backslash
// followed by an asterisk becomes a doubled backslash and an escaped asterisk. Heading, quote,
// list, image and angle characters pass unchanged. Runs of spaces, tabs and line breaks become one
// space and both ends are trimmed, so blank input yields empty text.
INSTANTIATE_TEST_SUITE_P(Texts, MarkdownEscapeTest, testing::Values(
    std::tuple { std::string("Tides *and* [Stones]"), std::string("Tides \\*and\\* \\[Stones\\]") },
    std::tuple { std::string("a\\b"), std::string("a\\\\b") },
    std::tuple { std::string("\\*"), std::string("\\\\\\*") },
    std::tuple { std::string("`code` _under_"), std::string("\\`code\\` \\_under\\_") },
    std::tuple { std::string("  one\ttwo\n\nthree\r\n "), std::string("one two three") },
    std::tuple { std::string("# > - + ! () <a>"), std::string("# > - + ! () <a>") },
    std::tuple { std::string(" \t "), std::string("") }));

class HTMLEscapeTest : public testing::TestWithParam<std::tuple<std::string, std::string>> { };

TEST_P(HTMLEscapeTest, EscapesTheFourCharactersOnly)
{
    const auto& [text, expected] = GetParam();
    EXPECT_EQ(ReadingListRenderer::escapeHTML(QString::fromStdString(text)), QString::fromStdString(expected));
}

// An apostrophe stays as it is, an existing entity is escaped again so that A &amp; B gains a
// second amp, and white space, including line breaks, is kept.
INSTANTIATE_TEST_SUITE_P(Texts, HTMLEscapeTest, testing::Values(
    std::tuple { std::string("Fish & <Chips>"), std::string("Fish &amp; &lt;Chips&gt;") },
    std::tuple { std::string("say \"hi\""), std::string("say &quot;hi&quot;") },
    std::tuple { std::string("it's"), std::string("it's") },
    std::tuple { std::string("A &amp; B"), std::string("A &amp;amp; B") },
    std::tuple { std::string(" two\n lines "), std::string(" two\n lines ") }));

TEST(ReadingListRendererTest, QuoteMarksEveryLineAndKeepsEmptyOnes)
{
    // Carriage returns are dropped, the text is trimmed at both ends, and each remaining line gets
    // the "> " prefix. An empty line keeps the marker and its space, so paragraph breaks survive
    // inside the quote.
    const std::tuple<const char*, const char*> cases[] = {
        { "A\r\n\r\nB ", "> A\n> \n> B" },
        { "\n  single  \n", "> single" },
        { "one\n\n\ntwo", "> one\n> \n> \n> two" },
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(ReadingListRenderer::quote(text), QString(expected)) << text;
}

}

/*
 * Tests AppModel::makeGoodreadsStatistics, and the average book length from makeReadingInsights,
 * over small hand-built libraries. Each library is read against a fixed current moment in
 * mid-2026. The book helper sets only the fields these figures read. The last test checks that a
 * ParsedDates filled ahead by prepare returns, for every text, exactly what DateParser::date
 * gives.
 */
#include "app_model.h"
#include "parsed_dates.h"

#include <gtest/gtest.h>

#include <QDateTime>

#include <algorithm>
#include <limits>
#include <optional>

using namespace Qt::StringLiterals;

namespace {

// A fixed now at mid-year, far from any year boundary in every time zone, so the this-year figures
// do not depend on when or where the tests run.
const QDateTime midsummer = QDateTime::fromString(u"2026-06-15T12:00:00Z"_s, Qt::ISODate);

// By default a book has a rating of 0, no page count, no author and a read date in March 2026. The
// static counter is never reset, so ids stay distinct across every test in the run.
Book book(QString shelf, double rating = 0, std::optional<qint64> pages = std::nullopt,
    std::optional<QString> readAt = u"2026-03-15T12:00:00Z"_s, QString author = QString())
{
    static qint64 nextID = 1;
    return Book { .id = nextID++, .goodreadsID = QString(), .title = u"Title"_s, .author = std::move(author),
        .shelf = std::move(shelf), .userRating = rating, .numberOfPages = pages, .readAt = std::move(readAt),
        .notes = QString(), .tags = {}, .isHidden = false };
}

TEST(GoodreadsStatisticsTest, AnEmptyLibraryHasZerosNoTopAuthorAndTheCurrentYear)
{
    const GoodreadsStatistics statistics = AppModel::makeGoodreadsStatistics({}, midsummer);

    // A default-constructed GoodreadsStatistics is the all-zero expectation. Only the year comes
    // from the given now.
    GoodreadsStatistics expected;
    expected.year = 2026;
    EXPECT_EQ(statistics, expected);
}

TEST(GoodreadsStatisticsTest, CountsEachRuleOverItsOwnBooks)
{
    Book dateless = book(u"read"_s, 5, 100, std::nullopt, u"Aster"_s);
    // A page count of 0 is a known length of zero, unlike std::nullopt, so it adds 0 to both page
    // sums. Its rating of 3 joins the this-year average.
    Book addedThisYear = book(u"read"_s, 3, 0, u"not a date"_s);
    addedThisYear.dateAdded = u"2026-02-10"_s;
    const QList<Book> books {
        book(u"currently-reading"_s, 4, 500),
        book(u"to-read"_s),
        book(u"to-read"_s),
        book(u"did-not-finish"_s, 1, 90),
        book(u"Read"_s, 5, 1000), // another shelf word: counts nowhere
        book(u"read"_s, 0, 200), // unrated: in the counts and pages, in no average
        book(u"read"_s, 4.99, std::nullopt, u"2026-05-15T12:00:00Z"_s, u"Brill"_s),
        book(u"read"_s, 5, 300, u"2025-07-15T12:00:00Z"_s, u"Aster"_s), // last year
        dateless, // read, but in none of the this-year fields
        addedThisYear, // unparsable read date: the year of the date added
    };

    const GoodreadsStatistics statistics = AppModel::makeGoodreadsStatistics(books, midsummer);

    EXPECT_EQ(statistics.reading, 1);
    EXPECT_EQ(statistics.toRead, 2);
    EXPECT_EQ(statistics.didNotFinish, 1);
    EXPECT_EQ(statistics.read, 5);
    EXPECT_EQ(statistics.totalPages, 200 + 300 + 100 + 0);
    // The 1000-page, five-star book on Read adds to neither this sum nor the count.
    EXPECT_DOUBLE_EQ(statistics.averageRating, (4.99 + 5 + 5 + 3) / 4);
    EXPECT_EQ(statistics.booksThisYear, 3);
    EXPECT_EQ(statistics.pagesThisYear, 200 + 0);
    EXPECT_DOUBLE_EQ(statistics.averageRatingThisYear, (4.99 + 3) / 2);
    // 4.99 is not counted as five stars. The two five-star read books count whatever their year.
    EXPECT_EQ(statistics.fiveStarCount, 2);
    // The two read books with no author would tie Aster at two and sort before it, so an empty
    // author must never become the top author.
    EXPECT_EQ(statistics.topAuthor, u"Aster"_s);
    EXPECT_EQ(statistics.topAuthorCount, 2);
    EXPECT_EQ(statistics.year, 2026);
}

// Page counts are 64-bit from the books to the figures: one book past the 32-bit range is counted
// whole, and sums of huge ones stop at the ends instead of wrapping round.
TEST(GoodreadsStatisticsTest, PageSumsAndMeansAreSixtyFourBitAndStopAtTheEnds)
{
    const qint64 max = std::numeric_limits<qint64>::max();
    const qint64 min = std::numeric_limits<qint64>::min();
    // Sums saturate at the qint64 ends, and the mean divides the saturated sum by the number of
    // books. So 3'000'000'000 + max + max stays at max, and the mean is max / 3.
    const struct {
        QList<std::optional<qint64>> pages;
        qint64 sum;
        qint64 mean;
    } cases[] = {
        { { 3'000'000'000 }, 3'000'000'000, 3'000'000'000 },
        { { 3'000'000'000, 5'000'000'000 }, 8'000'000'000, 4'000'000'000 },
        { { 3'000'000'000, max, max }, max, max / 3 },
        { { 3'000'000'000, min, min }, min, min / 3 },
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.sum);
        QList<Book> books;
        for (const std::optional<qint64>& pages : test.pages)
            books.append(book(u"read"_s, 0, pages));
        const GoodreadsStatistics statistics = AppModel::makeGoodreadsStatistics(books, midsummer);
        EXPECT_EQ(statistics.totalPages, test.sum);
        // Every book here keeps the default 2026 read date, so the this-year sum must equal the
        // total.
        EXPECT_EQ(statistics.pagesThisYear, test.sum);
        EXPECT_EQ(AppModel::makeReadingInsights(books, midsummer).averageBookLength, test.mean);
    }
}

TEST(GoodreadsStatisticsTest, ATieForTopAuthorGoesToTheNameThatSortsFirstWhateverTheOrder)
{
    QList<Book> books;
    for (int index = 0; index < 3; ++index) {
        books.append(book(u"read"_s, 0, std::nullopt, std::nullopt, u"Brill"_s));
        books.append(book(u"read"_s, 0, std::nullopt, std::nullopt, u"Aster"_s));
    }
    // The same name with a leading blank is another author.
    books.append(book(u"read"_s, 0, std::nullopt, std::nullopt, u" Aster"_s));

    // The second round reverses the list, so the winner cannot depend on which author reaches
    // three first.
    for (int round = 0; round < 2; ++round) {
        const GoodreadsStatistics statistics = AppModel::makeGoodreadsStatistics(books, midsummer);
        EXPECT_EQ(statistics.topAuthor, u"Aster"_s);
        EXPECT_EQ(statistics.topAuthorCount, 3);
        std::reverse(books.begin(), books.end());
    }
}

// The year of a finish is the year on the user's calendar, in the local time zone.
TEST(GoodreadsStatisticsTest, TheYearOfAFinishIsReadInTheLocalZone)
{
    // 07:30 UTC on New Year's Day is still New Year's Eve in Los Angeles.
    const QList<Book> books { book(u"read"_s, 0, std::nullopt, u"2026-01-01T07:30:00Z"_s) };
    // The expected count depends on the zone the process runs in. Only a run with TZ set to Los
    // Angeles checks the previous-year side; any other zone expects the finish in 2026.
    const bool pacific = qgetenv("TZ") == "America/Los_Angeles";

    const GoodreadsStatistics statistics = AppModel::makeGoodreadsStatistics(books, midsummer);

    EXPECT_EQ(statistics.booksThisYear, pacific ? 0 : 1);
}

TEST(GoodreadsStatisticsTest, RatingsThatAreNotNumbersCountAsUnrated)
{
    // NaN and infinity still count as read books but join no average, which leaves 4 as the only
    // rating.
    const QList<Book> books { book(u"read"_s, qQNaN()), book(u"read"_s, qInf()), book(u"read"_s, 4) };

    const GoodreadsStatistics statistics = AppModel::makeGoodreadsStatistics(books, midsummer);

    EXPECT_EQ(statistics.read, 3);
    EXPECT_DOUBLE_EQ(statistics.averageRating, 4);
    EXPECT_DOUBLE_EQ(statistics.averageRatingThisYear, 4);
}


// Dates parsed ahead (a long library in parts on threads) are the parser's own, each text once.
TEST(ParsedDatesTest, PreparedDatesAreWhatTheParserGives)
{
    // Four date formats, one text that does not parse and an empty one, each compared with the
    // parser directly.
    const QString texts[] = { u"2024-03-05"_s, u"2023-01-01 10:00:00"_s, u"Mon, 04 Mar 2024 08:15:00 -0800"_s,
        u"2024-03-05T10:00:00.250Z"_s, u"not a date"_s, QString() };
    QList<Book> books;
    QList<Audiobook> audiobooks;
    for (int index = 0; index < 2500; ++index) {
        Book book { .id = index, .goodreadsID = {}, .title = {}, .author = {}, .shelf = {}, .userRating = 0, .notes = {},
            .tags = {}, .isHidden = false };
        // Every seventh book has no read date. Books whose index divides by 3 get a trailing blank
        // on their text, so prepared lookups are checked for both spellings of each text.
        book.readAt = index % 7 == 6 ? std::nullopt : std::optional(texts[index % 6] + (index % 3 ? QString() : u" "_s));
        // The dates added cycle through 28 zero-padded days: index 6 gives 2020-01-07.
        book.dateAdded = QStringLiteral("2020-01-%1").arg(1 + index % 28, 2, 10, QChar(u'0'));
        books.append(book);
        Audiobook audiobook { .id = index, .asin = {}, .title = {}, .notes = {}, .status = {}, .audibleOwned = false };
        // Offset by one from the books, so the audiobooks meet the texts in another order.
        audiobook.finishedAt = texts[(index + 1) % 6];
        audiobooks.append(audiobook);
    }
    ParsedDates prepared;
    prepared.prepare(books, audiobooks);
    for (const Book& book : books) {
        // Each prepared lookup must equal a fresh parse of the same text, including no date, an
        // unparsable date and an empty one.
        EXPECT_EQ(prepared.date(book.readAt), DateParser::date(book.readAt));
        EXPECT_EQ(prepared.date(book.dateAdded), DateParser::date(book.dateAdded));
    }
    for (const Audiobook& audiobook : audiobooks)
        EXPECT_EQ(prepared.date(audiobook.finishedAt), DateParser::date(audiobook.finishedAt));
}

}

/*
 * Checks AppModel::makeReadingInsights, which summarises the read shelf at a given moment. The
 * summary covers monthly finish counts for that moment's year, a five-star rating distribution,
 * the average gap between finishes, average length, best month, top tags and the most recent
 * reads. BookFields gives each test book defaults that designated initializers can override, and
 * books() turns rows into a list in order. Small helpers flatten the month and star buckets into
 * vectors, so a whole distribution is compared in one assertion. Parameterised suites cover list
 * orders for the gap average and the rounding of ratings into stars.
 */
#include "app_model.h"

#include <QLocale>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <ostream>
#include <vector>

// These run once under TZ=UTC and once under TZ=America/Los_Angeles. Dates sit at noon UTC in
// the middle of a month and "now" in the middle of the year, so both zones see the same months.

static void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}

// Printed as tag=count, so a failing comparison of topTags shows which tag and count differ.
static void PrintTo(const TagCount& tag, std::ostream* os)
{
    *os << tag.tag.toStdString() << '=' << tag.count;
}

namespace {

// Mid-June 2026 at noon UTC, so the current year is 2026 in either time zone the suite runs under.
const QDateTime now = QDateTime::fromString(QStringLiteral("2026-06-15T12:00:00Z"), Qt::ISODate);

// The defaults describe a read, unrated, undated book with no pages or tags.
struct BookFields {
    qint64 id;
    std::optional<QString> readAt {};
    std::optional<int> pages {};
    double rating = 0;
    QStringList tags {};
    QString shelf = QStringLiteral("read");
    std::optional<QString> dateAdded {};
};

// The Goodreads id and title are derived from the id, and the book is never hidden.
Book book(const BookFields& fields)
{
    return Book {
        .id = fields.id,
        .goodreadsID = "gr-" + QString::number(fields.id),
        .title = "Title " + QString::number(fields.id),
        .author = QStringLiteral("Author"),
        .shelf = fields.shelf,
        .userRating = fields.rating,
        .numberOfPages = fields.pages,
        .readAt = fields.readAt,
        .dateAdded = fields.dateAdded,
        .notes = QString(),
        .tags = fields.tags,
        .isHidden = false,
    };
}

QList<Book> books(std::initializer_list<BookFields> rows)
{
    QList<Book> list;
    for (const BookFields& row : rows)
        list.append(book(row));
    return list;
}

std::vector<int> monthCounts(const ReadingInsightsSnapshot& insights)
{
    std::vector<int> counts;
    for (const MonthlyReadingCount& month : insights.monthlyReading)
        counts.push_back(month.count);
    return counts;
}

std::vector<int> starCounts(const ReadingInsightsSnapshot& insights)
{
    std::vector<int> counts;
    for (const RatingReadingCount& entry : insights.ratingDistribution)
        counts.push_back(entry.count);
    return counts;
}

// Months are counted from 1 while entries are indexed from 0.
QString labelOf(const ReadingInsightsSnapshot& insights, int month)
{
    return insights.monthlyReading.at(month - 1).label;
}

}

TEST(ReadingInsightsTest, EmptyLibraryHasTwelveLabelledMonthsAndFiveEmptyStars)
{
    // With no books every bucket still exists with a zero count, and the optional values stay
    // empty rather than zero.
    const ReadingInsightsSnapshot insights = AppModel::makeReadingInsights({}, now);

    ASSERT_EQ(insights.monthlyReading.size(), 12);
    for (int month = 1; month <= 12; ++month) {
        EXPECT_EQ(insights.monthlyReading[month - 1].month, month);
        EXPECT_FALSE(insights.monthlyReading[month - 1].label.isEmpty()) << month;
    }
    EXPECT_EQ(monthCounts(insights), std::vector<int>(12, 0));
    ASSERT_EQ(insights.ratingDistribution.size(), 5);
    for (int stars = 1; stars <= 5; ++stars)
        EXPECT_EQ(insights.ratingDistribution[stars - 1].stars, stars);
    EXPECT_EQ(starCounts(insights), std::vector<int>(5, 0));
    EXPECT_EQ(insights.activeMonths, 0);
    EXPECT_FALSE(insights.averageDaysBetweenFinishes.has_value());
    EXPECT_EQ(insights.averageBookLength, 0);
    EXPECT_FALSE(insights.bestMonth.has_value());
    EXPECT_EQ(insights.bestMonthCount, 0);
    EXPECT_TRUE(insights.topTags.isEmpty());
    EXPECT_TRUE(insights.recentReadIDs.isEmpty());
}

TEST(ReadingInsightsTest, MonthLabelsAreTheShortNamesOfTheCurrentLocale)
{
    const QLocale previous;
    // The default locale is restored before any assertion, so a failure can't leave it changed for
    // later tests; the labels are already built by then.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    const ReadingInsightsSnapshot insights = AppModel::makeReadingInsights({}, now);
    QLocale::setDefault(previous);

    QStringList labels;
    for (const MonthlyReadingCount& month : insights.monthlyReading)
        labels.append(month.label);
    EXPECT_EQ(labels,
        QStringList({ "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec" }));
}

TEST(ReadingInsightsTest, WithoutFinishesThisYearMeasuresEveryReadBook)
{
    // No finish falls in 2026. Book 1 is from 2025, book 2's date can't be read and it has no date
    // added, and book 3 has no date. Books 4 and 5 aren't on the read shelf, the capitalised
    // "Read" included.
    const ReadingInsightsSnapshot insights = AppModel::makeReadingInsights(books({
        { .id = 1, .readAt = "2025-03-15T12:00:00Z", .pages = 100, .rating = 4, .tags = { "history" } },
        { .id = 2, .readAt = "not a date", .pages = 301, .rating = 2, .tags = { "poetry" } },
        { .id = 3, .pages = std::nullopt, .rating = 0 },
        // Not read: never counted, whatever it holds.
        { .id = 4, .readAt = "2026-03-15T12:00:00Z", .pages = 5000, .rating = 5, .tags = { "x" }, .shelf = "to-read" },
        { .id = 5, .readAt = "2026-03-15T12:00:00Z", .pages = 5000, .rating = 5, .tags = { "y" }, .shelf = "Read" },
    }), now);

    EXPECT_EQ(monthCounts(insights), std::vector<int>(12, 0));
    EXPECT_EQ(insights.activeMonths, 0);
    EXPECT_FALSE(insights.bestMonth.has_value());
    EXPECT_EQ(insights.bestMonthCount, 0);
    EXPECT_FALSE(insights.averageDaysBetweenFinishes.has_value());
    // With no finish this year, length covers every read book with a page count: (100 + 301) / 2 =
    // 200. Book 3 has no page count and is skipped.
    EXPECT_EQ(insights.averageBookLength, 200); // (100 + 301) / 2, truncated
    // Ratings 2 and 4 each fill one bucket; the unrated book 3 counts nowhere.
    EXPECT_EQ(starCounts(insights), std::vector<int>({ 0, 1, 0, 1, 0 }));
    EXPECT_EQ(insights.topTags,
        QList<TagCount>({ { .tag = "history", .count = 1 }, { .tag = "poetry", .count = 1 } }));
    // Book 1 is the only dated one; the two undated books follow in list order.
    EXPECT_EQ(insights.recentReadIDs, QList<qint64>({ 1, 2, 3 }));
}

TEST(ReadingInsightsTest, OneFinishThisYearLeavesLastYearOutOfMonthsAndLength)
{
    // Book 2's date added puts it in April 2026 (index 3). The current year then has one finish,
    // and the monthly figures and length count it alone.
    const ReadingInsightsSnapshot insights = AppModel::makeReadingInsights(books({
        { .id = 1, .readAt = "2025-11-15T12:00:00Z", .pages = 1000, .rating = 3, .tags = { "history" } },
        // An unreadable read date falls back to the date added.
        { .id = 2, .readAt = "someday", .pages = 250, .rating = 5, .tags = { "poetry" },
            .dateAdded = "2026-04-15T12:00:00Z" },
    }), now);

    std::vector<int> expectedMonths(12, 0);
    expectedMonths[3] = 1;
    EXPECT_EQ(monthCounts(insights), expectedMonths);
    EXPECT_EQ(insights.activeMonths, 1);
    EXPECT_EQ(insights.bestMonth, labelOf(insights, 4));
    EXPECT_EQ(insights.bestMonthCount, 1);
    // A single finish has no gap to average.
    EXPECT_FALSE(insights.averageDaysBetweenFinishes.has_value());
    // Only this year's finish counts for length, so book 1's 1000 pages are left out.
    EXPECT_EQ(insights.averageBookLength, 250);
    // Last year's book still counts in the profile, the tags and the recent list.
    EXPECT_EQ(starCounts(insights), std::vector<int>({ 0, 0, 1, 0, 1 }));
    EXPECT_EQ(insights.topTags,
        QList<TagCount>({ { .tag = "history", .count = 1 }, { .tag = "poetry", .count = 1 } }));
    // Book 2 (April 2026) is newer than book 1 (November 2025).
    EXPECT_EQ(insights.recentReadIDs, QList<qint64>({ 2, 1 }));
}

TEST(ReadingInsightsTest, OneFinishWithoutPageCountHasLengthZero)
{
    const ReadingInsightsSnapshot insights = AppModel::makeReadingInsights(books({
        { .id = 1, .readAt = "2025-11-15T12:00:00Z", .pages = 1000 },
        { .id = 2, .readAt = "2026-04-15T12:00:00Z" },
    }), now);

    // The only finish this year has no page count, so the length is 0, with no fall-back to last
    // year's 1000-page book.
    EXPECT_EQ(insights.averageBookLength, 0);
}

// The finishes of 5 April, 15 April and 5 May in a given list order.
class ReadingInsightsGapTest : public testing::TestWithParam<std::vector<int>> { };

// Finishes are sorted by date before gaps are taken. From 5 to 15 April is 10 days and from there
// to 5 May is 20, an average of 15, whatever order the list holds them in.
TEST_P(ReadingInsightsGapTest, AveragesTheGapsOfTheSortedFinishes)
{
    const std::vector<BookFields> finishes {
        { .id = 1, .readAt = "2026-04-05T12:00:00Z", .pages = 100 },
        { .id = 2, .readAt = "2026-04-15T12:00:00Z", .pages = 201 },
        { .id = 3, .readAt = "2026-05-05T12:00:00Z" },
    };
    QList<Book> list;
    for (int index : GetParam())
        list.append(book(finishes[size_t(index)]));

    const ReadingInsightsSnapshot insights = AppModel::makeReadingInsights(list, now);

    ASSERT_TRUE(insights.averageDaysBetweenFinishes.has_value());
    EXPECT_DOUBLE_EQ(*insights.averageDaysBetweenFinishes, 15.0);
    EXPECT_EQ(insights.monthlyReading[3].count, 2);
    EXPECT_EQ(insights.monthlyReading[4].count, 1);
    EXPECT_EQ(insights.activeMonths, 2);
    EXPECT_EQ(insights.bestMonth, labelOf(insights, 4));
    EXPECT_EQ(insights.bestMonthCount, 2);
    // The 5 May finish has no page count, so only 100 and 201 are averaged.
    EXPECT_EQ(insights.averageBookLength, 150); // (100 + 201) / 2, truncated
}

INSTANTIATE_TEST_SUITE_P(ListOrders, ReadingInsightsGapTest,
    testing::Values(std::vector<int> { 0, 1, 2 }, std::vector<int> { 2, 0, 1 }, std::vector<int> { 1, 2, 0 }));

TEST(ReadingInsightsTest, FractionalAndZeroGaps)
{
    // Finishes at the same instant give a gap of 0, and twelve hours apart give half a day, so
    // gaps are measured in fractional days.
    const ReadingInsightsSnapshot sameInstant = AppModel::makeReadingInsights(books({
        { .id = 1, .readAt = "2026-02-15T12:00:00Z" },
        { .id = 2, .readAt = "2026-02-15T12:00:00Z" },
    }), now);
    ASSERT_TRUE(sameInstant.averageDaysBetweenFinishes.has_value());
    EXPECT_DOUBLE_EQ(*sameInstant.averageDaysBetweenFinishes, 0.0);

    const ReadingInsightsSnapshot halfDay = AppModel::makeReadingInsights(books({
        { .id = 1, .readAt = "2026-02-15T12:00:00Z" },
        { .id = 2, .readAt = "2026-02-16T00:00:00Z" },
    }), now);
    ASSERT_TRUE(halfDay.averageDaysBetweenFinishes.has_value());
    EXPECT_DOUBLE_EQ(*halfDay.averageDaysBetweenFinishes, 0.5);
}

// At 03:00 UTC on 1 January it is still 31 December 2025 in Los Angeles. With "now" one hour
// later, that zone's current year is 2025 too, so the finish lands in December there and in
// January under UTC. Measured against mid-2026, it counts as an active month only where its local
// year is 2026.
TEST(ReadingInsightsTest, YearAndMonthAreReadInTheLocalTimeZone)
{
    // Early on New Year's Day in UTC is still the last evening of the old year further west.
    const QString text = QStringLiteral("2026-01-01T03:00:00Z");
    const QDate local = QDateTime::fromString(text, Qt::ISODate).toLocalTime().date();

    const ReadingInsightsSnapshot insights = AppModel::makeReadingInsights(
        books({ { .id = 1, .readAt = text } }), QDateTime::fromString("2026-01-01T04:00:00Z", Qt::ISODate));

    std::vector<int> expectedMonths(12, 0);
    expectedMonths[size_t(local.month() - 1)] = 1; // the same local year as "now" in both zones
    EXPECT_EQ(monthCounts(insights), expectedMonths);

    const ReadingInsightsSnapshot midYear = AppModel::makeReadingInsights(books({ { .id = 1, .readAt = text } }), now);
    EXPECT_EQ(midYear.activeMonths, local.year() == 2026 ? 1 : 0);
}

TEST(ReadingInsightsTest, BestMonthTieGoesToTheEarlierMonth)
{
    // January holds one finish, and March and July two each; the tie goes to March, the earlier
    // month. July comes after "now" yet still counts toward the year.
    const ReadingInsightsSnapshot insights = AppModel::makeReadingInsights(books({
        { .id = 1, .readAt = "2026-07-15T12:00:00Z" },
        { .id = 2, .readAt = "2026-07-16T12:00:00Z" },
        { .id = 3, .readAt = "2026-01-15T12:00:00Z" },
        { .id = 4, .readAt = "2026-03-15T12:00:00Z" },
        { .id = 5, .readAt = "2026-03-16T12:00:00Z" },
    }), now);

    EXPECT_EQ(insights.activeMonths, 3);
    EXPECT_EQ(insights.bestMonth, labelOf(insights, 3));
    EXPECT_EQ(insights.bestMonthCount, 2);
}

TEST(ReadingInsightsTest, RecentReadsAreTheFiveLatestWithUndatedLast)
{
    // Book 6 isn't on the read shelf and is left out. Book 4 leads by its date added (April 2026),
    // then 2 and 5 share an instant and keep list order, then 7 and 3 follow. Undated book 1 would
    // be sixth, so it is cut.
    const ReadingInsightsSnapshot insights = AppModel::makeReadingInsights(books({
        { .id = 1 }, // no date at all
        { .id = 2, .readAt = "2026-02-15T12:00:00Z" },
        { .id = 3, .readAt = "2024-05-15T12:00:00Z" },
        { .id = 4, .readAt = "bad", .dateAdded = "2026-04-15T12:00:00Z" },
        { .id = 5, .readAt = "2026-02-15T12:00:00Z" }, // same instant as 2: keeps list order
        { .id = 6, .readAt = "2026-06-01T12:00:00Z", .shelf = "currently-reading" },
        { .id = 7, .readAt = "2025-12-15T12:00:00Z" },
    }), now);
    EXPECT_EQ(insights.recentReadIDs, QList<qint64>({ 4, 2, 5, 7, 3 }));

    // Even the epoch counts as a date and sorts before the undated book.
    const ReadingInsightsSnapshot two = AppModel::makeReadingInsights(books({
        { .id = 1 },
        { .id = 2, .readAt = "1970-01-01T00:00:00Z" },
    }), now);
    EXPECT_EQ(two.recentReadIDs, QList<qint64>({ 2, 1 }));
}

TEST(ReadingInsightsTest, TagsAreTrimmedCountedExactlyAndFreeOfShelfWords)
{
    // Tags are trimmed and blank ones dropped, but case is kept, so "fantasy" and "Fantasy" are
    // counted apart. Shelf-like tags such as "WANT TO READ", "Did-Not-Finish", "currently reading"
    // and "read" are left out, while "reading" is kept. Book 4 is on to-read, so fantasy's count
    // of 3 comes from books 1 to 3.
    const ReadingInsightsSnapshot insights = AppModel::makeReadingInsights(books({
        { .id = 1, .readAt = "2026-02-15T12:00:00Z",
            .tags = { " WANT TO READ ", "reading", "\tfantasy\n", "Fantasy", "   ", "" } },
        { .id = 2, .tags = { "fantasy", "Did-Not-Finish", "currently reading", "read" } },
        { .id = 3, .readAt = "2020-02-15T12:00:00Z", .tags = { "fantasy", "reading" } },
        { .id = 4, .tags = { "fantasy", "unread shelf tag" }, .shelf = "to-read" },
    }), now);

    EXPECT_EQ(insights.topTags,
        QList<TagCount>({
            { .tag = "fantasy", .count = 3 },
            { .tag = "reading", .count = 2 },
            { .tag = "Fantasy", .count = 1 },
        }));
}

TEST(ReadingInsightsTest, KeepsFiveTagsByCountThenInLocalizedOrder)
{
    // Six tags used once each: ties sort in localized order with digits by value, so "book 2"
    // precedes "book 10". Only five are kept, which drops "travel".
    const ReadingInsightsSnapshot sixOnce = AppModel::makeReadingInsights(books({
        { .id = 1, .tags = { "poetry", "book 10", "memoir" } },
        { .id = 2, .tags = { "travel", "book 2", "essays" } },
    }), now);
    EXPECT_EQ(sixOnce.topTags,
        QList<TagCount>({
            { .tag = "book 2", .count = 1 },
            { .tag = "book 10", .count = 1 },
            { .tag = "essays", .count = 1 },
            { .tag = "memoir", .count = 1 },
            { .tag = "poetry", .count = 1 },
        }));

    // Higher counts come first whatever their alphabetical place.
    const ReadingInsightsSnapshot byCount = AppModel::makeReadingInsights(books({
        { .id = 1, .tags = { "apple", "zebra", "mango" } },
        { .id = 2, .tags = { "zebra", "mango" } },
        { .id = 3, .tags = { "zebra" } },
    }), now);
    EXPECT_EQ(byCount.topTags,
        QList<TagCount>({
            { .tag = "zebra", .count = 3 },
            { .tag = "mango", .count = 2 },
            { .tag = "apple", .count = 1 },
        }));
}

namespace {

struct RatingCase {
    double rating;
    int stars; // 0: counted nowhere
};

static void PrintTo(const RatingCase& c, std::ostream* os)
{
    *os << c.rating << " -> " << c.stars;
}

}

class ReadingInsightsRatingTest : public testing::TestWithParam<RatingCase> { };

TEST_P(ReadingInsightsRatingTest, RoundsToWholeStarsWithinOneToFive)
{
    // The to-read book rated 3 never counts, so only the first book can fill a bucket.
    const ReadingInsightsSnapshot insights = AppModel::makeReadingInsights(
        books({
            { .id = 1, .rating = GetParam().rating },
            // Ratings of books not yet read never count.
            { .id = 2, .rating = 3, .shelf = "to-read" },
        }),
        now);

    std::vector<int> expected(5, 0);
    if (GetParam().stars > 0)
        expected[size_t(GetParam().stars - 1)] = 1;
    EXPECT_EQ(starCounts(insights), expected);
}

INSTANTIATE_TEST_SUITE_P(Ratings, ReadingInsightsRatingTest,
    testing::Values(
        RatingCase { 4.5, 5 },
        RatingCase { 0.4, 1 },
        RatingCase { 0, 0 },
        RatingCase { -2, 0 },
        RatingCase { 2.5, 3 },
        RatingCase { 1.49, 1 },
        RatingCase { 3, 3 },
        RatingCase { 7, 5 },
        RatingCase { 1e300, 5 },
        RatingCase { std::numeric_limits<double>::quiet_NaN(), 0 },
        RatingCase { std::numeric_limits<double>::infinity(), 0 }));

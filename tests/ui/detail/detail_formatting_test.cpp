/*
 * Pins the exact text that DetailFormatting builds for the detail sheets and catalog rows. It
 * covers a book's joined facts line, rating averages and star counts, running time and listening
 * progress, the strict whole-number parse, and the catalog author, details, contributors and
 * series lines. Cases that depend on locale run inside a LocaleScope built from that locale, so
 * the same values are checked with English and German separators and month names.
 */
#include "detail_formatting.h"

#include "locale_scope.h"

#include <gtest/gtest.h>

#include <limits>

using namespace Qt::StringLiterals;

namespace {

// Builds a Book whose other fields are fixed, so each case varies only the read date, page count
// and year that the facts line draws on.
Book bookWith(std::optional<QString> readAt, std::optional<qint64> pages, std::optional<qint64> year)
{
    return Book { .id = 1, .goodreadsID = u"gr-1"_s, .title = u"T"_s, .author = u"A"_s, .shelf = u"read"_s,
        .userRating = 0, .numberOfPages = pages, .publishedYear = year, .readAt = readAt, .notes = QString(),
        .tags = {}, .isHidden = false };
}

TEST(DetailFormattingTest, FactsLineJoinsThePresentFactsWithTheReadDateInTheLocale)
{
    struct Case {
        const char* locale;
        std::optional<QString> readAt;
        std::optional<qint64> pages;
        std::optional<qint64> year;
        QString expected;
    };
    // Facts come in the order read date, pages, year, joined by a middle dot, and a missing fact
    // leaves no gap, so 320 and 2019 give "320 pages · 2019". A read date that does not parse is
    // dropped, a full mail-style timestamp shrinks to its day, and values beyond 32 bits print in
    // plain digits.
    const Case cases[] {
        { "en_US", std::nullopt, std::nullopt, std::nullopt, QString() },
        { "en_US", std::nullopt, 320, 2019, u"320 pages · 2019"_s },
        { "en_US", u"2024-03-03"_s, 1, std::nullopt, u"Mar 3, 2024 · 1 pages"_s },
        { "de_DE", u"2024-03-03"_s, std::nullopt, 12019, u"3. März 2024 · 12019"_s },
        { "en_US", u"not a date"_s, 320, std::nullopt, u"320 pages"_s },
        { "en_US", std::nullopt, 3'000'000'000, -2'147'483'649, u"3000000000 pages · -2147483649"_s },
        { "en_US", u"Sun, 03 Mar 2024 10:00:00 +0000"_s, std::nullopt, std::nullopt, u"Mar 3, 2024"_s },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected.toStdString());
        LocaleScope locale { QLocale(QString::fromLatin1(c.locale)) };
        EXPECT_EQ(DetailFormatting::bookMetadata(bookWith(c.readAt, c.pages, c.year)), c.expected);
    }
}

TEST(DetailFormattingTest, NumbersFollowTheLocaleWhereTheSheetsSaySo)
{
    {
        LocaleScope locale { QLocale(u"en_US"_s) };
        // Audible averages keep one decimal, so 4 becomes 4.0 and 4.66 rounds to 4.7. Goodreads
        // averages drop trailing zeros, so 4 stays 4.
        EXPECT_EQ(DetailFormatting::audibleAverageText(4), u"Audible: 4.0/5"_s);
        EXPECT_EQ(DetailFormatting::audibleAverageText(4.66), u"Audible: 4.7/5"_s);
        EXPECT_EQ(DetailFormatting::goodreadsAverageText(3.87), u"Goodreads: 3.87/5"_s);
        EXPECT_EQ(DetailFormatting::goodreadsAverageText(4), u"Goodreads: 4/5"_s);
        EXPECT_EQ(DetailFormatting::formattedStarCount(4.5), u"4.5 stars"_s);
    }
    // German holds from here to the end of the test, so the averages and star counts below take
    // the decimal comma.
    LocaleScope locale { QLocale(u"de_DE"_s) };
    EXPECT_EQ(DetailFormatting::audibleAverageText(4), u"Audible: 4,0/5"_s);
    EXPECT_EQ(DetailFormatting::goodreadsAverageText(3.87), u"Goodreads: 3,87/5"_s);
    EXPECT_EQ(DetailFormatting::formattedStarCount(4.5), u"4,5 stars"_s);
    // Plain digits where the sheets write decimal numbers.
    EXPECT_EQ(DetailFormatting::runtimeText(1234 * 60), u"1234 hr"_s);
    EXPECT_EQ(DetailFormatting::progressText(42.5), u"43% listened"_s);
}

TEST(DetailFormattingTest, StarCountsAreSingularOnlyForExactlyOne)
{
    LocaleScope locale { QLocale(u"en_US"_s) };
    // Only exactly 1 takes the singular, so 0.5 and 1.5 stay plural.
    const std::pair<double, QString> cases[] {
        { 1, u"1 star"_s },
        { 0.5, u"0.5 stars"_s },
        { 1.5, u"1.5 stars"_s },
        { 3, u"3 stars"_s },
        { 3.7, u"3.7 stars"_s },
        { 5, u"5 stars"_s },
    };
    for (const auto& [stars, expected] : cases)
        EXPECT_EQ(DetailFormatting::formattedStarCount(stars), expected);
}

TEST(DetailFormattingTest, RunningTimeAndProgress)
{
    // Minutes split into whole hours and a remainder, and a zero part is left out, so 125 gives 2
    // hr 5 min while 0 still prints "0 min". Negative input splits the same way, so -61 yields -1
    // hr and -1 min.
    const std::pair<qint64, QString> runtimes[] {
        { 0, u"0 min"_s },
        { 59, u"59 min"_s },
        { 60, u"1 hr"_s },
        { 61, u"1 hr 1 min"_s },
        { 125, u"2 hr 5 min"_s },
        { -59, u"-59 min"_s },
        { -61, u"-1 hr -1 min"_s },
    };
    for (const auto& [minutes, expected] : runtimes)
        EXPECT_EQ(DetailFormatting::runtimeText(minutes), expected) << minutes;

    // None, 0, 100 or anything outside that range gives no text. Values strictly between round to
    // the nearest percent, so 0.4 shows 0% and 99.6 shows 100%.
    const std::pair<std::optional<double>, std::optional<QString>> progress[] {
        { std::nullopt, std::nullopt },
        { 0, std::nullopt },
        { 100, std::nullopt },
        { 130, std::nullopt },
        { -3, std::nullopt },
        { 0.4, u"0% listened"_s },
        { 42.5, u"43% listened"_s },
        { 99.6, u"100% listened"_s },
    };
    for (const auto& [percent, expected] : progress)
        EXPECT_EQ(DetailFormatting::progressText(percent), expected) << percent.value_or(-1);
}

TEST(DetailFormattingTest, WholeNumberRuleTakesTheTextExactlyAsTyped)
{
    // One optional sign and ASCII digits are accepted, with leading zeros, across the full 64-bit
    // range. One past either end, spaces, units, a decimal point, a bare or doubled sign, empty
    // text and non-ASCII digits all give no value.
    const std::pair<QString, std::optional<qint64>> cases[] {
        { u"12"_s, 12 },
        { u"+12"_s, 12 },
        { u"-3"_s, -3 },
        { u"0"_s, 0 },
        { u"007"_s, 7 },
        { u"2147483648"_s, 2'147'483'648 },
        { u"3000000000"_s, 3'000'000'000 },
        { u"-2147483649"_s, -2'147'483'649 },
        { u"9223372036854775807"_s, std::numeric_limits<qint64>::max() },
        { u"-9223372036854775808"_s, std::numeric_limits<qint64>::min() },
        { u"9223372036854775808"_s, std::nullopt },
        { u"-9223372036854775809"_s, std::nullopt },
        { u"99999999999999999999"_s, std::nullopt },
        { u" 12"_s, std::nullopt },
        { u"12 "_s, std::nullopt },
        { u"12 pages"_s, std::nullopt },
        { u"1.5"_s, std::nullopt },
        { u"+"_s, std::nullopt },
        { u"-"_s, std::nullopt },
        { u"+-1"_s, std::nullopt },
        { QString(), std::nullopt },
        { u"١٢"_s, std::nullopt }, // digits, but not ASCII ones
        { u"１２"_s, std::nullopt },
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(DetailFormatting::wholeNumber(text), expected) << text.toStdString();
}

TEST(DetailFormattingTest, CatalogRowLines)
{
    // An author of only whitespace falls back to the placeholder, and any other author is trimmed.
    BookCatalogBook book { .workID = u"OL1W"_s, .title = u"T"_s, .author = u" \n "_s };
    EXPECT_EQ(DetailFormatting::catalogAuthorLine(book), u"Unknown author"_s);
    EXPECT_EQ(DetailFormatting::catalogDetailsLine(book), std::nullopt);
    book.author = u"  Ann Leckie "_s;
    book.numberOfPages = 320;
    EXPECT_EQ(DetailFormatting::catalogAuthorLine(book), u"Ann Leckie"_s);
    EXPECT_EQ(DetailFormatting::catalogDetailsLine(book), u"320 pages"_s);
    book.publishedYear = 2013;
    book.isbn = u"9780316246620"_s;
    // Year, pages and ISBN come in that order, and the line is an empty optional when none is set.
    EXPECT_EQ(DetailFormatting::catalogDetailsLine(book), u"2013 · 320 pages · ISBN 9780316246620"_s);

    AudibleCatalogBook audio { .asin = u"B1"_s, .title = u"T"_s };
    // Author comes before narrator, and the line is an empty string when both are unset.
    EXPECT_EQ(DetailFormatting::contributorsLine(audio), QString());
    audio.narrator = u"Kate Reading"_s;
    EXPECT_EQ(DetailFormatting::contributorsLine(audio), u"Kate Reading"_s);
    audio.author = u"Ann Leckie"_s;
    EXPECT_EQ(DetailFormatting::contributorsLine(audio), u"Ann Leckie · Kate Reading"_s);

    // Without a series name there is no line even when a number is given.
    EXPECT_EQ(DetailFormatting::seriesLine(std::nullopt, 2), std::nullopt);
    EXPECT_EQ(DetailFormatting::seriesLine(u"Imperial Radch"_s, std::nullopt), u"Imperial Radch"_s);
    EXPECT_EQ(DetailFormatting::seriesLine(u"Imperial Radch"_s, 2), u"Imperial Radch #2"_s);
}

}

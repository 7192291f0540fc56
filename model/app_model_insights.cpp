#include "app_model.h"

#include "localized_text.h"
#include "number_text.h"
#include "parsed_dates.h"
#include "reading_dates.h"

#include <QHash>
#include <QLocale>

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>
#include <vector>

namespace {

constexpr int monthsPerYear = 12;
constexpr int starValues = 5;
constexpr int topTagLimit = 5;
constexpr int recentReadLimit = 5;
constexpr double secondsPerDay = 86400.0;

// Tags that only repeat a shelf, compared in lower case.
bool isShelfWord(const QString& lowered)
{
    static const std::array<QString, 7> shelfWords {
        QStringLiteral("read"),
        QStringLiteral("currently-reading"),
        QStringLiteral("to-read"),
        QStringLiteral("did-not-finish"),
        QStringLiteral("currently reading"),
        QStringLiteral("want to read"),
        QStringLiteral("did not finish"),
    };
    return std::find(shelfWords.begin(), shelfWords.end(), lowered) != shelfWords.end();
}

struct Finish final {
    const Book* book;
    QDateTime instant;
    int month; // in the local time zone
};

// Abbreviated month name in the user's locale (Gregorian calendar); the number when the locale has none.
QString monthLabel(int month)
{
    const QString name = QLocale().monthName(month, QLocale::ShortFormat);
    return name.isEmpty() ? QString::number(month) : name;
}

// Whole stars for a rating above 0: nearest whole number, halves away from zero, within 1 to 5.
// Unrated, negative and non-finite ratings have none.
std::optional<int> wholeStars(double rating)
{
    if (!std::isfinite(rating) || !(rating > 0))
        return std::nullopt;
    return int(std::clamp(std::round(rating), 1.0, double(starValues)));
}

QList<TagCount> topTags(const QList<const Book*>& readBooks)
{
    // Counted per exact text, in order of first use so that ties the collation cannot break stay put.
    QHash<QString, qsizetype> indexByTag;
    QList<TagCount> counts;
    for (const Book* book : readBooks) {
        for (const QString& rawTag : book->tags) {
            const QString tag = rawTag.trimmed();
            if (tag.isEmpty() || isShelfWord(tag.toLower()))
                continue;
            const auto found = indexByTag.constFind(tag);
            if (found != indexByTag.cend()) {
                ++counts[*found].count;
            } else {
                indexByTag.insert(tag, counts.size());
                counts.append(TagCount { .tag = tag, .count = 1 });
            }
        }
    }
    std::stable_sort(counts.begin(), counts.end(), [](const TagCount& a, const TagCount& b) {
        if (a.count != b.count)
            return a.count > b.count;
        return LocalizedText::standardLess(a.tag, b.tag);
    });
    if (counts.size() > topTagLimit)
        counts.resize(topTagLimit);
    return counts;
}

// The ids of the most recently read books; byRecency holds each read book's recency date and id,
// in list order.
QList<qint64> recentReadIDs(std::vector<std::pair<QDateTime, qint64>> byRecency)
{
    std::stable_sort(byRecency.begin(), byRecency.end(),
        [](const auto& a, const auto& b) { return a.first > b.first; });

    QList<qint64> ids;
    for (const auto& entry : byRecency) {
        if (ids.size() == recentReadLimit)
            break;
        ids.append(entry.second);
    }
    return ids;
}

}

ReadingInsightsSnapshot AppModel::makeReadingInsights(const QList<Book>& books, const QDateTime& now)
{
    ParsedDates dates;
    return makeReadingInsights(books, now, dates);
}

ReadingInsightsSnapshot AppModel::makeReadingInsights(const QList<Book>& books, const QDateTime& now, ParsedDates& dates)
{
    QList<const Book*> readBooks;
    for (const Book& book : books) {
        if (book.shelf == QLatin1String("read"))
            readBooks.append(&book);
    }

    // A book's recency date is its finish date, or the distant past without one.
    const ReadingDates::LocalYear currentYear(now);
    std::vector<Finish> finishesThisYear;
    std::vector<std::pair<QDateTime, qint64>> byRecency;
    byRecency.reserve(size_t(readBooks.size()));
    for (const Book* book : readBooks) {
        const std::optional<QDateTime> finished = dates.finishDate(*book);
        byRecency.emplace_back(finished.value_or(DateParser::distantPast()), book->id);
        if (finished && currentYear.contains(*finished)) {
            finishesThisYear.push_back(
                Finish { .book = book, .instant = *finished, .month = finished->toLocalTime().date().month() });
        }
    }

    ReadingInsightsSnapshot insights {
        .monthlyReading = {},
        .ratingDistribution = {},
        .activeMonths = 0,
        .averageDaysBetweenFinishes = std::nullopt,
        .averageBookLength = 0,
        .bestMonth = std::nullopt,
        .bestMonthCount = 0,
        .topTags = {},
        .recentReadIDs = {},
    };

    // Months of this year; the strongest is the first with the highest count.
    std::array<int, monthsPerYear> perMonth {};
    for (const Finish& finish : finishesThisYear)
        ++perMonth[size_t(finish.month - 1)];
    insights.monthlyReading.reserve(monthsPerYear);
    for (int month = 1; month <= monthsPerYear; ++month) {
        const int count = perMonth[size_t(month - 1)];
        const QString label = monthLabel(month);
        insights.monthlyReading.append(MonthlyReadingCount { .month = month, .label = label, .count = count });
        if (count > 0)
            ++insights.activeMonths;
        if (count > insights.bestMonthCount) {
            insights.bestMonth = label;
            insights.bestMonthCount = count;
        }
    }

    // Mean gap in days between neighbouring finishes of this year.
    if (finishesThisYear.size() >= 2) {
        std::vector<qint64> instants;
        instants.reserve(finishesThisYear.size());
        for (const Finish& finish : finishesThisYear)
            instants.push_back(finish.instant.toMSecsSinceEpoch());
        std::stable_sort(instants.begin(), instants.end());
        double totalDays = 0;
        for (size_t index = 1; index < instants.size(); ++index)
            totalDays += double(instants[index] - instants[index - 1]) / 1000.0 / secondsPerDay;
        insights.averageDaysBetweenFinishes = totalDays / double(instants.size() - 1);
    }

    // Mean length of this year's books, or of every read book in a year without finishes.
    qint64 pageSum = 0;
    qint64 measured = 0;
    const auto measure = [&](const Book& book) {
        if (book.numberOfPages) {
            pageSum = saturatingSum(pageSum, *book.numberOfPages);
            ++measured;
        }
    };
    if (!finishesThisYear.empty()) {
        for (const Finish& finish : finishesThisYear)
            measure(*finish.book);
    } else {
        for (const Book* book : readBooks)
            measure(*book);
    }
    if (measured > 0)
        insights.averageBookLength = pageSum / measured;

    insights.topTags = topTags(readBooks);

    std::array<int, starValues> perStars {};
    for (const Book* book : readBooks) {
        if (const std::optional<int> stars = wholeStars(book->userRating))
            ++perStars[size_t(*stars - 1)];
    }
    insights.ratingDistribution.reserve(starValues);
    for (int stars = 1; stars <= starValues; ++stars)
        insights.ratingDistribution.append(RatingReadingCount { .stars = stars, .count = perStars[size_t(stars - 1)] });

    insights.recentReadIDs = recentReadIDs(std::move(byRecency));
    return insights;
}

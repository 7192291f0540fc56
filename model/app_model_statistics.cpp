/*
 * Counts books by shelf and, for the read shelf, sums pages and averages ratings. It does this
 * both overall and for the books finished within the local year of now. ReadingTotals holds one
 * group's sums. The author with the most read books is picked afterwards, with ties going to the
 * name that sorts first.
 */
#include "app_model.h"

#include "localized_text.h"
#include "number_text.h"
#include "parsed_dates.h"
#include "reading_dates.h"

#include <QHash>

#include <cmath>

namespace {

const QString readShelf = QStringLiteral("read");

// Sums and means of one group of read books. Ratings that are not finite count as unrated; page
// sums stop at the ends of a 64-bit number.
struct ReadingTotals final {
    qint64 pages = 0;
    double ratingSum = 0;
    int rated = 0;

    void add(const Book& book)
    {
        if (book.numberOfPages)
            pages = saturatingSum(pages, *book.numberOfPages);
        if (book.userRating > 0 && std::isfinite(book.userRating)) {
            ratingSum += book.userRating;
            ++rated;
        }
    }

    // With no rated book the mean is 0 instead of a division by zero. For example, ratings 4 and 5
    // plus one unrated book give 9 / 2 = 4.5.
    double averageRating() const { return rated == 0 ? 0 : ratingSum / rated; }
};

}

GoodreadsStatistics AppModel::makeGoodreadsStatistics(const QList<Book>& books, const QDateTime& now)
{
    ParsedDates dates;
    return makeGoodreadsStatistics(books, now, dates);
}

GoodreadsStatistics AppModel::makeGoodreadsStatistics(const QList<Book>& books, const QDateTime& now, ParsedDates& dates)
{
    const ReadingDates::LocalYear currentYear(now);
    GoodreadsStatistics statistics;
    statistics.year = currentYear.year;

    ReadingTotals allRead;
    ReadingTotals thisYear;
    QHash<QString, int> booksPerAuthor;
    for (const Book& book : books) {
        if (book.shelf == u"currently-reading")
            ++statistics.reading;
        else if (book.shelf == u"to-read")
            ++statistics.toRead;
        else if (book.shelf == u"did-not-finish")
            ++statistics.didNotFinish;
        // Books on other shelves stop here, so only read books feed the totals, star count and
        // authors.
        if (book.shelf != readShelf)
            continue;

        ++statistics.read;
        allRead.add(book);
        // Only an exact 5.0 counts; 4.5 does not.
        if (book.userRating == 5.0)
            ++statistics.fiveStarCount;
        // Books without an author are left out of the top-author choice.
        if (!book.author.isEmpty())
            ++booksPerAuthor[book.author];
        // A read book with no finish date counts in the overall totals but not toward this year.
        const std::optional<QDateTime> finished = dates.finishDate(book);
        if (finished && currentYear.contains(*finished)) {
            ++statistics.booksThisYear;
            thisYear.add(book);
        }
    }

    statistics.totalPages = allRead.pages;
    statistics.averageRating = allRead.averageRating();
    statistics.pagesThisYear = thisYear.pages;
    statistics.averageRatingThisYear = thisYear.averageRating();

    for (auto author = booksPerAuthor.cbegin(); author != booksPerAuthor.cend(); ++author) {
        // Hash order is arbitrary, so equal counts are settled by name order. For example, with
        // two authors at 3 books each, the one standardLess puts first wins.
        if (!statistics.topAuthor || author.value() > statistics.topAuthorCount
            || (author.value() == statistics.topAuthorCount
                && LocalizedText::standardLess(author.key(), *statistics.topAuthor))) {
            statistics.topAuthor = author.key();
            statistics.topAuthorCount = author.value();
        }
    }
    return statistics;
}

/*
 * Builds the publishing snapshot from the library. It drops hidden books, then splits the rest
 * into the currently-reading and read shelves. It keeps audio titles with a positive rating and
 * orders each of the three lists newest first. A single ParsedDates object serves the statistics
 * and all three sorts.
 */
#include "app_model.h"

#include "parsed_dates.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace {

// The titles newest first by their recency date, worked out once per title; a stable sort, so
// titles with equal dates keep their store order.
template <class Title> QList<Title> newestFirst(const QList<const Title*>& titles, ParsedDates& dates)
{
    std::vector<std::pair<QDateTime, const Title*>> dated;
    dated.reserve(size_t(titles.size()));
    for (const Title* title : titles)
        dated.emplace_back(dates.recencyDate(*title), title);
    // Greater-than puts the newest date first. For example, dates 2021, 2023, 2021 come out as
    // 2023, then the two 2021 titles in their input order.
    std::stable_sort(dated.begin(), dated.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    QList<Title> sorted;
    sorted.reserve(qsizetype(dated.size()));
    for (const auto& entry : dated)
        sorted.append(*entry.second);
    return sorted;
}

}

PublishingSnapshot AppModel::publishingSnapshot(
    const QList<Book>& books, const QList<Audiobook>& audiobooks, const QDateTime& now)
{
    // Overload for callers without a ParsedDates of their own; the fresh one lasts only for this
    // call.
    ParsedDates dates;
    return publishingSnapshot(books, audiobooks, now, dates);
}

PublishingSnapshot AppModel::publishingSnapshot(
    const QList<Book>& books, const QList<Audiobook>& audiobooks, const QDateTime& now, ParsedDates& dates)
{
    QList<Book> visible;
    QList<const Book*> currentlyReading;
    QList<const Book*> read;
    for (const Book& book : books) {
        if (!book.isHidden)
            visible.append(book);
    }
    // Pointers are taken only once visible is complete, so no later append can move the books they
    // point to.
    for (const Book& book : visible) {
        if (book.shelf == u"currently-reading")
            currentlyReading.append(&book);
        else if (book.shelf == u"read")
            read.append(&book);
    }
    QList<const Audiobook*> rated;
    for (const Audiobook& audiobook : audiobooks) {
        // An unset rating, or one of zero or below, leaves the title out.
        if (audiobook.userRating && *audiobook.userRating > 0)
            rated.append(&audiobook);
    }

    // Statistics cover every visible book on any shelf, not only the two shelf lists.
    return PublishingSnapshot {
        .statistics = makeGoodreadsStatistics(visible, now, dates),
        .currentlyReading = newestFirst(currentlyReading, dates),
        .booksRead = newestFirst(read, dates),
        .ratedAudiobooks = newestFirst(rated, dates),
        .generatedAt = now,
    };
}

/*
 * Checks AppModel::publishingSnapshot, which turns the library into the lists and counts to
 * publish at a given moment. Factories build books with optional read and added dates, and
 * audiobooks with an optional rating and finish date. Each test compares the resulting lists by id
 * and order, then checks the statistics and timestamp.
 */
#include "app_model.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// A fixed moment, so generatedAt and the statistics don't depend on the clock.
const QDateTime now = QDateTime::fromString(u"2026-06-15T12:00:00Z"_s, Qt::ISODate);

Book book(qint64 id, QString shelf, std::optional<QString> readAt, std::optional<QString> dateAdded = std::nullopt,
    bool hidden = false)
{
    return Book { .id = id, .goodreadsID = QString::number(id), .title = u"T"_s, .author = u"A"_s,
        .shelf = std::move(shelf), .userRating = 0, .readAt = std::move(readAt), .dateAdded = std::move(dateAdded),
        .notes = QString(), .tags = {}, .isHidden = hidden };
}

Audiobook audiobook(qint64 id, std::optional<double> rating, QString status = u"read"_s,
    std::optional<QString> finishedAt = std::nullopt)
{
    return Audiobook { .id = id, .asin = QString::number(id), .title = u"T"_s, .notes = QString(),
        .userRating = rating, .finishedAt = std::move(finishedAt), .status = std::move(status), .audibleOwned = true };
}

template <class Title> QList<qint64> idsOf(const QList<Title>& titles)
{
    QList<qint64> ids;
    for (const Title& title : titles)
        ids.append(title.id);
    return ids;
}

TEST(PublishingSnapshotTest, ListsTheVisibleShelvesAndRatedAudiobooksNewestFirst)
{
    const QList<Book> books {
        book(1, u"read"_s, std::nullopt), // no date at all: last
        book(2, u"read"_s, u"2026-02-01"_s),
        book(3, u"read"_s, std::nullopt, u"2026-03-01"_s), // placed by its date added
        book(4, u"read"_s, u"2026-02-01"_s), // same date as 2: store order
        book(5, u"read"_s, u"2026-05-01"_s, std::nullopt, true), // hidden
        book(6, u"currently-reading"_s, u"2026-01-01"_s),
        book(7, u"currently-reading"_s, u"2026-04-01"_s),
        book(8, u"Read"_s, u"2026-06-01"_s), // another shelf word
        book(9, u"to-read"_s, u"2026-06-01"_s),
    };
    // Ids 1 (no rating) and 2 (rating 0) are left out. Id 3 is kept with a rating of 0.5 even
    // though it is on to-read.
    const QList<Audiobook> audiobooks {
        audiobook(1, std::nullopt),
        audiobook(2, 0.0),
        audiobook(3, 0.5, u"to-read"_s, u"2026-01-01"_s),
        audiobook(4, 4.0, u"read"_s, u"2026-03-01"_s),
    };

    const PublishingSnapshot snapshot = AppModel::publishingSnapshot(books, audiobooks, now);

    // Hidden book 5, book 8 with the capitalised shelf word and to-read book 9 are dropped. The
    // rest run newest first by read date, or by date added when there is none.
    EXPECT_EQ(idsOf(snapshot.booksRead), (QList<qint64> { 3, 2, 4, 1 }));
    EXPECT_EQ(idsOf(snapshot.currentlyReading), (QList<qint64> { 7, 6 }));
    // Ordered by finish date, newest first.
    EXPECT_EQ(idsOf(snapshot.ratedAudiobooks), (QList<qint64> { 4, 3 }));
    // The counts match the published lists, so hidden and odd-shelf books aren't counted.
    EXPECT_EQ(snapshot.statistics.read, 4);
    EXPECT_EQ(snapshot.statistics.reading, 2);
    EXPECT_EQ(snapshot.generatedAt, now);
}

TEST(PublishingSnapshotTest, ALibraryOfHiddenBooksPublishesNoBooks)
{
    const QList<Book> books { book(1, u"read"_s, u"2026-02-01"_s, std::nullopt, true),
        book(2, u"currently-reading"_s, std::nullopt, std::nullopt, true) };

    const PublishingSnapshot snapshot = AppModel::publishingSnapshot(books, {}, now);

    EXPECT_TRUE(snapshot.booksRead.isEmpty());
    EXPECT_TRUE(snapshot.currentlyReading.isEmpty());
    // Hidden books leave the statistics the same as those of an empty library.
    EXPECT_EQ(snapshot.statistics, AppModel::makeGoodreadsStatistics({}, now));
}

}

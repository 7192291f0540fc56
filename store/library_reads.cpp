#include "library_store.h"

#include <QHash>
#include <QStringList>
#include <QUrl>

#include <limits>

namespace {

const QString booksQuery = QStringLiteral(
    "SELECT * FROM goodreads_books\n"
    "ORDER BY\n"
    "  CASE shelf\n"
    "    WHEN 'currently-reading' THEN 1\n"
    "    WHEN 'read' THEN 2\n"
    "    WHEN 'to-read' THEN 3\n"
    "    WHEN 'did-not-finish' THEN 4\n"
    "    ELSE 5\n"
    "  END,\n"
    "  COALESCE(read_at, date_added) DESC");

const QString bookTagsQuery = QStringLiteral("SELECT book_id, tag FROM book_tags ORDER BY tag");

const QString audiobooksQuery = QStringLiteral(
    "SELECT * FROM audible_books\n"
    "ORDER BY COALESCE(series, ''), book_number, title");

const QString tagCountsQuery = QStringLiteral(
    "SELECT tag, COUNT(*) AS count\n"
    "FROM book_tags\n"
    "GROUP BY tag\n"
    "ORDER BY count DESC, tag");

qint64 integerOrZero(const SQLiteRow& row, QStringView column)
{
    return row.value(column).intValue().value_or(0);
}

// Counts and years are ints in the records; a stored value beyond that range does not fit,
// like any other value that is not an integer, rather than wrapping around.
std::optional<int> optionalInt(const SQLiteRow& row, QStringView column)
{
    const std::optional<qint64> value = row.value(column).intValue();
    if (!value || *value < std::numeric_limits<int>::min() || *value > std::numeric_limits<int>::max())
        return std::nullopt;
    return int(*value);
}

// Any text that parses as a URL reference is kept, relative ones included; text with characters
// a URL may not hold unencoded (spaces, for one) is not a URL.
std::optional<QUrl> optionalUrl(const SQLiteRow& row, QStringView column)
{
    const std::optional<QString> text = row.optionalString(column);
    if (!text)
        return std::nullopt;
    QUrl url(*text, QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
    return url;
}

bool isOne(const SQLiteRow& row, QStringView column)
{
    return row.value(column).intValue() == 1;
}

Book bookFromRow(const SQLiteRow& row, const QHash<qint64, QStringList>& tagsByBook)
{
    const qint64 id = integerOrZero(row, u"id");
    return Book {
        .id = id,
        .goodreadsID = row.string(u"goodreads_id"),
        .title = row.string(u"title"),
        .author = row.string(u"author"),
        .isbn = row.optionalString(u"isbn"),
        .shelf = row.string(u"shelf", QStringLiteral("read")),
        .userRating = row.doubleValue(u"user_rating", 0),
        .averageRating = row.optionalDouble(u"average_rating"),
        .numberOfPages = optionalInt(row, u"num_pages"),
        .summary = row.optionalString(u"description"),
        .goodreadsURL = optionalUrl(row, u"goodreads_url"),
        .publishedYear = optionalInt(row, u"published_year"),
        .coverURL = optionalUrl(row, u"cover_url"),
        .goodreadsImageURL = optionalUrl(row, u"goodreads_image_url"),
        .coverData = row.data(u"cover_data"),
        .readAt = row.optionalString(u"read_at"),
        .dateAdded = row.optionalString(u"date_added"),
        .dateSynced = row.optionalString(u"date_synced"),
        .dateModified = row.optionalString(u"date_modified"),
        .notes = row.string(u"notes"),
        .tags = tagsByBook.value(id),
        .isHidden = isOne(row, u"hidden"),
    };
}

Audiobook audiobookFromRow(const SQLiteRow& row)
{
    return Audiobook {
        .id = integerOrZero(row, u"id"),
        .asin = row.string(u"asin"),
        .title = row.string(u"title"),
        .author = row.optionalString(u"author"),
        .narrator = row.optionalString(u"narrator"),
        .series = row.optionalString(u"series"),
        .bookNumber = optionalInt(row, u"book_number"),
        .coverURL = optionalUrl(row, u"cover_url"),
        .coverData = row.data(u"cover_data"),
        .audibleURL = optionalUrl(row, u"audible_url"),
        .dateAdded = row.optionalString(u"date_added"),
        .dateSynced = row.optionalString(u"date_synced"),
        .notes = row.string(u"notes"),
        .userRating = row.optionalDouble(u"user_rating"),
        .finishedAt = row.optionalString(u"finished_at"),
        .summary = row.optionalString(u"description"),
        .status = row.string(u"status", QStringLiteral("read")),
        .runtimeMinutes = optionalInt(row, u"runtime_minutes"),
        .releaseDate = row.optionalString(u"release_date"),
        .purchaseDate = row.optionalString(u"purchase_date"),
        .averageRating = row.optionalDouble(u"average_rating"),
        .performanceRating = row.optionalDouble(u"performance_rating"),
        .storyRating = row.optionalDouble(u"story_rating"),
        .reviewCount = optionalInt(row, u"review_count"),
        .listeningProgress = row.optionalDouble(u"listening_progress"),
        .audibleOwned = isOne(row, u"audible_owned"),
        .lastAudibleSync = row.optionalString(u"last_audible_sync"),
    };
}

}

QList<Book> LibraryStore::books()
{
    SQLiteDatabase& database = requireDatabase();
    const SQLiteRows bookRows = database.query(booksQuery);
    const SQLiteRows tagRows = database.query(bookTagsQuery);

    // Rows come sorted by tag, so each book's list is too.
    QHash<qint64, QStringList> tagsByBook;
    for (const SQLiteRow& row : tagRows)
        tagsByBook[integerOrZero(row, u"book_id")].append(row.string(u"tag"));

    QList<Book> books;
    books.reserve(bookRows.size());
    for (const SQLiteRow& row : bookRows)
        books.append(bookFromRow(row, tagsByBook));
    return books;
}

QList<Audiobook> LibraryStore::audiobooks()
{
    const SQLiteRows rows = requireDatabase().query(audiobooksQuery);
    QList<Audiobook> audiobooks;
    audiobooks.reserve(rows.size());
    for (const SQLiteRow& row : rows)
        audiobooks.append(audiobookFromRow(row));
    return audiobooks;
}

QList<TagCount> LibraryStore::tags()
{
    const SQLiteRows rows = requireDatabase().query(tagCountsQuery);
    QList<TagCount> counts;
    counts.reserve(rows.size());
    for (const SQLiteRow& row : rows)
        counts.append(TagCount { .tag = row.string(u"tag"), .count = optionalInt(row, u"count").value_or(0) });
    return counts;
}

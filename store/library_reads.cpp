/*
 * Loads the library's books, audiobooks and tag counts from SQLite into records. For books and
 * audiobooks, an order query first maps each row id to its list position. A second query then
 * reads every row in table order and builds each record straight into its id's slot. Column
 * indexes are found once from the first row. Address text goes through an AddressParser, which
 * reuses what the previous read parsed and is kept in the store. Cover bytes may share the
 * caller's held copies, and each record is stamped with the store's library instance.
 */
#include "library_store.h"

#include <QHash>
#include <QStringList>
#include <QUrl>

#include <limits>
#include <optional>
#include <utility>

namespace {

// The order of the library's lists. Only the row ids go through the sorter; the rows themselves,
// covers and all, are read in table order and put in that order afterwards.
const QString bookOrderQuery = QStringLiteral(
    "SELECT id FROM goodreads_books\n"
    "ORDER BY\n"
    "  CASE shelf\n"
    "    WHEN 'currently-reading' THEN 1\n"
    "    WHEN 'read' THEN 2\n"
    "    WHEN 'to-read' THEN 3\n"
    "    WHEN 'did-not-finish' THEN 4\n"
    "    ELSE 5\n"
    "  END,\n"
    "  COALESCE(read_at, date_added) DESC");
// Columns are found by name on each read, so the table's column order does not matter here.
const QString booksQuery = QStringLiteral("SELECT * FROM goodreads_books");

// Tag rows whose book_id names no book are still read but never looked up, because tags are
// fetched by book id.
const QString bookTagsQuery = QStringLiteral("SELECT book_id, tag FROM book_tags ORDER BY tag");

// Audiobooks without a series sort first, as the empty string. Within a series, book_number
// decides, with NULL numbers first in SQLite's ascending order; title breaks ties.
const QString audiobookOrderQuery = QStringLiteral(
    "SELECT id FROM audible_books\n"
    "ORDER BY COALESCE(series, ''), book_number, title");
const QString audiobooksQuery = QStringLiteral("SELECT * FROM audible_books");

// The most used tag comes first; tags with equal counts come in name order.
const QString tagCountsQuery = QStringLiteral(
    "SELECT tag, COUNT(*) AS count\n"
    "FROM book_tags\n"
    "GROUP BY tag\n"
    "ORDER BY count DESC, tag");

// A value that yields no integer falls back to 0, which is then looked up like any other id.
qint64 integerOrZero(const SQLiteValue& value)
{
    return value.intValue().value_or(0);
}

// Running times and counts are ints in the records; a stored value beyond that range does not fit,
// like any other value that is not an integer, rather than wrapping around.
std::optional<int> optionalInt(const SQLiteValue& value)
{
    // For example, a stored 3000000000 exceeds 2147483647 and gives nullopt instead of a negative
    // int.
    const std::optional<qint64> number = value.intValue();
    if (!number || *number < std::numeric_limits<int>::min() || *number > std::numeric_limits<int>::max())
        return std::nullopt;
    return int(*number);
}

// Any text that parses as a URL reference is kept, relative ones included; text with characters
// a URL may not hold unencoded (spaces, for one) is not a URL.
std::optional<QUrl> parsedUrl(const QString& text)
{
    QUrl url(text, QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
    return url;
}

// Parses the addresses of one list read, taking those the previous read parsed from its table.
class AddressParser final {
public:
    // The parser holds a reference to the store's table, so it must not outlive it. The table is
    // replaced only when the parser is destroyed.
    explicit AddressParser(QHash<QString, std::optional<QUrl>>& previous)
        : m_previous(previous)
    {
    }
    // What was used replaces the previous table, so it never outgrows the library.
    ~AddressParser() { m_previous = std::move(m_used); }

    // Lookup order is this read's own table, then the previous read's, then parsing. Each distinct
    // text is parsed at most once per read, and failed parses are cached as nullopt too.
    std::optional<QUrl> operator()(const SQLiteValue& value)
    {
        const std::optional<QString> text = value.optionalString();
        if (!text)
            return std::nullopt;
        if (const auto known = m_used.constFind(*text); known != m_used.cend())
            return *known;
        const auto earlier = m_previous.constFind(*text);
        // A previous result, including a failed one, is reused without parsing again.
        std::optional<QUrl> url = earlier != m_previous.cend() ? *earlier : parsedUrl(*text);
        // Storing the result in m_used is what carries it into the next read's table.
        m_used.insert(*text, url);
        return url;
    }

private:
    // The store's table: read during this read and overwritten by the destructor.
    QHash<QString, std::optional<QUrl>>& m_previous;
    // Only the addresses seen in this read, so texts no longer in the library drop out at
    // destruction.
    QHash<QString, std::optional<QUrl>> m_used;
};

// Only an integer exactly 1 is true; NULL, 0 and 2 are all false.
bool isOne(const SQLiteValue& value)
{
    return value.intValue() == 1;
}

// The column indexes of a table's row, looked up once per read.
struct BookColumns final {
    // Indexes come from the first row's column names and hold for every row of the same query.
    explicit BookColumns(const SQLiteRowView& row)
        : id(row.column(u"id"))
        , goodreadsID(row.column(u"goodreads_id"))
        , title(row.column(u"title"))
        , author(row.column(u"author"))
        , isbn(row.column(u"isbn"))
        , shelf(row.column(u"shelf"))
        , userRating(row.column(u"user_rating"))
        , averageRating(row.column(u"average_rating"))
        , numberOfPages(row.column(u"num_pages"))
        , summary(row.column(u"description"))
        , goodreadsURL(row.column(u"goodreads_url"))
        , publishedYear(row.column(u"published_year"))
        , coverURL(row.column(u"cover_url"))
        , goodreadsImageURL(row.column(u"goodreads_image_url"))
        , coverData(row.column(u"cover_data"))
        , readAt(row.column(u"read_at"))
        , dateAdded(row.column(u"date_added"))
        , dateSynced(row.column(u"date_synced"))
        , dateModified(row.column(u"date_modified"))
        , notes(row.column(u"notes"))
        , hidden(row.column(u"hidden"))
    {
    }

    // Each member is a column index into the row, not a value.
    int id, goodreadsID, title, author, isbn, shelf, userRating, averageRating, numberOfPages, summary, goodreadsURL,
        publishedYear, coverURL, goodreadsImageURL, coverData, readAt, dateAdded, dateSynced, dateModified, notes, hidden;
};

// The row's cover bytes, shared with the held ones when equal.
std::optional<QByteArray> coverOf(const SQLiteRowView& row, int column, const HeldCovers& held, qint64 id)
{
    // With no held cover for this id, row.data gets nullptr and has nothing to share the bytes
    // with.
    const auto found = held.constFind(id);
    return row.data(column, found != held.cend() ? &*found : nullptr);
}

// A missing shelf falls back to "read" and a missing user rating to 0. A book with no tag rows
// gets the empty list that QHash::value returns.
Book bookFromRow(const SQLiteRowView& row, const BookColumns& c, const QHash<qint64, QStringList>& tagsByBook,
    AddressParser& optionalUrl, const HeldCovers& held)
{
    // The id is read first because both the tag lookup and the held-cover lookup key on it.
    const qint64 id = integerOrZero(row.value(c.id));
    return Book {
        .id = id,
        .goodreadsID = row.value(c.goodreadsID).string(),
        .title = row.value(c.title).string(),
        .author = row.value(c.author).string(),
        .isbn = row.value(c.isbn).optionalString(),
        .shelf = row.value(c.shelf).string(QStringLiteral("read")),
        .userRating = row.value(c.userRating).doubleValue().value_or(0),
        .averageRating = row.value(c.averageRating).doubleValue(),
        .numberOfPages = row.value(c.numberOfPages).intValue(),
        .summary = row.value(c.summary).optionalString(),
        .goodreadsURL = optionalUrl(row.value(c.goodreadsURL)),
        .publishedYear = row.value(c.publishedYear).intValue(),
        .coverURL = optionalUrl(row.value(c.coverURL)),
        .goodreadsImageURL = optionalUrl(row.value(c.goodreadsImageURL)),
        .coverData = coverOf(row, c.coverData, held, id),
        .readAt = row.value(c.readAt).optionalString(),
        .dateAdded = row.value(c.dateAdded).optionalString(),
        .dateSynced = row.value(c.dateSynced).optionalString(),
        .dateModified = row.value(c.dateModified).optionalString(),
        .notes = row.value(c.notes).string(),
        .tags = tagsByBook.value(id),
        .isHidden = isOne(row.value(c.hidden)),
    };
}

// The same once-per-read index lookup for audible_books; its id member is what inOrder reads to
// place each row.
struct AudiobookColumns final {
    explicit AudiobookColumns(const SQLiteRowView& row)
        : id(row.column(u"id"))
        , asin(row.column(u"asin"))
        , title(row.column(u"title"))
        , author(row.column(u"author"))
        , narrator(row.column(u"narrator"))
        , series(row.column(u"series"))
        , bookNumber(row.column(u"book_number"))
        , coverURL(row.column(u"cover_url"))
        , coverData(row.column(u"cover_data"))
        , audibleURL(row.column(u"audible_url"))
        , dateAdded(row.column(u"date_added"))
        , dateSynced(row.column(u"date_synced"))
        , notes(row.column(u"notes"))
        , userRating(row.column(u"user_rating"))
        , finishedAt(row.column(u"finished_at"))
        , summary(row.column(u"description"))
        , status(row.column(u"status"))
        , runtimeMinutes(row.column(u"runtime_minutes"))
        , releaseDate(row.column(u"release_date"))
        , purchaseDate(row.column(u"purchase_date"))
        , averageRating(row.column(u"average_rating"))
        , performanceRating(row.column(u"performance_rating"))
        , storyRating(row.column(u"story_rating"))
        , reviewCount(row.column(u"review_count"))
        , listeningProgress(row.column(u"listening_progress"))
        , audibleOwned(row.column(u"audible_owned"))
        , lastAudibleSync(row.column(u"last_audible_sync"))
    {
    }

    int id, asin, title, author, narrator, series, bookNumber, coverURL, coverData, audibleURL, dateAdded, dateSynced,
        notes, userRating, finishedAt, summary, status, runtimeMinutes, releaseDate, purchaseDate, averageRating,
        performanceRating, storyRating, reviewCount, listeningProgress, audibleOwned, lastAudibleSync;
};

// Unlike bookNumber, runtime and review count go through optionalInt, so values outside int range
// become absent. A missing status falls back to "read".
Audiobook audiobookFromRow(
    const SQLiteRowView& row, const AudiobookColumns& c, AddressParser& optionalUrl, const HeldCovers& held)
{
    const qint64 id = integerOrZero(row.value(c.id));
    return Audiobook {
        .id = id,
        .asin = row.value(c.asin).string(),
        .title = row.value(c.title).string(),
        .author = row.value(c.author).optionalString(),
        .narrator = row.value(c.narrator).optionalString(),
        .series = row.value(c.series).optionalString(),
        .bookNumber = row.value(c.bookNumber).intValue(),
        .coverURL = optionalUrl(row.value(c.coverURL)),
        .coverData = coverOf(row, c.coverData, held, id),
        .audibleURL = optionalUrl(row.value(c.audibleURL)),
        .dateAdded = row.value(c.dateAdded).optionalString(),
        .dateSynced = row.value(c.dateSynced).optionalString(),
        .notes = row.value(c.notes).string(),
        .userRating = row.value(c.userRating).doubleValue(),
        .finishedAt = row.value(c.finishedAt).optionalString(),
        .summary = row.value(c.summary).optionalString(),
        .status = row.value(c.status).string(QStringLiteral("read")),
        .runtimeMinutes = optionalInt(row.value(c.runtimeMinutes)),
        .releaseDate = row.value(c.releaseDate).optionalString(),
        .purchaseDate = row.value(c.purchaseDate).optionalString(),
        .averageRating = row.value(c.averageRating).doubleValue(),
        .performanceRating = row.value(c.performanceRating).doubleValue(),
        .storyRating = row.value(c.storyRating).doubleValue(),
        .reviewCount = optionalInt(row.value(c.reviewCount)),
        .listeningProgress = row.value(c.listeningProgress).doubleValue(),
        .audibleOwned = isOne(row.value(c.audibleOwned)),
        .lastAudibleSync = row.value(c.lastAudibleSync).optionalString(),
    };
}

// Where each row id stands in the order of the order query.
QHash<qint64, qsizetype> positionsOf(SQLiteDatabase& database, const QString& orderQuery)
{
    QHash<qint64, qsizetype> positions;
    database.forEachRow(orderQuery, {}, [&positions](const SQLiteRowView& row) {
        // The position is the map's size before the insert; for example, the third id returned
        // gets position 2.
        const qsizetype position = positions.size();
        positions.insert(integerOrZero(row.value(0)), position);
    });
    return positions;
}

// Reads the rows in table order, each record straight into its place in the order.
template <class Record, class Columns, class Make>
QList<Record> inOrder(SQLiteDatabase& database, const QString& orderQuery, const QString& rowsQuery, Make make)
{
    const QHash<qint64, qsizetype> positions = positionsOf(database, orderQuery);
    // The list has one default-constructed slot per ordered id, so every position can be assigned
    // by index.
    QList<Record> records(positions.size());
    // Columns are built from the first row. With no rows they are never built, and the callback
    // never dereferences them.
    std::optional<Columns> columns;
    database.forEachRow(rowsQuery, {}, [&](const SQLiteRowView& row) {
        if (!columns)
            columns.emplace(row);
        const auto position = positions.constFind(integerOrZero(row.value(columns->id)));
        // A row whose id the order query did not return is skipped, and a slot no row fills keeps
        // its default record.
        if (position != positions.cend())
            records[*position] = make(row, *columns);
    });
    return records;
}

}

// Tags are gathered before the books so each book can take its list while it is built.
QList<Book> LibraryStore::books(const HeldCovers& held)
{
    SQLiteDatabase& database = requireDatabase();
    // Rows come sorted by tag, so each book's list is too.
    QHash<qint64, QStringList> tagsByBook;
    database.forEachRow(bookTagsQuery, {}, [&tagsByBook](const SQLiteRowView& row) {
        tagsByBook[integerOrZero(row.value(0))].append(row.value(1).string());
    });
    // The parser is destroyed after inOrder has returned its list, so m_parsedBookAddresses is
    // replaced only after every book row has been parsed.
    AddressParser addresses(m_parsedBookAddresses);
    return inOrder<Book, BookColumns>(
        database, bookOrderQuery, booksQuery, [&](const SQLiteRowView& row, const BookColumns& columns) {
            Book book = bookFromRow(row, columns, tagsByBook, addresses, held);
            // Each record carries the library instance it was read from, which is raised when
            // relocation adopts another library.
            book.library = m_libraryInstance;
            return book;
        });
}

// Audiobook addresses use their own table, separate from the books' table, and no tags are read.
QList<Audiobook> LibraryStore::audiobooks(const HeldCovers& held)
{
    AddressParser addresses(m_parsedAudiobookAddresses);
    return inOrder<Audiobook, AudiobookColumns>(requireDatabase(), audiobookOrderQuery, audiobooksQuery,
        [&](const SQLiteRowView& row, const AudiobookColumns& columns) {
            Audiobook audiobook = audiobookFromRow(row, columns, addresses, held);
            audiobook.library = m_libraryInstance;
            return audiobook;
        });
}

QList<TagCount> LibraryStore::tags()
{
    QList<TagCount> counts;
    requireDatabase().forEachRow(tagCountsQuery, {}, [&counts](const SQLiteRowView& row) {
        // A count that is not an integer or lies outside int range is reported as 0.
        counts.append(TagCount { .tag = row.value(0).string(), .count = optionalInt(row.value(1)).value_or(0) });
    });
    return counts;
}

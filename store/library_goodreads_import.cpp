// Brings the books of the Goodreads feeds into goodreads_books: one all-or-nothing import that adds
// new books and fills known ones without overwriting what the user or the library already has.
#include "library_store.h"

#include "failure_injector.h"
#include "goodreads_feed_book.h"
#include "import_validator.h"
#include "number_text.h"
#include "reliability_error.h"

namespace {

// Any stage table left in this connection's temp schema is dropped first, so CREATE cannot fail on
// it. The PRIMARY KEY on goodreads_id means two books with the same id in one call cannot both be
// staged.
const QString createStage = QStringLiteral("DROP TABLE IF EXISTS temp.quorvel_goodreads_stage;\n"
                                           "CREATE TEMP TABLE quorvel_goodreads_stage (\n"
                                           "    goodreads_id TEXT PRIMARY KEY,\n"
                                           "    title TEXT NOT NULL,\n"
                                           "    shelf TEXT NOT NULL\n"
                                           ");");

const QString insertStage
    = QStringLiteral("INSERT INTO quorvel_goodreads_stage (goodreads_id, title, shelf) VALUES (?, ?, ?)");
// Compared with the number of books handed in, to confirm that every book reached the stage.
const QString countStage = QStringLiteral("SELECT COUNT(*) FROM quorvel_goodreads_stage");
const QString dropStage = QStringLiteral("DROP TABLE IF EXISTS temp.quorvel_goodreads_stage");

// Looked up before the upsert, which returns nothing: finding a row tells whether the book is new
// and gives the id of a known one.
const QString selectExisting = QStringLiteral("SELECT id FROM goodreads_books WHERE goodreads_id = ?");
// Gives the rowid of the connection's latest successful INSERT. It is read only for new books,
// because an ON CONFLICT update does not change it.
const QString selectInsertedID = QStringLiteral("SELECT last_insert_rowid()");

// A stored value wins unless it is missing; a rating counts as missing at 0. A finished or
// abandoned book never reopens, and a book being read does not fall back to the to-read shelf.
// Cover bytes, notes and the hidden flag are the user's and are never named here.
const QString upsertBook = QStringLiteral(
    "INSERT INTO goodreads_books (goodreads_id, title, author, isbn, shelf, user_rating, average_rating,\n"
    "    num_pages, description, goodreads_url, published_year, cover_url, goodreads_image_url, read_at,\n"
    "    date_added, date_synced)\n"
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, datetime('now'))\n"
    "ON CONFLICT (goodreads_id) DO UPDATE SET\n"
    "    title = CASE WHEN title IS NULL OR trim(title) = '' THEN excluded.title ELSE title END,\n"
    "    author = CASE WHEN author IS NULL OR trim(author) = '' THEN excluded.author ELSE author END,\n"
    "    isbn = CASE WHEN isbn IS NULL OR isbn = '' THEN excluded.isbn ELSE isbn END,\n"
    "    shelf = CASE\n"
    "        WHEN shelf IN ('read', 'did-not-finish') THEN shelf\n"
    "        WHEN excluded.shelf IN ('read', 'did-not-finish') THEN excluded.shelf\n"
    "        WHEN shelf = 'currently-reading' AND excluded.shelf = 'to-read' THEN shelf\n"
    "        ELSE excluded.shelf\n"
    "    END,\n"
    "    user_rating = CASE WHEN COALESCE(user_rating, 0) > 0 THEN user_rating ELSE excluded.user_rating END,\n"
    "    average_rating = COALESCE(average_rating, excluded.average_rating),\n"
    "    num_pages = COALESCE(num_pages, excluded.num_pages),\n"
    "    description = CASE WHEN description IS NULL OR description = '' THEN excluded.description\n"
    "        ELSE description END,\n"
    "    goodreads_url = CASE WHEN goodreads_url IS NULL OR goodreads_url = '' THEN excluded.goodreads_url\n"
    "        ELSE goodreads_url END,\n"
    "    published_year = COALESCE(published_year, excluded.published_year),\n"
    "    cover_url = CASE WHEN cover_url IS NULL OR cover_url = '' THEN excluded.cover_url ELSE cover_url END,\n"
    "    goodreads_image_url = CASE WHEN goodreads_image_url IS NULL OR goodreads_image_url = ''\n"
    "        THEN excluded.goodreads_image_url ELSE goodreads_image_url END,\n"
    "    read_at = CASE WHEN read_at IS NULL OR read_at = '' THEN excluded.read_at ELSE read_at END,\n"
    "    date_added = CASE WHEN date_added IS NULL OR date_added = '' THEN excluded.date_added ELSE date_added END,\n"
    "    date_synced = datetime('now'),\n"
    "    date_modified = datetime('now')");

// Fully encoded text, so the same URL gives the same text both when it is bound for the upsert and
// when it is recorded as provenance.
QString urlText(const QUrl& url)
{
    return url.toString(QUrl::FullyEncoded);
}

// An absent URL stays nullopt rather than becoming empty text.
std::optional<QString> urlText(const std::optional<QUrl>& url)
{
    return url ? std::optional<QString>(urlText(*url)) : std::nullopt;
}

// The order must follow the 15 placeholders of upsertBook exactly. date_synced is not bound
// because the SQL sets it with datetime('now').
SQLiteBindings upsertBindings(const GoodreadsFeedBook& book)
{
    return { book.goodreadsID, book.title, book.author, book.isbn, book.shelf, book.userRating, book.averageRating,
        book.numberOfPages, book.summary, urlText(book.goodreadsURL), book.publishedYear, urlText(book.coverURL),
        urlText(book.goodreadsImageURL), book.readAt, book.dateAdded };
}

// The values the feed offered, also where the merge kept the stored ones.
QMap<QString, QString> provenanceFields(const GoodreadsFeedBook& book)
{
    // These six keys are always present, even when the feed's value is empty text. Optional values
    // are added further down, and only when they are present.
    QMap<QString, QString> fields {
        { QStringLiteral("goodreads_id"), book.goodreadsID },
        { QStringLiteral("title"), book.title },
        { QStringLiteral("author"), book.author },
        { QStringLiteral("shelf"), book.shelf },
        { QStringLiteral("user_rating"), shortestNumberText(book.userRating) },
        { QStringLiteral("goodreads_url"), urlText(book.goodreadsURL) },
    };
    // A missing optional value leaves no key at all, rather than an empty value.
    const auto addPresent = [&](const QString& name, const std::optional<QString>& value) {
        if (value)
            fields.insert(name, *value);
    };
    // Integers become base-10 text; for example, 320 pages gives "320".
    const auto decimal = [](const std::optional<qint64>& value) {
        return value ? std::optional<QString>(QString::number(*value)) : std::nullopt;
    };
    addPresent(QStringLiteral("isbn"), book.isbn);
    // The average rating gets the same number formatting as user_rating.
    addPresent(QStringLiteral("average_rating"),
        book.averageRating ? std::optional<QString>(shortestNumberText(*book.averageRating)) : std::nullopt);
    addPresent(QStringLiteral("num_pages"), decimal(book.numberOfPages));
    addPresent(QStringLiteral("description"), book.summary);
    addPresent(QStringLiteral("published_year"), decimal(book.publishedYear));
    addPresent(QStringLiteral("cover_url"), urlText(book.coverURL));
    addPresent(QStringLiteral("read_at"), book.readAt);
    return fields;
}

void importBook(const GoodreadsFeedBook& book, SQLiteDatabase& database)
{
    // Runs before the upsert, because afterwards a new book and a known one look alike.
    const SQLiteRows existing = database.query(selectExisting, { book.goodreadsID });
    const bool existed = !existing.isEmpty();
    // An id that does not read as an integer becomes 0.
    qint64 id = existed ? existing.first().value(u"id").intValue().value_or(0) : 0;

    // The same statement serves new and known books. For a known book, the CASE rules in the SQL
    // decide field by field which value stays.
    database.execute(upsertBook, upsertBindings(book));
    // Only a real insert moves last_insert_rowid, so it is read only in this case.
    if (!existed) {
        const std::optional<SQLiteValue> inserted = database.scalar(selectInsertedID);
        id = inserted ? inserted->intValue().value_or(0) : 0;
    }

    // The provenance record gets the feed's values, not the merged row's, and is told whether the
    // book was newly created.
    LibraryStore::recordProvenance(
        QStringLiteral("book"), id, provenanceFields(book), QStringLiteral("goodreads"), !existed, database);
}

}

void LibraryStore::upsertGoodreadsBooks(const QList<GoodreadsFeedBook>& books)
{
    // Validation runs before the write transaction is taken, so a rejected feed never holds the
    // database's write lock.
    QuorvelImportValidator::validateGoodreads(books);
    SQLiteDatabase& database = requireWritableDatabase();
    // Staging, every upsert, provenance and the drop all run inside one immediate transaction. A
    // throw from any step, such as the count mismatch, leaves the import all-or-nothing.
    database.immediateTransaction([&] {
        stageGoodreadsBooks(books, database);
        QuorvelFailureInjector::checkpoint(QuorvelFailureInjector::Point::goodreadsAfterStaging);
        // Books are imported in the order given. If the same id appeared twice, its first row
        // would already exist when the second arrives.
        for (const GoodreadsFeedBook& book : books)
            importBook(book, database);
        QuorvelFailureInjector::checkpoint(QuorvelFailureInjector::Point::goodreadsBeforeCommit);
        // The stage exists only for the count check, so it is dropped before the transaction ends.
        database.executeScript(dropStage);
    });
}

void LibraryStore::stageGoodreadsBooks(const QList<GoodreadsFeedBook>& books, SQLiteDatabase& database)
{
    // Must run before the inserts: it creates the table they fill and clears any earlier rows.
    database.executeScript(createStage);
    for (const GoodreadsFeedBook& book : books)
        database.execute(insertStage, { book.goodreadsID, book.title, book.shelf });

    // A missing scalar, or a count that differs (for example, 3 books but 2 staged rows), throws,
    // which ends the whole import.
    const std::optional<SQLiteValue> staged = database.scalar(countStage);
    if (!staged || staged->intValue() != books.size())
        throw QuorvelReliabilityError::invalidImport(QStringLiteral("the staged Goodreads record count did not match"));
}

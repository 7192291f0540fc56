/*
 * Writes the user's edits and additions of books and audiobooks into a library's SQLite database,
 * and records where each written field's value came from. Each edit or add first gets a writable
 * database. It then runs its statement and recordProvenance inside one immediate transaction, so
 * the row and its provenance entries are written together. Adds use a "manual:" identifier when
 * the source gives none, then look up the row's id to attach provenance to it. The cover update is
 * a single statement with no transaction and no provenance.
 */
#include "library_store.h"

#include "database_error.h"
#include "date_parser.h"
#include "number_text.h"

#include <QUuid>

namespace {

const QString bookKind = QStringLiteral("book");
const QString audiobookKind = QStringLiteral("audiobook");
// The source credited for values the user typed; an audiobook's catalog fields are credited to
// audibleSource instead when the book came with an ASIN.
const QString userSource = QStringLiteral("quorvel");
const QString audibleSource = QStringLiteral("audible");

// Placeholders bind in order rating, shelf, notes, then the row id for the WHERE clause.
const QString updateBookStatement = QStringLiteral(
    "UPDATE goodreads_books SET user_rating = ?, shelf = ?, notes = ?, date_modified = datetime('now') WHERE id = ?");

const QString setHiddenStatement
    = QStringLiteral("UPDATE goodreads_books SET hidden = ?, date_modified = datetime('now') WHERE id = ?");

const QString updateAudiobookStatement
    = QStringLiteral("UPDATE audible_books SET user_rating = ?, status = ?, notes = ? WHERE id = ?");

// Fifteen placeholders: fourteen before the two datetime('now') columns, then notes last, matching
// the fifteen values bound in addManualBook.
const QString insertBookStatement = QStringLiteral(
    "INSERT INTO goodreads_books (goodreads_id, title, author, isbn, shelf, user_rating, num_pages, description,"
    " published_year, cover_url, cover_data, cover_data_source, read_at, date_added, date_synced, date_modified,"
    " notes) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, datetime('now'), datetime('now'), ?)");

// A known ASIN fills only what the stored row lacks: the user's status words, cover bytes and
// dates survive a second add of the same title.
const QString addAudiobookStatement = QStringLiteral(
    "INSERT INTO audible_books (asin, title, author, narrator, series, book_number, cover_url, audible_url,"
    " date_added, finished_at, description, status, cover_data, cover_data_source, date_synced, user_rating, notes)"
    " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, datetime('now'), NULL, '')"
    " ON CONFLICT (asin) DO UPDATE SET"
    " title = COALESCE(NULLIF(audible_books.title, ''), excluded.title),"
    " author = COALESCE(NULLIF(audible_books.author, ''), excluded.author),"
    " narrator = COALESCE(NULLIF(audible_books.narrator, ''), excluded.narrator),"
    " series = COALESCE(NULLIF(audible_books.series, ''), excluded.series),"
    " book_number = COALESCE(audible_books.book_number, excluded.book_number),"
    " cover_url = COALESCE(NULLIF(audible_books.cover_url, ''), excluded.cover_url),"
    " audible_url = COALESCE(NULLIF(audible_books.audible_url, ''), excluded.audible_url),"
    " date_synced = datetime('now'),"
    " finished_at = COALESCE(audible_books.finished_at, excluded.finished_at),"
    " description = COALESCE(NULLIF(audible_books.description, ''), excluded.description),"
    " status = CASE WHEN audible_books.status IN ('read', 'did-not-finish') THEN audible_books.status"
    " ELSE excluded.status END,"
    " cover_data = COALESCE(audible_books.cover_data, excluded.cover_data),"
    " cover_data_source = COALESCE(audible_books.cover_data_source, excluded.cover_data_source)");

// The caller binds the URL text twice, as cover_url and as cover_data_source.
const QString updateCoverStatement = QStringLiteral(
    "UPDATE audible_books SET cover_url = ?, cover_data = ?, cover_data_source = ?, date_synced = datetime('now')"
    " WHERE id = ?");

// Fully encoded, so the stored text keeps percent escapes rather than decoded characters.
QString urlText(const QUrl& url)
{
    return url.toString(QUrl::FullyEncoded);
}

std::optional<QString> urlText(const std::optional<QUrl>& url)
{
    // An absent URL stays absent rather than becoming empty text.
    return url ? std::optional(urlText(*url)) : std::nullopt;
}

QString manualIdentifier()
{
    // A fresh random UUID on each call, so two identifier-less adds never share a key and the ASIN
    // upsert never merges them.
    return QStringLiteral("manual:") + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

}

void LibraryStore::updateBook(quint64 library, qint64 id, double rating, const QString& shelf, const QString& notes)
{
    SQLiteDatabase& database = requireWritableDatabase(library);
    // The update and its provenance commit together; a throw from either leaves neither written.
    database.immediateTransaction([&] {
        database.execute(updateBookStatement, { rating, shelf, notes, id });
        recordProvenance(bookKind, id,
            { { QStringLiteral("user_rating"), shortestNumberText(rating) }, { QStringLiteral("shelf"), shelf },
                { QStringLiteral("notes"), notes } },
            userSource, true, database);
    });
}

void LibraryStore::setBookHidden(quint64 library, qint64 id, bool hidden)
{
    SQLiteDatabase& database = requireWritableDatabase(library);
    database.immediateTransaction([&] {
        // Stored as 1 or 0, and recorded in provenance as the same digit in text.
        database.execute(setHiddenStatement, { hidden ? 1 : 0, id });
        recordProvenance(bookKind, id,
            { { QStringLiteral("hidden"), hidden ? QStringLiteral("1") : QStringLiteral("0") } }, userSource, true,
            database);
    });
}

void LibraryStore::updateAudiobook(
    quint64 library, qint64 id, std::optional<double> rating, const QString& status, const QString& notes)
{
    SQLiteDatabase& database = requireWritableDatabase(library);
    database.immediateTransaction([&] {
        database.execute(updateAudiobookStatement, { rating, status, notes, id });
        recordProvenance(audiobookKind, id,
            { { QStringLiteral("user_rating"), rating ? shortestNumberText(*rating) : QString() },
                { QStringLiteral("status"), status }, { QStringLiteral("notes"), notes } },
            userSource, true, database);
    });
}

void LibraryStore::addManualBook(const ManualBookDraft& draft, const std::optional<QByteArray>& artworkData)
{
    // One timestamp serves as both date_added and read_at, so a book shelved as read shows the two
    // equal.
    const QString now = DateParser::timestampNow();
    // Only the exact shelf "read" gets a read date; any other shelf leaves read_at empty.
    const std::optional<QString> readAt = draft.shelf == u"read" ? std::optional(now) : std::nullopt;
    const std::optional<QString> coverURL = urlText(draft.sourceCoverURL);
    SQLiteDatabase& database = requireWritableDatabase();
    database.immediateTransaction([&] {
        database.execute(insertBookStatement,
            { draft.sourceID ? *draft.sourceID : manualIdentifier(), draft.title, draft.author, draft.isbn, draft.shelf,
                draft.userRating, draft.numberOfPages, draft.summary, draft.publishedYear, coverURL, artworkData,
                coverURL.value_or(QStringLiteral("manual")), readAt, now, draft.notes });
        // The id of the row this connection just inserted; a missing or non-integer result becomes
        // 0.
        const qint64 id = database.scalar(QStringLiteral("SELECT last_insert_rowid()"))
                              .value_or(SQLiteValue())
                              .intValue()
                              .value_or(0);
        recordProvenance(bookKind, id,
            { { QStringLiteral("title"), draft.title }, { QStringLiteral("author"), draft.author },
                { QStringLiteral("shelf"), draft.shelf },
                { QStringLiteral("user_rating"), shortestNumberText(draft.userRating) },
                { QStringLiteral("notes"), draft.notes } },
            userSource, true, database);
    });
}

void LibraryStore::addAudiobook(const AudibleCatalogBook& book, const QString& status,
    const std::optional<QUrl>& preferredCover, const std::optional<QByteArray>& artworkData)
{
    const QString now = DateParser::timestampNow();
    // Only status "read" gives a finish date, and on a known ASIN the stored finished_at wins if
    // set.
    const std::optional<QString> finishedAt = status == u"read" ? std::optional(now) : std::nullopt;
    // An empty ASIN would make every such add collide in the upsert, so it gets a unique manual
    // identifier.
    const QString asin = book.asin.isEmpty() ? manualIdentifier() : book.asin;
    // A preferred cover replaces the catalog's cover URL when given.
    const std::optional<QString> coverURL = urlText(preferredCover ? preferredCover : book.coverURL);
    // The cover source is named only when cover bytes come with it; without bytes both columns
    // bind empty.
    const std::optional<QString> coverSource = artworkData ? coverURL : std::nullopt;
    SQLiteDatabase& database = requireWritableDatabase();
    database.immediateTransaction([&] {
        database.execute(addAudiobookStatement,
            { asin, book.title, book.author, book.narrator, book.series, book.bookNumber, coverURL,
                urlText(book.audibleURL), now, finishedAt, book.summary, status, artworkData, coverSource });
        // The upsert may have updated an existing row, so the id is found by ASIN rather than by
        // last_insert_rowid, which SQLite leaves unchanged on the update branch.
        const SQLiteRows rows = database.query(QStringLiteral("SELECT id FROM audible_books WHERE asin = ?"), { asin });
        if (rows.isEmpty())
            throw DatabaseError::execute(QStringLiteral("The audiobook was saved without an identifier."));
        const qint64 id = rows.first().value(u"id").intValue().value_or(0);

        // ASIN and title are always recorded. addPresent adds the other fields only when they have
        // a value, so absent catalog fields get no provenance entry.
        QMap<QString, QString> catalogFields { { QStringLiteral("asin"), asin },
            { QStringLiteral("title"), book.title } };
        const auto addPresent = [&](const QString& name, const std::optional<QString>& value) {
            if (value)
                catalogFields.insert(name, *value);
        };
        addPresent(QStringLiteral("author"), book.author);
        addPresent(QStringLiteral("narrator"), book.narrator);
        addPresent(QStringLiteral("series"), book.series);
        if (book.bookNumber)
            catalogFields.insert(QStringLiteral("book_number"), QString::number(*book.bookNumber));
        addPresent(QStringLiteral("cover_url"), coverURL);
        addPresent(QStringLiteral("description"), book.summary);
        // Catalog fields are credited to the user when the book had no ASIN of its own, and to the
        // catalog source otherwise.
        recordProvenance(
            audiobookKind, id, catalogFields, book.asin.isEmpty() ? userSource : audibleSource, true, database);
        // Status is always the user's choice, so it is recorded separately under the user source
        // even when the catalog fields are not.
        recordProvenance(audiobookKind, id, { { QStringLiteral("status"), status } }, userSource, true, database);
    });
}

void LibraryStore::updateAudiobookCover(quint64 library, qint64 id, const QUrl& url, const QByteArray& artworkData)
{
    const QString text = urlText(url);
    // The text goes in as both cover_url and cover_data_source. date_synced is refreshed, but no
    // provenance is written.
    requireWritableDatabase(library).execute(updateCoverStatement, { text, artworkData, text, id });
}

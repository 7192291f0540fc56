/*
 * Finds the books and audiobooks whose cover bytes are missing, or are a placeholder while an
 * address is known. Each such row becomes an ArtworkRequest tagged with the library instance
 * current when it was read. Downloaded bytes are written back through the writable database for
 * that same instance. The coverage counts rows with any cover bytes, so a placeholder that has
 * bytes is counted there even while it is still being requested again.
 */
#include "library_store.h"

#include <QUrl>

namespace {

// Placeholders count as missing while an address is known, so a later run retries the download.
// Only the three listed columns are read: the bytes themselves never leave SQLite.
const QString booksNeedingArtwork = QStringLiteral(
    "SELECT id, title, COALESCE(cover_url, goodreads_image_url) AS source_url FROM goodreads_books"
    " WHERE cover_data IS NULL OR length(cover_data) = 0"
    " OR (cover_data_source = 'generated:placeholder' AND COALESCE(cover_url, goodreads_image_url) IS NOT NULL)");

// Audiobooks have only cover_url, so a placeholder is retried only when that column is set.
const QString audiobooksNeedingArtwork
    = QStringLiteral("SELECT id, title, cover_url AS source_url FROM audible_books"
                     " WHERE cover_data IS NULL OR length(cover_data) = 0"
                     " OR (cover_data_source = 'generated:placeholder' AND cover_url IS NOT NULL)");

void appendRequests(QList<ArtworkRequest>& requests, ArtworkKind kind, const SQLiteRows& rows, quint64 library)
{
    for (const SQLiteRow& row : rows) {
        std::optional<QUrl> sourceURL;
        // An address that is absent or fails strict parsing leaves sourceURL empty; the row is
        // still listed as a request without a source.
        if (const std::optional<QString> text = row.optionalString(u"source_url")) {
            QUrl url(*text, QUrl::StrictMode);
            if (url.isValid())
                sourceURL = std::move(url);
        }
        requests.append(ArtworkRequest {
            .kind = kind,
            .id = row.value(u"id").intValue().value_or(0),
            .title = row.string(u"title", QString()),
            .sourceURL = std::move(sourceURL),
            .library = library,
        });
    }
}

int countOf(SQLiteDatabase& database, const QString& sql)
{
    // A query that returns no row, or a value that is not an integer, counts as 0.
    return int(database.scalar(sql).value_or(SQLiteValue()).intValue().value_or(0));
}

}

QList<ArtworkRequest> LibraryStore::artworkRequestsNeedingCache()
{
    SQLiteDatabase& database = requireDatabase();
    const SQLiteRows books = database.query(booksNeedingArtwork);
    const SQLiteRows audiobooks = database.query(audiobooksNeedingArtwork);
    QList<ArtworkRequest> requests;
    requests.reserve(books.size() + audiobooks.size());
    // Books come first, then audiobooks, each in the order SQLite returned them.
    appendRequests(requests, ArtworkKind::book, books, m_libraryInstance);
    appendRequests(requests, ArtworkKind::audiobook, audiobooks, m_libraryInstance);
    return requests;
}

void LibraryStore::storeArtwork(const QByteArray& data, const ArtworkRequest& request, const QString& source)
{
    // The table name comes from a fixed choice; any kind other than audiobook goes to
    // goodreads_books.
    const QString table
        = request.kind == ArtworkKind::audiobook ? QStringLiteral("audible_books") : QStringLiteral("goodreads_books");
    // The library instance recorded with the request is passed along, so the id stays tied to the
    // library it was read from.
    requireWritableDatabase(request.library)
        .execute(QStringLiteral("UPDATE ") + table
                + QStringLiteral(" SET cover_data = ?, cover_data_source = ? WHERE id = ?"),
            { data, source, request.id });
}

ArtworkCoverage LibraryStore::artworkCoverage()
{
    SQLiteDatabase& database = requireDatabase();
    const int books
        = countOf(database, QStringLiteral("SELECT COUNT(*) FROM goodreads_books WHERE length(cover_data) > 0"));
    const int audiobooks
        = countOf(database, QStringLiteral("SELECT COUNT(*) FROM audible_books WHERE length(cover_data) > 0"));
    return { books, audiobooks };
}

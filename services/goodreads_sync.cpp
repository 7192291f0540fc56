#include "goodreads_sync.h"

#include "date_parser.h"
#include "goodreads_feed_book.h"
#include "goodreads_feed_parser.h"
#include "library_store_actor.h"
#include "network_client.h"
#include "secret_redaction.h"
#include "service_error.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMap>
#include <QUrl>

#include <utility>

namespace GoodreadsService {

namespace {

struct Feed final {
    QString shelf;
    int pageSize;
};

const Feed allShelves { QStringLiteral("#ALL#"), 200 };
const QString allShelvesLabel = QStringLiteral("All shelves");

// Requested in this order after the all-shelves feed; each is also its books' fallback shelf.
const Feed namedShelves[] {
    { QStringLiteral("currently-reading"), 100 },
    { QStringLiteral("read"), 200 },
    { QStringLiteral("to-read"), 100 },
    { QStringLiteral("did-not-finish"), 100 },
};

// Books keyed by Goodreads id. A later book replaces an earlier one in its place, so the list
// handed to the store keeps the order in which each id was first seen.
class MergedBooks final {
public:
    void add(const QList<GoodreadsFeedBook>& books)
    {
        for (const GoodreadsFeedBook& book : books) {
            const auto known = m_positions.constFind(book.goodreadsID);
            if (known != m_positions.cend()) {
                m_books[*known] = book;
            } else {
                m_positions.insert(book.goodreadsID, m_books.size());
                m_books.append(book);
            }
        }
    }

    QList<GoodreadsFeedBook> take() { return std::exchange(m_books, {}); }

private:
    QHash<QString, qsizetype> m_positions;
    QList<GoodreadsFeedBook> m_books;
};

// A server may echo the requested address, key and all, in its error page; that text goes on
// to notices and the log, so the key is cut out of it in whatever form it came back.
QString withoutKey(const QString& text, const QString& key)
{
    return SecretRedaction::redacted(text, key, QStringLiteral("[RSS key]"));
}

// The feed's body, or nothing after adding the warning "<label>: <reason>".
std::optional<QByteArray> download(const Feed& feed, const QString& label, const QString& userID, const QString& key,
    const CancellationToken& cancellation, QStringList& warnings)
{
    try {
        const QUrl url = endpoint().url({ QStringLiteral("review"), QStringLiteral("list_rss"), userID },
            {
                { QStringLiteral("key"), key },
                { QStringLiteral("shelf"), feed.shelf },
                { QStringLiteral("per_page"), QString::number(feed.pageSize) },
            });
        return NetworkClient::get(url, feedTimeout, cancellation);
    } catch (const ServiceError& error) {
        const bool serverText = error.kind() == ServiceError::Kind::http && !error.text().isEmpty();
        warnings.append(
            label + QStringLiteral(": ") + (serverText ? withoutKey(error.description(), key) : error.description()));
    } catch (const QuorvelError& error) {
        // Transport errors: fixed texts that never carry the address.
        warnings.append(label + QStringLiteral(": ") + error.description());
    }
    return std::nullopt;
}

}

ServiceEndpoint& endpoint()
{
    static ServiceEndpoint site(QStringLiteral("https://www.goodreads.com"));
    return site;
}

GoodreadsSyncResult synchronize(LibraryStoreActor& store, const CancellationToken& cancellation)
{
    const QMap<QString, QString> settings
        = store.run([](LibraryStore& library) { return library.settings(); }).result();
    const QString userID = settings.value(QStringLiteral("goodreadsUserId")).trimmed();
    const QString key = settings.value(QStringLiteral("goodreadsRssKey")).trimmed();
    if (userID.isEmpty() || key.isEmpty())
        return { .count = 0,
            .success = false,
            .message = QStringLiteral("Goodreads User ID and RSS key are not configured."),
            .warnings = {} };

    store.run([](LibraryStore& library) { library.backUpDatabaseIfDue(); }).waitForFinished();

    MergedBooks merged;
    QStringList warnings;
    int validNamedShelves = 0;

    if (const std::optional<QByteArray> body
        = download(allShelves, allShelvesLabel, userID, key, cancellation, warnings)) {
        GoodreadsXMLParser parser(std::nullopt);
        parser.parse(*body);
        // A page that is no feed (a login or error page) adds nothing; the named shelves decide.
        if (parser.isValidFeed())
            merged.add(parser.books());
    }

    for (const Feed& feed : namedShelves) {
        const std::optional<QByteArray> body = download(feed, feed.shelf, userID, key, cancellation, warnings);
        if (!body)
            continue;
        GoodreadsXMLParser parser(feed.shelf);
        parser.parse(*body);
        if (!parser.isValidFeed()) {
            warnings.append(feed.shelf + QStringLiteral(": feed body was not RSS"));
            continue;
        }
        ++validNamedShelves;
        merged.add(parser.books());
    }

    QList<GoodreadsFeedBook> books = merged.take();
    const qint64 count = books.size();
    store.run([books = std::move(books)](LibraryStore& library) { library.upsertGoodreadsBooks(books); })
        .waitForFinished();

    const QString syncedAt = DateParser::isoWithFractional().string(QDateTime::currentDateTimeUtc());
    store.run([syncedAt](LibraryStore& library) { library.setSetting(QStringLiteral("goodreadsLastSync"), syncedAt); })
        .waitForFinished();

    GoodreadsSyncResult result {
        .count = count, .success = count > 0 || validNamedShelves > 0, .message = {}, .warnings = warnings
    };
    if (!result.success)
        result.message = warnings.isEmpty() ? QStringLiteral("Goodreads sync failed.") : warnings.first();
    return result;
}

}

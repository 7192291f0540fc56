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
#include <QSet>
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

// Goodreads sends at most 100 items a page whatever per_page asks; a shelf longer than this many
// pages is cut with a warning rather than read forever.
constexpr int maximumPages = 50;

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

struct Account final {
    QString userID;
    QString key;
};

// One page of the feed's body, or nothing after adding the warning "<label>: <reason>". The first
// page is asked for without a page number.
std::optional<QByteArray> download(const Feed& feed, int page, const QString& label, const Account& account,
    const CancellationToken& cancellation, QStringList& warnings)
{
    const QString& key = account.key;
    try {
        ServiceEndpoint::QueryItems query {
            { QStringLiteral("key"), key },
            { QStringLiteral("shelf"), feed.shelf },
            { QStringLiteral("per_page"), QString::number(feed.pageSize) },
        };
        if (page > 1)
            query.append({ QStringLiteral("page"), QString::number(page) });
        const QUrl url
            = endpoint().url({ QStringLiteral("review"), QStringLiteral("list_rss"), account.userID }, query);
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

// How one feed went over its pages.
struct FeedOutcome final {
    bool valid = false; // its first page was a feed
    bool failed = false; // a page failed to download, was no feed or broke off
};

// Reads the feed page after page into merged while a page brings a book id that no earlier page
// of it brought. A failing page ends the feed with its one warning; the books of the pages before
// it stay. Named shelves come with their fallback shelf, the all-shelves feed without.
FeedOutcome readFeed(const Feed& feed, const std::optional<QString>& fallbackShelf, const QString& label,
    const Account& account, const CancellationToken& cancellation, MergedBooks& merged, QStringList& warnings)
{
    FeedOutcome outcome;
    QSet<QString> seen;
    for (int page = 1;; ++page) {
        const std::optional<QByteArray> body = download(feed, page, label, account, cancellation, warnings);
        if (!body) {
            outcome.failed = true;
            return outcome;
        }
        GoodreadsXMLParser parser(fallbackShelf);
        parser.parse(*body);
        if (!parser.isValidFeed()) {
            // A page that is no feed (a login or error page) adds nothing; for the all-shelves
            // feed the named shelves decide, so it goes without a warning.
            if (fallbackShelf)
                warnings.append(label + QStringLiteral(": feed body was not RSS"));
            outcome.failed = true;
            return outcome;
        }
        if (page == 1)
            outcome.valid = true;
        merged.add(parser.books());
        if (const std::optional<QString>& error = parser.endedEarly()) {
            // The reader's text may quote the document, which a server may have filled with the key.
            warnings.append(
                label + QStringLiteral(": feed ended early (") + withoutKey(*error, account.key) + QStringLiteral(")"));
            outcome.failed = true;
            return outcome;
        }
        const qsizetype seenBefore = seen.size();
        for (const GoodreadsFeedBook& book : parser.books())
            seen.insert(book.goodreadsID);
        if (seen.size() == seenBefore)
            return outcome;
        if (page == maximumPages) {
            warnings.append(label + QStringLiteral(": stopped after ") + QString::number(maximumPages)
                + QStringLiteral(" pages"));
            return outcome;
        }
    }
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

    const Account account { userID, key };
    MergedBooks merged;
    QStringList warnings;
    int validNamedShelves = 0;

    const FeedOutcome all
        = readFeed(allShelves, std::nullopt, allShelvesLabel, account, cancellation, merged, warnings);
    bool everyFeedFailed = all.failed;
    for (const Feed& feed : namedShelves) {
        const FeedOutcome named = readFeed(feed, feed.shelf, feed.shelf, account, cancellation, merged, warnings);
        if (named.valid)
            ++validNamedShelves;
        everyFeedFailed = everyFeedFailed && named.failed;
    }

    QList<GoodreadsFeedBook> books = merged.take();
    const qint64 count = books.size();
    store.run([books = std::move(books)](LibraryStore& library) { library.upsertGoodreadsBooks(books); })
        .waitForFinished();

    const QString syncedAt = DateParser::isoWithFractional().string(QDateTime::currentDateTimeUtc());
    store.run([syncedAt](LibraryStore& library) { library.setSetting(QStringLiteral("goodreadsLastSync"), syncedAt); })
        .waitForFinished();

    // The books of feeds that failed on a later page or broke off are imported, but a run in which
    // every feed failed is no success.
    GoodreadsSyncResult result { .count = count,
        .success = !everyFeedFailed && (count > 0 || validNamedShelves > 0),
        .message = {},
        .warnings = warnings };
    if (!result.success)
        result.message = warnings.isEmpty() ? QStringLiteral("Goodreads sync failed.") : warnings.first();
    return result;
}

}

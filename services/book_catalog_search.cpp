/*
 * Searches Open Library by free text and turns the answer into BookCatalogBook records. search
 * trims and checks the query, builds the request on searchEndpoint with a fixed field list and the
 * caller's limit, fetches it blocking through NetworkClient, and passes the bytes to parse. parse
 * decodes every member of each doc, normalises its key into a work ID, and keeps only the first
 * doc for each work, in answer order. Cover URLs are built on coversEndpoint; one that cannot be
 * built just leaves that book without a cover.
 */
#include "book_catalog_search.h"

#include "json_reader.h"
#include "network_client.h"
#include "service_error.h"
#include "string_extensions.h"

#include <QSet>

#include <optional>

namespace {

// parse reads exactly these fields, so a field used there must also be listed here or the answer
// will not contain it.
const QString searchFields
    = QStringLiteral("key,title,author_name,cover_i,isbn,first_publish_year,number_of_pages_median");

// Removes every "/works/" and then any leading and trailing slashes. For example, "/works/OL45W"
// and "/works/OL45W/" both give "OL45W", while "/works/" gives "", which parse skips.
QString workIDFrom(const QString& key)
{
    QString id = key;
    id.remove(QStringLiteral("/works/"));
    qsizetype start = 0;
    qsizetype end = id.size();
    while (start < end && id.at(start) == QLatin1Char('/'))
        ++start;
    while (end > start && id.at(end - 1) == QLatin1Char('/'))
        --end;
    return id.sliced(start, end - start);
}

// The first entry of 13 characters, else the first of 10, else simply the first entry. For
// example, ["12", "0306406152"] gives "0306406152", and ["12", "345"] gives "12".
std::optional<QString> preferredISBN(const std::optional<QStringList>& isbns)
{
    if (!isbns || isbns->isEmpty())
        return std::nullopt;
    for (const qsizetype length : { 13, 10 }) {
        for (const QString& isbn : *isbns) {
            if (userCharacterCount(isbn) == length)
                return isbn;
        }
    }
    return isbns->first();
}

// A cover path of the form b/id/<id>-L.jpg, sent with default=false. A ServiceError from building
// the URL gives absent instead of failing the search.
std::optional<QUrl> coverURLFor(qint64 coverID)
{
    try {
        return BookCatalogService::coversEndpoint().url(
            { QStringLiteral("b"), QStringLiteral("id"), QString::number(coverID) + QStringLiteral("-L.jpg") },
            { { QStringLiteral("default"), QStringLiteral("false") } });
    } catch (const ServiceError&) {
        return std::nullopt;
    }
}

}

namespace BookCatalogService {

ServiceEndpoint& searchEndpoint()
{
    // A function-local static, created once on first call; every caller shares this one object.
    static ServiceEndpoint endpoint(QStringLiteral("https://openlibrary.org"));
    return endpoint;
}

ServiceEndpoint& coversEndpoint()
{
    static ServiceEndpoint endpoint(QStringLiteral("https://covers.openlibrary.org"));
    return endpoint;
}

QList<BookCatalogBook> search(const QString& query, qint64 limit, const CancellationToken& cancellation)
{
    const QString trimmed = query.trimmed();
    // Counted in user-perceived characters; a shorter query never reaches the network.
    if (userCharacterCount(trimmed) < 2)
        return {};
    const QUrl url = searchEndpoint().url({ QStringLiteral("search.json") },
        {
            { QStringLiteral("q"), trimmed },
            { QStringLiteral("fields"), searchFields },
            { QStringLiteral("limit"), QString::number(limit) },
        });
    return parse(NetworkClient::get(url, requestTimeout, cancellation));
}

QList<BookCatalogBook> parse(const QByteArray& data)
{
    // seenWorkIDs keeps the first doc of each work, so its position in the answer decides the
    // order of the result.
    const QList<JsonReader> docs = JsonReader::parse(data).objects(QLatin1String("docs"));
    QList<BookCatalogBook> books;
    QSet<QString> seenWorkIDs;
    for (const JsonReader& doc : docs) {
        // Decode every member first, so that a wrong type anywhere makes the answer unreadable.
        const std::optional<QString> key = nonEmptyValue(doc.textIfPresent(QLatin1String("key")));
        const std::optional<QString> title = nonEmptyValue(doc.textIfPresent(QLatin1String("title")));
        const std::optional<QStringList> authorNames = doc.textListIfPresent(QLatin1String("author_name"));
        const std::optional<qint64> coverID = doc.integerIfPresent<qint64>(QLatin1String("cover_i"));
        const std::optional<QStringList> isbns = doc.textListIfPresent(QLatin1String("isbn"));
        const std::optional<int> firstPublishYear = doc.integerIfPresent<int>(QLatin1String("first_publish_year"));
        const std::optional<int> numberOfPagesMedian
            = doc.integerIfPresent<int>(QLatin1String("number_of_pages_median"));
        // The skip comes only after every member was decoded, so a doc without a key still fails
        // the whole parse if, say, its isbn has the wrong type.
        if (!key || !title)
            continue;
        const QString workID = workIDFrom(*key);
        if (workID.isEmpty() || seenWorkIDs.contains(workID))
            continue;
        seenWorkIDs.insert(workID);
        books.append(BookCatalogBook {
            .workID = workID,
            .title = *title,
            .author = authorNames ? authorNames->join(QStringLiteral(", ")) : QString(),
            .isbn = preferredISBN(isbns),
            .numberOfPages = numberOfPagesMedian,
            .publishedYear = firstPublishYear,
            .coverURL = coverID ? coverURLFor(*coverID) : std::nullopt,
        });
    }
    return books;
}

}

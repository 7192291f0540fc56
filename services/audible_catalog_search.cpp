/*
 * Queries the catalog's product search and turns its JSON answer into AudibleCatalogBook records.
 * search trims the query, builds the request address from catalogEndpoint and passes the body to
 * parse. parse decodes every product strictly through decodeResponse, then map drops products
 * without an asin or title and derives each record's fields. Decoding is strict about shapes: a
 * member of the wrong type, a null array element or a null image address throws JsonDecodingError,
 * while an absent or null member just stays empty.
 */
#include "audible_catalog_search.h"

#include "html_text.h"
#include "json_reader.h"
#include "network_client.h"
#include "service_error.h"
#include "string_extensions.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>
#include <QStringList>
#include <QTextBoundaryFinder>

#include <limits>

namespace {

using Kind = JsonDecodingError::Kind;

const QString responseGroups = QStringLiteral("contributors,product_desc,product_attrs,media,series,rating");

struct Contributor final {
    std::optional<QString> name;
};

struct SeriesEntry final {
    std::optional<QString> title;
    std::optional<QString> sequence;
};

// The raw decoded product: every member optional, absent and null alike ending as nullopt;
// productImages keeps the image object's pairs in QJsonObject's iteration order.
struct AudibleProduct final {
    std::optional<QString> asin;
    std::optional<QString> title;
    std::optional<QList<Contributor>> authors;
    std::optional<QList<Contributor>> narrators;
    std::optional<QList<SeriesEntry>> series;
    std::optional<QList<std::pair<QString, QString>>> productImages;
    std::optional<QString> releaseDate;
    std::optional<QString> publisherSummary;
    std::optional<QString> merchandisingSummary;
};

// Counts user-perceived characters, so a combining accent counts as one, and a shorter text comes
// back whole; map takes the year as the first four of a date such as "2019-03-05".
QString firstCharacters(const QString& text, qsizetype count)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype end = 0;
    for (qsizetype kept = 0; kept < count; ++kept) {
        const qsizetype next = finder.toNextBoundary();
        if (next == -1)
            break;
        end = next;
    }
    return text.left(end);
}

// An optional sign and decimal digits, nothing else (no blanks, no fraction), within qint64.
std::optional<qint64> strictInteger(const QString& text)
{
    qsizetype index = 0;
    bool negative = false;
    if (index < text.size() && (text.at(index) == u'+' || text.at(index) == u'-')) {
        negative = text.at(index) == u'-';
        ++index;
    }
    // An empty text or a lone sign is not a number.
    if (index == text.size())
        return std::nullopt;
    // Accumulated as a negative number so that the lowest qint64 fits as well.
    qint64 value = 0;
    for (; index < text.size(); ++index) {
        const QChar c = text.at(index);
        if (c < u'0' || c > u'9')
            return std::nullopt;
        const int digit = c.unicode() - u'0';
        // Rejects before value * 10 - digit could pass the minimum: for "-9223372036854775808" the
        // last digit 8 still fits, while a last digit 9 is refused.
        if (value < (std::numeric_limits<qint64>::min() + digit) / 10)
            return std::nullopt;
        value = value * 10 - digit;
    }
    if (negative)
        return value;
    // "9223372036854775808" reaches the minimum exactly and has no positive counterpart.
    if (value == std::numeric_limits<qint64>::min())
        return std::nullopt;
    return -value;
}

// Absent and JSON null are treated alike.
std::optional<QJsonValue> presentMember(const QJsonObject& object, QLatin1String key)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    return value;
}

// Array elements must be objects: null throws valueNotFound, any other non-object typeMismatch.
QJsonObject objectElement(const QJsonValue& element)
{
    if (element.isNull())
        throw JsonDecodingError(Kind::valueNotFound);
    if (!element.isObject())
        throw JsonDecodingError(Kind::typeMismatch);
    return element.toObject();
}

// A present member that is not an array throws typeMismatch.
std::optional<QJsonArray> arrayIfPresent(const QJsonObject& object, QLatin1String key)
{
    const std::optional<QJsonValue> value = presentMember(object, key);
    if (!value)
        return std::nullopt;
    if (!value->isArray())
        throw JsonDecodingError(Kind::typeMismatch);
    return value->toArray();
}

std::optional<QList<Contributor>> contributorsIfPresent(const QJsonObject& product, QLatin1String key)
{
    const std::optional<QJsonArray> array = arrayIfPresent(product, key);
    if (!array)
        return std::nullopt;
    QList<Contributor> contributors;
    for (const QJsonValue element : *array)
        contributors.append(Contributor { JsonReader(objectElement(element)).textIfPresent(QLatin1String("name")) });
    return contributors;
}

std::optional<QList<SeriesEntry>> seriesIfPresent(const QJsonObject& product)
{
    const std::optional<QJsonArray> array = arrayIfPresent(product, QLatin1String("series"));
    if (!array)
        return std::nullopt;
    QList<SeriesEntry> entries;
    for (const QJsonValue element : *array) {
        const JsonReader entry(objectElement(element));
        entries.append(SeriesEntry {
            .title = entry.textIfPresent(QLatin1String("title")),
            .sequence = entry.textIfPresent(QLatin1String("sequence")),
        });
    }
    return entries;
}

// The images member must be an object whose values are all strings; a single null or non-string
// value fails the whole answer instead of being skipped.
std::optional<QList<std::pair<QString, QString>>> imagesIfPresent(const QJsonObject& product)
{
    const std::optional<QJsonValue> value = presentMember(product, QLatin1String("product_images"));
    if (!value)
        return std::nullopt;
    if (!value->isObject())
        throw JsonDecodingError(Kind::typeMismatch);
    const QJsonObject images = value->toObject();
    QList<std::pair<QString, QString>> entries;
    for (auto it = images.constBegin(); it != images.constEnd(); ++it) {
        if (it.value().isNull())
            throw JsonDecodingError(Kind::valueNotFound);
        if (!it.value().isString())
            throw JsonDecodingError(Kind::typeMismatch);
        entries.append({ it.key(), it.value().toString() });
    }
    return entries;
}

AudibleProduct decodeProduct(const QJsonObject& object)
{
    const JsonReader reader(object);
    return AudibleProduct {
        .asin = reader.textIfPresent(QLatin1String("asin")),
        .title = reader.textIfPresent(QLatin1String("title")),
        .authors = contributorsIfPresent(object, QLatin1String("authors")),
        .narrators = contributorsIfPresent(object, QLatin1String("narrators")),
        .series = seriesIfPresent(object),
        .productImages = imagesIfPresent(object),
        .releaseDate = reader.textIfPresent(QLatin1String("release_date")),
        .publisherSummary = reader.textIfPresent(QLatin1String("publisher_summary")),
        .merchandisingSummary = reader.textIfPresent(QLatin1String("merchandising_summary")),
    };
}

// Failures are told apart: unparsable bytes give dataCorrupted, a non-object root typeMismatch, a
// missing products key keyNotFound, and products set to null valueNotFound.
QList<AudibleProduct> decodeResponse(const QByteArray& data)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError)
        throw JsonDecodingError(Kind::dataCorrupted);
    if (!document.isObject())
        throw JsonDecodingError(Kind::typeMismatch);
    const QJsonObject root = document.object();
    if (!root.contains(QLatin1String("products")))
        throw JsonDecodingError(Kind::keyNotFound);
    const std::optional<QJsonArray> products = arrayIfPresent(root, QLatin1String("products"));
    if (!products)
        throw JsonDecodingError(Kind::valueNotFound);
    QList<AudibleProduct> decoded;
    for (const QJsonValue element : *products)
        decoded.append(decodeProduct(objectElement(element)));
    return decoded;
}

// The names of the contributors that have one, in order; empty names stay.
QStringList namesOf(const std::optional<QList<Contributor>>& contributors)
{
    QStringList names;
    for (const Contributor& contributor : contributors.value_or(QList<Contributor>())) {
        if (contributor.name)
            names.append(*contributor.name);
    }
    return names;
}

// Nothing rather than an empty string when no names remain.
std::optional<QString> joined(const QStringList& names)
{
    return names.isEmpty() ? std::nullopt : std::optional<QString>(names.join(QStringLiteral(", ")));
}

// Keys are sizes read as strict integers, and the numerically largest key with a non-empty valid
// address wins, so "1000" beats "500". A non-integer key or an invalid address is skipped; of
// equal sizes the first seen stays.
std::optional<QUrl> largestImage(const std::optional<QList<std::pair<QString, QString>>>& images)
{
    std::optional<qint64> largestSize;
    std::optional<QUrl> largest;
    for (const auto& [key, value] : images.value_or(QList<std::pair<QString, QString>>())) {
        const std::optional<qint64> size = strictInteger(key);
        if (!size || (largestSize && *size <= *largestSize))
            continue;
        const QUrl url(value, QUrl::StrictMode);
        if (value.isEmpty() || !url.isValid())
            continue;
        largestSize = size;
        largest = url;
    }
    return largest;
}

// Only a whole-number sequence within int becomes a book number; "2.5" or " 3" gives none.
std::optional<int> bookNumberFrom(const std::optional<QString>& sequence)
{
    const std::optional<qint64> number = sequence ? strictInteger(*sequence) : std::nullopt;
    if (!number || *number < std::numeric_limits<int>::min() || *number > std::numeric_limits<int>::max())
        return std::nullopt;
    return static_cast<int>(*number);
}

std::optional<AudibleCatalogBook> map(const AudibleProduct& product)
{
    // An empty title drops the product; an empty asin does not.
    if (!product.asin || !product.title || product.title->isEmpty())
        return std::nullopt;

    QStringList authors = namesOf(product.authors);
    // Drops author names carrying a "- translator" marker, in any letter case.
    authors.removeIf(
        [](const QString& name) { return name.contains(QLatin1String("- translator"), Qt::CaseInsensitive); });

    const std::optional<SeriesEntry> firstSeries
        = product.series && !product.series->isEmpty() ? std::optional(product.series->first()) : std::nullopt;

    // An empty publisher summary still wins over the merchandising one.
    const QString summary = product.publisherSummary.value_or(product.merchandisingSummary.value_or(QString()));

    return AudibleCatalogBook {
        .asin = *product.asin,
        .title = *product.title,
        .author = joined(authors),
        .narrator = joined(namesOf(product.narrators)),
        .series = firstSeries ? firstSeries->title : std::nullopt,
        .bookNumber = firstSeries ? bookNumberFrom(firstSeries->sequence) : std::nullopt,
        .coverURL = largestImage(product.productImages),
        .audibleURL = AudibleService::productPageURL(*product.asin),
        .year = product.releaseDate ? std::optional(firstCharacters(*product.releaseDate, 4)) : std::nullopt,
        .summary = nonEmptyValue(HTMLText::plainText(summary)),
    };
}

}

namespace AudibleService {

// Created on the first call; every caller gets the same instance by reference.
ServiceEndpoint& catalogEndpoint()
{
    static ServiceEndpoint endpoint(QStringLiteral("https://api.audible.com"));
    return endpoint;
}

ServiceEndpoint& webStoreEndpoint()
{
    static ServiceEndpoint endpoint(QStringLiteral("https://www.audible.com"));
    return endpoint;
}

// Nothing when building the address throws ServiceError.
std::optional<QUrl> productPageURL(const QString& asin)
{
    try {
        // An empty asin still links to the bare "/pd/" path, which no single segment can express.
        if (asin.isEmpty()) {
            QUrl url = webStoreEndpoint().url({ QStringLiteral("pd") });
            // The trailing slash is appended by hand after building the one-segment path.
            url.setPath(url.path() + QLatin1Char('/'));
            return url;
        }
        return webStoreEndpoint().url({ QStringLiteral("pd"), asin });
    } catch (const ServiceError&) {
        return std::nullopt;
    }
}

QList<AudibleCatalogBook> search(const QString& query, qint64 limit, const CancellationToken& cancellation)
{
    const QString trimmed = query.trimmed();
    // Counted on the trimmed query, so " a " sends no request.
    if (userCharacterCount(trimmed) < 2)
        return {};
    const QUrl url
        = catalogEndpoint().url({ QStringLiteral("1.0"), QStringLiteral("catalog"), QStringLiteral("products") },
            {
                { QStringLiteral("keywords"), trimmed },
                { QStringLiteral("num_results"), QString::number(limit) },
                { QStringLiteral("products_sort_by"), QStringLiteral("Relevance") },
                { QStringLiteral("response_groups"), responseGroups },
            });
    // Network errors and parse errors propagate unchanged.
    return parse(NetworkClient::get(url, catalogRequestTimeout, cancellation));
}

QList<AudibleCatalogBook> parse(const QByteArray& data)
{
    QList<AudibleCatalogBook> books;
    // The answer's order is kept; dropped products leave no gap.
    for (const AudibleProduct& product : decodeResponse(data)) {
        if (std::optional<AudibleCatalogBook> book = map(product))
            books.append(std::move(*book));
    }
    return books;
}

}

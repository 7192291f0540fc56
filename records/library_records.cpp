/*
 * Gives the library's records their keyed form for the launch cache, their hashes and the date
 * that ranks them by recency. Each encoded writes required fields under their own names and
 * optional ones only when they hold a value. Each decoded reads them back through KeyedDecoder, so
 * a missing required key or a value of the wrong type throws PropertyListError. Book and Audiobook
 * share one recency rule: the finish date, then the added date, then DateParser's distant past.
 * Each hash mixes every field, library included, in declaration order, so it agrees with the
 * defaulted equality.
 */
#include "library_records.h"

#include "date_parser.h"
#include "property_list.h"

namespace {

// Takes the first of the two texts for which DateParser gives an instant. An absent text and one
// it gives nothing for count alike, so an unreadable finish date falls back to the added date.
QDateTime recency(const std::optional<QString>& finished, const std::optional<QString>& added)
{
    if (std::optional<QDateTime> date = DateParser::date(finished))
        return *date;
    if (std::optional<QDateTime> date = DateParser::date(added))
        return *date;
    // When neither date gives an instant, the record gets DateParser's distant past instead.
    return DateParser::distantPast();
}

}

QDateTime Book::recencyDate() const
{
    // For a book, readAt is the finish date.
    return recency(readAt, dateAdded);
}

QVariantMap Book::encoded() const
{
    KeyedEncoder encoder;
    // encode writes the key whatever the value, so an empty title is still stored. encodeIfPresent
    // leaves the key out when the optional is empty, and decodeIfPresent then reads it back as
    // absent.
    encoder.encode("id", id);
    encoder.encode("goodreadsID", goodreadsID);
    encoder.encode("title", title);
    encoder.encode("author", author);
    encoder.encodeIfPresent("isbn", isbn);
    encoder.encode("shelf", shelf);
    encoder.encode("userRating", userRating);
    encoder.encodeIfPresent("averageRating", averageRating);
    encoder.encodeIfPresent("numberOfPages", numberOfPages);
    encoder.encodeIfPresent("summary", summary);
    encoder.encodeIfPresent("goodreadsURL", goodreadsURL);
    encoder.encodeIfPresent("publishedYear", publishedYear);
    encoder.encodeIfPresent("coverURL", coverURL);
    encoder.encodeIfPresent("goodreadsImageURL", goodreadsImageURL);
    encoder.encodeIfPresent("coverData", coverData);
    encoder.encodeIfPresent("readAt", readAt);
    encoder.encodeIfPresent("dateAdded", dateAdded);
    encoder.encodeIfPresent("dateSynced", dateSynced);
    encoder.encodeIfPresent("dateModified", dateModified);
    encoder.encode("notes", notes);
    encoder.encode("tags", tags);
    encoder.encode("isHidden", isHidden);
    // The library field is not written, since it only names the store the row was read from.
    return std::move(encoder).container();
}

Book Book::decoded(const QVariantMap& container)
{
    const KeyedDecoder decoder(container);
    // Required keys go through decode, which throws when the key is missing; decodeIfPresent
    // throws too when a present key holds the wrong type. library is left out of the initialiser,
    // so a decoded book has library 0 and compares unequal to the same book read with library 5.
    return Book {
        .id = decoder.decode<qint64>("id"),
        .goodreadsID = decoder.decode<QString>("goodreadsID"),
        .title = decoder.decode<QString>("title"),
        .author = decoder.decode<QString>("author"),
        .isbn = decoder.decodeIfPresent<QString>("isbn"),
        .shelf = decoder.decode<QString>("shelf"),
        .userRating = decoder.decode<double>("userRating"),
        .averageRating = decoder.decodeIfPresent<double>("averageRating"),
        .numberOfPages = decoder.decodeIfPresent<qint64>("numberOfPages"),
        .summary = decoder.decodeIfPresent<QString>("summary"),
        .goodreadsURL = decoder.decodeIfPresent<QUrl>("goodreadsURL"),
        .publishedYear = decoder.decodeIfPresent<qint64>("publishedYear"),
        .coverURL = decoder.decodeIfPresent<QUrl>("coverURL"),
        .goodreadsImageURL = decoder.decodeIfPresent<QUrl>("goodreadsImageURL"),
        .coverData = decoder.decodeIfPresent<QByteArray>("coverData"),
        .readAt = decoder.decodeIfPresent<QString>("readAt"),
        .dateAdded = decoder.decodeIfPresent<QString>("dateAdded"),
        .dateSynced = decoder.decodeIfPresent<QString>("dateSynced"),
        .dateModified = decoder.decodeIfPresent<QString>("dateModified"),
        .notes = decoder.decode<QString>("notes"),
        .tags = decoder.decode<QStringList>("tags"),
        .isHidden = decoder.decode<bool>("isHidden"),
    };
}

QDateTime Audiobook::recencyDate() const
{
    // For an audiobook, finishedAt is the finish date.
    return recency(finishedAt, dateAdded);
}

QVariantMap Audiobook::encoded() const
{
    KeyedEncoder encoder;
    encoder.encode("id", id);
    encoder.encode("asin", asin);
    encoder.encode("title", title);
    // Unlike in Book, author and userRating are optional here, so either may be missing from a
    // stored record.
    encoder.encodeIfPresent("author", author);
    encoder.encodeIfPresent("narrator", narrator);
    encoder.encodeIfPresent("series", series);
    encoder.encodeIfPresent("bookNumber", bookNumber);
    encoder.encodeIfPresent("coverURL", coverURL);
    encoder.encodeIfPresent("coverData", coverData);
    encoder.encodeIfPresent("audibleURL", audibleURL);
    encoder.encodeIfPresent("dateAdded", dateAdded);
    encoder.encodeIfPresent("dateSynced", dateSynced);
    encoder.encode("notes", notes);
    encoder.encodeIfPresent("userRating", userRating);
    encoder.encodeIfPresent("finishedAt", finishedAt);
    encoder.encodeIfPresent("summary", summary);
    // status is required and is written even when empty.
    encoder.encode("status", status);
    encoder.encodeIfPresent("runtimeMinutes", runtimeMinutes);
    encoder.encodeIfPresent("releaseDate", releaseDate);
    encoder.encodeIfPresent("purchaseDate", purchaseDate);
    encoder.encodeIfPresent("averageRating", averageRating);
    encoder.encodeIfPresent("performanceRating", performanceRating);
    encoder.encodeIfPresent("storyRating", storyRating);
    encoder.encodeIfPresent("reviewCount", reviewCount);
    encoder.encodeIfPresent("listeningProgress", listeningProgress);
    encoder.encode("audibleOwned", audibleOwned);
    encoder.encodeIfPresent("lastAudibleSync", lastAudibleSync);
    return std::move(encoder).container();
}

Audiobook Audiobook::decoded(const QVariantMap& container)
{
    const KeyedDecoder decoder(container);
    // runtimeMinutes and reviewCount decode as int. A stored integer outside int's range is
    // refused as a wrongly formatted value rather than cut down.
    return Audiobook {
        .id = decoder.decode<qint64>("id"),
        .asin = decoder.decode<QString>("asin"),
        .title = decoder.decode<QString>("title"),
        .author = decoder.decodeIfPresent<QString>("author"),
        .narrator = decoder.decodeIfPresent<QString>("narrator"),
        .series = decoder.decodeIfPresent<QString>("series"),
        .bookNumber = decoder.decodeIfPresent<qint64>("bookNumber"),
        .coverURL = decoder.decodeIfPresent<QUrl>("coverURL"),
        .coverData = decoder.decodeIfPresent<QByteArray>("coverData"),
        .audibleURL = decoder.decodeIfPresent<QUrl>("audibleURL"),
        .dateAdded = decoder.decodeIfPresent<QString>("dateAdded"),
        .dateSynced = decoder.decodeIfPresent<QString>("dateSynced"),
        .notes = decoder.decode<QString>("notes"),
        .userRating = decoder.decodeIfPresent<double>("userRating"),
        .finishedAt = decoder.decodeIfPresent<QString>("finishedAt"),
        .summary = decoder.decodeIfPresent<QString>("summary"),
        .status = decoder.decode<QString>("status"),
        .runtimeMinutes = decoder.decodeIfPresent<int>("runtimeMinutes"),
        .releaseDate = decoder.decodeIfPresent<QString>("releaseDate"),
        .purchaseDate = decoder.decodeIfPresent<QString>("purchaseDate"),
        .averageRating = decoder.decodeIfPresent<double>("averageRating"),
        .performanceRating = decoder.decodeIfPresent<double>("performanceRating"),
        .storyRating = decoder.decodeIfPresent<double>("storyRating"),
        .reviewCount = decoder.decodeIfPresent<int>("reviewCount"),
        .listeningProgress = decoder.decodeIfPresent<double>("listeningProgress"),
        .audibleOwned = decoder.decode<bool>("audibleOwned"),
        .lastAudibleSync = decoder.decodeIfPresent<QString>("lastAudibleSync"),
    };
}

QVariantMap TagCount::encoded() const
{
    KeyedEncoder encoder;
    encoder.encode("tag", tag);
    encoder.encode("count", count);
    return std::move(encoder).container();
}

TagCount TagCount::decoded(const QVariantMap& container)
{
    const KeyedDecoder decoder(container);
    // count is read as an int. Only integer kinds are taken, so a stored 3.0 throws instead of
    // becoming 3.
    return TagCount { .tag = decoder.decode<QString>("tag"), .count = decoder.decode<int>("count") };
}

size_t qHash(const Book& book, size_t seed)
{
    // Fields go in declaration order, and combine is order-sensitive, so swapping two arguments
    // changes every hash. library is included because the defaulted == compares it as well.
    return RecordHash::combine(seed, book.id, book.goodreadsID, book.title, book.author, book.isbn, book.shelf,
        book.userRating, book.averageRating, book.numberOfPages, book.summary, book.goodreadsURL, book.publishedYear,
        book.coverURL, book.goodreadsImageURL, book.coverData, book.readAt, book.dateAdded, book.dateSynced,
        book.dateModified, book.notes, book.tags, book.isHidden, book.library);
}

size_t qHash(const Audiobook& audiobook, size_t seed)
{
    const Audiobook& a = audiobook;
    return RecordHash::combine(seed, a.id, a.asin, a.title, a.author, a.narrator, a.series, a.bookNumber, a.coverURL,
        a.coverData, a.audibleURL, a.dateAdded, a.dateSynced, a.notes, a.userRating, a.finishedAt, a.summary, a.status,
        a.runtimeMinutes, a.releaseDate, a.purchaseDate, a.averageRating, a.performanceRating, a.storyRating,
        a.reviewCount, a.listeningProgress, a.audibleOwned, a.lastAudibleSync, a.library);
}

size_t qHash(const TagCount& tagCount, size_t seed)
{
    // Both fields are hashed, not just the tag that id() returns, to match the defaulted ==, which
    // compares both.
    return RecordHash::combine(seed, tagCount.tag, tagCount.count);
}

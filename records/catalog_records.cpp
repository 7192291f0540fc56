/*
 * Gives ArtworkKind its text form, hashes the catalog and library records, and derives a library
 * item's listening status. Each qHash passes the seed and every field of its record, the same
 * fields the defaulted operator== compares, to RecordHash::combine, so records that compare equal
 * are hashed from equal inputs.
 */
#include "catalog_records.h"

#include "library_records.h"

QString ArtworkKind::rawValue() const
{
    // Only audiobook gives "audiobook"; every other value, including the default book, gives
    // "book".
    return m_value == audiobook ? QStringLiteral("audiobook") : QStringLiteral("book");
}

std::optional<ArtworkKind> ArtworkKind::fromRawValue(QStringView text)
{
    // The match is exact and case-sensitive, so "Book" or " book" gives nothing.
    if (text == u"book")
        return book;
    if (text == u"audiobook")
        return audiobook;
    return std::nullopt;
}

size_t qHash(const AudibleCatalogBook& book, size_t seed)
{
    const AudibleCatalogBook& b = book;
    return RecordHash::combine(seed, b.asin, b.title, b.author, b.narrator, b.series, b.bookNumber, b.coverURL,
        b.audibleURL, b.year, b.summary);
}

size_t qHash(const BookCatalogBook& book, size_t seed)
{
    const BookCatalogBook& b = book;
    return RecordHash::combine(seed, b.workID, b.title, b.author, b.isbn, b.numberOfPages, b.publishedYear, b.coverURL);
}

size_t qHash(const AudibleLibraryItem& item, size_t seed)
{
    const AudibleLibraryItem& i = item;
    return RecordHash::combine(seed, i.asin, i.title, i.author, i.narrator, i.series, i.bookNumber, i.coverURL,
        i.audibleURL, i.summary, i.runtimeMinutes, i.releaseDate, i.purchaseDate, i.averageRating, i.performanceRating,
        i.storyRating, i.reviewCount, i.listeningProgress, i.isStarted, i.isFinished, i.ownedIndefinitely);
}

size_t qHash(ArtworkKind kind, size_t seed)
{
    // Hashes the text form, so book hashes as the string "book" would with the same seed.
    return qHash(kind.rawValue(), seed);
}

QString AudibleLibraryItem::derivedStatus() const
{
    // Finished wins over progress: a finished item with progress 0.4 is still "read". An
    // unfinished, unstarted item with progress 0.01 is "reading".
    if (isFinished)
        return QStringLiteral("read");
    if (isStarted || listeningProgress > 0)
        return QStringLiteral("reading");
    return QStringLiteral("to-read");
}

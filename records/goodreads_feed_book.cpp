/*
 * Hashes every field that the defaulted equality compares, in declaration order, so books that
 * compare equal hash alike.
 */
#include "goodreads_feed_book.h"

#include "library_records.h"

size_t qHash(const GoodreadsFeedBook& book, size_t seed)
{
    const GoodreadsFeedBook& b = book;
    return RecordHash::combine(seed, b.goodreadsID, b.title, b.author, b.isbn, b.shelf, b.userRating, b.averageRating,
        b.numberOfPages, b.summary, b.goodreadsURL, b.publishedYear, b.coverURL, b.goodreadsImageURL, b.readAt,
        b.dateAdded);
}

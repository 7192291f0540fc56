#include "feed_fuzz_entry.h"

#include "goodreads_feed_parser.h"

#include <QSet>

void FuzzEntries::goodreadsFeed(const QByteArray& bytes)
{
    GoodreadsXMLParser parser(std::nullopt);
    parser.parse(bytes);
    // Hashing and comparing, as the sync's merge does, reads every field of every record.
    const QSet<GoodreadsFeedBook> distinct(parser.books().cbegin(), parser.books().cend());
    Q_UNUSED(distinct);
}

#include "goodreads_feed_parser.h"

#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QXmlStreamReader>

// A shelf feed of the given size in the shape the service sends: escaped HTML descriptions,
// CDATA titles with series notes, every field an item carries.
static QByteArray shelfFeed(int items)
{
    QByteArray feed = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<rss version=\"2.0\">\n<channel>\n"
                      "<title>Bookshelf: all</title>\n";
    const QByteArray description = "&lt;p&gt;" + QByteArray("A long description of the book. ").repeated(25)
        + "&lt;br /&gt;&lt;i&gt;Second paragraph &amp;amp; more.&lt;/i&gt;&lt;/p&gt;";
    for (int i = 0; i < items; ++i) {
        const QByteArray n = QByteArray::number(i);
        feed += "<item>\n<guid>https://www.goodreads.com/review/show/" + n + "</guid>\n"
            "<title><![CDATA[Title " + n + " &amp; Friends (Some Series, #" + QByteArray::number(i % 9 + 1) + ")]]></title>\n"
            "<book_id>" + n + "</book_id>\n"
            "<book_image_url>https://covers.example.org/books/" + n + "s.jpg</book_image_url>\n"
            "<book_large_image_url>" + (i % 10 == 0 ? QByteArray("https://assets.example.org/nophoto/book.png")
                                                    : "https://covers.example.org/books/" + n + "l.jpg")
            + "</book_large_image_url>\n"
            "<book_description>" + description + "</book_description>\n"
            "<num_pages>" + QByteArray::number(100 + i % 700) + "</num_pages>\n"
            "<author_name>Author " + n + "</author_name>\n"
            "<isbn>" + (i % 4 == 0 ? QByteArray("0") : QByteArray::number(1000000000 + i)) + "</isbn>\n"
            "<user_rating>" + QByteArray::number(i % 6) + "</user_rating>\n"
            "<user_read_at>Sat, 02 Mar 2024 00:00:00 -0800</user_read_at>\n"
            "<user_date_added>Tue, 09 Jan 2024 10:15:00 -0800</user_date_added>\n"
            "<user_shelves>" + (i % 3 == 0 ? QByteArray("to-read") : QByteArray("favourites")) + "</user_shelves>\n"
            "<average_rating>3.87</average_rating>\n"
            "<book_published>" + QByteArray::number(1900 + i % 125) + "</book_published>\n"
            "</item>\n";
    }
    return feed + "</channel>\n</rss>\n";
}

// Parsing one downloaded 2,000-item feed into records.
static void BM_ParseGoodreadsFeed(benchmark::State& state)
{
    const QByteArray feed = shelfFeed(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        GoodreadsXMLParser parser(std::nullopt);
        parser.parse(feed);
        if (parser.books().size() != state.range(0))
            state.SkipWithError("not every item became a record");
        benchmark::DoNotOptimize(parser.books().data());
    }
    state.SetBytesProcessed(state.iterations() * feed.size());
}
BENCHMARK(BM_ParseGoodreadsFeed)->Arg(2000)->Unit(benchmark::kMillisecond);

// Baseline: the XML reader alone walking the same document, making nothing.
static void BM_ReadFeedTokensOnly(benchmark::State& state)
{
    const QByteArray feed = shelfFeed(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        QXmlStreamReader reader(feed);
        qsizetype characters = 0;
        while (!reader.atEnd()) {
            if (reader.readNext() == QXmlStreamReader::Characters)
                characters += reader.text().size();
        }
        benchmark::DoNotOptimize(characters);
    }
    state.SetBytesProcessed(state.iterations() * feed.size());
}
BENCHMARK(BM_ReadFeedTokensOnly)->Arg(2000)->Unit(benchmark::kMillisecond);

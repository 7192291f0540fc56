#include "date_parser.h"

#include <benchmark/benchmark.h>

#include <QString>

// DateParser::date for each accepted form, in the order it tries them, and for text it refuses
// (which runs through every form). It is called per title when sorting by recency.
static void BM_DateParserDate(benchmark::State& state, const char* text)
{
    const QString input = QString::fromLatin1(text);
    for (auto _ : state)
        benchmark::DoNotOptimize(DateParser::date(input));
}
BENCHMARK_CAPTURE(BM_DateParserDate, isoWithFractional, "2024-03-05T10:00:00.250Z");
BENCHMARK_CAPTURE(BM_DateParserDate, isoWithoutFractional, "2024-03-05T10:00:00+01:00");
BENCHMARK_CAPTURE(BM_DateParserDate, rssWeekdayZone, "Mon, 04 Mar 2024 08:15:00 -0800");
BENCHMARK_CAPTURE(BM_DateParserDate, weekdayZoneYearLast, "Mon Mar 04 08:15:00 -0800 2024");
BENCHMARK_CAPTURE(BM_DateParserDate, databaseDateTime, "2024-03-05 10:00:00");
BENCHMARK_CAPTURE(BM_DateParserDate, calendarDate, "2024-03-05");
BENCHMARK_CAPTURE(BM_DateParserDate, shortMonthDayYear, "Mar 04, 2024");
BENCHMARK_CAPTURE(BM_DateParserDate, refused, "not a date at all");

#include "library_records.h"

#include <QList>

#include <algorithm>

// 10,000 books whose dates come in every form the library holds: the program's timestamps,
// SQLite's own clock, feed dates, plain dates, catalog dates, and none at all.
static QList<Book> mixedDateBooks()
{
    static const char* const forms[] = {
        "2024-MM-DDT10:00:00.250Z",
        "2023-MM-DD 08:30:00",
        "Mon, DD Mar 2022 08:15:00 -0800",
        "2021-MM-DD",
        "Mar DD, 2020",
    };
    QList<Book> books;
    books.reserve(10'000);
    for (int i = 0; i < 10'000; ++i) {
        const QString month = QString::number(i % 12 + 1).rightJustified(2, u'0');
        const QString day = QString::number(i % 28 + 1).rightJustified(2, u'0');
        auto date = [&](int form) { return QString::fromLatin1(forms[form % 5]).replace("MM", month).replace("DD", day); };
        Book book {
            .id = i, .goodreadsID = QString::number(i), .title = {}, .author = {}, .shelf = "read",
            .userRating = 0, .notes = {}, .tags = {}, .isHidden = false,
        };
        if (i % 7 != 0)
            book.readAt = date(i);
        if (i % 3 != 0)
            book.dateAdded = date(i + 2);
        books.append(std::move(book));
    }
    return books;
}

// Newest first, with each book's recency date worked out once, as the app model sorts.
static void BM_SortBooksByRecency(benchmark::State& state)
{
    const QList<Book> books = mixedDateBooks();
    for (auto _ : state) {
        QList<std::pair<qint64, const Book*>> keyed;
        keyed.reserve(books.size());
        for (const Book& book : books)
            keyed.append({ book.recencyDate().toMSecsSinceEpoch(), &book });
        std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
        benchmark::DoNotOptimize(keyed.data());
    }
}
BENCHMARK(BM_SortBooksByRecency)->Unit(benchmark::kMillisecond);

// Baseline: the comparator parses both dates at every comparison.
static void BM_SortBooksByRecencyInComparator(benchmark::State& state)
{
    const QList<Book> books = mixedDateBooks();
    for (auto _ : state) {
        QList<const Book*> order;
        order.reserve(books.size());
        for (const Book& book : books)
            order.append(&book);
        std::stable_sort(order.begin(), order.end(),
            [](const Book* a, const Book* b) { return a->recencyDate() > b->recencyDate(); });
        benchmark::DoNotOptimize(order.data());
    }
}
BENCHMARK(BM_SortBooksByRecencyInComparator)->Unit(benchmark::kMillisecond);

/*
 * Times the app model's pure builders (reading statistics, reading insights, the filtered and
 * sorted grid list and the settings snapshot) with Google Benchmark, each beside a baseline that
 * times only the part it cannot avoid, such as date parsing or a plain text scan. Every list
 * benchmark reads the same synthetic 10,000-book library from library(), and the date-based
 * builders share one fixed clock, so results can be compared across runs. The library is built on
 * the first call to library(), so the first benchmark to run pays for building it in its first
 * iteration.
 */
#include "app_model.h"
#include "date_parser.h"

#include <benchmark/benchmark.h>

#include <QList>
#include <QString>

// A library of 10,000 books as the grid and the insights screen see it: mixed shelves, dates in
// the forms the library holds (some missing), tags, notes and accented author names.
static const QList<Book>& library()
{
    // An immediately invoked lambda initialises a function-local static, so the 10,000 books are
    // built once and every later call returns the same list by reference.
    static const QList<Book> books = [] {
        // "read" fills three of the six slots, so i % 6 puts half the books on the read shelf,
        // which the statistics and the finish-date baseline walk.
        static const char* const shelves[] = { "read", "read", "read", "to-read", "currently-reading", "did-not-finish" };
        // The forms cycle with i % 4; the empty fourth form leaves readAt unset for a quarter of
        // the books, so the fallback to dateAdded is exercised.
        static const char* const forms[] = { "2026-MM-DDT10:00:00.250Z", "2025-MM-DD 08:30:00", "2026-MM-DD", "" };
        QList<Book> result;
        result.reserve(10'000);
        for (int i = 0; i < 10'000; ++i) {
            // Month runs 01 to 12 and day 01 to 28, so every substituted date exists in every
            // month; for example, i = 13 gives month 02 and day 14, and with form 13 % 4 = 1 the
            // date becomes "2025-02-14 08:30:00".
            const QString month = QString::number(i % 12 + 1).rightJustified(2, u'0');
            const QString day = QString::number(i % 28 + 1).rightJustified(2, u'0');
            const QString date = QString::fromLatin1(forms[i % 4]).replace("MM", month).replace("DD", day);
            // Titles repeat every 500 books and authors every 700, ratings cycle 0 to 5, and every
            // fiftieth book (i % 50 == 0) is hidden, so filtering has repeats and hidden rows to
            // deal with.
            Book book { .id = i, .goodreadsID = QString::number(i),
                .title = QStringLiteral("The Book of Things, Volume %1").arg(i % 500),
                .author = QStringLiteral("Émile Author %1").arg(i % 700), .shelf = QString::fromLatin1(shelves[i % 6]),
                .userRating = double(i % 6), .numberOfPages = 100 + i % 600,
                .notes = QStringLiteral("Read on holiday, book club pick %1").arg(i % 50),
                .tags = { QStringLiteral("fiction"), QStringLiteral("tag %1").arg(i % 40) }, .isHidden = i % 50 == 0 };
            if (!date.isEmpty())
                book.readAt = date;
            // Every book shares this dateAdded, which the finish-date baseline falls back to
            // wherever readAt is missing.
            book.dateAdded = QStringLiteral("2024-01-01 10:00:00");
            result.append(std::move(book));
        }
        return result;
    }();
    return books;
}

// A fixed "now", so anything the statistics and insights work out relative to the current time
// stays the same from run to run.
static const QDateTime now = QDateTime::fromString(QStringLiteral("2026-06-15T12:00:00Z"), Qt::ISODate);

static void BM_MakeGoodreadsStatistics(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(AppModel::makeGoodreadsStatistics(library(), now));
}
BENCHMARK(BM_MakeGoodreadsStatistics)->Unit(benchmark::kMillisecond);

// Baseline: parsing the finish dates of the read books once, which the statistics cannot avoid.
static void BM_ParseFinishDatesOnly(benchmark::State& state)
{
    for (auto _ : state) {
        int dated = 0;
        for (const Book& book : library()) {
            // A read book counts once either of its dates parses; the count goes to DoNotOptimize
            // so the parsing loop cannot be dropped.
            if (book.shelf == u"read" && (DateParser::date(book.readAt) || DateParser::date(book.dateAdded)))
                ++dated;
        }
        benchmark::DoNotOptimize(dated);
    }
}
BENCHMARK(BM_ParseFinishDatesOnly)->Unit(benchmark::kMillisecond);

// The grid's list on the "all" shelf under each sort, and a search typed into the sidebar.
static void BM_MakeFilteredBooks(benchmark::State& state, LibrarySort sort, const char* query)
{
    // The query is converted once, outside the timed loop, so only filtering and sorting are
    // measured.
    const QString searchText = QString::fromUtf8(query);
    for (auto _ : state)
        benchmark::DoNotOptimize(AppModel::makeFilteredBooks(library(), LibraryShelf::all, searchText, sort));
}
BENCHMARK_CAPTURE(BM_MakeFilteredBooks, recent, LibrarySort::recent, "")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_MakeFilteredBooks, title, LibrarySort::title, "")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_MakeFilteredBooks, rating, LibrarySort::rating, "")->Unit(benchmark::kMillisecond);
// The query is lowercase and unaccented, while every author name begins with "Émile", so this case
// searches with accent folding in play.
BENCHMARK_CAPTURE(BM_MakeFilteredBooks, searchEmile, LibrarySort::recent, "emile author 12")->Unit(benchmark::kMillisecond);

// Baseline for the search: a plain case-insensitive scan of the same fields, without folding
// accents or sorting.
static void BM_PlainCaseInsensitiveScan(benchmark::State& state)
{
    // Unlike the model's search, this query keeps the accent, because a case-insensitive match
    // without accent folding needs "é" to meet the "É" in the author names.
    const QString query = QStringLiteral("émile author 12");
    for (auto _ : state) {
        int found = 0;
        for (const Book& book : library()) {
            // One joined string per book, rebuilt on each iteration, so its allocation counts
            // towards the baseline's time.
            const QString text = (QStringList { book.title, book.author, book.notes } + book.tags).join(u' ');
            if (text.contains(query, Qt::CaseInsensitive))
                ++found;
        }
        benchmark::DoNotOptimize(found);
    }
}
BENCHMARK(BM_PlainCaseInsensitiveScan)->Unit(benchmark::kMillisecond);

static void BM_MakeReadingInsights(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(AppModel::makeReadingInsights(library(), now));
}
BENCHMARK(BM_MakeReadingInsights)->Unit(benchmark::kMillisecond);

// The settings table of a configured library turned into what the screens read.
static void BM_MakeSettingsSnapshot(benchmark::State& state)
{
    // Every value is a string, the intervals, colour parts and flag included, so the snapshot is
    // timed together with its conversions from text.
    const QMap<QString, QString> settings {
        { QStringLiteral("goodreadsUserId"), QStringLiteral("4711") },
        { QStringLiteral("goodreadsRssKey"), QStringLiteral("9f8e7d6c5b4a39281706f5e4d3c2b1a0") },
        { QStringLiteral("localPublishPath"), QStringLiteral("~/Sites/reading") },
        { QStringLiteral("publishIntervalMinutes"), QStringLiteral("30") },
        { QStringLiteral("backupIntervalDays"), QStringLiteral("2") },
        { QStringLiteral("customAccentRed"), QStringLiteral("0.2") },
        { QStringLiteral("customAccentGreen"), QStringLiteral("0.4") },
        { QStringLiteral("customAccentBlue"), QStringLiteral("0.6") },
        { QStringLiteral("usesCustomAccentColor"), QStringLiteral("1") },
        { QStringLiteral("goodreadsLastSync"), QStringLiteral("2026-06-15T12:00:00.000Z") },
    };
    const QUrl database = QUrl::fromLocalFile(QStringLiteral("/home/reader/.local/share/Quorvel/quorvel.db"));
    for (auto _ : state)
        benchmark::DoNotOptimize(AppModel::makeSettingsSnapshot(settings, database));
}
BENCHMARK(BM_MakeSettingsSnapshot)->Unit(benchmark::kMicrosecond);

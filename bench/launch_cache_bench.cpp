/*
 * Times the launch cache over large libraries. Saving a snapshot of 10,000 or 50,000 books is
 * compared with writing the same raw texts and covers atomically as one block. Reading the saved
 * library file through the mapped reader is compared with decoding the whole file. A last
 * benchmark fills a real database in a temporary data folder and compares the peak memory of child
 * processes doing a warm start against a plain read. Snapshots are built once per size in a static
 * map shared by the save, raw-write and read benchmarks, so the building cost stays outside every
 * timed loop.
 */
#include "app_directories.h"
#include "atomic_file.h"
#include "launch_cache.h"
#include "property_list.h"
#include "library_store.h"
#include "sqlite_database.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <map>
#include <memory>
#include <vector>

namespace {

// Every save uses the same fixed preferences, so only the size of the library differs between
// runs.
QuorvelLaunchPreferences preferences()
{
    return QuorvelLaunchPreferences { .sidebarAppearance = SidebarAppearance::pine,
        .interfaceFont = InterfaceFontChoice::charter, .accentColor = AccentColorChoice::cabin,
        .usesCustomAccentColor = true, .customAccentColor = CustomAccentColor(0.1, 0.2, 0.3),
        .showBooksSection = true, .showAudioSection = true, .selectedTab = LibraryTab::books };
}

// Fills size / 4 words of 32 bits, so only a whole number of words is written. Both callers pass 4
// KB or 50 KB, which divide exactly by 4.
QByteArray randomBytes(QRandomGenerator& random, qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    random.fillRange(reinterpret_cast<quint32*>(bytes.data()), size / 4);
    return bytes;
}

// Takes the vector by value so sorting leaves the caller's order alone. It returns the upper
// middle element for even counts and 0 when empty, so for five runs it returns the third smallest.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

}

// ---- Saving ---------------------------------------------------------------------------------

namespace saveBench {

constexpr qsizetype coverSize = 4 * 1024;

// A snapshot of n books with every field filled, a 4 KB cover each, and 200 audiobooks; made
// once per size.
const QuorvelLibrarySnapshot& snapshot(int books)
{
    // Nodes in a std::map never move when others are inserted, so the references returned for
    // earlier sizes stay valid.
    static std::map<int, QuorvelLibrarySnapshot> made;
    auto found = made.find(books);
    if (found != made.end())
        return found->second;
    // Seeded by the book count, so the same size always gets the same cover bytes.
    QRandomGenerator random(books);
    QuorvelLibrarySnapshot library { .schemaVersion = 1, .databasePath = QStringLiteral("/home/reader/quorvel.db"),
        .books = {}, .audiobooks = {}, .tags = {} };
    library.books.reserve(books);
    for (int index = 0; index < books; ++index) {
        const QString n = QString::number(index);
        // Every tenth index gets a negative id (0, -10, -20 …), and every third title gets a
        // non-ASCII suffix. Each book carries "fiction" plus one of 40 numbered tags.
        library.books.append(Book { .id = index % 10 == 0 ? -index : index, .goodreadsID = "gr-" + n,
            .title = "Title " + n + (index % 3 ? QString() : QStringLiteral(" – Ünïcode")), .author = "Author " + n,
            .isbn = "978000" + n, .shelf = QStringLiteral("read"), .userRating = double(index % 6),
            .averageRating = 3.87, .numberOfPages = 320, .summary = QStringLiteral("A summary of a few words."),
            .goodreadsURL = QUrl("https://www.goodreads.com/book/show/" + n), .publishedYear = 1999,
            .coverURL = QUrl("https://covers.example.com/" + n + ".jpg"),
            .goodreadsImageURL = QUrl("https://images.example.com/" + n + ".jpg"),
            .coverData = randomBytes(random, coverSize), .readAt = QStringLiteral("2024-03-05"),
            .dateAdded = QStringLiteral("2023-01-01 10:00:00"), .dateSynced = QStringLiteral("2024-03-06T08:00:00.000Z"),
            .dateModified = QStringLiteral("2024-03-07 09:30:00"), .notes = QString(),
            .tags = { QStringLiteral("fiction"), "tag " + QString::number(index % 40) }, .isHidden = false });
    }
    for (int index = 0; index < 200; ++index) {
        const QString n = QString::number(index);
        library.audiobooks.append(Audiobook { .id = index + 1, .asin = "B0" + n, .title = "Audio " + n,
            .author = "Author " + n, .narrator = "Narrator " + n, .coverData = randomBytes(random, coverSize),
            .notes = QString(), .status = QStringLiteral("read"), .runtimeMinutes = 615, .audibleOwned = true });
    }
    // Each tag's count is books / 40; for 10,000 books that is 250.
    for (int tag = 0; tag < 40; ++tag)
        library.tags.append(TagCount { "tag " + QString::number(tag), books / 40 });
    return made.emplace(books, std::move(library)).first->second;
}

// The bytes a save cannot avoid writing: every text and cover of the snapshot, in one buffer.
QByteArray rawBytes(const QuorvelLibrarySnapshot& library)
{
    // Optional summaries and covers that are absent add nothing. The size of this buffer is the
    // floor that the save's "MB" counter is compared against.
    QByteArray bytes;
    for (const Book& book : library.books) {
        bytes += book.title.toUtf8() + book.author.toUtf8() + book.summary.value_or(QString()).toUtf8();
        bytes += book.coverData.value_or(QByteArray());
    }
    for (const Audiobook& audiobook : library.audiobooks)
        bytes += audiobook.title.toUtf8() + audiobook.coverData.value_or(QByteArray());
    return bytes;
}

}

// Both launch-cache files written as after a reload: encoding, atomic writes, flushes.
static void BM_LaunchCacheSave(benchmark::State& state)
{
    const QuorvelLibrarySnapshot& library = saveBench::snapshot(int(state.range(0)));
    QTemporaryDir folder;
    // Each iteration saves over the same files in a fresh temporary folder.
    const QuorvelLaunchCache cache(folder.path());
    for (auto _ : state)
        cache.save(preferences(), library);
    // The counter reports the library file's size after the last save.
    state.counters["MB"] = double(QFile(QDir(folder.path()).filePath(QuorvelLaunchCache::libraryFileName)).size()) / 1e6;
}
// Each repetition is a single save, and only the aggregates of the five repetitions are reported.
BENCHMARK(BM_LaunchCacheSave)->ArgName("books")->Arg(10'000)->Arg(50'000)->Unit(benchmark::kMillisecond)
    ->Iterations(1)->Repetitions(5)->ReportAggregatesOnly(true);

// Baseline: the snapshot's texts and covers written atomically as one block.
static void BM_RawSnapshotWrite(benchmark::State& state)
{
    const QByteArray bytes = saveBench::rawBytes(saveBench::snapshot(int(state.range(0))));
    QTemporaryDir folder;
    for (auto _ : state)
        AtomicFile::write(folder.filePath(QStringLiteral("raw")), bytes);
    state.counters["MB"] = double(bytes.size()) / 1e6;
}
BENCHMARK(BM_RawSnapshotWrite)->ArgName("books")->Arg(10'000)->Arg(50'000)->Unit(benchmark::kMillisecond)
    ->Iterations(1)->Repetitions(5)->ReportAggregatesOnly(true);

// ---- Reading ----------------------------------------------------------------------------------

// The library file of 10,000 books with 4 KB covers read as start-up reads it (mapped, covers as
// views) against the reader that copies the file and every cover (mapped:0).
static void BM_LaunchCacheRead(benchmark::State& state)
{
    // Both are static, so the file is written once, on the first call, and reused for both
    // arguments and every repetition; the save happens before the timed loop.
    static QTemporaryDir folder;
    static const QuorvelLaunchCache cache = [] {
        QuorvelLaunchCache made(folder.path());
        made.save(preferences(), saveBench::snapshot(10'000));
        return made;
    }();
    const QString path = QDir(folder.path()).filePath(QuorvelLaunchCache::libraryFileName);
    const QString databasePath = saveBench::snapshot(10'000).databasePath;
    for (auto _ : state) {
        // A non-zero argument takes the mapped reader and fails the run unless all 10,000 books
        // come back; zero decodes the whole file into an owning snapshot.
        if (state.range(0) != 0) {
            const std::optional<QuorvelMappedLibrarySnapshot> read = cache.readMappedLibrary(databasePath);
            if (!read || read->snapshot().books.size() != 10'000)
                state.SkipWithError("the snapshot did not read back");
        } else {
            const QuorvelLibrarySnapshot read = QuorvelLibrarySnapshot::decoded(PropertyList::decodeFile(path));
            benchmark::DoNotOptimize(read.books.constData());
        }
    }
}
BENCHMARK(BM_LaunchCacheRead)->ArgName("mapped")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)
    ->Iterations(3)->Repetitions(3)->ReportAggregatesOnly(true);

// ---- Warm start memory ----------------------------------------------------------------------

namespace warmStartBench {

constexpr int bookCount = 10'000;
constexpr qsizetype coverSize = 50 * 1024;

// A library of 10,000 books with 50 KB covers in the support folder of a temporary data folder,
// and the launch cache its reload would have saved there.
struct Library {
    QTemporaryDir root;
    QString support;
    QString databasePath;

    Library()
    {
        // The variables are set before supportDirectory is read, so the support folder, config and
        // log all land under the temporary root.
        qputenv("XDG_DATA_HOME", QFile::encodeName(root.filePath(QStringLiteral("data"))));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(root.filePath(QStringLiteral("config"))));
        qputenv("QUORVEL_LOG_PATH", QFile::encodeName(root.filePath(QStringLiteral("quorvel.log"))));
        support = AppDirectories::supportDirectory();
        LibraryStore store(support);
        store.prepare(false);
        databasePath = store.databaseLocation();
        {
            // A separate connection inserts all 10,000 rows between one BEGIN and one COMMIT; its
            // scope closes it before the store reads the books back.
            SQLiteDatabase writer(databasePath, false);
            QRandomGenerator random(29);
            writer.executeScript(QStringLiteral("BEGIN"));
            for (int index = 0; index < bookCount; ++index) {
                const QString n = QString::number(index);
                writer.execute(QStringLiteral("INSERT INTO goodreads_books (goodreads_id, title, author, isbn, shelf, "
                                              "user_rating, average_rating, num_pages, description, goodreads_url, "
                                              "published_year, cover_url, cover_data, read_at, date_added, notes) "
                                              "VALUES (?, ?, ?, ?, 'read', ?, 3.9, 320, ?, ?, 1999, ?, ?, ?, ?, '')"),
                    { n, "Title " + n, "Author " + n, "978" + n, index % 6, QStringLiteral("A summary of a few words."),
                        "https://www.goodreads.com/book/show/" + n, "https://covers.example.com/" + n + ".jpg",
                        randomBytes(random, coverSize), QStringLiteral("2024-03-05"),
                        QStringLiteral("2023-01-01 10:00:00") });
            }
            writer.executeScript(QStringLiteral("COMMIT"));
        }
        // Built from the store's own reads, so the cached snapshot matches what a reload of this
        // database would return.
        const QuorvelLibrarySnapshot snapshot { .schemaVersion = 1, .databasePath = QDir::cleanPath(databasePath),
            .books = store.books(), .audiobooks = store.audiobooks(), .tags = store.tags() };
        store.shutdown();
        QuorvelLaunchCache(support).save(preferences(), snapshot);
    }
};

// The child's peak resident memory in bytes, or 0 when it failed.
double childPeak(const QStringList& arguments)
{
    QProcess child;
    child.start(QStringLiteral(LAUNCH_CACHE_PEAK_PATH), arguments);
    // Waits with no time limit. A crash, a non-zero exit or a child that never finishes all count
    // as failure and give 0.
    if (!child.waitForFinished(-1) || child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0)
        return 0;
    const QList<QByteArray> lines = child.readAllStandardOutput().trimmed().split('\n');
    // The child's last line of output is taken in units of 1024 bytes. Empty output splits into
    // one empty line, whose value is 0, so it also reads as failure.
    return lines.last().toDouble() * 1024;
}

}

// Peak resident memory of a whole warm start (the cached library shown, the first reload, the save
// after it), against reading the same rows with SQLite's C API; each a median of five child processes.
static void BM_WarmStartPeakMemory(benchmark::State& state)
{
    using namespace warmStartBench;
    // Static, so the 50 KB-cover library is built once and kept for the whole process.
    static Library library;
    std::vector<double> raw;
    std::vector<double> warm;
    for (auto _ : state) {
        // Raw and warm children alternate, five of each, so both see similar system conditions.
        for (int run = 0; run < 5; ++run) {
            raw.push_back(childPeak({ QStringLiteral("raw"), library.databasePath }));
            warm.push_back(childPeak({ QStringLiteral("warm"), library.support, QString::number(bookCount) }));
        }
    }
    // Any zero means a child failed; the counters are still filled in from whatever runs were
    // recorded.
    if (std::count(raw.begin(), raw.end(), 0.0) > 0 || std::count(warm.begin(), warm.end(), 0.0) > 0)
        state.SkipWithError("a child process failed");
    state.counters["raw_read_MB"] = median(raw) / 1e6;
    state.counters["warm_start_MB"] = median(warm) / 1e6;
    // For example, a warm median of 300 MB against a raw median of 150 MB gives a ratio of 2.0.
    state.counters["ratio"] = median(warm) / median(raw);
}
BENCHMARK(BM_WarmStartPeakMemory)->Unit(benchmark::kSecond)->Iterations(1);

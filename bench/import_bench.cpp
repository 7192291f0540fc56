/*
 * Times how fast a large batch of book records is written into a library. The store's staged
 * import into a new library, and again into a library that already holds the batch, is set against
 * writePlain, which writes the same rows and per-field digest rows through the SQLite C API with
 * statements compiled once. A second part times the store's merge of 5,000 audiobook items into
 * copies of a template library that is either empty or holds 5,000 titles added by hand. Both
 * parts point the data, config and log locations at a temporary folder, and both build their
 * inputs outside the timed code. Most benchmarks time just the call and report it as manual time;
 * the two same-batch-again benchmarks use the framework's own timing of the loop body.
 */
#include "goodreads_feed_book.h"
#include "library_store.h"
#include "number_text.h"
#include "sqlite_database.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <chrono>
#include <memory>

// ---- Goodreads staged import ---------------------------------------------------------------

namespace goodreadsImportBench {

// With 13 digest rows per book, a full pass also writes 65,000 provenance rows.
constexpr int bookCount = 5'000;

// Log, settings and credentials of the benchmark process go to a folder of its own.
void useOwnFolders()
{
    // The static directory is made once and lives until exit, so every call sets the same paths.
    // The data and config subfolders are only named here, not created.
    static QTemporaryDir root;
    qputenv("XDG_DATA_HOME", QFile::encodeName(root.filePath(QStringLiteral("data"))));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(root.filePath(QStringLiteral("config"))));
    qputenv("QUORVEL_LOG_PATH", QFile::encodeName(root.filePath(QStringLiteral("quorvel.log"))));
    qputenv("QUORVEL_CREDENTIAL_BACKEND", "file");
}

// A merged feed as the sync hands it over: every field filled, a few hundred characters of summary.
const QList<GoodreadsFeedBook>& batch()
{
    // Built on the first call; later calls return the same list without rebuilding it.
    static const QList<GoodreadsFeedBook> books = [] {
        static const char* const shelves[] = { "read", "to-read", "currently-reading", "did-not-finish" };
        // The sentence is 32 characters long; repeated 12 times it gives a 384-character summary.
        const QString summary = QStringLiteral("A long description of the book. ").repeated(12);
        QList<GoodreadsFeedBook> list;
        list.reserve(bookCount);
        // Field values cycle with the index. For example, index 7 gets shelf "did-not-finish",
        // rating 1, 107 pages and the year 1907.
        for (int index = 0; index < bookCount; ++index) {
            const QString n = QString::number(index);
            list.append({
                .goodreadsID = n,
                .title = QStringLiteral("Title ") + n,
                .author = QStringLiteral("Author ") + n,
                .isbn = QStringLiteral("978") + n,
                .shelf = QString::fromLatin1(shelves[index % 4]),
                .userRating = double(index % 6),
                .averageRating = 3.87,
                .numberOfPages = 100 + index % 700,
                .summary = summary,
                .goodreadsURL = QUrl(QStringLiteral("https://www.goodreads.com/book/show/") + n),
                .publishedYear = 1900 + index % 125,
                .coverURL = QUrl(QStringLiteral("https://covers.example.org/books/") + n + QStringLiteral("l.jpg")),
                .goodreadsImageURL
                = QUrl(QStringLiteral("https://covers.example.org/books/") + n + QStringLiteral("l.jpg")),
                .readAt = QStringLiteral("Sat, 02 Mar 2024 00:00:00 -0800"),
                .dateAdded = QStringLiteral("Tue, 09 Jan 2024 10:15:00 -0800"),
            });
        }
        return list;
    }();
    return books;
}

// A new, empty library in a chosen folder (rollback journal, full sync), as a user's would be.
struct Library {
    QTemporaryDir folder;
    std::unique_ptr<LibraryStore> store;

    Library()
    {
        useOwnFolders();
        // The library goes in the "library" subfolder of this instance's own temporary folder, so
        // each Library starts with an empty database.
        store = std::make_unique<LibraryStore>(folder.filePath(QStringLiteral("library")));
        store->prepare(false);
    }
};

double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Hex SHA-256 of the UTF-8 text, 64 characters, in the form bound to last_value_hash.
QByteArray digest(const QString& text)
{
    return QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex();
}

// The store's merge of a known book, as it words it: a stored value wins unless it is missing.
constexpr const char* mergeBook = " ON CONFLICT (goodreads_id) DO UPDATE SET"
    " title = CASE WHEN title IS NULL OR trim(title) = '' THEN excluded.title ELSE title END,"
    " author = CASE WHEN author IS NULL OR trim(author) = '' THEN excluded.author ELSE author END,"
    " isbn = CASE WHEN isbn IS NULL OR isbn = '' THEN excluded.isbn ELSE isbn END,"
    " shelf = CASE WHEN shelf IN ('read', 'did-not-finish') THEN shelf"
    "     WHEN excluded.shelf IN ('read', 'did-not-finish') THEN excluded.shelf"
    "     WHEN shelf = 'currently-reading' AND excluded.shelf = 'to-read' THEN shelf ELSE excluded.shelf END,"
    " user_rating = CASE WHEN COALESCE(user_rating, 0) > 0 THEN user_rating ELSE excluded.user_rating END,"
    " average_rating = COALESCE(average_rating, excluded.average_rating),"
    " num_pages = COALESCE(num_pages, excluded.num_pages),"
    " description = CASE WHEN description IS NULL OR description = '' THEN excluded.description"
    "     ELSE description END,"
    " goodreads_url = CASE WHEN goodreads_url IS NULL OR goodreads_url = '' THEN excluded.goodreads_url"
    "     ELSE goodreads_url END,"
    " published_year = COALESCE(published_year, excluded.published_year),"
    " cover_url = CASE WHEN cover_url IS NULL OR cover_url = '' THEN excluded.cover_url ELSE cover_url END,"
    " goodreads_image_url = CASE WHEN goodreads_image_url IS NULL OR goodreads_image_url = ''"
    "     THEN excluded.goodreads_image_url ELSE goodreads_image_url END,"
    " read_at = CASE WHEN read_at IS NULL OR read_at = '' THEN excluded.read_at ELSE read_at END,"
    " date_added = CASE WHEN date_added IS NULL OR date_added = '' THEN excluded.date_added ELSE date_added END,"
    " date_synced = datetime('now'), date_modified = datetime('now')";
// On a repeat, the timestamps and hash are refreshed, and max() keeps applied from going from 1
// back to 0. writePlain binds 0 on repeats, so rows first written with 1 stay at 1.
constexpr const char* mergeProvenance = " ON CONFLICT (entity_kind, entity_id, field_name, source) DO UPDATE SET"
    " last_seen_at = excluded.last_seen_at, last_value_hash = excluded.last_value_hash,"
    " applied = max(field_provenance.applied, excluded.applied)";

// The floor: the same rows, triggers and digests through SQLite directly, each statement compiled
// once and reused, in one transaction. Again: every book is known, so each is looked up and merged,
// and its provenance rows are seen again, by the store's own merge rules.
bool writePlain(const QString& databasePath, bool again = false)
{
    // sqlite3_open_v2 can allocate a handle even when it fails, so the handle is closed before
    // returning false; closing a null handle does nothing.
    sqlite3* handle = nullptr;
    if (sqlite3_open_v2(QFile::encodeName(databasePath).constData(), &handle, SQLITE_OPEN_READWRITE, nullptr)
        != SQLITE_OK) {
        sqlite3_close(handle);
        return false;
    }
    sqlite3_exec(handle, "PRAGMA synchronous = FULL; PRAGMA secure_delete = ON; PRAGMA foreign_keys = ON;", nullptr,
        nullptr, nullptr);
    sqlite3_stmt* insertBook = nullptr;
    sqlite3_stmt* insertProvenance = nullptr;
    sqlite3_stmt* selectBook = nullptr;
    // When again is set, mergeBook is appended, so an insert on a known goodreads_id becomes the
    // store's merge.
    const QByteArray bookSQL = QByteArray(
        "INSERT INTO goodreads_books (goodreads_id, title, author, isbn, shelf, user_rating, average_rating, "
        "num_pages, description, goodreads_url, published_year, cover_url, goodreads_image_url, read_at, date_added, "
        "date_synced) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, datetime('now'))") + (again ? mergeBook : "");
    const QByteArray provenanceSQL = QByteArray(
        "INSERT INTO field_provenance (entity_kind, entity_id, field_name, source, first_seen_at, last_seen_at, "
        "last_value_hash, applied) VALUES ('book', ?, ?, 'goodreads', datetime('now'), datetime('now'), ?, ?)")
        + (again ? mergeProvenance : "");
    sqlite3_prepare_v2(handle, bookSQL.constData(), -1, &insertBook, nullptr);
    sqlite3_prepare_v2(handle, provenanceSQL.constData(), -1, &insertProvenance, nullptr);
    sqlite3_prepare_v2(handle, "SELECT id FROM goodreads_books WHERE goodreads_id = ?", -1, &selectBook, nullptr);
    // If a statement fails to compile, its pointer stays null, so no transaction begins and the
    // loop breaks on its first pass. BEGIN IMMEDIATE takes the write lock before any row is
    // written.
    bool succeeded = insertBook && insertProvenance && selectBook
        && sqlite3_exec(handle, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;

    // SQLITE_TRANSIENT makes SQLite copy the bytes, which is needed because bytes is destroyed
    // when the lambda returns.
    const auto text = [](sqlite3_stmt* statement, int index, const QString& value) {
        const QByteArray bytes = value.toUtf8();
        sqlite3_bind_text(statement, index, bytes.constData(), int(bytes.size()), SQLITE_TRANSIENT);
    };
    for (const GoodreadsFeedBook& book : batch()) {
        if (!succeeded)
            break;
        // These two strings are converted once per book because each is bound twice: to the book
        // row and to a provenance field.
        const QString url = book.goodreadsURL.toString(QUrl::FullyEncoded);
        // The optional fields are dereferenced without checks; batch() fills every one of them.
        const QString cover = book.coverURL->toString(QUrl::FullyEncoded);
        text(insertBook, 1, book.goodreadsID);
        text(insertBook, 2, book.title);
        text(insertBook, 3, book.author);
        text(insertBook, 4, *book.isbn);
        text(insertBook, 5, book.shelf);
        sqlite3_bind_double(insertBook, 6, book.userRating);
        sqlite3_bind_double(insertBook, 7, *book.averageRating);
        sqlite3_bind_int64(insertBook, 8, *book.numberOfPages);
        text(insertBook, 9, *book.summary);
        text(insertBook, 10, url);
        sqlite3_bind_int64(insertBook, 11, *book.publishedYear);
        text(insertBook, 12, cover);
        text(insertBook, 13, book.goodreadsImageURL->toString(QUrl::FullyEncoded));
        text(insertBook, 14, *book.readAt);
        text(insertBook, 15, *book.dateAdded);
        sqlite3_int64 id = 0;
        // On a repeat, the row id is looked up before the upsert, because SQLite does not update
        // the last insert rowid when an upsert updates instead of inserting.
        if (again) {
            text(selectBook, 1, book.goodreadsID);
            if (sqlite3_step(selectBook) == SQLITE_ROW)
                id = sqlite3_column_int64(selectBook, 0);
            sqlite3_reset(selectBook);
        }
        succeeded = sqlite3_step(insertBook) == SQLITE_DONE;
        sqlite3_reset(insertBook);
        // In a new library id is still 0 here, so it comes from the insert just made.
        if (id == 0)
            id = sqlite3_last_insert_rowid(handle);

        // Thirteen fields in alphabetical order. Numbers are turned into text first, so each
        // digest covers the text form of the value.
        const std::pair<const char*, QString> fields[] = {
            { "author", book.author },
            { "average_rating", shortestNumberText(*book.averageRating) },
            { "cover_url", cover },
            { "description", *book.summary },
            { "goodreads_id", book.goodreadsID },
            { "goodreads_url", url },
            { "isbn", *book.isbn },
            { "num_pages", QString::number(*book.numberOfPages) },
            { "published_year", QString::number(*book.publishedYear) },
            { "read_at", *book.readAt },
            { "shelf", book.shelf },
            { "title", book.title },
            { "user_rating", shortestNumberText(book.userRating) },
        };
        // Each digest is computed inside the timed pass, as the store's import also has to do.
        for (const auto& [name, value] : fields) {
            const QByteArray hash = digest(value);
            sqlite3_bind_int64(insertProvenance, 1, id);
            sqlite3_bind_text(insertProvenance, 2, name, -1, SQLITE_STATIC);
            sqlite3_bind_text(insertProvenance, 3, hash.constData(), int(hash.size()), SQLITE_TRANSIENT);
            // applied is 1 on a first import and 0 on a repeat.
            sqlite3_bind_int(insertProvenance, 4, again ? 0 : 1);
            // After the first failure, the short-circuit skips the remaining steps for this book,
            // and the check at the top of the loop then stops at the next book.
            succeeded = succeeded && sqlite3_step(insertProvenance) == SQLITE_DONE;
            sqlite3_reset(insertProvenance);
        }
    }
    // COMMIT runs only if every step succeeded. Otherwise the transaction stays open, and closing
    // the connection rolls it back.
    succeeded = succeeded && sqlite3_exec(handle, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
    // The statements are finalized before closing, because sqlite3_close returns SQLITE_BUSY and
    // leaves the connection open while any statement is still unfinalized.
    sqlite3_finalize(insertBook);
    sqlite3_finalize(insertProvenance);
    sqlite3_finalize(selectBook);
    sqlite3_close(handle);
    return succeeded;
}

}

// The first sync of a large shelf: every book new, in one transaction with its provenance rows.
static void BM_GoodreadsImportIntoNewLibrary(benchmark::State& state)
{
    using namespace goodreadsImportBench;
    const QList<GoodreadsFeedBook>& books = batch();
    for (auto _ : state) {
        // A new Library is made before the clock starts and destroyed after the time is recorded,
        // so only the upsert is measured.
        Library library;
        const auto start = std::chrono::steady_clock::now();
        library.store->upsertGoodreadsBooks(books);
        state.SetIterationTime(secondsSince(start));
    }
    state.SetItemsProcessed(state.iterations() * bookCount);
}
BENCHMARK(BM_GoodreadsImportIntoNewLibrary)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// Every later sync of an unchanged shelf: every book known, merged and seen again.
static void BM_GoodreadsImportSameBatchAgain(benchmark::State& state)
{
    using namespace goodreadsImportBench;
    const QList<GoodreadsFeedBook>& books = batch();
    Library library;
    // The first import is untimed, so every timed pass finds all 5,000 books already known.
    library.store->upsertGoodreadsBooks(books);
    for (auto _ : state)
        library.store->upsertGoodreadsBooks(books);
    state.SetItemsProcessed(state.iterations() * bookCount);
}
BENCHMARK(BM_GoodreadsImportSameBatchAgain)->Unit(benchmark::kMillisecond)->Iterations(5);

// The floor for the first import: the same rows written into a new library through SQLite itself.
static void BM_GoodreadsPlainSQLiteIntoNewLibrary(benchmark::State& state)
{
    using namespace goodreadsImportBench;
    // Builds the batch before the loop, so writePlain's first call does not pay for building it.
    batch();
    for (auto _ : state) {
        Library library;
        const QString databasePath = library.store->databaseLocation();
        // Destroying the store before the clock starts leaves writePlain's connection as the only
        // one open on the file.
        library.store.reset();
        const auto start = std::chrono::steady_clock::now();
        if (!writePlain(databasePath))
            state.SkipWithError("the plain write failed");
        state.SetIterationTime(secondsSince(start));
    }
    state.SetItemsProcessed(state.iterations() * bookCount);
}
BENCHMARK(BM_GoodreadsPlainSQLiteIntoNewLibrary)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// The floor for a later sync of an unchanged shelf: the same upserts of the same batch through SQLite itself.
static void BM_GoodreadsPlainSQLiteSameBatchAgain(benchmark::State& state)
{
    using namespace goodreadsImportBench;
    Library library;
    library.store->upsertGoodreadsBooks(batch());
    const QString databasePath = library.store->databaseLocation();
    library.store.reset();
    for (auto _ : state) {
        // The same database is reused on every pass, so each pass again finds every book known.
        if (!writePlain(databasePath, true))
            state.SkipWithError("the plain write failed");
    }
    state.SetItemsProcessed(state.iterations() * bookCount);
}
BENCHMARK(BM_GoodreadsPlainSQLiteSameBatchAgain)->Unit(benchmark::kMillisecond)->Iterations(5);

// ---- Audible library merge -----------------------------------------------------------------

namespace audibleMergeBench {

constexpr int itemCount = 5'000;
constexpr int storedCount = 5'000;

// An Audible library of 5,000 titles, none under an ASIN the library knows, so every item is
// looked up by title and author.
QList<AudibleLibraryItem> items()
{
    QList<AudibleLibraryItem> items;
    items.reserve(itemCount);
    for (int index = 0; index < itemCount; ++index) {
        const QString n = QString::number(index);
        // The ASIN is zero-padded to 8 digits, so index 42 gives "B000000042"; it never equals a
        // stored "manual:" key.
        items.append(AudibleLibraryItem {
            .asin = QStringLiteral("B0%1").arg(index, 8, 10, QChar(u'0')),
            .title = "Audiobook " + n + ": A Tale of Crème & Brûlée",
            .author = "Author " + n,
            .narrator = "Narrator " + n,
            .series = QStringLiteral("Series"),
            .bookNumber = index % 10,
            .coverURL = QUrl("https://m.media-amazon.example/" + n + ".jpg"),
            .audibleURL = QUrl("https://www.audible.example/pd/" + n),
            .summary = QStringLiteral("A summary of a few words."),
            .runtimeMinutes = 615,
            .releaseDate = QStringLiteral("2020-10-10"),
            .purchaseDate = QStringLiteral("2021-01-01"),
            .averageRating = 4.6,
            .performanceRating = 4.7,
            .storyRating = 4.4,
            .reviewCount = 1200,
            .listeningProgress = double(index % 101),
            .isStarted = index % 3 == 0,
            .isFinished = index % 101 == 100,
            .ownedIndefinitely = true,
        });
    }
    return items;
}

// A library of 5,000 audiobooks added by hand, half of them the same titles as the items (so
// half the merge refreshes, half inserts), made once; or, with no stored titles, an empty one.
struct Template {
    QTemporaryDir folder;
    QString databasePath;

    // The store is prepared and then shut down first, so the schema exists and the store's
    // connection is closed before a separate writer inserts rows directly.
    explicit Template(int stored)
    {
        goodreadsImportBench::useOwnFolders();
        const QString directory = folder.filePath(QStringLiteral("template"));
        {
            LibraryStore store(directory);
            store.prepare(false);
            databasePath = store.databaseLocation();
            store.shutdown();
        }
        SQLiteDatabase writer(databasePath, false);
        writer.executeScript(QStringLiteral("BEGIN"));
        for (int index = 0; index < stored; ++index) {
            const QString n = QString::number(index);
            // Even indices store a lower-case, plain-letter form of the item's title, e.g.
            // "audiobook 0 a tale of CREME AND BRULEE" for "Audiobook 0: A Tale of Crème &
            // Brûlée". Odd indices store unrelated titles. The expected result counts only the
            // even ones as matches.
            writer.execute(QStringLiteral("INSERT INTO audible_books (asin, title, author, status, notes) "
                                          "VALUES (?, ?, ?, 'to-read', '')"),
                { "manual:" + n,
                    index % 2 == 0 ? "audiobook " + n + " a tale of CREME AND BRULEE" : "Another Book " + n,
                    "Author " + n });
        }
        writer.executeScript(QStringLiteral("COMMIT"));
    }
};

Template& libraryTemplate(int stored)
{
    // Both statics are declared in this function, so the first call builds both templates,
    // whichever one was asked for.
    static Template empty(0);
    static Template full(storedCount);
    return stored == 0 ? empty : full;
}

}

// One merge of the whole Audible library into a fresh copy of the stored library, timed from the
// call to its return; the empty library is the baseline of inserting everything.
static void BM_AudibleMerge(benchmark::State& state)
{
    using namespace audibleMergeBench;
    const int stored = int(state.range(0));
    const Template& source = libraryTemplate(stored);
    const QList<AudibleLibraryItem> batch = items();
    // With an empty library the expected result is {5,000, 5,000, 0}; with 5,000 stored titles it
    // is {5,000, 2,500, 2,500}.
    const AudibleSyncResult expected { itemCount, stored == 0 ? itemCount : itemCount / 2,
        stored == 0 ? 0 : itemCount / 2 };
    int run = 0;
    for (auto _ : state) {
        // Each iteration works in a new run-N folder that holds a copy of the template as
        // quorvel.db, so every merge starts from the same state. Copying the file and removing the
        // folder are not timed.
        const QString directory = source.folder.filePath(QStringLiteral("run-%1").arg(run++));
        QDir().mkpath(directory);
        QFile::copy(source.databasePath, QDir(directory).filePath(QStringLiteral("quorvel.db")));
        {
            LibraryStore store(directory);
            store.prepare(false);
            const auto start = std::chrono::steady_clock::now();
            const AudibleSyncResult result = store.mergeAudibleLibraryItems(batch);
            state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
            if (result != expected)
                state.SkipWithError("the merge did not add and refresh what it should");
            // The store is shut down inside the inner scope, before its folder is removed.
            store.shutdown();
        }
        QDir(directory).removeRecursively();
    }
    state.SetItemsProcessed(state.iterations() * itemCount);
}
BENCHMARK(BM_AudibleMerge)
    ->ArgName("stored_titles")
    ->Arg(0)
    ->Arg(audibleMergeBench::storedCount)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

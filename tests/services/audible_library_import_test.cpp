/*
 * Tests the import that reads the app's SQLite library into the local store, and the mapping of
 * one joined row to an item. `synchronize` takes the store actor, the application paths and a
 * cancellation token. It reads the audibleLibraryPath setting, copies the database and its
 * write-ahead log into a snapshot folder in the temp path, and on success adds the titles and
 * records audibleLastSync. Failures raise a `ServiceError` with a user-facing message, and
 * cancellation raises a cancelled `TransportError`. Every outcome tested here leaves no snapshot
 * folder behind.
 */
#include "audible_library_import.h"

#include "audible_catalog_search.h"

#include "error_capture.h"
#include "library_store_actor.h"
#include "service_error.h"
#include "temp_environment.h"
#include "transport_error.h"

#include <QDir>
#include <QFileInfo>
#include <QUrl>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

// The tables and columns of the Audible app's library database that the import reads.
const QString audibleSchema = uR"(
CREATE TABLE library_item (asin TEXT, purchaseDate TEXT, json_data TEXT);
CREATE TABLE products (asin TEXT, title TEXT, authors TEXT, narrators TEXT, relationships TEXT,
    productImages TEXT, publisherSummary TEXT, runtimeLength INTEGER, releaseDate TEXT, rating TEXT,
    contentType TEXT);
CREATE TABLE user_products (asin TEXT, isStarted INTEGER, isFinished INTEGER,
    customerEntitlements_consumableIndefinitely INTEGER);
)"_s;

// Inserts one title across the three tables the import joins on asin. The author is fixed and the
// runtime is 300. purchaseDate stays null unless given.
void addTitle(SQLiteDatabase& database, const QString& asin, const QString& title, const QString& json,
    const QString& contentType = u"Product"_s, const std::optional<QString>& purchaseDate = std::nullopt)
{
    database.execute(u"INSERT INTO library_item VALUES (?, ?, ?)"_s, { asin, purchaseDate, json });
    database.execute(u"INSERT INTO products (asin, title, authors, runtimeLength, contentType) VALUES (?, ?, ?, 300, ?)"_s,
        { asin, title, uR"([{"name":"Ann Writer"}])"_s, contentType });
    // Marks the title as started, not finished, and consumable indefinitely.
    database.execute(u"INSERT INTO user_products VALUES (?, 1, 0, 1)"_s, { asin });
}

class AudibleLibraryImportTest : public TempEnvironmentTest {
protected:
    void SetUp() override
    {
        TempEnvironmentTest::SetUp();
        // Cleared so only the fixture's application path decides whether the app is installed.
        setEnv("QUORVEL_AUDIBLE_APP", std::nullopt);
        ASSERT_TRUE(QDir().mkpath(path(u"apps/Audible.app"_s)));
        // Snapshots are created directly inside `QDir::tempPath`, so that folder must exist.
        ASSERT_TRUE(QDir().mkpath(QDir::tempPath()));
        auto library = std::make_unique<LibraryStore>(path(u"library"_s));
        library->prepare(false);
        // The actor owns the store; tests reach it only through `run`.
        m_store = std::make_unique<LibraryStoreActor>(std::move(library));
    }

    void TearDown() override
    {
        // The actor goes first so the store is gone before the temp environment is torn down.
        m_store.reset();
        TempEnvironmentTest::TearDown();
    }

    // A single path that exists by default, so each test starts with an installed app.
    QStringList applicationPaths() const { return { path(u"apps/Audible.app"_s) }; }

    void configureLibraryPath(const QString& value)
    {
        // Waiting makes sure the setting is stored before `synchronize` reads it.
        m_store->run([value](LibraryStore& store) { store.setSetting(u"audibleLibraryPath"_s, value); }).waitForFinished();
    }

    std::optional<QString> setting(const QString& key)
    {
        // `result()` blocks until the job has run on the actor.
        const auto settings = m_store->run([](LibraryStore& store) { return store.settings(); }).result();
        return settings.contains(key) ? std::optional(settings.value(key)) : std::nullopt;
    }

    QStringList importedASINs()
    {
        QStringList asins;
        for (const auto& audiobook : m_store->run([](LibraryStore& store) { return store.audiobooks(); }).result())
            asins.append(audiobook.asin);
        // Sorted so comparisons do not depend on the store's order.
        asins.sort();
        return asins;
    }

    QStringList snapshotFolders() const
    {
        // Hidden entries are included so any leftover snapshot counts, whatever its visibility.
        return QDir(QDir::tempPath()).entryList({ u"Quorvel-Audible-*"_s }, QDir::AllEntries | QDir::Hidden);
    }

    AudibleSyncResult synchronize(const CancellationToken& cancellation = CancellationToken())
    {
        return AudibleLibraryService::synchronize(*m_store, applicationPaths(), cancellation);
    }

    std::unique_ptr<LibraryStoreActor> m_store;
};

TEST_F(AudibleLibraryImportTest, ImportsTheLibraryFromRowsThatSitOnlyInTheWriteAheadLog)
{
    ASSERT_TRUE(QDir().mkpath(path(u"audible"_s)));
    const QString source = path(u"audible/A1-library.sqlite"_s);
    // The writer stays open so nothing is checkpointed into the main file.
    SQLiteDatabase writer(source, false);
    // WAL mode with checkpointing off keeps every inserted row in the -wal file while `writer`
    // stays open.
    writer.executeScript(u"PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0;"_s);
    writer.executeScript(audibleSchema);
    // Of these rows only B001 and B004 should import. B002 is archived, B003 is a podcast, B005
    // has an empty title, and B006 has no products row. B004's malformed JSON does not stop the
    // import.
    addTitle(writer, u"B001"_s, u"Kept"_s, uR"({"percentComplete": 40})"_s);
    addTitle(writer, u"B002"_s, u"Archived"_s, uR"({"isArchived": 1})"_s);
    addTitle(writer, u"B003"_s, u"Podcast"_s, u"{}"_s, u"Podcast"_s);
    addTitle(writer, u"B004"_s, u"Malformed JSON"_s, u"{not json"_s);
    addTitle(writer, u"B005"_s, u""_s, u"{}"_s);
    writer.execute(u"INSERT INTO library_item VALUES ('B006', NULL, '{}')"_s);
    // A non-empty log before syncing shows the rows live only there.
    ASSERT_GT(QFileInfo(source + u"-wal"_s).size(), 0);
    configureLibraryPath(path(u"audible"_s));

    const AudibleSyncResult result = synchronize();

    // total counts the two mapped titles, not the six library_item rows.
    EXPECT_EQ(result.total, 2);
    EXPECT_EQ(result.added, 2);
    EXPECT_EQ(importedASINs(), QStringList({ u"B001"_s, u"B004"_s }));
    EXPECT_TRUE(snapshotFolders().isEmpty());
    ASSERT_TRUE(setting(u"audibleLastSync"_s));
    // The sync time is written as UTC text ending in Z.
    EXPECT_TRUE(setting(u"audibleLastSync"_s)->endsWith(u'Z'));
    // The Audible app's own file is left as it was.
    EXPECT_GT(QFileInfo(source + u"-wal"_s).size(), 0);
}

TEST_F(AudibleLibraryImportTest, SnapshotCopiesTheLogButNeverSharedMemory)
{
    ASSERT_TRUE(QDir().mkpath(path(u"audible"_s)));
    const QString source = path(u"audible/A1-library.sqlite"_s);
    // Each file gets one byte; only names and copying matter here.
    for (const QString& suffix : { u""_s, u"-wal"_s, u"-shm"_s })
        writeFile(source + suffix, "x");

    const auto snapshot = AudibleLibraryService::makeReadableSnapshot(source);

    // The snapshot folder sits directly in the temp path.
    EXPECT_EQ(QFileInfo(snapshot.folder).path(), QDir::tempPath());
    // Only the owner may read, write or enter the folder.
    EXPECT_EQ(std::filesystem::status(snapshot.folder.toStdString()).permissions(), std::filesystem::perms::owner_all);
    EXPECT_EQ(snapshot.database, QDir(snapshot.folder).filePath(u"A1-library.sqlite"_s));
    // The -shm file is left behind; the database and its log are copied.
    EXPECT_EQ(QDir(snapshot.folder).entryList(QDir::Files),
        QStringList({ u"A1-library.sqlite"_s, u"A1-library.sqlite-wal"_s }));
}

TEST_F(AudibleLibraryImportTest, EachFailureGivesItsOwnMessageAndLeavesNoSnapshot)
{
    // A folder standing where the database or its log should be makes the copy fail.
    ASSERT_TRUE(QDir().mkpath(path(u"broken/A1-library.sqlite"_s)));
    // Here the database is a readable file, but a folder stands in place of its log, so copying
    // the log fails.
    ASSERT_TRUE(QDir().mkpath(path(u"brokenlog/A2-library.sqlite-wal"_s)));
    writeFile(path(u"brokenlog/A2-library.sqlite"_s), "x");
    // An existing folder with no candidate database.
    ASSERT_TRUE(QDir().mkpath(path(u"empty"_s)));
    ASSERT_TRUE(QDir().mkpath(path(u"notnull"_s)));
    {
        // Rows that break a NOT NULL constraint written into the schema afterwards fail the quick check.
        SQLiteDatabase corrupt(path(u"notnull/A3-library.sqlite"_s), false);
        corrupt.executeScript(audibleSchema);
        // The row is inserted before NOT NULL is written into the stored schema text, so the file
        // holds a row its own schema forbids.
        corrupt.executeScript(u"INSERT INTO library_item VALUES (NULL, NULL, NULL);"
                              "PRAGMA writable_schema = ON;"
                              "UPDATE sqlite_master SET sql = 'CREATE TABLE library_item (asin TEXT NOT NULL, "
                              "purchaseDate TEXT, json_data TEXT)' WHERE name = 'library_item';"
                              "PRAGMA writable_schema = OFF;"_s);
    }

    struct Case {
        const char* name;
        bool installed;
        std::optional<QString> libraryPath;
        QString message;
    };
    // Order matters: the first case removes the app folder and the rest recreate it. A missing app
    // is reported even when a library is configured. An empty path with no container present asks
    // for access.
    const std::vector<Case> cases = {
        { "not installed, even with a library", false, path(u"notnull/A3-library.sqlite"_s),
            u"Install Audible from the Mac App Store, open it, and sign in before syncing."_s },
        { "no access", true, std::nullopt,
            u"Quorvel found Audible, but needs access to its local library. Use Grant Access in Settings."_s },
        { "no database in the folder", true, path(u"empty"_s),
            u"The selected Audible folder does not contain the local library database."_s },
        { "integrity", true, path(u"notnull"_s), u"Audible’s local library did not pass its integrity check."_s },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        if (!test.installed)
            ASSERT_TRUE(QDir(path(u"apps/Audible.app"_s)).removeRecursively());
        else
            ASSERT_TRUE(QDir().mkpath(path(u"apps/Audible.app"_s)));
        // nullopt is stored as an empty string, which counts as nothing configured.
        configureLibraryPath(test.libraryPath.value_or(QString()));
        const auto error = errorOf<ServiceError>([&] { synchronize(); });
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind(), ServiceError::Kind::message);
        EXPECT_EQ(error->description(), test.message);
        // Each failure must remove the snapshot it may have begun.
        EXPECT_TRUE(snapshotFolders().isEmpty());
    }

    // Copy failures share this prefix, and the reason is appended after it.
    const QString prefix = u"Quorvel could not create a read-only snapshot of Audible’s library: "_s;
    // These run after the table cases, which left the app folder in place.
    for (const QString& libraryPath : { path(u"broken"_s), path(u"brokenlog"_s) }) {
        SCOPED_TRACE(libraryPath.toStdString());
        configureLibraryPath(libraryPath);
        const auto error = errorOf<ServiceError>([&] { synchronize(); });
        ASSERT_TRUE(error);
        EXPECT_TRUE(error->description().startsWith(prefix));
        // Longer than the prefix, so some reason follows it.
        EXPECT_GT(error->description().size(), prefix.size());
        EXPECT_TRUE(snapshotFolders().isEmpty());
    }
    // No failure above may record a sync time.
    EXPECT_FALSE(setting(u"audibleLastSync"_s));
}

using Item = std::optional<AudibleLibraryItem>;

// One column set on a row that already has an asin and a title; a later column of the same name wins.
Item mapWith(const QString& column, const SQLiteValue& value)
{
    // A later entry with the same name overrides an earlier one, so cases can replace asin or
    // title.
    return AudibleLibraryService::map(SQLiteRow { { u"asin"_s, u"B0ASIN"_s }, { u"title"_s, u"Title"_s }, { column, value } });
}

TEST(AudibleLibraryRowTest, MapsEachColumn)
{
    // Each check receives the optional item, so it can assert that the row was skipped.
    struct Case {
        const char* name;
        QString column;
        SQLiteValue value;
        std::function<void(const Item&)> check;
    };
    // Authors drop empty, missing and null names, but a numeric name drops every author.
    // relationshipType matches series in any case; the first match wins and its sort becomes
    // bookNumber, while a text sort drops both. The largest numeric image key wins (1215 over 500,
    // "x" ignored). Runtime 61.9 truncates to 61. Progress clamps to 0…100 and accepts numeric
    // text. Only 1 counts as true for flags.
    const std::vector<Case> cases = {
        { "empty title skipped", u"title"_s, u""_s, [](const Item& item) { EXPECT_FALSE(item); } },
        { "blob asin skipped", u"asin"_s, QByteArray("B0"), [](const Item& item) { EXPECT_FALSE(item); } },
        { "defaults", u"none"_s, SQLiteValue(),
            [](const Item& item) {
                // Fatal here because the lines below dereference the item.
                ASSERT_TRUE(item);
                EXPECT_EQ(item->audibleURL, AudibleService::productPageURL(u"B0ASIN"_s));
                // Columns that are absent leave these optional fields empty.
                EXPECT_FALSE(item->author || item->series || item->coverURL || item->summary || item->averageRating);
                EXPECT_EQ(item->listeningProgress, 0);
                EXPECT_FALSE(item->isStarted || item->isFinished || item->ownedIndefinitely);
            } },
        { "authors joined", u"authors"_s, uR"([{"name":"A"},{"name":""},{},{"name":null},{"name":"B"}])"_s,
            [](const Item& item) { EXPECT_EQ(item->author, u"A, B"_s); } },
        { "wrong author type empties the list", u"authors"_s, uR"([{"name":"A"},{"name":3}])"_s,
            [](const Item& item) { EXPECT_FALSE(item->author); } },
        { "series in any case, first wins", u"relationships"_s,
            uR"([{"relationshipType":"episode","sort":9,"title":"No"},{"relationshipType":"Series","sort":2,"title":"Saga"},{"relationshipType":"series","sort":3,"title":"Other"}])"_s,
            [](const Item& item) {
                EXPECT_EQ(item->series, u"Saga"_s);
                // The sort of the first matching entry (2) becomes the book number, not the later
                // entry's 3.
                EXPECT_EQ(item->bookNumber, 2);
            } },
        { "sort as text spoils the document", u"relationships"_s,
            uR"([{"relationshipType":"series","sort":"2","title":"Saga"}])"_s,
            [](const Item& item) { EXPECT_FALSE(item->series || item->bookNumber); } },
        { "largest numeric image key", u"productImages"_s,
            uR"({"500":"https://img.example/500.jpg","1215":"https://img.example/1215.jpg","x":"https://img.example/x.jpg"})"_s,
            [](const Item& item) { EXPECT_EQ(item->coverURL, QUrl(u"https://img.example/1215.jpg"_s)); } },
        { "invalid image URL", u"productImages"_s, uR"({"500":"http://exa mple.com/a b"})"_s,
            [](const Item& item) { EXPECT_FALSE(item->coverURL); } },
        { "rating", u"rating"_s,
            uR"({"numberOfReviews":12,"overall":{"averageRating":4.5},"performance":{},"story":{"averageRating":3}})"_s,
            [](const Item& item) {
                EXPECT_EQ(item->reviewCount, 12);
                EXPECT_EQ(item->averageRating, 4.5);
                // An empty performance object gives no rating rather than zero.
                EXPECT_FALSE(item->performanceRating);
                // The integer 3 is read as 3.0.
                EXPECT_EQ(item->storyRating, 3.0);
            } },
        { "summary as trimmed plain text", u"publisherSummary"_s, u"  <p>Good &amp; long</p>  "_s,
            [](const Item& item) { EXPECT_EQ(item->summary, u"Good & long"_s); } },
        { "runtime from a real", u"runtimeLength"_s, 61.9, [](const Item& item) { EXPECT_EQ(item->runtimeMinutes, 61); } },
        { "empty purchase date", u"purchaseDate"_s, u""_s, [](const Item& item) { EXPECT_FALSE(item->purchaseDate); } },
        { "progress above 100", u"percentComplete"_s, 134.5,
            [](const Item& item) { EXPECT_EQ(item->listeningProgress, 100); } },
        { "progress below 0", u"percentComplete"_s, -3, [](const Item& item) { EXPECT_EQ(item->listeningProgress, 0); } },
        { "progress as text", u"percentComplete"_s, u"55.5"_s,
            [](const Item& item) { EXPECT_EQ(item->listeningProgress, 55.5); } },
        { "finished 2 is false", u"isFinished"_s, 2, [](const Item& item) { EXPECT_FALSE(item->isFinished); } },
        { "started 1 is true", u"isStarted"_s, 1, [](const Item& item) { EXPECT_TRUE(item->isStarted); } },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const Item item = mapWith(test.column, test.value);
        test.check(item);
    }
}

// A cancelled run stops before it copies anything: no snapshot, no merge, no sync time.
TEST_F(AudibleLibraryImportTest, ACancelledRunImportsNothing)
{
    ASSERT_TRUE(QDir().mkpath(path(u"audible"_s)));
    {
        // Scoped so this connection closes before the sync opens the file.
        SQLiteDatabase library(path(u"audible/A1-library.sqlite"_s), false);
        library.executeScript(audibleSchema);
        addTitle(library, u"B001"_s, u"Kept"_s, u"{}"_s);
    }
    configureLibraryPath(path(u"audible"_s));
    CancellationToken cancellation;
    // Cancelled before the call, so the run must stop before copying anything.
    cancellation.cancel();

    // Cancellation surfaces as a `TransportError`, not as a `ServiceError` message.
    const auto error = errorOf<TransportError>([&] { synchronize(cancellation); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), TransportError::Kind::cancelled);
    EXPECT_TRUE(importedASINs().isEmpty());
    EXPECT_TRUE(snapshotFolders().isEmpty());
    EXPECT_FALSE(setting(u"audibleLastSync"_s));
}

}

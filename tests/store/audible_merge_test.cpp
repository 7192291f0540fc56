/*
 * Tests LibraryStore's merge of Audible library items into the audible_books table, along with the
 * text normalization that title and author matching uses. A fixture opens and prepares a fresh
 * store for each test. Its helpers write and read rows through separate SQLite connections, so
 * each expectation checks the database itself rather than the store's own view. Each test seeds
 * stored rows, merges a batch, then checks the returned AudibleSyncResult (items offered,
 * audiobooks added, audiobooks matched) and the resulting rows. Snapshots of audible_books and
 * field_provenance taken before and after prove that a refused or failed merge leaves nothing
 * behind.
 */
#include "library_store.h"

#include "database_error.h"
#include "date_parser.h"
#include "reliability_error.h"
#include "sqlite_database.h"

#include "error_capture.h"
#include "temp_environment.h"

#include <QFile>
#include <QMap>
#include <QRegularExpression>
#include <QSet>

#include <memory>
#include <optional>

using namespace Qt::StringLiterals;

namespace {

// SQLite's datetime('now'): "2025-01-02 03:04:05".
const QRegularExpression sqliteNow(u"^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$"_s);

// Builds a minimal item with only an ASIN, a title and an optional author, zero progress and every
// flag false; fields not named keep their default member values.
AudibleLibraryItem item(const QString& asin, const QString& title, std::optional<QString> author = std::nullopt)
{
    return AudibleLibraryItem { .asin = asin,
        .title = title,
        .author = std::move(author),
        .listeningProgress = 0,
        .isStarted = false,
        .isFinished = false,
        .ownedIndefinitely = false };
}

// Fills every item field with a value unlike the one in fullStoredRow, so a test can tell which
// side a merged column came from. The space in the cover URL comes back from the store as %20.
AudibleLibraryItem fullItem(const QString& asin)
{
    return AudibleLibraryItem {
        .asin = asin,
        .title = u"Item Title"_s,
        .author = u"Item Author"_s,
        .narrator = u"Item Narrator"_s,
        .series = u"Item Series"_s,
        .bookNumber = 3,
        .coverURL = QUrl(u"https://m.media-amazon.example/item cover.jpg"_s),
        .audibleURL = QUrl(u"https://www.audible.example/pd/item"_s),
        .summary = u"Item summary"_s,
        .runtimeMinutes = 480,
        .releaseDate = u"2019-04-04"_s,
        .purchaseDate = u"2021-05-01"_s,
        .averageRating = 4.25,
        .performanceRating = 4.5,
        .storyRating = 4.0,
        .reviewCount = 77,
        .listeningProgress = 40,
        .isStarted = true,
        .isFinished = false,
        .ownedIndefinitely = true,
    };
}

// Every column of audible_books that an Audible merge may fill, with stored values unlike the item's.
const QMap<QString, SQLiteValue> fullStoredRow {
    { u"author"_s, u"Stored Author"_s },
    { u"narrator"_s, u"Stored Narrator"_s },
    { u"series"_s, u"Stored Series"_s },
    { u"book_number"_s, 1 },
    { u"cover_url"_s, u"https://covers.example/stored.jpg"_s },
    { u"cover_data"_s, QByteArray("\xff\xd8\xff\xe0", 4) },
    { u"cover_data_source"_s, u"stored-source"_s },
    { u"audible_url"_s, u"https://www.audible.example/pd/stored"_s },
    { u"date_added"_s, u"2020-01-01"_s },
    { u"notes"_s, u"my notes"_s },
    { u"user_rating"_s, 3.5 },
    { u"finished_at"_s, u"2020-06-06"_s },
    { u"description"_s, u"Stored summary"_s },
    { u"status"_s, u"read"_s },
    { u"runtime_minutes"_s, 300 },
    { u"release_date"_s, u"2018-08-08"_s },
    { u"purchase_date"_s, u"2019-09-09"_s },
    { u"average_rating"_s, 3.75 },
    { u"performance_rating"_s, 3.5 },
    { u"story_rating"_s, 3.25 },
    { u"review_count"_s, 12 },
    { u"listening_progress"_s, 100.0 },
    { u"audible_owned"_s, 1 },
};

using LibraryContents = QList<QList<SQLiteValue>>;

// Every value of the tables a merge writes, to compare a library before and after.
LibraryContents libraryContents(const QString& databasePath)
{
    // Reads through its own connection on the database file, so the comparison reflects what was
    // committed, not the store's state.
    SQLiteDatabase reader(databasePath, true);
    LibraryContents contents;
    for (const QString& table : { u"audible_books"_s, u"field_provenance"_s }) {
        QStringList columns;
        for (const SQLiteRow& column : reader.query(u"SELECT name FROM pragma_table_info(?)"_s, { table }))
            columns.append(column.string(u"name"));
        // Ordering by the first four columns gives a stable row order, so two snapshots of the
        // same content compare equal.
        for (const SQLiteRow& row : reader.query(u"SELECT * FROM %1 ORDER BY 1, 2, 3, 4"_s.arg(table))) {
            // Each row starts with its table's name, so rows from the two tables can't be mistaken
            // for one another.
            QList<SQLiteValue> values { table };
            for (const QString& column : columns)
                values.append(row.value(column));
            contents.append(values);
        }
    }
    return contents;
}

class AudibleMergeTest : public TempEnvironmentTest {
protected:
    void SetUp() override
    {
        TempEnvironmentTest::SetUp();
        // The store must be prepared before merging; TheValidatorSpeaksBeforeTheMissingDatabase
        // shows an unprepared store reports missingDatabase.
        m_store = std::make_unique<LibraryStore>(path(u"library"_s));
        m_store->prepare(false);
    }

    void TearDown() override
    {
        // The store is destroyed before the base teardown, the reverse of SetUp's order.
        m_store.reset();
        TempEnvironmentTest::TearDown();
    }

    LibraryStore& store() { return *m_store; }

    // Inserts a row directly with SQL, bypassing the merge, so stored rows can hold any values
    // including NULL. The asin and title arguments override any same keys in columns. QMap keys()
    // and values() come in the same sorted order, so names and bound values line up.
    qint64 addStored(const QString& asin, const QString& title, QMap<QString, SQLiteValue> columns = {})
    {
        columns.insert(u"asin"_s, asin);
        columns.insert(u"title"_s, title);
        QStringList placeholders;
        for (qsizetype index = 0; index < columns.size(); ++index)
            placeholders.append(u"?"_s);
        SQLiteDatabase writer(store().databaseLocation(), false);
        writer.execute(u"INSERT INTO audible_books (%1) VALUES (%2)"_s.arg(columns.keys().join(u", "_s),
                           placeholders.join(u", "_s)),
            columns.values());
        // last_insert_rowid on the same connection gives the new row's id, which the provenance
        // test compares with entity_id.
        return writer.scalar(u"SELECT last_insert_rowid()"_s)->intValue().value();
    }

    SQLiteRows rows(const QString& sql)
    {
        SQLiteDatabase reader(store().databaseLocation(), true);
        return reader.query(sql);
    }

    SQLiteRow row(const QString& asin)
    {
        SQLiteDatabase reader(store().databaseLocation(), true);
        const SQLiteRows found = reader.query(u"SELECT * FROM audible_books WHERE asin = ?"_s, { asin });
        // An absent ASIN yields an empty row; tests use isEmpty to tell whether the merge inserted
        // an item.
        return found.isEmpty() ? SQLiteRow() : found.first();
    }

    int audiobookCount() { return int(rows(u"SELECT id FROM audible_books"_s).size()); }

    LibraryContents snapshot() { return libraryContents(store().databaseLocation()); }

private:
    std::unique_ptr<LibraryStore> m_store;
};

// The expected pairs show the rules. Letters are lower-cased and stripped of diacritics, ß becomes
// ss, and & becomes "and". Punctuation and whitespace turn into single separators, with none at
// the ends, and non-Latin letters are kept. Text with no letters or digits gives a null string, as
// "?! … — ★" does.
TEST(AudibleTextNormalization, FoldsCaseDiacriticsAndPunctuationIntoSingleSpacedWords)
{
    const struct {
        QString text;
        QString normalized;
    } cases[] = {
        { u"The Hobbit: or, There & Back Again"_s, u"the hobbit or there and back again"_s },
        { u"  ÉCOLE\tZola…  "_s, u"ecole zola"_s },
        { u"Crème&Brûlée"_s, u"creme and brulee"_s },
        { u"STRASSE Straße"_s, u"strasse strasse"_s },
        { u"Catch-22"_s, u"catch 22"_s },
        { u"İstanbul 東京物語"_s, u"istanbul 東京物語"_s },
        { u"?! … — ★"_s, QString() },
        { QString(), QString() },
    };
    for (const auto& [text, normalized] : cases)
        EXPECT_EQ(LibraryStore::normalizedText(text), normalized) << text.toStdString();
}

struct MatchCase {
    const char* name;
    QString storedTitle;
    std::optional<QString> storedAuthor;
    QString itemTitle;
    std::optional<QString> itemAuthor;
    bool matches;
};

// Lets gtest print a case by its name rather than as raw bytes.
void PrintTo(const MatchCase& value, std::ostream* out) { *out << value.name; }

class AudibleTitleMatchTest : public AudibleMergeTest, public ::testing::WithParamInterface<MatchCase> {};

// The stored ASIN manual:1 never equals the item's, so only title and author matching can link the
// two. On a match, the stored title, notes and date_added stay and no B0NEW row appears. Without a
// match the item becomes a second row.
TEST_P(AudibleTitleMatchTest, MatchesAStoredAudiobookOnlyWhenTitlesAndAuthorsAgree)
{
    const MatchCase& c = GetParam();
    addStored(u"manual:1"_s, c.storedTitle,
        { { u"author"_s, c.storedAuthor }, { u"notes"_s, u"kept"_s }, { u"date_added"_s, u"2020-01-01"_s } });

    const AudibleSyncResult result = store().mergeAudibleLibraryItems({ item(u"B0NEW"_s, c.itemTitle, c.itemAuthor) });

    // One item offered: a match counts {1, 0, 1}, no match {1, 1, 0}.
    EXPECT_EQ(result, (AudibleSyncResult { 1, c.matches ? 0 : 1, c.matches ? 1 : 0 }));
    EXPECT_EQ(audiobookCount(), c.matches ? 1 : 2);
    const SQLiteRow stored = row(u"manual:1"_s);
    EXPECT_EQ(stored.string(u"title"), c.storedTitle);
    EXPECT_EQ(stored.string(u"notes"), u"kept"_s);
    EXPECT_EQ(stored.string(u"date_added"), u"2020-01-01"_s);
    EXPECT_EQ(row(u"B0NEW"_s).isEmpty(), c.matches);
}

// Titles must be equal after normalization. Authors agree when they share a normalized word
// (Tolkien in "J. R. R. Tolkien") or when either side has none. Titles that normalize to nothing
// never match, even when both do, as "★ ★" and "★" show.
INSTANTIATE_TEST_SUITE_P(Cases, AudibleTitleMatchTest,
    ::testing::Values(
        MatchCase { "SharedAuthorWord", u"The Hobbit"_s, u"J. R. R. Tolkien"_s, u"the hobbit"_s, u"Tolkien"_s, true },
        MatchCase { "NoSharedAuthorWord", u"Same Title"_s, u"Jane Doe"_s, u"same title"_s, u"John Smith"_s, false },
        MatchCase { "StoredAuthorMissing", u"Same Title"_s, std::nullopt, u"Same Title"_s, u"John Smith"_s, true },
        MatchCase { "ItemAuthorEmpty", u"Same Title"_s, u"Jane Doe"_s, u"Same Title"_s, QString(), true },
        MatchCase { "FoldedTitleAndAuthor", u"Crème & Brûlée"_s, u"Zoë Åberg"_s, u"CREME AND BRULEE"_s, u"zoe aberg"_s,
            true },
        MatchCase { "DifferentTitle", u"The Hobbit"_s, u"Tolkien"_s, u"The Hobbits"_s, u"Tolkien"_s, false },
        MatchCase { "PunctuationOnlyTitles", u"???"_s, std::nullopt, u"!!!"_s, std::nullopt, false },
        MatchCase { "SymbolOnlyTitles", u"★ ★"_s, u"Tolkien"_s, u"★"_s, u"Tolkien"_s, false }),
    [](const ::testing::TestParamInfo<MatchCase>& info) { return std::string(info.param.name); });

// A stored ASIN decides the match before any title check. B0ONE matches despite a different title
// and author, and B0TWO matches though "..." normalizes to nothing. b0one differs only in case, so
// it is inserted, giving {3, 1, 2}. Matched rows keep their stored titles.
TEST_F(AudibleMergeTest, AnItemWithAStoredAsinRefreshesThatAudiobookWhateverItsTitle)
{
    addStored(u"B0ONE"_s, u"Stored Title"_s, { { u"author"_s, u"Someone Else"_s } });
    // The ASIN decides even for a title of only punctuation; letter case in an ASIN counts.
    addStored(u"B0TWO"_s, u"Other"_s);

    const AudibleSyncResult result = store().mergeAudibleLibraryItems(
        { item(u"B0ONE"_s, u"Renamed at Audible"_s, u"Author"_s), item(u"B0TWO"_s, u"..."_s),
            item(u"b0one"_s, u"Third"_s) });

    EXPECT_EQ(result, (AudibleSyncResult { 3, 1, 2 }));
    EXPECT_EQ(row(u"B0ONE"_s).string(u"title"), u"Stored Title"_s);
    EXPECT_EQ(row(u"B0TWO"_s).string(u"title"), u"Other"_s);
    EXPECT_EQ(row(u"b0one"_s).string(u"title"), u"Third"_s);
}

// B0A is inserted first. B0B then matches it by the title "dune" and the shared author word
// "herbert", so the table holds one row.
TEST_F(AudibleMergeTest, ALaterItemOfTheSameBatchMatchesAnAudiobookTheMergeJustAdded)
{
    const AudibleSyncResult result = store().mergeAudibleLibraryItems(
        { item(u"B0A"_s, u"Dune"_s, u"Frank Herbert"_s), item(u"B0B"_s, u"DUNE!"_s, u"Herbert"_s) });

    EXPECT_EQ(result, (AudibleSyncResult { 2, 1, 1 }));
    EXPECT_EQ(audiobookCount(), 1);
    EXPECT_FALSE(row(u"B0A"_s).isEmpty());
}

TEST_F(AudibleMergeTest, AnEmptyBatchChangesNothing)
{
    addStored(u"B0ONE"_s, u"Stored"_s);
    const LibraryContents before = snapshot();

    // An empty batch returns all zero counts and both tables stay unchanged.
    EXPECT_EQ(store().mergeAudibleLibraryItems({}), (AudibleSyncResult { 0, 0, 0 }));
    EXPECT_EQ(snapshot(), before);
}

TEST_F(AudibleMergeTest, ANewAudiobookTakesTheItemsValues)
{
    // A finished item with a purchase date takes 2021-05-01 as both date_added and finished_at,
    // with status read.
    AudibleLibraryItem finished = fullItem(u"B0FULL"_s);
    finished.isFinished = true;
    // The title keeps its surrounding spaces on insert; only matching uses the normalized form.
    AudibleLibraryItem undated = item(u"B0UNDATED"_s, u"  Untrimmed  "_s);
    undated.isFinished = true;

    EXPECT_EQ(store().mergeAudibleLibraryItems({ finished, undated }), (AudibleSyncResult { 2, 2, 0 }));

    const SQLiteRow full = row(u"B0FULL"_s);
    const QMap<QString, SQLiteValue> expected {
        { u"title"_s, u"Item Title"_s },
        { u"author"_s, u"Item Author"_s },
        { u"narrator"_s, u"Item Narrator"_s },
        { u"series"_s, u"Item Series"_s },
        { u"book_number"_s, 3 },
        { u"cover_url"_s, u"https://m.media-amazon.example/item%20cover.jpg"_s },
        { u"audible_url"_s, u"https://www.audible.example/pd/item"_s },
        { u"date_added"_s, u"2021-05-01"_s },
        { u"finished_at"_s, u"2021-05-01"_s },
        { u"description"_s, u"Item summary"_s },
        { u"status"_s, u"read"_s },
        { u"notes"_s, QString() },
        { u"runtime_minutes"_s, 480 },
        { u"release_date"_s, u"2019-04-04"_s },
        { u"purchase_date"_s, u"2021-05-01"_s },
        { u"average_rating"_s, 4.25 },
        { u"performance_rating"_s, 4.5 },
        { u"story_rating"_s, 4.0 },
        { u"review_count"_s, 77 },
        { u"listening_progress"_s, 40.0 },
        { u"audible_owned"_s, 1 },
        { u"user_rating"_s, SQLiteValue() },
        { u"cover_data"_s, SQLiteValue() },
        { u"cover_data_source"_s, SQLiteValue() },
    };
    for (auto it = expected.begin(); it != expected.end(); ++it)
        EXPECT_EQ(full.value(it.key()), it.value()) << it.key().toStdString();
    // Both sync timestamps have the form of SQLite's datetime('now').
    EXPECT_TRUE(sqliteNow.match(full.string(u"date_synced")).hasMatch());
    EXPECT_TRUE(sqliteNow.match(full.string(u"last_audible_sync")).hasMatch());

    const SQLiteRow bare = row(u"B0UNDATED"_s);
    EXPECT_EQ(bare.string(u"title"), u"  Untrimmed  "_s);
    EXPECT_EQ(bare.value(u"author"), SQLiteValue());
    EXPECT_EQ(bare.value(u"listening_progress"), SQLiteValue(0.0));
    EXPECT_EQ(bare.value(u"audible_owned"), SQLiteValue(0));
    // With no purchase date, date_added becomes a timestamp with fractional seconds, and a
    // finished item copies it into finished_at.
    EXPECT_TRUE(DateParser::isoWithFractional().date(bare.string(u"date_added")).has_value())
        << bare.string(u"date_added").toStdString();
    EXPECT_EQ(bare.value(u"finished_at"), bare.value(u"date_added"));
}

// On a match, every column holding a value keeps it, and only NULL or empty columns take the
// item's values. The title is never replaced. date_added and notes stay NULL even though the item
// has a purchase date. The sync timestamps are still refreshed.
TEST_F(AudibleMergeTest, AMatchedAudiobookKeepsWhatItHoldsAndFillsOnlyWhatIsMissing)
{
    addStored(u"B0FULL"_s, u"Full"_s, fullStoredRow);
    // author and description are stored as null strings and come back filled from the item, so the
    // merge treats these as missing.
    addStored(u"B0SPARSE"_s, u"Sparse"_s, { { u"author"_s, QString() }, { u"description"_s, QString() } });
    const SQLiteRow fullBefore = row(u"B0FULL"_s);

    EXPECT_EQ(store().mergeAudibleLibraryItems({ fullItem(u"B0FULL"_s), fullItem(u"B0SPARSE"_s) }),
        (AudibleSyncResult { 2, 0, 2 }));

    const SQLiteRow full = row(u"B0FULL"_s);
    for (auto it = fullStoredRow.begin(); it != fullStoredRow.end(); ++it)
        EXPECT_EQ(full.value(it.key()), fullBefore.value(it.key())) << it.key().toStdString();
    EXPECT_EQ(full.string(u"title"), u"Full"_s);
    EXPECT_TRUE(sqliteNow.match(full.string(u"last_audible_sync")).hasMatch());
    EXPECT_TRUE(sqliteNow.match(full.string(u"date_synced")).hasMatch());

    const SQLiteRow sparse = row(u"B0SPARSE"_s);
    EXPECT_EQ(sparse.string(u"title"), u"Sparse"_s);
    EXPECT_EQ(sparse.string(u"author"), u"Item Author"_s);
    EXPECT_EQ(sparse.string(u"description"), u"Item summary"_s);
    EXPECT_EQ(sparse.string(u"cover_url"), u"https://m.media-amazon.example/item%20cover.jpg"_s);
    EXPECT_EQ(sparse.value(u"book_number"), SQLiteValue(3));
    EXPECT_EQ(sparse.value(u"review_count"), SQLiteValue(77));
    EXPECT_EQ(sparse.value(u"story_rating"), SQLiteValue(4.0));
    EXPECT_EQ(sparse.string(u"purchase_date"), u"2021-05-01"_s);
    EXPECT_EQ(sparse.value(u"date_added"), SQLiteValue());
    EXPECT_EQ(sparse.value(u"notes"), SQLiteValue());
}

// The cases show the rules. Status only moves forward: to-read becomes reading on any progress or
// start, and becomes read on finish. Read and did-not-finish stay. Progress keeps the larger
// value, 0.8 over 0.5 and 35 over 30. Ownership, once set, stays set. finished_at is set on first
// finish from the purchase date, or from now without one. An existing finished_at stays. A row
// with no status gets to-read.
TEST_F(AudibleMergeTest, StatusProgressOwnershipAndFinishTimeNeverGoBack)
{
    const struct {
        const char* name;
        SQLiteValue status, progress, owned, finishedAt;
        bool started, finished;
        double itemProgress;
        bool itemOwned;
        std::optional<QString> purchaseDate;
        QString expectedStatus;
        SQLiteValue expectedProgress, expectedOwned;
        // A pattern for finished_at; nothing for NULL.
        std::optional<QString> expectedFinishedAt;
    } cases[] = {
        { "to-read, item progress", u"to-read"_s, 0.0, 0, {}, false, false, 0.2, false, {}, u"reading"_s, 0.2, 0, {} },
        { "to-read, item started", u"to-read"_s, {}, {}, {}, true, false, 0, false, {}, u"reading"_s, 0.0, 0, {} },
        { "reading, item untouched", u"reading"_s, 0.0, 0, {}, false, false, 0, false, {}, u"reading"_s, 0.0, 0, {} },
        { "reading to read", u"reading"_s, 50.0, 0, {}, false, true, 100, true, u"2022-02-02"_s, u"read"_s, 100.0, 1,
            u"^2022-02-02$"_s },
        { "finished without purchase date", u"to-read"_s, 0.0, 0, {}, false, true, 100, false, {}, u"read"_s, 100.0,
            0, sqliteNow.pattern() },
        { "finish time stays", u"reading"_s, 10.0, 0, u"2020-01-01"_s, false, true, 100, false, u"2022-02-02"_s,
            u"read"_s, 100.0, 0, u"^2020-01-01$"_s },
        { "read stays read", u"read"_s, 100.0, 1, u"2020-01-01"_s, false, false, 0, false, {}, u"read"_s, 100.0, 1,
            u"^2020-01-01$"_s },
        { "did-not-finish stays", u"did-not-finish"_s, 30.0, 0, {}, true, false, 35, false, {},
            u"did-not-finish"_s, 35.0, 0, {} },
        { "progress and owned never drop", u"reading"_s, 0.8, 1, {}, true, false, 0.5, false, {}, u"reading"_s, 0.8,
            1, {} },
        { "no stored status", {}, {}, {}, {}, false, false, 0, true, {}, u"to-read"_s, 0.0, 1, {} },
    };

    QList<AudibleLibraryItem> items;
    for (const auto& c : cases) {
        // The case name serves as ASIN and stored title. The item's title "x" differs from it, so
        // every match here comes from the ASIN.
        const QString asin = QString::fromLatin1(c.name);
        addStored(asin, asin,
            { { u"status"_s, c.status }, { u"listening_progress"_s, c.progress }, { u"audible_owned"_s, c.owned },
                { u"finished_at"_s, c.finishedAt } });
        AudibleLibraryItem offered = item(asin, u"x"_s);
        offered.isStarted = c.started;
        offered.isFinished = c.finished;
        offered.listeningProgress = c.itemProgress;
        offered.ownedIndefinitely = c.itemOwned;
        offered.purchaseDate = c.purchaseDate;
        items.append(offered);
    }

    // Every case is a match, so added is 0 and matched equals the batch size.
    EXPECT_EQ(store().mergeAudibleLibraryItems(items), (AudibleSyncResult { int(items.size()), 0, int(items.size()) }));

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const SQLiteRow stored = row(QString::fromLatin1(c.name));
        EXPECT_EQ(stored.string(u"status"), c.expectedStatus);
        EXPECT_EQ(stored.value(u"listening_progress"), c.expectedProgress);
        EXPECT_EQ(stored.value(u"audible_owned"), c.expectedOwned);
        // expectedFinishedAt is a regular expression, so "now" cases can reuse the sqliteNow
        // pattern.
        if (c.expectedFinishedAt) {
            EXPECT_TRUE(QRegularExpression(*c.expectedFinishedAt).match(stored.string(u"finished_at")).hasMatch())
                << stored.string(u"finished_at").toStdString();
        } else {
            EXPECT_EQ(stored.value(u"finished_at"), SQLiteValue());
        }
    }
}

// The Hobbit item matches the stored row by title and author, and Dune is inserted with an added
// narrator. The matched entity gets six provenance fields, all with applied 0. The inserted one
// gets those six plus narrator, seven, all with applied 1. Every row has kind audiobook and source
// audible.
TEST_F(AudibleMergeTest, ProvenanceIsAppliedForInsertedAudiobooksOnly)
{
    const qint64 matched = addStored(u"manual:1"_s, u"The Hobbit"_s, { { u"author"_s, u"J. R. R. Tolkien"_s } });
    AudibleLibraryItem offered = item(u"B0NEW"_s, u"Dune"_s, u"Frank Herbert"_s);
    offered.narrator = u"Scott Brick"_s;

    store().mergeAudibleLibraryItems({ item(u"B0HOBBIT"_s, u"the hobbit"_s, u"Tolkien"_s), offered });

    const qint64 inserted = row(u"B0NEW"_s).value(u"id").intValue().value();
    QMap<qint64, QStringList> fieldsByEntity;
    QMap<qint64, QSet<qint64>> appliedByEntity;
    for (const SQLiteRow& provenance :
        rows(u"SELECT entity_kind, entity_id, field_name, source, applied FROM field_provenance"_s)) {
        EXPECT_EQ(provenance.string(u"entity_kind"), u"audiobook"_s);
        EXPECT_EQ(provenance.string(u"source"), u"audible"_s);
        const qint64 entity = provenance.value(u"entity_id").intValue().value();
        fieldsByEntity[entity].append(provenance.string(u"field_name"));
        appliedByEntity[entity].insert(provenance.value(u"applied").intValue().value());
    }
    const QStringList matchedFields { u"asin"_s, u"audible_owned"_s, u"author"_s, u"listening_progress"_s,
        u"status"_s, u"title"_s };
    // QMap keys come sorted, so this also relies on the seeded row's id being lower than the
    // inserted one's.
    EXPECT_EQ(fieldsByEntity.keys(), (QList<qint64> { matched, inserted }));
    EXPECT_EQ(QSet<QString>(fieldsByEntity[matched].begin(), fieldsByEntity[matched].end()),
        QSet<QString>(matchedFields.begin(), matchedFields.end()));
    EXPECT_EQ(fieldsByEntity[inserted].size(), matchedFields.size() + 1);
    EXPECT_EQ(appliedByEntity[matched], QSet<qint64> { 0 });
    EXPECT_EQ(appliedByEntity[inserted], QSet<qint64> { 1 });
}

// A whitespace-only ASIN fails the whole batch with invalidImport. The valid first item is not
// written either, so every item is checked before any write.
TEST_F(AudibleMergeTest, AnInvalidBatchIsRefusedBeforeAnyWrite)
{
    addStored(u"B0ONE"_s, u"Stored"_s);
    const LibraryContents before = snapshot();

    const auto error = errorOf<QuorvelReliabilityError>([&] {
        store().mergeAudibleLibraryItems({ item(u"B0ONE"_s, u"Stored"_s, u"Author"_s), item(u" \t"_s, u"New"_s) });
    });

    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(*error, QuorvelReliabilityError::invalidImport(u"an Audible record had no ASIN"_s));
    EXPECT_EQ(snapshot(), before);
}

// The store here was never prepared. A batch repeating an ASIN still fails as invalidImport, while
// a valid batch reaches the database and fails as missingDatabase, so validation runs first.
TEST_F(AudibleMergeTest, TheValidatorSpeaksBeforeTheMissingDatabase)
{
    LibraryStore closed(path(u"closed"_s));

    const auto refused = errorOf<QuorvelReliabilityError>(
        [&] { closed.mergeAudibleLibraryItems({ item(u"B0ONE"_s, u"A"_s), item(u"B0ONE"_s, u"B"_s) }); });
    const auto missing = errorOf<DatabaseError>([&] { closed.mergeAudibleLibraryItems({ item(u"B0ONE"_s, u"A"_s) }); });

    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ(refused->kind(), QuorvelReliabilityError::Kind::invalidImport);
    ASSERT_TRUE(missing.has_value());
    EXPECT_EQ(missing->kind(), DatabaseError::Kind::missingDatabase);
}

// The trigger aborts only the insert of ASIN BAD. The progress update and the B0GOOD insert made
// before it in the same merge are undone too. The DatabaseError message carries SQLite's RAISE
// text.
TEST_F(AudibleMergeTest, AFailureHalfwayRollsBackTheWholeMerge)
{
    addStored(u"B0ONE"_s, u"Stored"_s, { { u"listening_progress"_s, 1.0 } });
    {
        // The block closes this connection before the snapshot and the merge run.
        SQLiteDatabase writer(store().databaseLocation(), false);
        writer.executeScript(u"CREATE TRIGGER refuse_bad BEFORE INSERT ON audible_books WHEN NEW.asin = 'BAD'"
                             " BEGIN SELECT RAISE(ABORT, 'refused by test'); END;"_s);
    }
    const LibraryContents before = snapshot();
    AudibleLibraryItem progressed = item(u"B0ONE"_s, u"Stored"_s);
    progressed.listeningProgress = 50;

    const auto error = errorOf<DatabaseError>([&] {
        store().mergeAudibleLibraryItems({ progressed, item(u"B0GOOD"_s, u"Good"_s), item(u"BAD"_s, u"Bad"_s) });
    });

    ASSERT_TRUE(error.has_value());
    EXPECT_TRUE(error->message().contains(u"refused by test"_s)) << error->message().toStdString();
    EXPECT_EQ(snapshot(), before);
    // The connection is left fit for the next merge, staging table included.
    EXPECT_EQ(store().mergeAudibleLibraryItems({ progressed }), (AudibleSyncResult { 1, 0, 1 }));
    // A retry on the same store succeeds and writes progress 50, so the failed merge left its
    // connection usable.
    EXPECT_EQ(row(u"B0ONE"_s).value(u"listening_progress"), SQLiteValue(50.0));
}

class AudibleMergeCrashTest : public TempEnvironmentTest {};

// A death test's child runs the test again in a temporary folder of its own; the variable points
// it at the parent's, so that the parent sees what the child left.
TEST_F(AudibleMergeCrashTest, ACrashAfterStagingLeavesTheLibraryAsItWas)
{
    const QByteArray shared = qgetenv("QUORVEL_AUDIBLE_MERGE_TEST_FOLDER");
    const QString folder = shared.isEmpty() ? path(u"library"_s) : QFile::decodeName(shared);
    setEnv("QUORVEL_AUDIBLE_MERGE_TEST_FOLDER", QFile::encodeName(folder));
    // Only the parent seeds the library; the child finds the B0ONE row already there.
    if (shared.isEmpty()) {
        LibraryStore store(folder);
        store.prepare(false);
        store.mergeAudibleLibraryItems({ item(u"B0ONE"_s, u"Stored"_s) });
        // The store shuts down before its file is read through a separate connection.
        store.shutdown();
    }
    const LibraryContents before = libraryContents(folder + u"/quorvel.db"_s);

    // These variables arm the failure point audible-after-staging for the child, which must exit
    // with code 86.
    setEnv("QUORVEL_ENABLE_FAILURE_TESTS", "1");
    setEnv("QUORVEL_FAILURE_POINT", "audible-after-staging");
    // The child tries to finish B0ONE and add B0NEW; neither change may survive the exit.
    EXPECT_EXIT(
        {
            LibraryStore store(folder);
            store.prepare(false);
            AudibleLibraryItem progressed = item(u"B0ONE"_s, u"Stored"_s);
            progressed.isFinished = true;
            store.mergeAudibleLibraryItems({ progressed, item(u"B0NEW"_s, u"New"_s) });
        },
        ::testing::ExitedWithCode(86), "");
    // The failure point is cleared, so reopening in this process runs normally.
    setEnv("QUORVEL_FAILURE_POINT", std::nullopt);

    // Opening it again rolls back what the ended process left in its journal.
    LibraryStore reopened(folder);
    reopened.prepare(false);
    EXPECT_EQ(libraryContents(reopened.databaseLocation()), before);
    // One audiobook with status to-read shows that neither the insert nor the finish reached the
    // library.
    const QList<Audiobook> audiobooks = reopened.audiobooks();
    ASSERT_EQ(audiobooks.size(), 1);
    EXPECT_EQ(audiobooks.first().status, u"to-read"_s);
}

}

/*
 * Tests the library store's user edits and additions against a database the fixture opens. Covered
 * are rating, shelf and notes updates, hiding, audiobook updates, hand-typed and catalog books,
 * audiobooks added by ASIN, and cover replacement. Each test seeds rows with the fixture's insert,
 * calls one store method, then reads rows back with row or query. It also checks the
 * field_provenance rows kept per kind ("book" or "audiobook") and id. Comparing the fixture's
 * generation before and after a call shows whether any title changed. Seeded timestamps use one
 * old fixed time so a test can tell which times a call renewed.
 */
#include "database_error.h"
#include "date_parser.h"
#include "library_store.h"

#include "error_capture.h"
#include "library_fixture.h"

#include <QRegularExpression>

#include <functional>
#include <limits>

using namespace Qt::StringLiterals;

namespace {

// A fixed time far in the past: seeded or reset columns hold it, so a later EXPECT_NE against it
// proves that the call wrote a fresh time.
const QString longAgo = QStringLiteral("2000-01-01 00:00:00");

class LibraryEditsTest : public LibraryFixture {
protected:
    // Seeds one goodreads_books row with every editable column set to a known value, so an edit
    // test can tell changed columns from kept ones, e.g. read_at stays "2020-05-05".
    qint64 addBook()
    {
        return insert(QStringLiteral("goodreads_books"),
            { { "goodreads_id", QStringLiteral("gr-1") }, { "title", QStringLiteral("Dune") },
                { "shelf", QStringLiteral("currently-reading") }, { "user_rating", 0.0 },
                { "read_at", QStringLiteral("2020-05-05") }, { "date_modified", longAgo },
                { "notes", QStringLiteral("old") } });
    }

    // Status is a SQLiteValue, not a string, so callers can seed a null or unusual stored status;
    // date_synced starts at longAgo so renewals show.
    qint64 addAudiobook(const QString& asin = QStringLiteral("B0STORED"), const SQLiteValue& status = u"reading"_s)
    {
        return insert(QStringLiteral("audible_books"),
            { { "asin", asin }, { "title", QStringLiteral("Stored") }, { "status", status }, { "user_rating", 3.5 },
                { "finished_at", QStringLiteral("2021-02-02") }, { "date_synced", longAgo },
                { "notes", QStringLiteral("mine") } });
    }

    // True only when the text parses in the ISO format with fractional seconds, which shows a date
    // was stamped by the store at call time rather than copied from input.
    static bool isCallTime(const QString& text) { return DateParser::isoWithFractional().date(text).has_value(); }

    static bool isManualIdentifier(const QString& text)
    {
        // Compiled once for all calls; the accepted form is "manual:" followed by an uppercase
        // hexadecimal UUID in 8-4-4-4-12 groups.
        static const QRegularExpression pattern(
            QStringLiteral("^manual:[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"));
        return pattern.match(text).hasMatch();
    }

    // (field, source) of every provenance row of a title, in the order written.
    QStringList provenanceKeys(const QString& kind, qint64 id)
    {
        QStringList keys;
        for (const SQLiteRow& row : provenance(kind, id)) {
            keys.append(row.string(u"field_name") + "/" + row.string(u"source"));
            // Each provenance row these operations write must be marked applied = 1; the failure
            // message names the field so a bad row is easy to find.
            EXPECT_EQ(row.value(u"applied"), SQLiteValue(1)) << row.string(u"field_name").toStdString();
        }
        return keys;
    }
};

// --- Title edits ------------------------------------------------------------------------------

TEST_F(LibraryEditsTest, UpdateBookWritesRatingShelfAndNotesOnly)
{
    const qint64 id = addBook();
    // Rating 4, shelf "read" and notes are the only values this call takes; every other column
    // must keep its seeded value.
    store->updateBook(store->libraryInstance(), id, 4, "read", "new notes");

    const SQLiteRow book = row("goodreads_books", id);
    EXPECT_EQ(book.value(u"user_rating"), SQLiteValue::real(4.0));
    EXPECT_EQ(book.string(u"shelf"), "read");
    EXPECT_EQ(book.string(u"notes"), "new notes");
    EXPECT_EQ(book.string(u"read_at"), "2020-05-05");
    EXPECT_EQ(book.string(u"title"), "Dune");
    // The edit must renew date_modified even though the test never passes a time.
    EXPECT_NE(book.string(u"date_modified"), longAgo);
    // Exactly the three edited fields get provenance, each with source quorvel; the untouched
    // read_at and title get none.
    EXPECT_EQ(provenanceKeys("book", id), QStringList({ "notes/quorvel", "shelf/quorvel", "user_rating/quorvel" }));
}

TEST_F(LibraryEditsTest, HidingAgainRenewsTheRowAndItsProvenance)
{
    const qint64 id = addBook();
    store->setBookHidden(store->libraryInstance(), id, true);
    // Both times are pushed back to longAgo so the second hide, which changes no value, can be
    // seen to renew them.
    db->execute("UPDATE goodreads_books SET date_modified = ?", { longAgo });
    db->execute("UPDATE field_provenance SET last_seen_at = ?", { longAgo });

    // Hiding a row that is already hidden is not a no-op: it still renews date_modified and the
    // provenance row's last_seen_at.
    store->setBookHidden(store->libraryInstance(), id, true);
    EXPECT_EQ(row("goodreads_books", id).value(u"hidden"), SQLiteValue(1));
    EXPECT_NE(row("goodreads_books", id).string(u"date_modified"), longAgo);
    const SQLiteRows rows = provenance("book", id);
    // Still a single "hidden" row after two hides, so repeating an edit updates the existing
    // provenance row instead of adding another.
    ASSERT_EQ(fieldNames(rows), QStringList({ "hidden" }));
    EXPECT_NE(rows.first().string(u"last_seen_at"), longAgo);

    store->setBookHidden(store->libraryInstance(), id, false);
    EXPECT_EQ(row("goodreads_books", id).value(u"hidden"), SQLiteValue(0));
    // Unhiding rewrites the stored hash to sha256("0"), the text of the integer now in the column.
    EXPECT_EQ(provenance("book", id).first().string(u"last_value_hash"), sha256("0"));
}

TEST_F(LibraryEditsTest, UpdateAudiobookStoresValuesAsGivenAndTouchesNoTimes)
{
    const qint64 id = addAudiobook();
    // A nullopt rating clears user_rating to null rather than leaving the old 3.5.
    store->updateAudiobook(store->libraryInstance(), id, std::nullopt, "to-read", "changed");

    SQLiteRow audiobook = row("audible_books", id);
    EXPECT_TRUE(audiobook.value(u"user_rating").isNull());
    EXPECT_EQ(audiobook.string(u"status"), "to-read");
    EXPECT_EQ(audiobook.string(u"notes"), "changed");
    EXPECT_EQ(audiobook.string(u"finished_at"), "2021-02-02");
    // Neither finished_at nor date_synced moves, although the status changed; audiobook edits
    // touch no times.
    EXPECT_EQ(audiobook.string(u"date_synced"), longAgo);

    // Setting status to "read" here still leaves finished_at as it was, and an empty notes string
    // is stored as given.
    store->updateAudiobook(store->libraryInstance(), id, 4.5, "read", "");
    audiobook = row("audible_books", id);
    EXPECT_EQ(audiobook.value(u"user_rating"), SQLiteValue::real(4.5));
    EXPECT_EQ(audiobook.string(u"finished_at"), "2021-02-02");
    EXPECT_EQ(
        provenanceKeys("audiobook", id), QStringList({ "notes/quorvel", "status/quorvel", "user_rating/quorvel" }));
}

TEST_F(LibraryEditsTest, AnEditOfAnUnknownIdChangesNoTitleButRecordsProvenance)
{
    addBook();
    const qint64 before = generation();
    // Id 999 matches no row: the three calls below must change no title, shown by the unchanged
    // generation.
    store->updateBook(store->libraryInstance(), 999, 2, "read", "x");
    store->setBookHidden(store->libraryInstance(), 999, true);
    store->updateAudiobook(store->libraryInstance(), 999, 1, "read", "x");

    EXPECT_EQ(generation(), before);
    // Provenance is still written for the missing id: three rows from updateBook plus one from
    // setBookHidden make 4, and updateAudiobook writes 3.
    EXPECT_EQ(provenance("book", 999).size(), 4);
    EXPECT_EQ(provenance("audiobook", 999).size(), 3);
}

TEST_F(LibraryEditsTest, EveryOperationNeedsAnOpenDatabase)
{
    // The store gets a path but is never prepared, so it has no open database.
    LibraryStore unprepared(path("unprepared"));
    // Each entry pairs a name with a call so a failing case is named in the assertion output.
    const std::pair<const char*, std::function<void()>> operations[] = {
        { "updateBook", [&] { unprepared.updateBook(unprepared.libraryInstance(), 1, 1, "read", ""); } },
        { "setBookHidden", [&] { unprepared.setBookHidden(unprepared.libraryInstance(), 1, true); } },
        { "updateAudiobook", [&] { unprepared.updateAudiobook(unprepared.libraryInstance(), 1, 1, "read", ""); } },
        { "addManualBook",
            [&] {
                unprepared.addManualBook(
                    { .title = "T", .author = "", .shelf = "", .userRating = 0, .notes = "" }, std::nullopt);
            } },
        { "addAudiobook", [&] { unprepared.addAudiobook({ .asin = "B0", .title = "T" }, "read", {}, {}); } },
        { "updateAudiobookCover",
            [&] {
                unprepared.updateAudiobookCover(unprepared.libraryInstance(), 1, QUrl("https://x.example/c"), "b");
            } },
    };
    for (const auto& [name, operation] : operations) {
        // Every operation must raise a DatabaseError, and its kind must be missingDatabase rather
        // than some later failure.
        const std::optional<DatabaseError> error = errorOf<DatabaseError>(operation);
        ASSERT_TRUE(error.has_value()) << name;
        EXPECT_EQ(error->kind(), DatabaseError::Kind::missingDatabase) << name;
    }
}

// --- Adding books -----------------------------------------------------------------------------

TEST_F(LibraryEditsTest, AHandTypedBookGetsAManualIdentifierAndTheCallTime)
{
    const ManualBookDraft draft { .title = "Same", .author = "Writer", .shelf = "read", .userRating = 4, .notes = "n" };
    // The same draft is added twice; both adds succeed, since hand-typed books have no source
    // identifier to collide on.
    store->addManualBook(draft, std::nullopt);
    store->addManualBook(draft, std::nullopt);

    const SQLiteRows books = db->query("SELECT * FROM goodreads_books ORDER BY id");
    ASSERT_EQ(books.size(), 2);
    const SQLiteRow& book = books.first();
    EXPECT_TRUE(isManualIdentifier(book.string(u"goodreads_id"))) << book.string(u"goodreads_id").toStdString();
    // Each add draws a fresh manual identifier, so the two rows differ.
    EXPECT_NE(book.string(u"goodreads_id"), books.last().string(u"goodreads_id"));
    EXPECT_EQ(book.value(u"user_rating"), SQLiteValue::real(4.0));
    // A hand-typed book records "manual" as its cover source while cover_url stays null.
    EXPECT_EQ(book.string(u"cover_data_source"), "manual");
    // Catalog-only columns the draft leaves unset must be null, not empty strings or zeros.
    for (const char* absent : { "cover_url", "cover_data", "isbn", "num_pages", "published_year", "description",
             "average_rating", "goodreads_url", "goodreads_image_url" })
        EXPECT_TRUE(book.value(absent).isNull()) << absent;
    EXPECT_TRUE(isCallTime(book.string(u"date_added"))) << book.string(u"date_added").toStdString();
    // With shelf "read" the read time equals date_added; the "to-read" draft in the next test
    // leaves read_at null.
    EXPECT_EQ(book.string(u"read_at"), book.string(u"date_added"));
    EXPECT_FALSE(book.string(u"date_synced").isEmpty());
    EXPECT_EQ(book.value(u"hidden"), SQLiteValue(0));

    const qint64 id = book.value(u"id").intValue().value();
    // Five provenance rows with source quorvel, one per user-supplied field of the draft.
    EXPECT_EQ(provenanceKeys("book", id),
        QStringList({ "author/quorvel", "notes/quorvel", "shelf/quorvel", "title/quorvel", "user_rating/quorvel" }));
}

TEST_F(LibraryEditsTest, ACatalogBookKeepsItsIdentifierAndCoverAddress)
{
    const ManualBookDraft draft { .title = "Dune",
        .author = "Frank Herbert",
        .isbn = "9780441013593",
        .shelf = "to-read",
        .userRating = 0,
        .numberOfPages = 412,
        .summary = "Spice.",
        .publishedYear = 1965,
        .notes = "",
        .sourceID = "openlibrary:OL893415W",
        .sourceCoverURL = QUrl("https://covers.example/b/id/1-L.jpg") };
    struct Case {
        std::optional<QByteArray> artwork;
        SQLiteValue storedBytes;
    };
    // Two runs: without artwork cover_data stays null, with artwork the bytes are stored;
    // cover_data_source is the source URL in both.
    for (const Case& c : { Case { std::nullopt, SQLiteValue() }, Case { QByteArray("jpeg"), QByteArray("jpeg") } }) {
        // The table is emptied each time because a second add with the same sourceID would fail,
        // as the next test shows.
        db->execute("DELETE FROM goodreads_books");
        store->addManualBook(draft, c.artwork);

        const SQLiteRow book = db->query("SELECT * FROM goodreads_books").first();
        EXPECT_EQ(book.string(u"goodreads_id"), "openlibrary:OL893415W");
        EXPECT_EQ(book.string(u"isbn"), "9780441013593");
        EXPECT_EQ(book.value(u"num_pages"), SQLiteValue(412));
        EXPECT_EQ(book.value(u"published_year"), SQLiteValue(1965));
        EXPECT_EQ(book.string(u"description"), "Spice.");
        EXPECT_EQ(book.string(u"cover_url"), "https://covers.example/b/id/1-L.jpg");
        // Unlike the audiobook case without bytes, a catalog book records its cover URL as the
        // data source even when no bytes were given.
        EXPECT_EQ(book.string(u"cover_data_source"), "https://covers.example/b/id/1-L.jpg");
        EXPECT_EQ(book.value(u"cover_data"), c.storedBytes);
        EXPECT_TRUE(book.value(u"read_at").isNull());
    }
}

TEST_F(LibraryEditsTest, AddingTheSameSourceTwiceFailsAndKeepsTheStoredBook)
{
    ManualBookDraft draft {
        .title = "First", .author = "A", .shelf = "read", .userRating = 3, .notes = "", .sourceID = "openlibrary:OL1W"
    };
    store->addManualBook(draft, std::nullopt);
    // The only book's id is MAX(id), read back through the fixture's count helper.
    const qint64 id = count("SELECT MAX(id) FROM goodreads_books");
    const qint64 before = generation();

    draft.title = "Second";
    // The second add reuses sourceID "openlibrary:OL1W" and passes bytes, which must not reach the
    // stored row.
    const std::optional<DatabaseError> error = errorOf<DatabaseError>([&] { store->addManualBook(draft, "bytes"); });

    ASSERT_TRUE(error.has_value());
    // The failure comes from executing the insert (kind step), and the message carries SQLite's
    // UNIQUE constraint text.
    EXPECT_EQ(error->kind(), DatabaseError::Kind::step);
    EXPECT_TRUE(error->message().contains("UNIQUE")) << error->message().toStdString();
    EXPECT_EQ(generation(), before);
    EXPECT_EQ(count("SELECT COUNT(*) FROM goodreads_books"), 1);
    EXPECT_EQ(row("goodreads_books", id).string(u"title"), "First");
    EXPECT_TRUE(row("goodreads_books", id).value(u"cover_data").isNull());
    // Still only the first add's five provenance rows, so the failed add left no rows behind and
    // no title changed.
    EXPECT_EQ(count("SELECT COUNT(*) FROM field_provenance"), 5);
}

// --- Adding audiobooks ------------------------------------------------------------------------

TEST_F(LibraryEditsTest, ANewAudiobookTakesTheCatalogValuesAndTheChosenCover)
{
    const AudibleCatalogBook book { .asin = "B0NEW",
        .title = "Project",
        .author = "Andy",
        .narrator = "Ray",
        .series = "One",
        .bookNumber = 2,
        .coverURL = QUrl("https://img.example/catalog.jpg"),
        .audibleURL = QUrl("https://www.audible.example/pd/B0NEW"),
        .year = "2021",
        .summary = "Space." };
    // Each case gives a preferred cover and artwork, then the cover_url and cover_data_source it
    // expects.
    struct Case {
        const char* name;
        std::optional<QUrl> preferred;
        std::optional<QByteArray> artwork;
        QString coverURL;
        SQLiteValue coverSource;
    };
    const QUrl preferred("https://img.example/portrait.jpg");
    // A preferred URL wins over the catalog cover; cover_data_source is set only when bytes are
    // stored, and then names the URL used.
    const Case cases[] = {
        { "preferred cover with bytes", preferred, QByteArray("png"), preferred.toString(), preferred.toString() },
        { "catalog cover without bytes", std::nullopt, std::nullopt, "https://img.example/catalog.jpg", {} },
        { "catalog cover with bytes", std::nullopt, QByteArray("png"), "https://img.example/catalog.jpg",
            u"https://img.example/catalog.jpg"_s },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        db->execute("DELETE FROM audible_books");
        // Provenance is cleared too, so each case's keys come only from its own add.
        db->execute("DELETE FROM field_provenance");
        store->addAudiobook(book, "reading", c.preferred, c.artwork);

        const SQLiteRows rows = db->query("SELECT * FROM audible_books");
        ASSERT_EQ(rows.size(), 1);
        const SQLiteRow& audiobook = rows.first();
        EXPECT_EQ(audiobook.string(u"asin"), "B0NEW");
        EXPECT_EQ(audiobook.string(u"title"), "Project");
        EXPECT_EQ(audiobook.string(u"author"), "Andy");
        EXPECT_EQ(audiobook.string(u"narrator"), "Ray");
        EXPECT_EQ(audiobook.string(u"series"), "One");
        EXPECT_EQ(audiobook.value(u"book_number"), SQLiteValue(2));
        EXPECT_EQ(audiobook.string(u"audible_url"), "https://www.audible.example/pd/B0NEW");
        EXPECT_EQ(audiobook.string(u"description"), "Space.");
        EXPECT_EQ(audiobook.string(u"status"), "reading");
        // Notes are stored as an empty string rather than null, while the rating and finished_at
        // stay null for status "reading".
        EXPECT_EQ(audiobook.value(u"notes"), SQLiteValue(QString("")));
        EXPECT_TRUE(audiobook.value(u"user_rating").isNull());
        EXPECT_TRUE(audiobook.value(u"finished_at").isNull());
        EXPECT_TRUE(isCallTime(audiobook.string(u"date_added")));
        EXPECT_EQ(audiobook.string(u"cover_url"), c.coverURL);
        EXPECT_EQ(audiobook.value(u"cover_data"), c.artwork ? SQLiteValue(*c.artwork) : SQLiteValue());
        EXPECT_EQ(audiobook.value(u"cover_data_source"), c.coverSource);

        const qint64 id = audiobook.value(u"id").intValue().value();
        // Catalog fields are recorded with source audible and the chosen status with quorvel; year
        // and audible_url get no provenance row.
        EXPECT_EQ(provenanceKeys("audiobook", id),
            QStringList({ "asin/audible", "author/audible", "book_number/audible", "cover_url/audible",
                "description/audible", "narrator/audible", "series/audible", "title/audible", "status/quorvel" }));
    }
}

// Pages, years and series numbers typed by hand are whole numbers of 64 bits: stored and read back
// as they were given, on both sides of the 32-bit range.
TEST_F(LibraryEditsTest, HandTypedNumbersBeyondThirtyTwoBitsComeBackAsGiven)
{
    // 3,000,000,000 and -2,147,483,649 sit just past each end of the 32-bit range; the qint64
    // extremes test the full width.
    const qint64 numbers[] { 3'000'000'000, -2'147'483'649, std::numeric_limits<qint64>::max(),
        std::numeric_limits<qint64>::min() };
    for (const qint64 number : numbers) {
        SCOPED_TRACE(number);
        // The title carries the number as text, so each row read back is checked against its own
        // title.
        const QString title = QString::number(number);
        store->addManualBook(
            { .title = title, .author = "A", .shelf = "read", .userRating = 0, .numberOfPages = number,
                .publishedYear = number, .notes = "" },
            std::nullopt);
        // An empty asin makes each audiobook hand-typed with a fresh manual identifier, so the
        // four adds never collide.
        store->addAudiobook({ .asin = "", .title = title, .series = "S", .bookNumber = number }, "read", std::nullopt,
            std::nullopt);
    }
    const QList<Book> books = store->books();
    const QList<Audiobook> audiobooks = store->audiobooks();
    // All four numbers must yield one book and one audiobook each.
    ASSERT_EQ(books.size(), std::size(numbers));
    ASSERT_EQ(audiobooks.size(), std::size(numbers));
    for (const Book& book : books) {
        EXPECT_EQ(book.numberOfPages, book.title.toLongLong());
        EXPECT_EQ(book.publishedYear, book.title.toLongLong());
    }
    for (const Audiobook& audiobook : audiobooks)
        EXPECT_EQ(audiobook.bookNumber, audiobook.title.toLongLong());
}

TEST_F(LibraryEditsTest, AHandTypedAudiobookIsTheUsersOwn)
{
    // No ASIN and no URL, only bytes: the row gets a manual identifier and keeps the bytes with no
    // URL or data source.
    store->addAudiobook({ .asin = "", .title = "Typed" }, "read", std::nullopt, QByteArray("png"));

    const SQLiteRow audiobook = db->query("SELECT * FROM audible_books").first();
    EXPECT_TRUE(isManualIdentifier(audiobook.string(u"asin"))) << audiobook.string(u"asin").toStdString();
    EXPECT_TRUE(isCallTime(audiobook.string(u"date_added")));
    // With status "read" the finished time equals date_added.
    EXPECT_EQ(audiobook.string(u"finished_at"), audiobook.string(u"date_added"));
    EXPECT_TRUE(audiobook.value(u"cover_url").isNull());
    EXPECT_TRUE(audiobook.value(u"cover_data_source").isNull());
    const qint64 id = audiobook.value(u"id").intValue().value();
    // Only the three supplied fields are recorded, all with source quorvel, the asin included.
    EXPECT_EQ(provenanceKeys("audiobook", id), QStringList({ "asin/quorvel", "title/quorvel", "status/quorvel" }));
    // The asin hash covers the generated manual identifier, not the empty string passed in.
    EXPECT_EQ(provenance("audiobook", id).first().string(u"last_value_hash"), sha256(audiobook.string(u"asin")));
}

TEST_F(LibraryEditsTest, AddingAKnownAsinFillsOnlyWhatTheRowLacks)
{
    // The seeded row mixes filled columns, empty strings (author, cover_url), user fields and
    // stored cover bytes, so the merge rules can be told apart.
    const qint64 id = insert("audible_books",
        { { "asin", QStringLiteral("B0KNOWN") }, { "title", QStringLiteral("Kept title") }, { "author", QString("") },
            { "book_number", 1 }, { "cover_url", QString("") }, { "cover_data", QByteArray("stored") },
            { "date_added", QStringLiteral("2020-01-01") }, { "date_synced", longAgo }, { "user_rating", 3.5 },
            { "notes", QStringLiteral("mine") }, { "status", QStringLiteral("read") }, { "runtime_minutes", 600 } });
    const AudibleCatalogBook book { .asin = "B0KNOWN",
        .title = "Offered title",
        .author = "Offered author",
        .narrator = "Offered narrator",
        .bookNumber = 9,
        .coverURL = QUrl("https://img.example/new.jpg"),
        .summary = "Offered summary" };

    // Adding an ASIN already stored merges into that row instead of inserting a second one.
    store->addAudiobook(book, "to-read", std::nullopt, QByteArray("offered"));

    EXPECT_EQ(count("SELECT COUNT(*) FROM audible_books"), 1);
    const SQLiteRow audiobook = row("audible_books", id);
    // A non-empty stored title and book number are kept, while the empty author and cover_url and
    // the null narrator and description take the offered values.
    EXPECT_EQ(audiobook.string(u"title"), "Kept title");
    EXPECT_EQ(audiobook.string(u"author"), "Offered author");
    EXPECT_EQ(audiobook.string(u"narrator"), "Offered narrator");
    EXPECT_EQ(audiobook.value(u"book_number"), SQLiteValue(1));
    EXPECT_EQ(audiobook.string(u"cover_url"), "https://img.example/new.jpg");
    EXPECT_EQ(audiobook.string(u"description"), "Offered summary");
    // The stored cover bytes stay although other bytes were offered, yet cover_data_source now
    // names the offered URL.
    EXPECT_EQ(audiobook.value(u"cover_data"), SQLiteValue(QByteArray("stored")));
    EXPECT_EQ(audiobook.string(u"cover_data_source"), "https://img.example/new.jpg");
    // date_added keeps the stored day and date_synced is renewed; rating, notes, the final status
    // "read" and runtime are kept.
    EXPECT_EQ(audiobook.string(u"date_added"), "2020-01-01");
    EXPECT_NE(audiobook.string(u"date_synced"), longAgo);
    EXPECT_EQ(audiobook.value(u"user_rating"), SQLiteValue::real(3.5));
    EXPECT_EQ(audiobook.string(u"notes"), "mine");
    EXPECT_EQ(audiobook.string(u"status"), "read");
    EXPECT_EQ(audiobook.value(u"runtime_minutes"), SQLiteValue(600));
    // The offered values are recorded even where the stored ones stayed.
    const SQLiteRows rows = provenance("audiobook", id);
    // Eight provenance rows come from the offered catalog values and status.
    EXPECT_EQ(fieldNames(rows).size(), 8);
    // The title's hash is of the offered title although "Kept title" stayed in the row.
    EXPECT_EQ(rows.at(fieldNames(rows).indexOf("title")).string(u"last_value_hash"), sha256("Offered title"));
}

TEST_F(LibraryEditsTest, AddingAKnownAsinKeepsOnlyAFinalStatus)
{
    // Each case gives the stored status, the offered one, the status that must remain, and whether
    // finished_at must then be set.
    struct Case {
        SQLiteValue stored;
        const char* offered;
        const char* kept;
        bool finished;
    };
    // "read" and "did-not-finish" survive any offer; "reading", an unknown text and null are
    // replaced; moving to "read" sets finished_at.
    const Case cases[] = {
        { u"read"_s, "to-read", "read", false },
        { u"did-not-finish"_s, "reading", "did-not-finish", false },
        { u"reading"_s, "to-read", "to-read", false },
        { u"to-read"_s, "read", "read", true },
        { u"anything"_s, "reading", "reading", false },
        { SQLiteValue(), "reading", "reading", false },
    };
    int index = 0;
    for (const Case& c : cases) {
        // Each case gets its own ASIN (B01, B02, …) so it merges only into its own seeded row.
        const QString asin = QStringLiteral("B0%1").arg(++index);
        const qint64 id = insert("audible_books",
            { { "asin", asin }, { "title", QStringLiteral("T") }, { "status", c.stored },
                { "cover_data", QByteArray() } });
        store->addAudiobook({ .asin = asin, .title = "T" }, c.offered, std::nullopt, QByteArray("offered"));
        const SQLiteRow audiobook = row("audible_books", id);
        EXPECT_EQ(audiobook.string(u"status"), c.kept) << c.offered << " over case " << index;
        EXPECT_EQ(!audiobook.value(u"finished_at").isNull(), c.finished) << "case " << index;
        // An empty stored blob is still the stored cover.
        EXPECT_EQ(audiobook.value(u"cover_data"), SQLiteValue(QByteArray())) << "case " << index;
    }
}

TEST_F(LibraryEditsTest, ACoverReplacementWritesTheAddressAndBytesWithoutProvenance)
{
    const qint64 id = addAudiobook();
    // The URL holds "%20", and both columns must keep that encoded text exactly.
    const QUrl url("https://img.example/portrait%201.jpg");
    // The call replaces URL, data source and bytes together and renews date_synced.
    store->updateAudiobookCover(store->libraryInstance(), id, url, "new bytes");

    const SQLiteRow audiobook = row("audible_books", id);
    EXPECT_EQ(audiobook.string(u"cover_url"), "https://img.example/portrait%201.jpg");
    EXPECT_EQ(audiobook.string(u"cover_data_source"), "https://img.example/portrait%201.jpg");
    EXPECT_EQ(audiobook.value(u"cover_data"), SQLiteValue(QByteArray("new bytes")));
    EXPECT_NE(audiobook.string(u"date_synced"), longAgo);
    // No provenance at all: cover replacement records none, and the fixture's insert wrote none
    // either.
    EXPECT_EQ(count("SELECT COUNT(*) FROM field_provenance"), 0);

    const qint64 before = generation();
    // An id with no row changes nothing, shown by the unchanged generation.
    store->updateAudiobookCover(store->libraryInstance(), id + 100, url, "other");
    EXPECT_EQ(generation(), before);
}

}

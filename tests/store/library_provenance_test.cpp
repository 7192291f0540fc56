/*
 * Tests how the library store writes per-field provenance rows into field_provenance, one row per
 * entity kind, id, field name and source, holding first and last seen times, a digest of the
 * value's stored text and an applied flag. The fixture seeds goodreads_books and audible_books
 * rows directly. It then drives either the store's update and add methods or the static
 * recordProvenance and recordAudibleProvenance helpers inside an immediate transaction, and reads
 * rows back through provenance() and the local digest helper. The last test injects an aborting
 * trigger to show that a change and its provenance commit or roll back together.
 */
#include "database_error.h"
#include "library_store.h"

#include "error_capture.h"
#include "library_fixture.h"

#include <QRegularExpression>

#include <functional>

namespace {

// Expected digest for fields whose stored text is empty, as used below for the audiobook's cleared
// rating and notes and for the minimal item's empty title.
const QString emptyDigest = QStringLiteral("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");

class LibraryProvenanceTest : public LibraryFixture {
protected:
    // The notes value "old notes" lets the rollback test prove that no failed update reached the
    // row.
    qint64 addBook(const QString& goodreadsID = QStringLiteral("gr-1"))
    {
        return insert(QStringLiteral("goodreads_books"),
            { { "goodreads_id", goodreadsID }, { "title", QStringLiteral("Dune") },
                { "shelf", QStringLiteral("to-read") }, { "notes", QStringLiteral("old notes") } });
    }

    qint64 addAudiobook()
    {
        // The asin matches the "known" catalog book in the rollback test, and author is left unset
        // so that test can check it stays null.
        return insert(QStringLiteral("audible_books"),
            { { "asin", QStringLiteral("B0STORED") }, { "title", QStringLiteral("Stored") }, { "notes", QString() } });
    }

    // The digest stored for one field of a title, by source.
    QString digest(const QString& kind, qint64 id, const QString& field, const QString& source = "quorvel")
    {
        // Filters on all four key columns, so at most one row should match.
        const SQLiteRows rows = db->query(QStringLiteral("SELECT last_value_hash FROM field_provenance"
                                                         " WHERE entity_kind = ? AND entity_id = ? AND field_name = ?"
                                                         " AND source = ?"),
            { kind, id, field, source });
        // Anything but exactly one row comes back as text such as "<0 rows>", so a missing or
        // duplicated row fails the comparison and shows its count.
        return rows.size() == 1 ? rows.first().string(u"last_value_hash")
                                : QStringLiteral("<%1 rows>").arg(rows.size());
    }

    // Sets every item field. The field-set test expects fourteen provenance fields from it, and
    // the status test starts from it and varies only the status inputs.
    static AudibleLibraryItem fullItem()
    {
        return AudibleLibraryItem {
            .asin = "B0FULL",
            .title = "Full",
            .author = "Author",
            .narrator = "Narrator",
            .series = "Series",
            .bookNumber = 3,
            .coverURL = QUrl("https://img.example/c%20d.jpg"),
            .audibleURL = QUrl("https://www.audible.example/pd/B0FULL"),
            .summary = "Summary",
            .runtimeMinutes = 615,
            .releaseDate = "2020-10-10",
            .purchaseDate = "2021-01-01",
            .averageRating = 4.5,
            .performanceRating = 4.6,
            .storyRating = 4.4,
            .reviewCount = 120,
            .listeningProgress = 0.35,
            .isStarted = true,
            .isFinished = false,
            .ownedIndefinitely = true,
        };
    }
};

TEST_F(LibraryProvenanceTest, EditingTwiceKeepsTheFirstTimeAndTakesTheLatestDigest)
{
    const qint64 id = addBook();
    // The first update creates the provenance rows. Backdating every timestamp afterwards makes
    // the second update's times distinguishable.
    store->updateBook(store->libraryInstance(), id, 3, "to-read", "first notes");
    db->execute(QStringLiteral("UPDATE field_provenance SET first_seen_at = '2000-01-01 00:00:00',"
                               " last_seen_at = '2000-01-01 00:00:00'"));

    store->updateBook(store->libraryInstance(), id, 3, "to-read", "second notes");

    const SQLiteRows rows = provenance("book", id);
    // Still three rows, so the second update reused each key rather than adding rows. Names sort
    // alphabetically, so rows.first() is the notes row.
    ASSERT_EQ(fieldNames(rows), QStringList({ "notes", "shelf", "user_rating" }));
    const SQLiteRow& notes = rows.first();
    EXPECT_EQ(notes.string(u"source"), "quorvel");
    EXPECT_EQ(notes.string(u"first_seen_at"), "2000-01-01 00:00:00");
    // last_seen_at must keep the same "YYYY-MM-DD hh:mm:ss" text form with a year beginning in 2,
    // and must differ from the backdated value.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^2\\d{3}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$"))
                    .match(notes.string(u"last_seen_at"))
                    .hasMatch());
    EXPECT_NE(notes.string(u"last_seen_at"), "2000-01-01 00:00:00");
    // The digest belongs to the second notes text, while first_seen_at above kept the first
    // write's time.
    EXPECT_EQ(notes.string(u"last_value_hash"), "7d5bf704f3d9f91c4924d4faf101efba46119bca9c795085af4aaa745763abc1");
    EXPECT_EQ(notes.value(u"applied"), SQLiteValue(1));
}

TEST_F(LibraryProvenanceTest, AppliedKeepsTheHighestFlagEverWritten)
{
    struct Case {
        bool first;
        bool second;
        int stored;
    };
    // The stored flag is first OR second; for example, true then false stays 1.
    const Case cases[] = { { true, false, 1 }, { false, true, 1 }, { false, false, 0 }, { true, true, 1 } };
    qint64 id = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.first << " then " << c.second);
        ++id;
        // Both writes share one key and one transaction, so the second updates the first write's
        // row.
        db->immediateTransaction([&] {
            LibraryStore::recordProvenance("book", id, { { "title", "A" } }, "goodreads", c.first, *db);
            LibraryStore::recordProvenance("book", id, { { "title", "B" } }, "goodreads", c.second, *db);
        });
        const SQLiteRows rows = provenance("book", id);
        ASSERT_EQ(rows.size(), 1);
        EXPECT_EQ(rows.first().value(u"applied"), SQLiteValue(c.stored));
        // The digest follows the latest value whatever either flag was.
        EXPECT_EQ(rows.first().string(u"last_value_hash"), sha256("B"));
    }
}

TEST_F(LibraryProvenanceTest, ValueTextsAreDigestedInTheirStoredForm)
{
    const qint64 book = addBook();
    const qint64 audiobook = addAudiobook();
    // Notes carry surrounding spaces and non-ASCII characters to show that digesting uses the text
    // exactly as stored.
    store->updateBook(store->libraryInstance(), book, 4, "read", " Ünïcode 📚 ");
    store->setBookHidden(store->libraryInstance(), book, true);
    // A missing rating and empty notes both produce the empty-text digest below.
    store->updateAudiobook(store->libraryInstance(), audiobook, std::nullopt, "reading", "");

    // Whole ratings read "4.0"; texts are neither trimmed nor re-encoded; switches read "1".
    EXPECT_EQ(digest("book", book, "user_rating"), "fbd04e1aae9ce0b11a8946e2c9ac2619f7428a64d32d01eff61d809dcb70ee8e");
    EXPECT_EQ(digest("book", book, "notes"), "77fff60b4294550bb584f20cbfdec9b65617eac4d3434e3b12b9f08cde0ba153");
    EXPECT_EQ(digest("book", book, "hidden"), "6b86b273ff34fce19d6b804eff5a3f5747ada4eaa22f1d49c01e52ddb7875b4b");
    EXPECT_EQ(digest("audiobook", audiobook, "user_rating"), emptyDigest);
    EXPECT_EQ(digest("audiobook", audiobook, "notes"), emptyDigest);
    EXPECT_EQ(digest("audiobook", audiobook, "status"), sha256("reading"));
}

TEST_F(LibraryProvenanceTest, AnEmptyFieldSetWritesNothing)
{
    // An empty field map inserts no rows at all.
    db->immediateTransaction([&] { LibraryStore::recordProvenance("book", 1, {}, "quorvel", true, *db); });
    EXPECT_EQ(count("SELECT COUNT(*) FROM field_provenance"), 0);
}

TEST_F(LibraryProvenanceTest, TheAudibleFieldSetCoversWhatTheItemHolds)
{
    const AudibleLibraryItem full = fullItem();
    // Optional fields are left unset; only the five fields written even when empty or zero appear
    // for this item.
    const AudibleLibraryItem minimal { .asin = "B0MIN",
        .title = "",
        .listeningProgress = 0,
        .isStarted = false,
        .isFinished = false,
        .ownedIndefinitely = false };
    db->immediateTransaction([&] {
        LibraryStore::recordAudibleProvenance(full, 7, false, *db);
        LibraryStore::recordAudibleProvenance(minimal, 8, true, *db);
    });

    const SQLiteRows rows = provenance("audiobook", 7);
    // Summary is recorded as description. Ratings, review count and the started and finished flags
    // get no rows of their own; the flags feed status instead.
    EXPECT_EQ(fieldNames(rows),
        QStringList(
            { "asin", "audible_owned", "author", "book_number", "cover_url", "description", "listening_progress",
                "narrator", "purchase_date", "release_date", "runtime_minutes", "series", "status", "title" }));
    for (const SQLiteRow& row : rows) {
        EXPECT_EQ(row.string(u"source"), "audible");
        // applied mirrors the flag passed to recordAudibleProvenance, false for id 7 and true for
        // id 8.
        EXPECT_EQ(row.value(u"applied"), SQLiteValue(0));
    }
    EXPECT_EQ(digest("audiobook", 7, "listening_progress", "audible"), sha256("0.35"));
    EXPECT_EQ(digest("audiobook", 7, "audible_owned", "audible"), sha256("1"));
    EXPECT_EQ(digest("audiobook", 7, "book_number", "audible"), sha256("3"));
    EXPECT_EQ(digest("audiobook", 7, "runtime_minutes", "audible"), sha256("615"));
    // The URL is digested in encoded form, keeping "%20".
    EXPECT_EQ(digest("audiobook", 7, "cover_url", "audible"), sha256("https://img.example/c%20d.jpg"));
    EXPECT_EQ(digest("audiobook", 7, "status", "audible"), sha256("reading"));

    const SQLiteRows minimalRows = provenance("audiobook", 8);
    EXPECT_EQ(
        fieldNames(minimalRows), QStringList({ "asin", "audible_owned", "listening_progress", "status", "title" }));
    EXPECT_EQ(minimalRows.first().value(u"applied"), SQLiteValue(1));
    // A whole-number progress is written as "0.0", while 0.35 keeps its digits.
    EXPECT_EQ(digest("audiobook", 8, "listening_progress", "audible"), sha256("0.0"));
    // ownedIndefinitely false is written as "0".
    EXPECT_EQ(digest("audiobook", 8, "audible_owned", "audible"), sha256("0"));
    EXPECT_EQ(digest("audiobook", 8, "title", "audible"), emptyDigest);
}

TEST_F(LibraryProvenanceTest, TheAudibleStatusIsDerivedFromTheItem)
{
    struct Case {
        bool finished;
        bool started;
        double progress;
        const char* status;
    };
    // Finished wins even with progress 50. Otherwise either started or any progress above zero
    // gives "reading", and neither gives "to-read".
    const Case cases[] = {
        { true, false, 0, "read" },
        { true, true, 50, "read" },
        { false, true, 0, "reading" },
        { false, false, 0.01, "reading" },
        { false, false, 0, "to-read" },
    };
    qint64 id = 0;
    for (const Case& c : cases) {
        ++id;
        AudibleLibraryItem item = fullItem();
        item.isFinished = c.finished;
        item.isStarted = c.started;
        item.listeningProgress = c.progress;
        // Each case uses a fresh id so its status row stands alone.
        db->immediateTransaction([&] { LibraryStore::recordAudibleProvenance(item, id, true, *db); });
        EXPECT_EQ(digest("audiobook", id, "status", "audible"), sha256(c.status)) << c.status << " case " << id;
    }
}

// Every change and its provenance share one transaction: a failing provenance row undoes both.
TEST_F(LibraryProvenanceTest, AFailedProvenanceRowRollsBackTheWholeChange)
{
    const qint64 book = addBook();
    const qint64 audiobook = addAudiobook();
    const ManualBookDraft draft { .title = "New", .author = "Someone", .shelf = "read", .userRating = 5, .notes = "" };
    // "known" shares the stored asin, so addAudiobook works on the existing row, while "unknown"
    // needs a new one.
    const AudibleCatalogBook known { .asin = "B0STORED", .title = "Stored", .author = "Filled in" };
    const AudibleCatalogBook unknown { .asin = "B0NEW", .title = "New" };
    struct Case {
        const char* name;
        const char* failingField;
        std::function<void()> change;
    };
    const Case cases[] = {
        { "updateBook", "user_rating",
            [&] { store->updateBook(store->libraryInstance(), book, 4, "read", "changed"); } },
        { "setBookHidden", "hidden", [&] { store->setBookHidden(store->libraryInstance(), book, true); } },
        { "updateAudiobook", "user_rating",
            [&] { store->updateAudiobook(store->libraryInstance(), audiobook, 2.5, "read", "changed"); } },
        { "addManualBook", "shelf", [&] { store->addManualBook(draft, QByteArray("img")); } },
        { "addAudiobook new", "status", [&] { store->addAudiobook(unknown, "read", std::nullopt, std::nullopt); } },
        { "addAudiobook known", "status", [&] { store->addAudiobook(known, "read", std::nullopt, std::nullopt); } },
    };
    const qint64 generationBefore = generation();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Drops the previous case's trigger so only this case's field fails.
        db->execute(QStringLiteral("DROP TRIGGER IF EXISTS fail_field"));
        // The abort fires only when this field is inserted. Rows for fields written earlier in the
        // same change are therefore only gone if the whole transaction rolled back, which the
        // count check confirms.
        db->execute(QStringLiteral("CREATE TRIGGER fail_field BEFORE INSERT ON field_provenance"
                                   " WHEN NEW.field_name = '%1' BEGIN SELECT RAISE(ABORT, 'injected failure'); END")
                        .arg(QLatin1StringView(c.failingField)));

        const std::optional<DatabaseError> error = errorOf<DatabaseError>(c.change);

        ASSERT_TRUE(error.has_value());
        // The trigger's RAISE surfaces as a step error carrying its message text.
        EXPECT_EQ(error->kind(), DatabaseError::Kind::step);
        EXPECT_EQ(error->message(), "injected failure");
        EXPECT_EQ(count("SELECT COUNT(*) FROM field_provenance"), 0);
        // The generation value read after each failure must equal the one read before any case
        // ran.
        EXPECT_EQ(generation(), generationBefore);
    }
    // After every case, the seeded rows are unchanged: notes are still old, no books were added
    // and the known audiobook's author is still null.
    EXPECT_EQ(row("goodreads_books", book).string(u"notes"), "old notes");
    EXPECT_EQ(count("SELECT COUNT(*) FROM goodreads_books"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM audible_books"), 1);
    EXPECT_TRUE(row("audible_books", audiobook).value(u"author").isNull());
}

}

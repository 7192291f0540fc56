/*
 * Tests LibraryStore::upsertGoodreadsBooks against a real library in a temporary folder. The
 * fixture prepares a store and opens a second plain SQLite connection on the same file, which
 * seeds rows and reads back every stored value, the provenance rows and the generation counter.
 * Cases cover merging into known books, inserting new ones, repeating an import, an empty batch,
 * refusal of duplicate identifiers, rollback when a later book fails, validation before any
 * database is needed, and a crash at the staging failure point run in a child process.
 */
#include "database_error.h"
#include "goodreads_feed_book.h"
#include "library_store.h"
#include "reliability_error.h"
#include "sqlite_database.h"

#include "error_capture.h"
#include "temp_environment.h"

#include <QCryptographicHash>
#include <QFile>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <utility>

using namespace Qt::StringLiterals;

namespace {

using Columns = QList<std::pair<QString, SQLiteValue>>;

// A feed book with every field filled.
GoodreadsFeedBook feedBook(const QString& id)
{
    // The Goodreads address ends in the id, so every book built here has its own address.
    return {
        .goodreadsID = id,
        .title = u"Feed title"_s,
        .author = u"Feed author"_s,
        .isbn = u"9780000000017"_s,
        .shelf = u"to-read"_s,
        .userRating = 5,
        .averageRating = 3.9,
        .numberOfPages = 321,
        .summary = u"Feed summary"_s,
        .goodreadsURL = QUrl(u"https://www.goodreads.com/book/show/"_s + id),
        .publishedYear = 2001,
        .coverURL = QUrl(u"https://covers.example.com/feed.jpg"_s),
        .goodreadsImageURL = QUrl(u"https://images.example.com/feed._SX98_.jpg"_s),
        .readAt = u"2024-01-02"_s,
        .dateAdded = u"2023-12-01"_s,
    };
}

// Lists compared as one text, so that a failure shows the rows that differ.
std::string lines(const QStringList& rows)
{
    // Comparing one joined string lets a failing EXPECT_EQ print both lists, so the differing rows
    // show.
    return rows.join(u'\n').toStdString();
}

QString digest(const QString& text)
{
    // SHA-256 of the UTF-8 text in lowercase hex, the form the tests expect in last_value_hash;
    // e.g. a rating offered as 5 is compared as digest("5.0").
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex());
}

// A prepared library in the test's folder, with a second connection that seeds and reads rows.
class GoodreadsImportTest : public TempEnvironmentTest {
protected:
    // The base SetUp runs first so that path() already points into this test's folder.
    void SetUp() override
    {
        TempEnvironmentTest::SetUp();
        open(path(u"library"_s));
    }

    void TearDown() override
    {
        close();
        TempEnvironmentTest::TearDown();
    }

    // The plain connection is opened only after prepare, on the location the store reports, so
    // both connections use the same database file.
    void open(const QString& folder)
    {
        store = std::make_unique<LibraryStore>(folder);
        store->prepare(false);
        plain = std::make_unique<SQLiteDatabase>(store->databaseLocation(), false);
    }

    // Also used before the crash test reopens the same folder, so that no connection of this
    // process holds the file while the child writes it.
    void close()
    {
        plain.reset();
        store.reset();
    }

    // Adds a title "Seeded" unless the caller gives one, then the given columns in order. E.g.
    // seed("x", {{"user_rating", 4}}) runs INSERT INTO goodreads_books (goodreads_id, title,
    // user_rating) VALUES (?, ?, ?) with "x", "Seeded", 4. Returns the new row's id.
    qint64 seed(const QString& goodreadsID, const Columns& columns = {})
    {
        QStringList names { u"goodreads_id"_s };
        SQLiteBindings values { goodreadsID };
        if (std::none_of(columns.begin(), columns.end(), [](const auto& column) { return column.first == u"title"; })) {
            names.append(u"title"_s);
            values.append(u"Seeded"_s);
        }
        for (const auto& [name, value] : columns) {
            names.append(name);
            values.append(value);
        }
        // One "?" per column name, three for the example above.
        const QString placeholders = QStringList(QList<QString>(names.size(), u"?"_s)).join(u", ");
        plain->execute(
            u"INSERT INTO goodreads_books ("_s + names.join(u", ") + u") VALUES ("_s + placeholders + u")"_s, values);
        // last_insert_rowid is read on the same connection that inserted, so it gives this row's
        // id.
        return plain->scalar(u"SELECT last_insert_rowid()"_s)->intValue().value();
    }

    // The column as an SQL literal: 'text', 4.0, NULL, X'0102'.
    QString literal(const QString& goodreadsID, const QString& column)
    {
        // quote() renders the value as SQL text; with no matching book the scalar is empty and
        // "<no book>" is returned, so a mismatch shows plainly.
        const auto value = plain->scalar(
            u"SELECT quote("_s + column + u") FROM goodreads_books WHERE goodreads_id = ?"_s, { goodreadsID });
        return value ? std::get<QString>(value->storage()) : u"<no book>"_s;
    }

    // The tests expect this to rise by one for each book an import writes, even when nothing but
    // dates changes.
    qint64 generation() { return plain->scalar(u"SELECT generation FROM library_metadata"_s)->intValue().value(); }

    // Every stored value of every book as one JSON array each, in id order; the date columns by choice.
    QStringList books(bool withDates = true)
    {
        // cover_data goes through quote() because json_array refuses BLOB arguments; a missing
        // cover therefore shows as the string "NULL". The dates can be left out, as every import
        // renews them.
        QString columns
            = u"id, goodreads_id, title, author, isbn, shelf, user_rating, average_rating, num_pages, "
              "description, goodreads_url, published_year, cover_url, goodreads_image_url, quote(cover_data), "
              "cover_data_source, read_at, date_added, notes, hidden"_s;
        if (withDates)
            columns += u", date_synced, date_modified"_s;
        QStringList rows;
        for (const SQLiteRow& row :
            plain->query(u"SELECT json_array("_s + columns + u") AS v FROM goodreads_books ORDER BY id"_s))
            rows.append(row.string(u"v"));
        return rows;
    }

    // The Goodreads provenance of one book: field name, applied flag and digest, in field order.
    QStringList provenance(qint64 id)
    {
        // Each row reads "field applied digest", sorted by field name, e.g. "user_rating 0 "
        // followed by the digest of "5.0".
        QStringList rows;
        for (const SQLiteRow& row :
            plain->query(u"SELECT field_name || ' ' || applied || ' ' || last_value_hash AS v FROM field_provenance "
                         "WHERE entity_kind = 'book' AND entity_id = ? AND source = 'goodreads' ORDER BY field_name"_s,
                { id }))
            rows.append(row.string(u"v"));
        return rows;
    }

    // Every provenance row; the time of the last sighting by choice.
    QStringList allProvenance(bool withLastSeen = true)
    {
        // last_seen_at can be left out because a repeated import renews it; ORDER BY 1 sorts by
        // the whole JSON text.
        const QString lastSeen = withLastSeen ? u"last_seen_at, "_s : QString();
        QStringList rows;
        for (const SQLiteRow& row : plain->query(u"SELECT json_array(entity_kind, entity_id, field_name, source, "
                                                 "first_seen_at, "_s
                 + lastSeen + u"last_value_hash, applied) AS v FROM field_provenance ORDER BY 1"_s))
            rows.append(row.string(u"v"));
        return rows;
    }

    qint64 idOf(const QString& goodreadsID)
    {
        return plain->scalar(u"SELECT id FROM goodreads_books WHERE goodreads_id = ?"_s, { goodreadsID })
            ->intValue()
            .value();
    }

    std::unique_ptr<LibraryStore> store;
    std::unique_ptr<SQLiteDatabase> plain;
};

// stored is seeded into column before the import; incoming edits the feed book, and nullptr leaves
// feedBook's values; expected is the quote() literal after the merge.
struct MergeCase {
    const char* name;
    QString column;
    SQLiteValue stored;
    std::function<void(GoodreadsFeedBook&)> incoming;
    QString expected;
};

TEST_F(GoodreadsImportTest, KnownBooksAreFilledWithoutOverwritingStoredValues)
{
    const auto onShelf = [](QString value) { return [value](GoodreadsFeedBook& book) { book.shelf = value; }; };
    // Zero or NULL ratings and titles, authors or addresses that are empty or only spaces count as
    // missing and take the feed value, while a tab is kept. Shelves only move forward: to-read to
    // currently-reading to read or did-not-finish, never back; an unknown shelf is replaced.
    // Columns with no feed field here, such as notes, hidden and cover data, keep their stored
    // values.
    const QList<MergeCase> cases {
        { "kept rating", u"user_rating"_s, 4, nullptr, u"4.0"_s },
        { "zero rating", u"user_rating"_s, 0, nullptr, u"5.0"_s },
        { "no rating", u"user_rating"_s, std::nullopt, nullptr, u"5.0"_s },
        { "to-read starts", u"shelf"_s, u"to-read"_s, onShelf(u"currently-reading"_s), u"'currently-reading'"_s },
        { "reading stays off to-read", u"shelf"_s, u"currently-reading"_s, onShelf(u"to-read"_s),
            u"'currently-reading'"_s },
        { "read never reopens", u"shelf"_s, u"read"_s, onShelf(u"currently-reading"_s), u"'read'"_s },
        { "abandoned never reopens", u"shelf"_s, u"did-not-finish"_s, onShelf(u"to-read"_s), u"'did-not-finish'"_s },
        { "reading abandoned", u"shelf"_s, u"currently-reading"_s, onShelf(u"did-not-finish"_s),
            u"'did-not-finish'"_s },
        { "to-read finished", u"shelf"_s, u"to-read"_s, onShelf(u"read"_s), u"'read'"_s },
        { "no shelf", u"shelf"_s, std::nullopt, onShelf(u"to-read"_s), u"'to-read'"_s },
        { "other shelf", u"shelf"_s, u"favourites"_s, onShelf(u"currently-reading"_s), u"'currently-reading'"_s },
        { "empty title", u"title"_s, u""_s, nullptr, u"'Feed title'"_s },
        { "title of spaces", u"title"_s, u"   "_s, nullptr, u"'Feed title'"_s },
        { "title of a tab", u"title"_s, u"\t"_s, nullptr, u"'\t'"_s },
        { "kept title", u"title"_s, u"Mine"_s, nullptr, u"'Mine'"_s },
        { "no author", u"author"_s, std::nullopt, nullptr, u"'Feed author'"_s },
        { "author of spaces", u"author"_s, u"  "_s, nullptr, u"'Feed author'"_s },
        { "kept author", u"author"_s, u"Mine"_s, nullptr, u"'Mine'"_s },
        { "empty isbn", u"isbn"_s, u""_s, nullptr, u"'9780000000017'"_s },
        { "kept isbn", u"isbn"_s, u"111"_s, nullptr, u"'111'"_s },
        { "no isbn on either side", u"isbn"_s, std::nullopt, [](GoodreadsFeedBook& book) { book.isbn.reset(); },
            u"NULL"_s },
        { "no average", u"average_rating"_s, std::nullopt, nullptr, u"3.9"_s },
        { "kept average", u"average_rating"_s, 4.25, nullptr, u"4.25"_s },
        { "no pages", u"num_pages"_s, std::nullopt, nullptr, u"321"_s },
        { "kept pages", u"num_pages"_s, 100, nullptr, u"100"_s },
        { "no year", u"published_year"_s, std::nullopt, nullptr, u"2001"_s },
        { "kept year", u"published_year"_s, 1950, nullptr, u"1950"_s },
        { "empty description", u"description"_s, u""_s, nullptr, u"'Feed summary'"_s },
        { "kept description", u"description"_s, u"Mine"_s, nullptr, u"'Mine'"_s },
        { "empty page address", u"goodreads_url"_s, u""_s,
            [](GoodreadsFeedBook& book) { book.goodreadsURL = QUrl(u"https://www.goodreads.com/book/show/9"_s); },
            u"'https://www.goodreads.com/book/show/9'"_s },
        { "empty cover address", u"cover_url"_s, u""_s, nullptr, u"'https://covers.example.com/feed.jpg'"_s },
        { "cover address kept when the feed has none", u"cover_url"_s, u"https://covers.example.com/mine.jpg"_s,
            [](GoodreadsFeedBook& book) { book.coverURL.reset(); }, u"'https://covers.example.com/mine.jpg'"_s },
        { "empty image address", u"goodreads_image_url"_s, u""_s, nullptr,
            u"'https://images.example.com/feed._SX98_.jpg'"_s },
        { "empty read date", u"read_at"_s, u""_s, nullptr, u"'2024-01-02'"_s },
        { "kept read date", u"read_at"_s, u"2020-05-05"_s, nullptr, u"'2020-05-05'"_s },
        { "no added date", u"date_added"_s, std::nullopt, nullptr, u"'2023-12-01'"_s },
        { "kept added date", u"date_added"_s, u"2019-01-01"_s, nullptr, u"'2019-01-01'"_s },
        { "notes", u"notes"_s, u"My notes"_s, nullptr, u"'My notes'"_s },
        { "hidden", u"hidden"_s, 1, nullptr, u"1"_s },
        { "cover bytes", u"cover_data"_s, QByteArray("\x89PNG", 4), nullptr, u"X'89504E47'"_s },
        { "cover source", u"cover_data_source"_s, u"openlibrary"_s, nullptr, u"'openlibrary'"_s },
    };

    // Every case gets its own seeded book, case-0 upward, so all cases are checked in a single
    // batch.
    QList<GoodreadsFeedBook> batch;
    for (qsizetype index = 0; index < cases.size(); ++index) {
        const QString id = u"case-"_s + QString::number(index);
        seed(id, { { cases[index].column, cases[index].stored } });
        GoodreadsFeedBook book = feedBook(id);
        if (cases[index].incoming)
            cases[index].incoming(book);
        batch.append(book);
    }
    // Seeded with a zero rating, which the merge would fill, to show that books not in the batch
    // are left alone.
    const qint64 outsider = seed(u"outside"_s, { { u"user_rating"_s, 0 }, { u"notes"_s, u"n"_s } });
    const QStringList before = books();

    store->upsertGoodreadsBooks(batch);

    for (qsizetype index = 0; index < cases.size(); ++index) {
        SCOPED_TRACE(cases[index].name);
        EXPECT_EQ(literal(u"case-"_s + QString::number(index), cases[index].column).toStdString(),
            cases[index].expected.toStdString());
    }
    // Ids start at 1 in the empty library and books() is in id order, so the book with id n sits
    // at index n - 1.
    EXPECT_EQ(books().at(outsider - 1).toStdString(), before.at(outsider - 1).toStdString())
        << "a book outside the batch changed";
    // No book was added: every feed book matched its seeded row.
    EXPECT_EQ(plain->scalar(u"SELECT count(*) FROM goodreads_books"_s)->intValue(), cases.size() + 1);

    // Provenance holds what the feed offered, not what the merge kept, and marks it not applied.
    const QStringList kept = provenance(idOf(u"case-0"_s));
    // case-0 is "kept rating": the stored 4 stayed, yet provenance records the offered 5 as
    // digest("5.0") with applied 0.
    ASSERT_EQ(kept.size(), 13);
    EXPECT_TRUE(kept.contains(u"user_rating 0 "_s + digest(u"5.0"_s)));
    // The outsider, not imported, got no provenance at all.
    EXPECT_TRUE(provenance(outsider).isEmpty());
}

TEST_F(GoodreadsImportTest, NewBooksTakeTheFeedValues)
{
    // Only some fields filled: an empty author, a zero rating and no isbn, rating, pages or
    // addresses beyond the page address.
    GoodreadsFeedBook sparse {
        .goodreadsID = u"sparse"_s,
        .title = u"Sparse"_s,
        .author = QString(),
        .shelf = u"read"_s,
        .userRating = 0,
        .goodreadsURL = QUrl(u"https://www.goodreads.com/book/show/sparse"_s),
    };
    const qint64 generationBefore = generation();

    store->upsertGoodreadsBooks({ feedBook(u"full"_s), sparse });

    // Dates are excluded since the import sets them to the current time; they are checked
    // separately below.
    const QStringList rows = books(false);
    ASSERT_EQ(rows.size(), 2);
    // Every feed field lands as given; the cover bytes show as "NULL", cover source and notes as
    // null, and hidden as 0.
    EXPECT_EQ(rows[0].toStdString(),
        u"[1,\"full\",\"Feed title\",\"Feed author\",\"9780000000017\",\"to-read\",5.0,3.9,321,\"Feed summary\","
        "\"https://www.goodreads.com/book/show/full\",2001,\"https://covers.example.com/feed.jpg\","
        "\"https://images.example.com/feed._SX98_.jpg\",\"NULL\",null,\"2024-01-02\",\"2023-12-01\",null,0]"_s
            .toStdString());
    // A new book keeps the zero rating as 0.0 and the empty author as an empty string, not null;
    // absent fields stay null.
    EXPECT_EQ(rows[1].toStdString(),
        u"[2,\"sparse\",\"Sparse\",\"\",null,\"read\",0.0,null,null,null,"
        "\"https://www.goodreads.com/book/show/sparse\",null,null,null,\"NULL\",null,null,null,null,0]"_s
            .toStdString());
    EXPECT_EQ(plain
                  ->scalar(u"SELECT count(*) FROM goodreads_books WHERE date_synced IS NOT NULL "
                           "AND date_modified IS NOT NULL"_s)
                  ->intValue(),
        2);
    // One generation step per new book, so two for two books.
    EXPECT_EQ(generation(), generationBefore + 2);

    // Every provenance row of the full book is marked applied; goodreads_image_url and date_added
    // have no row.
    const QStringList full = provenance(1);
    QStringList names;
    for (const QString& row : full) {
        names.append(row.section(u' ', 0, 0));
        EXPECT_EQ(row.section(u' ', 1, 1), u"1") << row.toStdString();
    }
    EXPECT_EQ(lines(names),
        lines({ u"author"_s, u"average_rating"_s, u"cover_url"_s, u"description"_s, u"goodreads_id"_s,
            u"goodreads_url"_s, u"isbn"_s, u"num_pages"_s, u"published_year"_s, u"read_at"_s, u"shelf"_s, u"title"_s,
            u"user_rating"_s }));
    // The sparse book gets rows only for the fields it carried, the empty author hashed as empty
    // text and the rating as "0.0".
    EXPECT_EQ(lines(provenance(2)),
        lines({ u"author 1 "_s + digest(QString()), u"goodreads_id 1 "_s + digest(u"sparse"_s),
            u"goodreads_url 1 "_s + digest(u"https://www.goodreads.com/book/show/sparse"_s),
            u"shelf 1 "_s + digest(u"read"_s), u"title 1 "_s + digest(u"Sparse"_s),
            u"user_rating 1 "_s + digest(u"0.0"_s) }));
}

TEST_F(GoodreadsImportTest, SecondIdenticalImportOnlyRenewsDatesAndProvenance)
{
    seed(u"known"_s, { { u"user_rating"_s, 4 }, { u"shelf"_s, u"read"_s }, { u"notes"_s, u"Mine"_s } });
    const QList<GoodreadsFeedBook> batch { feedBook(u"known"_s), feedBook(u"fresh"_s), feedBook(u"other"_s) };
    store->upsertGoodreadsBooks(batch);

    // Back-dating every date makes their renewal by the second import visible.
    const QString old = u"2000-01-01 00:00:00"_s;
    plain->execute(u"UPDATE goodreads_books SET date_synced = ?, date_modified = ?"_s, { old, old });
    plain->execute(u"UPDATE field_provenance SET last_seen_at = ?"_s, { old });
    const QStringList rowsBefore = books(false);
    const QStringList provenanceBefore = allProvenance(false);
    const qint64 generationBefore = generation();
    // Taken from SQLite's own clock in the same text form as the stored dates, so the comparisons
    // below work on text.
    const QString startedAt = std::get<QString>(plain->scalar(u"SELECT datetime('now')"_s)->storage());

    store->upsertGoodreadsBooks(batch);

    // Apart from dates, the second import changes no stored value.
    EXPECT_EQ(lines(books(false)), lines(rowsBefore));
    EXPECT_EQ(plain
                  ->scalar(u"SELECT count(*) FROM goodreads_books WHERE date_synced >= ?1 AND date_modified >= ?1"_s,
                      { startedAt })
                  ->intValue(),
        3);
    // Three steps, one per book in the batch, though none of them changed.
    EXPECT_EQ(generation(), generationBefore + 3);

    // Same keys, digests and first sightings, each row seen again; the known book's rows were
    // written with applied 0 both times, the new books' keep the 1 of their first import.
    EXPECT_EQ(lines(allProvenance(false)), lines(provenanceBefore));
    EXPECT_EQ(
        plain->scalar(u"SELECT count(*) FROM field_provenance WHERE last_seen_at < ?"_s, { startedAt })->intValue(), 0);
    // The known book existed before its first import, so its rows stay unapplied; the two new
    // books keep applied 1.
    EXPECT_EQ(plain->scalar(u"SELECT max(applied) FROM field_provenance WHERE entity_id = ?"_s, { idOf(u"known"_s) })
                  ->intValue(),
        0);
    EXPECT_EQ(plain->scalar(u"SELECT min(applied) FROM field_provenance WHERE entity_id <> ?"_s, { idOf(u"known"_s) })
                  ->intValue(),
        1);
}

TEST_F(GoodreadsImportTest, EmptyBatchCommitsWithoutChangingTheLibrary)
{
    seed(u"known"_s);
    const QStringList before = books();
    const qint64 generationBefore = generation();

    // An empty batch must still commit, not leave the write transaction open.
    store->upsertGoodreadsBooks({});

    EXPECT_EQ(lines(books()), lines(before));
    EXPECT_EQ(generation(), generationBefore);
    // The write lock was let go: another connection can write at once.
    EXPECT_NO_THROW(plain->executeScript(u"BEGIN IMMEDIATE; ROLLBACK;"_s));
}

TEST_F(GoodreadsImportTest, RefusedOrFailedBatchLeavesTheLibraryAsItWas)
{
    seed(u"known"_s, { { u"user_rating"_s, 0 } });
    const QStringList before = books();
    const QStringList provenanceBefore = allProvenance();
    const qint64 generationBefore = generation();

    // "new" appears twice, so the batch is refused before any row is written, and the known book's
    // zero rating stays unfilled.
    const auto refused = errorOf<QuorvelReliabilityError>([&] {
        store->upsertGoodreadsBooks({ feedBook(u"new"_s), feedBook(u"known"_s), feedBook(u"new"_s) });
    });
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->kind(), QuorvelReliabilityError::Kind::invalidImport);
    EXPECT_EQ(refused->payload(), u"Goodreads returned duplicate identifiers"_s);
    EXPECT_EQ(lines(books()), lines(before));
    EXPECT_EQ(lines(allProvenance()), lines(provenanceBefore));
    EXPECT_EQ(generation(), generationBefore);

    // A failure on the third book takes back the first two books and their provenance too.
    plain->executeScript(u"CREATE TRIGGER poison BEFORE INSERT ON goodreads_books WHEN NEW.goodreads_id = 'poison' "
                         "BEGIN SELECT RAISE(ABORT, 'poisoned book'); END;"_s);
    // The trigger aborts the insert of the third book; the store reports it as a step error
    // carrying the trigger's message, and the first two books are taken back.
    const auto failed = errorOf<DatabaseError>([&] {
        store->upsertGoodreadsBooks({ feedBook(u"known"_s), feedBook(u"new"_s), feedBook(u"poison"_s) });
    });
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->kind(), DatabaseError::Kind::step);
    EXPECT_TRUE(failed->message().contains(u"poisoned book")) << failed->message().toStdString();
    EXPECT_EQ(lines(books()), lines(before));
    EXPECT_EQ(lines(allProvenance()), lines(provenanceBefore));
    EXPECT_EQ(generation(), generationBefore);

    // Nothing of the failed import is left in the way of the next one.
    plain->executeScript(u"DROP TRIGGER poison;"_s);
    // After the trigger is gone, the same book imports normally: no lock, transaction or staged
    // row was left behind.
    store->upsertGoodreadsBooks({ feedBook(u"new"_s) });
    EXPECT_EQ(literal(u"new"_s, u"title"_s), u"'Feed title'"_s);
}

TEST_F(GoodreadsImportTest, BatchIsValidatedBeforeTheDatabaseIsLookedFor)
{
    // The store's folder was never prepared, so it has no database.
    LibraryStore unopened(path(u"elsewhere"_s));
    // The duplicate check fires first and reports the duplicate rather than the missing database.
    const auto refused = errorOf<QuorvelReliabilityError>([&] {
        unopened.upsertGoodreadsBooks({ feedBook(u"1"_s), feedBook(u"1"_s) });
    });
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->payload(), u"Goodreads returned duplicate identifiers"_s);

    // Once the batch is valid, the missing database is reported.
    const auto missing = errorOf<DatabaseError>([&] { unopened.upsertGoodreadsBooks({ feedBook(u"1"_s) }); });
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->kind(), DatabaseError::Kind::missingDatabase);
}

TEST_F(GoodreadsImportTest, CrashAfterStagingLeavesNoChange)
{
    // A death test's child runs this test again in a temporary folder of its own; the variable
    // points it at this one, so that the parent sees what the child left.
    const QByteArray shared = qgetenv("QUORVEL_GOODREADS_TEST_FOLDER");
    // The parent uses its own library folder; a child finds the variable set and uses the parent's
    // folder instead.
    const QString folder = shared.isEmpty() ? path(u"library"_s) : QFile::decodeName(shared);
    setEnv("QUORVEL_GOODREADS_TEST_FOLDER", QFile::encodeName(folder));
    // Only the parent seeds the known book; a child rerunning the test skips this, leaving the
    // parent's library as it was.
    if (shared.isEmpty())
        store->upsertGoodreadsBooks({ feedBook(u"known"_s) });
    const QStringList before = books();
    const qint64 generationBefore = generation();
    // Releases this process's connections before the child writes the same file.
    close();

    // Moving to read is a forward step, so the merge would change this book.
    GoodreadsFeedBook changed = feedBook(u"known"_s);
    changed.shelf = u"read"_s;
    setEnv("QUORVEL_ENABLE_FAILURE_TESTS", "1");
    setEnv("QUORVEL_FAILURE_POINT", "goodreads-after-staging");
    // The child opens its own store on the shared folder and must exit with code 86 at the point
    // after staging, before committing.
    EXPECT_EXIT(
        {
            LibraryStore crashing(folder);
            crashing.prepare(false);
            crashing.upsertGoodreadsBooks({ changed, feedBook(u"new"_s) });
        },
        ::testing::ExitedWithCode(86), "");
    // The failure point is cleared so that the rest of this test runs without it.
    setEnv("QUORVEL_FAILURE_POINT", std::nullopt);

    // Reopening the shared folder shows what the child left: the same rows and generation as
    // before the crash.
    open(folder);
    EXPECT_EQ(lines(books()), lines(before));
    EXPECT_EQ(generation(), generationBefore);
}

}

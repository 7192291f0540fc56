/*
 * Checks how the library store turns rows of its book, audiobook and tag tables into lists of
 * Book, Audiobook and TagCount records. The fixture helpers write rows by column name through the
 * fixture's insert and return the new row ids. Each test then calls store->books(), audiobooks()
 * or tags() and compares the result with records or title lists built by hand. The cases cover an
 * empty or unprepared store, the mapping of each column to its field, fallbacks for null or
 * malformed values, the fixed sort orders, errors passed through from a failing query, and reuse
 * of cover buffers held from an earlier read.
 */
#include "database_error.h"
#include "library_store.h"
#include "sqlite_database.h"

#include "library_fixture.h"
#include "sample_records.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <ostream>
#include <utility>

using namespace Qt::StringLiterals;

namespace {

// An absent URL becomes a null SQL value. A present one is stored as its fully encoded text, the
// form the whole-record comparisons expect the store to read back.
SQLiteValue urlText(const std::optional<QUrl>& url)
{
    return url ? SQLiteValue(url->toString(QUrl::FullyEncoded)) : SQLiteValue();
}

// Works on any list whose elements have a title member and keeps the list's order, so the order
// tests compare exactly the sequence the store returned.
QStringList titlesOf(const auto& records)
{
    QStringList titles;
    for (const auto& record : records)
        titles.append(record.title);
    return titles;
}

// A prepared store, with a second connection to the same file through which the tests write rows.
class LibraryReadsTest : public LibraryFixture {
protected:
    // The title also serves as goodreads_id, so the rows of one test use distinct titles. The two
    // dates default to a null SQLiteValue. The returned id is the new row's, which tests pass on
    // as book_id for tags.
    qint64 addBook(const QString& title, const SQLiteValue& shelf, const SQLiteValue& readAt = {},
        const SQLiteValue& dateAdded = {})
    {
        return insert(QStringLiteral("goodreads_books"),
            { { "goodreads_id", title }, { "title", title }, { "shelf", shelf }, { "read_at", readAt },
                { "date_added", dateAdded } });
    }

    // The book id is not checked against the book table; the tag-order test relies on this to add
    // a tag whose book does not exist.
    void addTag(qint64 bookID, const QString& tag)
    {
        insert(QStringLiteral("book_tags"), { { "book_id", bookID }, { "tag", tag } });
    }

    // Writes the record's own id explicitly, so the record read back can be compared whole with
    // the one given, id included. The flag is stored as 1 or 0, the values the hidden-flag test
    // shows the read side maps back.
    void addBook(const Book& book)
    {
        insert(QStringLiteral("goodreads_books"),
            {
                { "id", book.id },
                { "goodreads_id", book.goodreadsID },
                { "title", book.title },
                { "author", book.author },
                { "isbn", book.isbn },
                { "shelf", book.shelf },
                { "user_rating", book.userRating },
                { "average_rating", book.averageRating },
                { "num_pages", book.numberOfPages },
                { "description", book.summary },
                { "goodreads_url", urlText(book.goodreadsURL) },
                { "published_year", book.publishedYear },
                { "cover_url", urlText(book.coverURL) },
                { "goodreads_image_url", urlText(book.goodreadsImageURL) },
                { "cover_data", book.coverData },
                { "read_at", book.readAt },
                { "date_added", book.dateAdded },
                { "date_synced", book.dateSynced },
                { "date_modified", book.dateModified },
                { "notes", book.notes },
                { "hidden", book.isHidden ? 1 : 0 },
            });
        // Tags are written after the book row, under the same id, so they join that book when
        // read.
        for (const QString& tag : book.tags)
            addTag(book.id, tag);
    }

    // Mirrors the book writer for the audible_books columns. The owned flag is stored as 1 or 0; a
    // stored 2 reads as not owned in the defaults test below.
    void addAudiobook(const Audiobook& audiobook)
    {
        insert(QStringLiteral("audible_books"),
            {
                { "id", audiobook.id },
                { "asin", audiobook.asin },
                { "title", audiobook.title },
                { "author", audiobook.author },
                { "narrator", audiobook.narrator },
                { "series", audiobook.series },
                { "book_number", audiobook.bookNumber },
                { "cover_url", urlText(audiobook.coverURL) },
                { "cover_data", audiobook.coverData },
                { "audible_url", urlText(audiobook.audibleURL) },
                { "date_added", audiobook.dateAdded },
                { "date_synced", audiobook.dateSynced },
                { "notes", audiobook.notes },
                { "user_rating", audiobook.userRating },
                { "finished_at", audiobook.finishedAt },
                { "description", audiobook.summary },
                { "status", audiobook.status },
                { "runtime_minutes", audiobook.runtimeMinutes },
                { "release_date", audiobook.releaseDate },
                { "purchase_date", audiobook.purchaseDate },
                { "average_rating", audiobook.averageRating },
                { "performance_rating", audiobook.performanceRating },
                { "story_rating", audiobook.storyRating },
                { "review_count", audiobook.reviewCount },
                { "listening_progress", audiobook.listeningProgress },
                { "audible_owned", audiobook.audibleOwned ? 1 : 0 },
                { "last_audible_sync", audiobook.lastAudibleSync },
            });
    }
};

TEST_F(LibraryReadsTest, EmptyLibraryGivesThreeEmptyLists)
{
    EXPECT_TRUE(store->books().isEmpty());
    EXPECT_TRUE(store->audiobooks().isEmpty());
    EXPECT_TRUE(store->tags().isEmpty());
}

TEST_F(LibraryReadsTest, ReadsBeforePrepareThrowMissingDatabase)
{
    // A store made on a fresh path and never prepared. Each of the three reads must raise
    // DatabaseError with the missingDatabase kind rather than return an empty list.
    LibraryStore unprepared(path("unprepared"));
    // Each read is wrapped as a named closure so one loop checks all three, with SCOPED_TRACE
    // naming the read that failed.
    const std::pair<const char*, std::function<void()>> reads[] = {
        { "books", [&] { unprepared.books(); } },
        { "audiobooks", [&] { unprepared.audiobooks(); } },
        { "tags", [&] { unprepared.tags(); } },
    };
    for (const auto& [name, read] : reads) {
        SCOPED_TRACE(name);
        try {
            read();
            // ADD_FAILURE, unlike FAIL, does not return, so the remaining reads are still checked
            // after one that throws nothing.
            ADD_FAILURE() << "no error";
        } catch (const DatabaseError& error) {
            EXPECT_EQ(error.kind(), DatabaseError::Kind::missingDatabase);
        }
    }
}

TEST_F(LibraryReadsTest, EveryBookColumnReachesItsField)
{
    Book hidden = SampleRecords::book(2);
    Book shown = SampleRecords::book(1);
    addBook(hidden);
    addBook(shown);
    // Tags come back in tag order.
    std::sort(hidden.tags.begin(), hidden.tags.end());
    std::sort(shown.tags.begin(), shown.tags.end());

    // Same shelf and dates: either order is allowed.
    QList<Book> books = store->books();
    // The expected list puts shown first, so after this sort by id, book(1) must carry a smaller
    // id than book(2) in the sample records.
    std::sort(books.begin(), books.end(), [](const Book& a, const Book& b) { return a.id < b.id; });
    EXPECT_EQ(books, (QList<Book> { shown, hidden }));
}

TEST_F(LibraryReadsTest, EveryAudiobookColumnReachesItsField)
{
    const Audiobook audiobook = SampleRecords::audiobook(7);
    addAudiobook(audiobook);
    EXPECT_EQ(store->audiobooks(), QList<Audiobook> { audiobook });
}

TEST_F(LibraryReadsTest, BookColumnsFallBackToTheirDefaults)
{
    // Each column holds a null, an empty value, or a value of the wrong kind. Traced against the
    // expected record: a null shelf reads as "read", a null rating as 0, "many" pages as absent,
    // "not a url" is dropped while the relative "covers/1.jpg" is kept, and hidden = 2 reads as
    // false. Null author and notes become empty strings. Every field not named in the initializer
    // must equal the default of a Book.
    const qint64 sparse = insert(QStringLiteral("goodreads_books"),
        {
            { "goodreads_id", QStringLiteral("g-1") },
            { "title", QStringLiteral("Sparse") },
            { "author", SQLiteValue() },
            { "isbn", QString() },
            { "shelf", SQLiteValue() },
            { "user_rating", SQLiteValue() },
            { "num_pages", QStringLiteral("many") },
            { "description", QString() },
            { "goodreads_url", QStringLiteral("not a url") },
            { "cover_url", QString() },
            { "goodreads_image_url", QStringLiteral("covers/1.jpg") },
            { "cover_data", QByteArray() },
            { "date_synced", SQLiteValue() },
            { "date_modified", SQLiteValue() },
            { "notes", SQLiteValue() },
            { "hidden", 2 },
        });
    const QList<Book> books = store->books();
    // ASSERT stops the test here, so front() is never called on an empty list.
    ASSERT_EQ(books.size(), 1);
    const Book expected {
        .id = sparse,
        .goodreadsID = "g-1",
        .title = "Sparse",
        .author = "",
        .shelf = "read",
        .userRating = 0,
        .goodreadsImageURL = QUrl("covers/1.jpg"),
        .notes = "",
        .tags = {},
        .isHidden = false,
    };
    EXPECT_EQ(books.front(), expected);
}

TEST_F(LibraryReadsTest, OnlyAHiddenValueOfOneHides)
{
    // Only the value 1 sets isHidden. Every other integer and a null must read as shown.
    const std::pair<SQLiteValue, bool> cases[] = { { 1, true }, { 2, false }, { 0, false }, { -1, false },
        { SQLiteValue(), false } };
    // Each row's title is its case index, so a book can be matched back to its case whatever order
    // the store returns.
    for (qsizetype index = 0; index < qsizetype(std::size(cases)); ++index) {
        const QString title = QString::number(index);
        insert(QStringLiteral("goodreads_books"),
            { { "goodreads_id", title }, { "title", title }, { "hidden", cases[index].first } });
    }
    for (const Book& book : store->books())
        EXPECT_EQ(book.isHidden, cases[book.title.toInt()].second) << "case " << book.title.toStdString();
}

TEST_F(LibraryReadsTest, CountsBeyondTheRecordsRangeReadAsAbsent)
{
    // 3,000,000,000 is above 2,147,483,647, the largest 32-bit signed value. The test expects such
    // a count to read as absent. The negative review count, though odd, is kept as -7.
    insert(QStringLiteral("audible_books"),
        { { "asin", QStringLiteral("a") }, { "title", QStringLiteral("Huge") }, { "status", QStringLiteral("read") },
            { "runtime_minutes", qint64(3'000'000'000) }, { "review_count", -7 } });
    // value(0) yields a default Audiobook on an empty list, so a missing row fails the
    // expectations instead of reading out of bounds.
    const Audiobook audiobook = store->audiobooks().value(0);
    EXPECT_EQ(audiobook.runtimeMinutes, std::nullopt) << "a wrapped count would be a plainly wrong number";
    EXPECT_EQ(audiobook.reviewCount, -7);
}

TEST_F(LibraryReadsTest, AudiobookColumnsFallBackToTheirDefaults)
{
    // Traced: a null title reads as "", a null status as "read", a URL with a space in its host is
    // not kept, and audible_owned = 2 reads as false.
    const qint64 id = insert(QStringLiteral("audible_books"),
        {
            { "asin", QStringLiteral("B0") },
            { "title", SQLiteValue() },
            { "series", QString() },
            { "cover_data", QByteArray() },
            { "audible_url", QStringLiteral("http://bad host/") },
            { "date_synced", SQLiteValue() },
            { "status", SQLiteValue() },
            { "audible_owned", 2 },
        });
    const Audiobook expected {
        .id = id,
        .asin = "B0",
        .title = "",
        .notes = "",
        .status = "read",
        .audibleOwned = false,
    };
    EXPECT_EQ(store->audiobooks(), QList<Audiobook> { expected });
}

// One book row for the order cases. Any field may be `none`, which writes a null.
struct ShelfRow {
    QString title;
    SQLiteValue shelf;
    SQLiteValue readAt;
    SQLiteValue dateAdded;
};

// The name is used both to print the case and as the generated test name, so it must stay a valid
// identifier of letters, digits or underscores.
struct BookOrderCase {
    const char* name;
    QList<ShelfRow> rows;
    QStringList expectedTitles;
};

// googletest finds this overload by argument-dependent lookup and prints the case by its name
// instead of its raw bytes.
void PrintTo(const BookOrderCase& orderCase, std::ostream* out)
{
    *out << orderCase.name;
}

class BookOrderTest : public LibraryReadsTest, public ::testing::WithParamInterface<BookOrderCase> {};

TEST_P(BookOrderTest, BooksComeInShelfThenDateOrder)
{
    // Rows are added in the listed order, which differs from the expected order, so a pass shows
    // the store sorted them.
    for (const ShelfRow& row : GetParam().rows)
        addBook(row.title, row.shelf, row.readAt, row.dateAdded);
    EXPECT_EQ(titlesOf(store->books()), GetParam().expectedTitles);
}

// A shared null value, so that the case tables read as plain columns.
const SQLiteValue none;

// Traced: shelves rank currently-reading, read, to-read, did-not-finish, then anything else, null
// included; within a rank the date sorts descending. A null shelf sorts among the others here,
// even though a null shelf reads back as "read". "no shelf" (2030) comes before the undated
// "abandoned" because a missing date sorts last. read_at beats date_added, so 2020 ranks below
// 2024-03-01. As text, "Fri, …" is above "2024-12-01" because 'F' sorts after '2'.
INSTANTIATE_TEST_SUITE_P(Cases, BookOrderTest,
    ::testing::Values(
        BookOrderCase {
            "ShelvesInFixedOrderOthersLast",
            {
                { "abandoned", u"abandoned"_s, none, none },
                { "no shelf", none, u"2030-01-01"_s, none },
                { "dnf", u"did-not-finish"_s, none, none },
                { "read", u"read"_s, u"2024-05-01"_s, none },
                { "current", u"currently-reading"_s, none, none },
                { "to-read", u"to-read"_s, none, u"2023-01-01"_s },
            },
            { "current", "read", "to-read", "dnf", "no shelf", "abandoned" },
        },
        BookOrderCase {
            "DateAddedStandsInForAMissingReadDate",
            {
                { "finished", u"read"_s, u"2024-02-01"_s, none },
                { "added", u"read"_s, none, u"2024-03-01"_s },
                { "finished long ago", u"read"_s, u"2020-01-01"_s, u"2025-01-01"_s },
            },
            { "added", "finished", "finished long ago" },
        },
        BookOrderCase {
            "DatesCompareAsTextWithUndatedLast",
            {
                { "undated", u"read"_s, none, none },
                { "iso", u"read"_s, u"2024-12-01"_s, none },
                { "feed", u"read"_s, u"Fri, 05 Jan 2024 10:00:00 -0800"_s, none },
            },
            { "feed", "iso", "undated" },
        }),
    [](const ::testing::TestParamInfo<BookOrderCase>& info) { return std::string(info.param.name); });

TEST_F(LibraryReadsTest, TagsJoinTheirBooksInTagOrder)
{
    // The read shelf ranks ahead of to-read, so the tagged book is expected first.
    const qint64 tagged = addBook("Tagged", u"read"_s);
    const qint64 untagged = addBook("Untagged", u"to-read"_s);
    addTag(tagged, "poetry");
    addTag(tagged, "essays");
    addTag(tagged, "Zines");
    // Id 999 belongs to no book: the orphan tag must not attach to any book or fail the read.
    addTag(999, "orphan");

    const QList<Book> books = store->books();
    ASSERT_EQ(books.size(), 2);
    EXPECT_EQ(books[0].id, tagged);
    // Under byte order, uppercase 'Z' sorts before the lowercase letters, so "Zines" comes first.
    EXPECT_EQ(books[0].tags, (QStringList { "Zines", "essays", "poetry" })) << "binary collation";
    EXPECT_EQ(books[1].id, untagged);
    EXPECT_TRUE(books[1].tags.isEmpty());
}

TEST_F(LibraryReadsTest, AudiobooksComeInSeriesThenNumberThenTitleOrder)
{
    // Traced: a null series and an empty series both sort as '' and come first, ordered by title
    // ("Solo A" before "Solo B"). Within "Alpha", a null book number sorts first and 2 comes
    // before 10 as numbers. "Beta" sorts before "alpha" by byte order.
    const std::tuple<const char*, SQLiteValue, SQLiteValue> rows[] = {
        { "lower", u"alpha"_s, 1 },
        { "B1", u"Beta"_s, 1 },
        { "A10", u"Alpha"_s, 10 },
        { "A2", u"Alpha"_s, 2 },
        { "A-unnumbered", u"Alpha"_s, none },
        { "Solo B", none, none },
        { "Solo A", QString(), none },
    };
    for (const auto& [title, series, number] : rows) {
        insert(QStringLiteral("audible_books"),
            { { "asin", QString::fromUtf8(title) }, { "title", QString::fromUtf8(title) }, { "series", series },
                { "book_number", number } });
    }
    EXPECT_EQ(titlesOf(store->audiobooks()),
        (QStringList { "Solo A", "Solo B", "A-unnumbered", "A2", "A10", "B1", "lower" }));
}

// Tag "c" is on five books, "a" and "b" on three each. The tie is broken by tag text, so "a"
// precedes "b" although "b" was added first.
TEST_F(LibraryReadsTest, TagCountsComeMostUsedFirstThenByTag)
{
    QList<qint64> ids;
    for (int index = 0; index < 5; ++index)
        ids.append(addBook(QString::number(index), u"read"_s));
    for (int index = 0; index < 5; ++index) {
        addTag(ids[index], "c");
        if (index < 3) {
            addTag(ids[index], "b");
            addTag(ids[index], "a");
        }
    }
    EXPECT_EQ(store->tags(),
        (QList<TagCount> { { .tag = "c", .count = 5 }, { .tag = "a", .count = 3 }, { .tag = "b", .count = 3 } }));
}

TEST_F(LibraryReadsTest, AFailingQueryIsThrownUnchanged)
{
    addBook("Book", u"read"_s);
    // Dropping the tag table makes the books query fail at preparation. The test expects the
    // prepare kind, with SQLite's own message appended to the store's text.
    db->executeScript(QStringLiteral("DROP TABLE book_tags"));
    try {
        store->books();
        FAIL() << "no error";
    } catch (const DatabaseError& error) {
        EXPECT_EQ(error.kind(), DatabaseError::Kind::prepare);
        EXPECT_EQ(error.description(), "Could not prepare a database query: no such table: book_tags");
    }
}

// The lists keep the order of the one-statement reads (all columns sorted together), ties
// included, although only the ids go through the sorter now.
TEST_F(LibraryReadsTest, ListsKeepTheOrderOfTheWholeRowSortOnTiesAndCovers)
{
    // Sixty rows cycle through five shelves and four dates, which yields many ties on the sort
    // keys. Cover sizes of index × 97 mod 5000 bytes vary the rows beyond those keys.
    const char* const shelves[] = { "read", "to-read", "currently-reading", "did-not-finish", "shelved" };
    const char* const dates[] = { "2024-01-01", "2024-01-01", "2023-06-15 10:00:00", "" };
    for (int index = 0; index < 60; ++index) {
        // An empty string in the date table stands for a null date.
        const std::optional<QString> date = *dates[index % 4] ? std::optional(QString::fromLatin1(dates[index % 4]))
                                                               : std::nullopt;
        insert(QStringLiteral("goodreads_books"),
            { { QStringLiteral("goodreads_id"), QString::number(index) }, { QStringLiteral("title"), QStringLiteral("T") },
                { QStringLiteral("author"), QStringLiteral("A") },
                { QStringLiteral("shelf"), QString::fromLatin1(shelves[index % 5]) }, { QStringLiteral("read_at"), date },
                { QStringLiteral("date_added"), index % 3 ? date : std::optional(QStringLiteral("2020-02-02")) },
                { QStringLiteral("cover_data"), QByteArray(index * 97 % 5000, 'c') } });
        insert(QStringLiteral("audible_books"),
            { { QStringLiteral("asin"), QString::number(index) }, { QStringLiteral("title"), QString::number(index % 3) },
                { QStringLiteral("series"), index % 4 ? std::optional(QStringLiteral("S")) : std::nullopt },
                { QStringLiteral("book_number"), index % 2 ? std::optional(1) : std::nullopt },
                { QStringLiteral("cover_data"), QByteArray(index * 89 % 5000, 'a') } });
        insert(QStringLiteral("book_tags"), { { QStringLiteral("book_id"), lastID() }, { QStringLiteral("tag"),
                                                   QString::number(index % 7) } });
    }
    // value() on the id's optional throws if a row's id is not an integer, so the reference lists
    // stay complete.
    const auto ids = [this](const QString& sql) {
        QList<qint64> result;
        for (const SQLiteRow& row : db->query(sql))
            result.append(row.value(u"id").intValue().value());
        return result;
    };
    // These are the reference orders: each sorts whole rows, so the equality below also pins down
    // how ties fall, not only the order of the keys.
    const QList<qint64> wholeBooks = ids(QStringLiteral(
        "SELECT * FROM goodreads_books ORDER BY CASE shelf WHEN 'currently-reading' THEN 1 WHEN 'read' THEN 2 "
        "WHEN 'to-read' THEN 3 WHEN 'did-not-finish' THEN 4 ELSE 5 END, COALESCE(read_at, date_added) DESC"));
    const QList<qint64> wholeAudiobooks
        = ids(QStringLiteral("SELECT * FROM audible_books ORDER BY COALESCE(series, ''), book_number, title"));

    QList<qint64> books;
    for (const Book& book : store->books())
        books.append(book.id);
    QList<qint64> audiobooks;
    for (const Audiobook& audiobook : store->audiobooks())
        audiobooks.append(audiobook.id);
    EXPECT_EQ(books, wholeBooks);
    EXPECT_EQ(audiobooks, wholeAudiobooks);
}


// A read given the covers held from the previous one keeps each unchanged cover's bytes (the same
// buffer) and copies only the covers that changed, also when the length stayed, or are new.
TEST_F(LibraryReadsTest, HeldCoversAreKeptWhenUnchangedAndCopiedWhenChanged)
{
    // Larger than a database page, so the blob is read from SQLite's own overflow buffer.
    const QByteArray large(20000, 'x');
    // The same 20,000-byte cover goes into three rows across both tables. The "resized" row starts
    // with a 5-byte cover.
    const qint64 same = insert(u"goodreads_books"_s, { { "goodreads_id", u"same"_s }, { "title", u"same"_s }, { "cover_data", large } });
    const qint64 changed = insert(u"goodreads_books"_s, { { "goodreads_id", u"changed"_s }, { "title", u"changed"_s }, { "cover_data", large } });
    const qint64 resized = insert(u"goodreads_books"_s, { { "goodreads_id", u"resized"_s }, { "title", u"resized"_s }, { "cover_data", QByteArray(5, 'r') } });
    const qint64 audio = insert(u"audible_books"_s, { { "asin", u"A1"_s }, { "title", u"a"_s }, { "cover_data", large } });

    const QList<Book> first = store->books();
    const QList<Audiobook> firstAudio = store->audiobooks();
    QByteArray changedBytes = large;
    // One byte changes in the middle while the length stays 20,000, so an unchanged length alone
    // must not count as an unchanged cover.
    changedBytes[10000] = 'y';
    db->execute(u"UPDATE goodreads_books SET cover_data = ? WHERE id = ?"_s, { changedBytes, changed });
    db->execute(u"UPDATE goodreads_books SET cover_data = ? WHERE id = ?"_s, { QByteArray(6, 'r'), resized });
    const qint64 added = insert(u"goodreads_books"_s, { { "goodreads_id", u"added"_s }, { "title", u"added"_s }, { "cover_data", large } });

    // The second reads receive the covers held from the first reads.
    const QList<Book> second = store->books(heldCoversOf(first));
    const QList<Audiobook> secondAudio = store->audiobooks(heldCoversOf(firstAudio));
    const auto cover = [](const auto& records, qint64 id) {
        const auto found = std::find_if(records.cbegin(), records.cend(), [id](const auto& r) { return r.id == id; });
        return found != records.cend() ? found->coverData.value_or(QByteArray()) : QByteArray();
    };
    // Equal constData pointers mean the second read handed back the very buffer held from the
    // first, not a copy of equal bytes.
    EXPECT_EQ(cover(second, same).constData(), cover(first, same).constData());
    EXPECT_EQ(cover(secondAudio, audio).constData(), cover(firstAudio, audio).constData());
    // The changed cover must be a new buffer, not the held one with its old bytes.
    EXPECT_NE(cover(second, changed).constData(), cover(first, changed).constData());
    EXPECT_EQ(cover(second, changed), changedBytes);
    EXPECT_EQ(cover(second, resized), QByteArray(6, 'r'));
    EXPECT_EQ(cover(second, added), large);
    // The added row's bytes equal those of "same", yet its buffer is its own, because it had no
    // held cover to reuse.
    EXPECT_NE(cover(second, added).constData(), cover(second, same).constData());
    // Apart from the buffers shared, the records are those of a read without held covers.
    EXPECT_EQ(second, store->books());
    EXPECT_EQ(secondAudio, store->audiobooks());
}

}

/*
 * Checks the static browsing helpers of AppModel without building a model: shelf filtering, text
 * search, grid sorting, paging, and mapping stored shelf words to shelves. Small factories build
 * Book and Audiobook values that set only the fields a case needs. idsOf reduces each result list
 * to its ids, so one comparison checks both which titles survive and their order. Parameterised
 * suites hold the per-shelf and per-page expectations as tables.
 */
#include "app_model.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <optional>

using namespace Qt::StringLiterals;

namespace {

// Every book gets the same author and no tags or notes, so only the title, shelf and hidden flag
// tell cases apart; the goodreadsID is the id's decimal text.
Book book(qint64 id, QString title, QString shelf = u"read"_s, bool hidden = false)
{
    return Book { .id = id, .goodreadsID = QString::number(id), .title = std::move(title), .author = u"Someone"_s,
        .shelf = std::move(shelf), .userRating = 0, .notes = QString(), .tags = {}, .isHidden = hidden };
}

// The status defaults to read, and every audiobook is marked as owned.
Audiobook audiobook(qint64 id, QString title, QString status = u"read"_s)
{
    return Audiobook { .id = id, .asin = QString::number(id), .title = std::move(title), .notes = QString(),
        .status = std::move(status), .audibleOwned = true };
}

template <class Title> QList<qint64> idsOf(const QList<Title>& titles)
{
    QList<qint64> ids;
    for (const Title& title : titles)
        ids.append(title.id);
    return ids;
}

// Books 2 and 6 are hidden. Book 7 sits on the shelf word "Read" with a capital letter, which
// matches no named shelf, so it appears only under the all shelf.
QList<Book> shelvedBooks()
{
    return {
        book(1, u"Read"_s),
        book(2, u"Hidden read"_s, u"read"_s, true),
        book(3, u"Reading"_s, u"currently-reading"_s),
        book(4, u"Wanted"_s, u"to-read"_s),
        book(5, u"Dropped"_s, u"did-not-finish"_s),
        book(6, u"Hidden wanted"_s, u"to-read"_s, true),
        book(7, u"Odd shelf"_s, u"Read"_s),
    };
}

// Expected ids for one shelf, in title order, for books and audiobooks separately.
struct ShelfCase final {
    LibraryShelf shelf;
    QList<qint64> books;
    QList<qint64> audiobooks;
};

class ShelfFilterTest : public ::testing::TestWithParam<ShelfCase> {};

TEST_P(ShelfFilterTest, KeepsTheTitlesOfTheShelf)
{
    // One audiobook per status, including an empty status; that one shows up only under the hidden
    // and all shelves.
    const QList<Audiobook> audiobooks { audiobook(1, u"A"_s, u"read"_s), audiobook(2, u"B"_s, u"reading"_s),
        audiobook(3, u"C"_s, u"to-read"_s), audiobook(4, u"D"_s, u"did-not-finish"_s), audiobook(5, u"E"_s, u""_s) };

    // The title sort keeps these lists in a known order.
    EXPECT_EQ(idsOf(AppModel::makeFilteredBooks(shelvedBooks(), GetParam().shelf, {}, LibrarySort::title)),
        GetParam().books);
    EXPECT_EQ(idsOf(AppModel::makeFilteredAudiobooks(audiobooks, GetParam().shelf, {}, LibrarySort::title)),
        GetParam().audiobooks);
}

// Hidden books appear only on the hidden shelf and are left out of all. So all lists books 5, 7,
// 1, 3, 4, which are Dropped, Odd shelf, Read, Reading and Wanted. The currently-reading book and
// the reading audiobook both fall under active.
INSTANTIATE_TEST_SUITE_P(Shelves, ShelfFilterTest,
    ::testing::Values(ShelfCase { LibraryShelf::read, { 1 }, { 1 } },
        ShelfCase { LibraryShelf::active, { 3 }, { 2 } },
        ShelfCase { LibraryShelf::toRead, { 4 }, { 3 } },
        ShelfCase { LibraryShelf::didNotFinish, { 5 }, { 4 } },
        // Only hidden books on the hidden shelf; audiobooks have no hidden state.
        ShelfCase { LibraryShelf::hidden, { 2, 6 }, { 1, 2, 3, 4, 5 } },
        ShelfCase { LibraryShelf::all, { 5, 7, 1, 3, 4 }, { 1, 2, 3, 4, 5 } }));

TEST(SearchFilterTest, FindsTitlesIgnoringCaseAndAccentsInEveryField)
{
    Book zola = book(1, u"L’Assommoir"_s);
    zola.author = u"Émile Zola"_s;
    Book tagged = book(2, u"Second"_s);
    tagged.tags = { u"Naturalism"_s };
    Book noted = book(3, u"Third"_s);
    noted.notes = u"Read on a long train ride"_s;
    const QList<Book> books { zola, tagged, noted, book(4, u"Unrelated"_s) };

    // All four books are on the read shelf, so only the query decides what is returned.
    const auto found = [&](const QString& query) {
        return idsOf(AppModel::makeFilteredBooks(books, LibraryShelf::read, query, LibrarySort::title));
    };
    // The query is trimmed and accents are ignored, so "emile" finds the author "Émile Zola".
    EXPECT_EQ(found(u"  emile  "_s), QList<qint64> { 1 });
    // Tags are searched too, without regard to case.
    EXPECT_EQ(found(u"naturalism"_s), QList<qint64> { 2 });
    // Notes are searched, and an upper-case query still matches.
    EXPECT_EQ(found(u"TRAIN"_s), QList<qint64> { 3 });
    EXPECT_EQ(found(u"nothing like it"_s), QList<qint64> {});
    // A query made only of whitespace filters nothing and returns all four books.
    EXPECT_EQ(found(u" \n"_s).size(), 4);

    Audiobook narrated = audiobook(1, u"Heard"_s);
    narrated.narrator = u"Zoë Narrator"_s;
    Audiobook serial = audiobook(2, u"Part"_s);
    serial.series = u"The Long Series"_s;
    const QList<Audiobook> audiobooks { narrated, serial, audiobook(3, u"Other"_s) };
    // For audiobooks the narrator and series fields are searched as well; "zoe" matches "Zoë".
    EXPECT_EQ(idsOf(AppModel::makeFilteredAudiobooks(audiobooks, LibraryShelf::all, u"zoe"_s, LibrarySort::title)),
        QList<qint64> { 1 });
    EXPECT_EQ(idsOf(AppModel::makeFilteredAudiobooks(audiobooks, LibraryShelf::all, u"long"_s, LibrarySort::title)),
        QList<qint64> { 2 });
}

TEST(GridSortTest, OrdersByEachSortWithTheTitleRuleAndStoreOrderForTies)
{
    // recent puts the latest readAt first: book 1 (March), then the two February books, then the
    // undated book 4 last. The February tie is broken by title, so "alpha" (3) comes before "Beta"
    // (2) despite their store order.
    Book newest = book(1, u"Zed"_s);
    newest.readAt = u"2026-03-01"_s;
    Book sameDayB = book(2, u"Beta"_s);
    sameDayB.readAt = u"2026-02-01"_s;
    Book sameDayA = book(3, u"alpha"_s);
    sameDayA.readAt = u"2026-02-01"_s;
    Book undated = book(4, u"Aaa"_s);
    const QList<Book> books { undated, sameDayB, newest, sameDayA };
    EXPECT_EQ(idsOf(AppModel::makeFilteredBooks(books, LibraryShelf::all, {}, LibrarySort::recent)),
        (QList<qint64> { 1, 3, 2, 4 }));

    // Digits compare by value; titles equal but for case keep their store order.
    const QList<Book> numbered { book(1, u"Book 10"_s), book(2, u"book 2"_s), book(3, u"Book 2"_s), book(4, u"Abc"_s) };
    // Abc comes first, then the two "2" titles, then "Book 10", because 2 is less than 10 by
    // value.
    EXPECT_EQ(idsOf(AppModel::makeFilteredBooks(numbered, LibraryShelf::all, {}, LibrarySort::title)),
        (QList<qint64> { 4, 2, 3, 1 }));
    // Neither case-only variant sorts before the other, which is why the result keeps them in
    // store order (2 then 3).
    EXPECT_FALSE(AppModel::sortBooks(numbered[1], numbered[2], LibrarySort::title));
    EXPECT_FALSE(AppModel::sortBooks(numbered[2], numbered[1], LibrarySort::title));

    // By rating, highest first: 5 (id 3), then the two 4s ordered by title, "A" (4) before "B"
    // (2), then the unrated id 1 last.
    Audiobook unrated = audiobook(1, u"A"_s);
    Audiobook good = audiobook(2, u"B"_s);
    good.userRating = 4;
    Audiobook best = audiobook(3, u"C"_s);
    best.userRating = 5;
    Audiobook alsoGood = audiobook(4, u"A"_s);
    alsoGood.userRating = 4;
    EXPECT_EQ(idsOf(AppModel::makeFilteredAudiobooks({ unrated, good, best, alsoGood }, LibraryShelf::all, {},
                  LibrarySort::rating)),
        (QList<qint64> { 3, 4, 2, 1 }));
}

// One paging scenario: how many books exist, the requested page, the expected page total, the
// number of books on the returned page, its first and last ids, and the expected description.
struct PageCase final {
    int books;
    int page;
    int totalPages;
    int count;
    QList<qint64> shown;
    const char* description;
};

class BookPagingTest : public ::testing::TestWithParam<PageCase> {};

// Pages hold 36 books: 36 books fill one page and 37 need two, and an empty library still has one
// page. Page 0 is clamped to page 1 (ids 1 to 36) and page 5 of two to page 2 (ids 37 to 40). The
// description keeps the requested number, giving "Page 0 of 2" and "Page 5 of 2".
TEST_P(BookPagingTest, SlicesTheClampedPageAndDescribesTheStoredOne)
{
    QList<Book> books;
    // Ids run from 1 up to the number of books, so the shown ids reveal which slice was taken.
    for (int index = 0; index < GetParam().books; ++index)
        books.append(book(index + 1, u"T"_s));

    EXPECT_EQ(AppModel::totalBookPages(books.size()), GetParam().totalPages);
    const QList<Book> page = AppModel::paginatedBooks(books, GetParam().page);
    const QList<qint64> shown = idsOf(page);
    EXPECT_EQ(shown.size(), GetParam().count);
    // First id followed by last id; a one-book page yields the same id twice.
    EXPECT_EQ(shown.mid(0, 1) + shown.mid(shown.size() - 1), GetParam().shown);
    EXPECT_EQ(AppModel::bookPageDescription(GetParam().page, books.size()), QLatin1String(GetParam().description));
}

// count: how many books the page holds; shown: its first and last id.
INSTANTIATE_TEST_SUITE_P(Pages, BookPagingTest,
    ::testing::Values(PageCase { 0, 1, 1, 0, {}, "Page 1 of 1" },
        PageCase { 36, 1, 1, 36, { 1, 36 }, "Page 1 of 1" },
        PageCase { 37, 2, 2, 1, { 37, 37 }, "Page 2 of 2" },
        PageCase { 40, 0, 2, 36, { 1, 36 }, "Page 0 of 2" },
        PageCase { 40, 5, 2, 4, { 37, 40 }, "Page 5 of 2" }));

// Only the exact lower-case words map to a shelf; "Read" with a capital and the empty word fall
// back to all. Both "currently-reading" and "reading" mean active, and the tab makes no
// difference.
TEST(ShelfSelectionTest, MapsStoredWordsExactly)
{
    const std::pair<QString, LibraryShelf> cases[] {
        { u"read"_s, LibraryShelf::read },
        { u"did-not-finish"_s, LibraryShelf::didNotFinish },
        { u"to-read"_s, LibraryShelf::toRead },
        { u"currently-reading"_s, LibraryShelf::active },
        { u"reading"_s, LibraryShelf::active },
        { u"hidden"_s, LibraryShelf::hidden },
        { u"Read"_s, LibraryShelf::all },
        { u""_s, LibraryShelf::all },
    };
    for (const auto& [word, shelf] : cases) {
        EXPECT_EQ(AppModel::shelfSelection(word, LibraryTab::books), shelf) << word.toStdString();
        EXPECT_EQ(AppModel::shelfSelection(word, LibraryTab::audio), shelf) << word.toStdString();
    }
}

}

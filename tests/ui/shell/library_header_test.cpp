/*
 * Tests the library header row over a fixture model: the count text's singular form and locale
 * grouping, the title, count and add button each tab and shelf shows, the signal each button
 * emits, the row's spacing, and the sort menu's two-way link with the model. Each fixture test
 * opens a library, adds the header to the fixture's window and shows it. It then changes the model
 * and calls settle() before reading labels, because the last test shows the header keeps its old
 * text until queued events run.
 */
#include "library_header.h"

#include "library_views_fixture.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using FixtureLibrary::AudiobookEntry;

// countText is static, so no fixture is needed. The checks use EXPECT rather than ASSERT, so a
// failing case still reaches the reset to the C locale at the end and later tests don't inherit US
// grouping.
TEST(LibraryHeaderCountTest, OneTitleIsSingularAndCountsAreGroupedInTheLocale)
{
    // In US English, 1234 formats as "1,234", and every count but 1 takes the plural, zero
    // included.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    const struct {
        qsizetype count;
        QString text;
    } cases[] { { 0, "0 titles" }, { 1, "1 title" }, { 2, "2 titles" }, { 1234, "1,234 titles" } };
    for (const auto& c : cases) {
        // Tags any failure with the count being checked.
        SCOPED_TRACE(c.count);
        EXPECT_EQ(LibraryControlsView::countText(c.count), c.text);
    }
    QLocale::setDefault(QLocale::c());
}

// Adds nothing to the fixture; it gives the header tests their own suite name.
class LibraryHeaderTest : public LibraryViewsTest { };

TEST_F(LibraryHeaderTest, EachTabHasItsTitleCountAndAddButton)
{
    // Three books and one audiobook, so the books shelf counts 3 and the audio shelf counts 1.
    openLibrary(books(3), { AudiobookEntry { .title = "Heard" } });
    // add() places the header in the fixture's scrolling column; show() then lays it out and makes
    // it visible, which the isVisible checks below need.
    auto* header = add(new LibraryControlsView(model()));
    show();
    QSignalSpy addBook(header, &LibraryControlsView::addBook);
    QSignalSpy addAudiobook(header, &LibraryControlsView::addAudiobook);

    const struct {
        LibraryTab tab;
        LibraryShelf shelf;
        QString title;
        QString count;
        QString button; // empty: none
        // Expected accessible description of the add button.
        QString hint;
    } cases[] {
        { LibraryTab::books, LibraryShelf::all, "All Titles", "3 titles", "Add Book",
            "Search the book catalog or enter a title manually" },
        // Insights counts the filtered books (whatever list the model holds) and offers no button.
        { LibraryTab::insights, LibraryShelf::read, "Read", "", "", "" },
        { LibraryTab::audio, LibraryShelf::all, "All Audio", "1 title", "Add Audiobook",
            "Search Audible and add a title to Quorvel" },
        { LibraryTab::audio, LibraryShelf::active, "Currently Listening", "0 titles", "Add Audiobook",
            "Search Audible and add a title to Quorvel" },
        { LibraryTab::books, LibraryShelf::active, "Currently Reading", "0 titles", "Add Book",
            "Search the book catalog or enter a title manually" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title.toStdString());
        model().setSelectedTab(c.tab);
        model().setSelectedShelf(c.shelf);
        // The setters alone don't repaint the header; settle() runs the queued refresh so the
        // labels match this case.
        settle();
        // Guards the derived count below: on insights with the read shelf, the model's filtered
        // list is expected to hold all three books.
        if (c.tab == LibraryTab::insights) {
            ASSERT_EQ(model().filteredBooks().size(), 3);
        }
        EXPECT_EQ(header->titleLabel()->text(), c.title);
        EXPECT_EQ(header->countLabel()->text(),
            c.count.isEmpty() ? LibraryControlsView::countText(model().filteredBooks().size()) : c.count);
        // The button stays in the layout but is hidden on insights, so only its visibility is
        // checked there.
        EXPECT_EQ(header->addButton()->isVisible(), !c.button.isEmpty());
        if (c.button.isEmpty())
            continue;
        EXPECT_EQ(header->addButton()->text(), c.button);
        EXPECT_EQ(header->addButton()->accessibleName(), c.button);
        EXPECT_EQ(header->addButton()->accessibleDescription(), c.hint);
        // The spies are cleared for each case, so one click counts only against the tab being
        // checked.
        addBook.clear();
        addAudiobook.clear();
        QTest::mouseClick(header->addButton(), Qt::LeftButton);
        // The books tab emits only addBook and the audio tab only addAudiobook.
        EXPECT_EQ(addBook.size(), c.tab == LibraryTab::books ? 1 : 0);
        EXPECT_EQ(addAudiobook.size(), c.tab == LibraryTab::audio ? 1 : 0);
    }
}

// Geometry is in the header's coordinates, and right() and bottom() are inclusive, hence the -1s:
// a header 900 wide whose sort menu ends at x 883 leaves 900 - 1 - 883 = 16.
TEST_F(LibraryHeaderTest, TheRowIsPadded16AtTheSidesAndIsAsTallAsItsTallestItem)
{
    openLibrary(books(3));
    auto* header = add(new LibraryControlsView(model()));
    show();
    const QRect title = header->titleLabel()->geometry();
    const QRect count = header->countLabel()->geometry();
    const QRect button = header->addButton()->geometry();
    const QRect sort = header->sortMenu()->geometry();
    EXPECT_EQ(title.left(), 16);
    EXPECT_EQ(header->width() - 1 - sort.right(), 16);
    // The count sits 2 pixels below the title, stacked rather than side by side.
    EXPECT_EQ(count.top() - title.bottom() - 1, 2);
    // A 12 pixel gap separates the add button from the sort menu.
    EXPECT_EQ(sort.left() - button.right() - 1, 12);
    // No padding above or below the row.
    const QRect items = title.united(count).united(button).united(sort);
    EXPECT_EQ(items.top(), 0);
    EXPECT_EQ(items.bottom(), header->height() - 1);
    // The row's height is the tallest of three things: the title-and-count stack, the button and
    // the sort menu.
    EXPECT_EQ(header->height(), std::max({ count.bottom() + 1 - title.top(), button.height(), sort.height() }));
    // Saves a picture of the header in the test output folder for people to look at; nothing
    // compares it.
    header->grab().save(outputPath(QStringLiteral("library-header.png")));
}

TEST_F(LibraryHeaderTest, TheSortMenuChoosesTheModelsOrderAndFollowsIt)
{
    openLibrary(books(3));
    auto* header = add(new LibraryControlsView(model()));
    show();
    QComboBox* sort = header->sortMenu();
    // The sort menu has a fixed width of 96.
    EXPECT_EQ(sort->width(), 96);
    EXPECT_EQ(sort->accessibleName(), "Sort library");
    ASSERT_EQ(sort->count(), 3);
    EXPECT_EQ(sort->itemText(0), "Recent");
    EXPECT_EQ(sort->itemText(1), "Title");
    EXPECT_EQ(sort->itemText(2), "Rating");
    EXPECT_EQ(sort->currentText(), "Recent");

    // The keyboard, as a user would: two steps down to "Rating".
    sort->setFocus();
    // From "Recent" at index 0, two Down presses reach index 2, "Rating". The model's sort is
    // checked with no settle(), so this direction takes effect at once.
    QTest::keyClick(sort, Qt::Key_Down);
    QTest::keyClick(sort, Qt::Key_Down);
    EXPECT_EQ(model().selectedSort(), LibrarySort::rating);
    // Under rating order the test expects "Book 3" to come first.
    EXPECT_EQ(model().filteredBooks().first().title, "Book 3") << "the highest rating first";

    // The other direction: a sort set on the model appears in the combo box only after settle().
    model().setSelectedSort(LibrarySort::title);
    settle();
    EXPECT_EQ(sort->currentText(), "Title");
}

TEST_F(LibraryHeaderTest, RedrawsOnceTheTurnsSignalsHaveAllFired)
{
    openLibrary(books(3), { AudiobookEntry { .title = "Heard" } });
    auto* header = add(new LibraryControlsView(model()));
    show();
    model().setSelectedTab(LibraryTab::audio);
    // Both setters run before any settle(), so the labels still show the books tab and all shelf
    // the library was opened on.
    model().setSelectedShelf(LibraryShelf::all);
    // Nothing is redrawn halfway through the turn.
    EXPECT_EQ(header->titleLabel()->text(), "All Titles");
    EXPECT_EQ(header->addButton()->text(), "Add Book");
    settle();
    EXPECT_EQ(header->titleLabel()->text(), "All Audio");
    EXPECT_EQ(header->countLabel()->text(), "1 title");
}

}

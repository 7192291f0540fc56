/*
 * Drives the library grid view in a shown window under its header, against a fixture library and a
 * cover cache, and checks what the user sees and does. The tests cover paging books at 36 cards a
 * page, where the pager's signal fires only on its own presses, and unpaged audiobooks. They also
 * cover empty states, hit tests on covers, keyboard movement, the hide and restore menu,
 * accessible names, the hover lift, and covers decoded from the cache or from failing bytes. Each
 * test opens the library before showGrid, and settle lets the grid catch up with model changes it
 * applies at the end of an event-loop turn.
 */
#include "library_grid_view.h"

#include "library_grid_canvas.h"
#include "library_header.h"
#include "library_pager.h"
#include "status_overlays.h"

#include "library_views_fixture.h"

#include <QAccessibleActionInterface>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using FixtureLibrary::AudiobookEntry;
using FixtureLibrary::BookEntry;

class LibraryGridViewTest : public LibraryViewsTest {
protected:
    // Puts the header above the grid so the count label and tab order can be checked, and hands
    // the grid the fixture's cover cache before showing it.
    LibraryGridView* showGrid(QSize size = QSize(900, 700))
    {
        window(size);
        m_header = add(new LibraryControlsView(model()));
        auto* grid = add(new LibraryGridView(model()));
        grid->setCache(&covers);
        show();
        return grid;
    }
    LibraryControlsView* header() const { return m_header; }

    // Waits until every card in view shows its decoded cover (or has none to show).
    static bool coversShown(LibraryGridCanvas* canvas)
    {
        // Only cards whose indexes meet the canvas's visible bounding rectangle are checked, and a
        // card with empty cover data counts as done; callers assert the returned result.
        return eventually([canvas] {
            const auto [first, last] = canvas->indexesIn(canvas->visibleRegion().boundingRect());
            for (qsizetype index = first; index < last; ++index)
                if (!canvas->cards()[index].coverData.isEmpty() && canvas->shownImage(index).isNull())
                    return false;
            return true;
        });
    }

    // Offsets are taken from the card's top-left in canvas coordinates, so (70, 200) lands near
    // the bottom middle of a 142 by 218 card.
    static QPoint inCard(LibraryGridCanvas* canvas, qsizetype index, QPoint offset)
    {
        return canvas->cardRect(index).topLeft() + offset;
    }

private:
    LibraryControlsView* m_header = nullptr;
};

TEST_F(LibraryGridViewTest, ThirtySevenBooksMakeTwoPagesThatOnlyThePagerReports)
{
    openLibrary(books(37, std::nullopt));
    LibraryGridView* grid = showGrid();
    QSignalSpy pageChanges(grid, &LibraryGridView::bookPageChanged);
    LibraryPager* pager = grid->pager();

    // A page holds 36 cards, so 37 books make a first page of 36 and a second page of 1.
    EXPECT_EQ(grid->canvas()->cards().size(), 36);
    EXPECT_EQ(header()->countLabel()->text(), "37 titles");
    ASSERT_TRUE(pager->isVisible());
    EXPECT_EQ(pager->pageLabel()->text(), "Page 1 of 2");
    EXPECT_EQ(pager->pageLabel()->accessibleName(), "Page 1 of 2");
    EXPECT_FALSE(pager->previousButton()->isEnabled());
    EXPECT_TRUE(pager->nextButton()->isEnabled());
    // Cards start 16 from the left and 10 from the top; the pager is 18 below the last row.
    const QPoint firstCard = grid->canvas()->mapTo(grid, grid->canvas()->cardRect(0).topLeft());
    EXPECT_EQ(firstCard, QPoint(16, 10));
    const QPoint lastRowEnd = grid->canvas()->mapTo(grid, grid->canvas()->cardRect(35).bottomLeft());
    // bottomLeft is the card's last pixel row, so adding 1 gives the first row below it;
    // geometry().bottom() is inclusive too, hence the minus 1 when measuring the 8-point margin
    // under the pager.
    EXPECT_EQ(pager->y() - (lastRowEnd.y() + 1), 18);
    EXPECT_EQ(grid->height() - pager->geometry().bottom() - 1, 8);

    QTest::mouseClick(pager->nextButton(), Qt::LeftButton);
    EXPECT_EQ(model().bookPage(), 2);
    EXPECT_EQ(pageChanges.size(), 1);
    settle();
    EXPECT_EQ(grid->canvas()->cards().size(), 1);
    EXPECT_EQ(header()->countLabel()->text(), "37 titles") << "the header counts every page";
    EXPECT_EQ(pager->pageLabel()->text(), "Page 2 of 2");
    EXPECT_TRUE(pager->previousButton()->isEnabled());
    EXPECT_FALSE(pager->nextButton()->isEnabled());

    // A page set from outside redraws the grid (at the end of the turn) but is not the pager's change.
    model().setBookPage(1);
    EXPECT_EQ(grid->canvas()->cards().size(), 1);
    settle();
    EXPECT_EQ(grid->canvas()->cards().size(), 36);
    model().setBookPage(2);
    settle();
    // Neither outside change was counted: the spy still holds only the press on next.
    EXPECT_EQ(pageChanges.size(), 1);

    // The signal follows every press, also when the clamped page stays as it was.
    model().setBookPage(7);
    settle();
    QTest::mouseClick(pager->previousButton(), Qt::LeftButton);
    EXPECT_EQ(model().bookPage(), 2);
    EXPECT_EQ(pageChanges.size(), 2);
}

TEST_F(LibraryGridViewTest, ThirtySixBooksAndEveryAudiobookFitOneUnpagedGrid)
{
    // Forty audiobooks, more than the 36 a book page holds, still show on one grid with no pager.
    QList<AudiobookEntry> audiobooks = FixtureLibrary::sampleAudiobooks(40, false);
    openLibrary(books(36, std::nullopt), audiobooks);
    LibraryGridView* grid = showGrid();
    EXPECT_EQ(grid->canvas()->cards().size(), 36);
    EXPECT_FALSE(grid->pager()->isVisible());

    model().setSelectedTab(LibraryTab::audio);
    model().setSelectedShelf(LibraryShelf::all);
    settle();
    ASSERT_EQ(grid->canvas()->cards().size(), 40);
    EXPECT_EQ(grid->canvas()->cards().first().kind, TitleCard::Kind::audiobook);
    EXPECT_FALSE(grid->pager()->isVisible());
    EXPECT_EQ(header()->countLabel()->text(), "40 titles");
    // Since audiobooks are not split into pages, the canvas takes exactly the height its layout
    // needs for all 40 cards at its width.
    EXPECT_EQ(grid->canvas()->height(), grid->canvas()->heightForWidth(grid->canvas()->width()));

    QTest::mouseClick(grid->canvas(), Qt::LeftButton, Qt::NoModifier, inCard(grid->canvas(), 2, QPoint(70, 200)));
    ASSERT_TRUE(model().selectedAudiobook().has_value());
    EXPECT_EQ(model().selectedAudiobook()->id, grid->canvas()->cards()[2].id);
    EXPECT_FALSE(model().selectedBook().has_value());
    // cardRect's bottom is inclusive, so adding 1 reaches the end of the last row and 8 more
    // reaches the canvas's bottom.
    EXPECT_EQ(grid->canvas()->cardRect(39).bottom() + 1 + 8, grid->canvas()->height()) << "8 below the last row";
}

TEST_F(LibraryGridViewTest, EmptyListsShowTheirEmptyStateAndInsightsShowsNothing)
{
    openLibrary({});
    LibraryGridView* grid = showGrid();
    // On the insights tab the canvas, the pager and the empty state are all hidden, so an empty
    // label there means no empty state is expected.
    const struct {
        LibraryTab tab;
        QString label; // empty: nothing shown
        QString symbol;
    } cases[] {
        { LibraryTab::books, "No titles found", "books.vertical" },
        { LibraryTab::audio, "No audio titles found", "headphones" },
        { LibraryTab::insights, "", "" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label.toStdString());
        model().setSelectedTab(c.tab);
        settle();
        EXPECT_FALSE(grid->canvas()->isVisible());
        EXPECT_FALSE(grid->pager()->isVisible());
        EXPECT_EQ(grid->emptyState()->isVisible(), !c.label.isEmpty());
        if (c.label.isEmpty())
            continue;
        EXPECT_EQ(grid->emptyState()->label(), c.label);
        EXPECT_EQ(grid->emptyState()->systemImage(), c.symbol);
        QStringList texts;
        for (QLabel* label : grid->emptyState()->findChildren<QLabel*>())
            texts << label->text();
        // The hint is searched for among all labels of the empty state, in whatever order they
        // appear.
        EXPECT_TRUE(texts.contains("Adjust the search or filter.")) << texts.join('|').toStdString();
    }
}

TEST_F(LibraryGridViewTest, AClickAboveALandscapeCoverSelectsItsBook)
{
    QList<BookEntry> entries = books(3);
    entries[1].cover = QSize(450, 300);
    openLibrary(entries);
    LibraryGridView* grid = showGrid();
    LibraryGridCanvas* canvas = grid->canvas();
    ASSERT_TRUE(coversShown(canvas));
    const auto& cards = canvas->cards();
    // The grid's order need not follow the entries, so the landscape card is found by its title.
    const qsizetype landscape = std::find_if(cards.cbegin(), cards.cend(),
                                    [&](const TitleCard& card) { return card.title == entries[1].title; })
        - cards.cbegin();

    // The fitted cover (142 x 95) sits on the tile's bottom edge; the tile above it is empty.
    const QImage shot = canvas->grab().toImage();
    // x 70 is mid-tile; y 30 from the top falls above the cover, while y 60 above the bottom falls
    // within its 95 rows.
    const QRect tile = canvas->cardRect(landscape);
    const QColor top = shot.pixelColor(tile.left() + 70, tile.top() + 30);
    const QColor bottom = shot.pixelColor(tile.left() + 70, tile.bottom() - 60);
    EXPECT_GT(top.lightness(), 230) << "the empty top of the tile";
    EXPECT_LT(bottom.lightness(), 230) << "the cover at the bottom";

    // Clicking the empty spot above the cover still selects the book, because the hit area is the
    // whole tile and not just the drawn cover.
    QTest::mouseClick(canvas, Qt::LeftButton, Qt::NoModifier, inCard(canvas, landscape, QPoint(70, 30)));
    ASSERT_TRUE(model().selectedBook().has_value());
    EXPECT_EQ(model().selectedBook()->title, entries[1].title);

    // A click in the gap between tiles selects nothing new.
    model().setSelectedBook(std::nullopt);
    // cardRect(0).right() + 10 lies in the 28-point gap after the first column.
    QTest::mouseClick(canvas, Qt::LeftButton, Qt::NoModifier, QPoint(canvas->cardRect(0).right() + 10, canvas->cardRect(0).top() + 30));
    EXPECT_FALSE(model().selectedBook().has_value());
}

TEST_F(LibraryGridViewTest, TheKeyboardMovesThroughTheCardsAndOpensOne)
{
    openLibrary(books(11, std::nullopt));
    LibraryGridView* grid = showGrid(QSize(600, 600));
    LibraryGridCanvas* canvas = grid->canvas();
    const int columns = canvas->gridLayout().columns;
    // Three columns need 482 points and four need 652, so three fit this canvas.
    ASSERT_EQ(columns, 3);

    window().activateWindow();
    header()->sortMenu()->setFocus();
    // Tab from the header's sort menu lands on the canvas, which starts with card 0 current.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), canvas);
    EXPECT_EQ(canvas->currentIndex(), 0);

    // Right then Down moves from card 0 to row 1, column 1, which is index columns + 1 = 4, and
    // Return selects it.
    QTest::keyClick(canvas, Qt::Key_Right);
    QTest::keyClick(canvas, Qt::Key_Down);
    QTest::keyClick(canvas, Qt::Key_Return);
    ASSERT_TRUE(model().selectedBook().has_value());
    EXPECT_EQ(model().selectedBook()->id, canvas->cards()[columns + 1].id);

    // The current card keeps its title across a re-sort.
    const qint64 current = canvas->cards()[canvas->currentIndex()].id;
    model().setSelectedSort(LibrarySort::title);
    settle();
    EXPECT_EQ(canvas->cards()[canvas->currentIndex()].id, current);

    // Rows of 3, 3, 3 and 2 cards; the column scrolls to show the current card.
    QTest::keyClick(canvas, Qt::Key_End);
    // After End the current card is 10, the last one; the scroll bar has moved and the whole card
    // lies inside the viewport.
    const QRect viewport = scrollArea()->viewport()->rect();
    EXPECT_GT(scrollArea()->verticalScrollBar()->value(), 0);
    EXPECT_TRUE(viewport.contains(QRect(canvas->mapTo(scrollArea()->viewport(), canvas->cardRect(10).topLeft()),
        canvas->cardRect(10).size())));
    // Up from card 10, in column 1 of the last row, reaches card 7, and Space selects it just as
    // Return does.
    QTest::keyClick(canvas, Qt::Key_Up);
    QTest::keyClick(canvas, Qt::Key_Space);
    EXPECT_EQ(model().selectedBook()->id, canvas->cards()[7].id);
    // Right moves to card 8; Down then finds no column 2 in the two-card last row and falls back
    // to card 10.
    QTest::keyClick(canvas, Qt::Key_Right);
    QTest::keyClick(canvas, Qt::Key_Down);
    EXPECT_EQ(canvas->currentIndex(), 10) << "onto the last card of a shorter row";
    // Down from the last row and Right from the last card both leave the current card where it is.
    QTest::keyClick(canvas, Qt::Key_Down);
    QTest::keyClick(canvas, Qt::Key_Right);
    EXPECT_EQ(canvas->currentIndex(), 10);
}

TEST_F(LibraryGridViewTest, ABookCardsMenuHidesOrRestoresAndAnAudiobookCardHasNone)
{
    QList<BookEntry> entries = books(2, std::nullopt);
    entries[1].hidden = true;
    openLibrary(entries, { AudiobookEntry { .title = "Heard", .cover = std::nullopt } });
    LibraryGridView* grid = showGrid();
    LibraryGridCanvas* canvas = grid->canvas();
    canvas->setFocus();

    // The menu is asked for four ways: a mouse context-menu event at card 0, the Menu key, a
    // keyboard context-menu event with no position, and Shift+F10. The canvas has focus so the key
    // routes reach it.
    enum class Route { mouse, menuKey, keyboardEvent, shiftF10 };
    const auto openMenu = [&](Route route) {
        switch (route) {
        case Route::mouse: {
            const QPoint at = inCard(canvas, 0, QPoint(40, 40));
            QContextMenuEvent event(QContextMenuEvent::Mouse, at, canvas->mapToGlobal(at));
            QCoreApplication::sendEvent(canvas, &event);
            break;
        }
        case Route::menuKey:
            QTest::keyClick(canvas, Qt::Key_Menu);
            break;
        case Route::keyboardEvent: {
            QContextMenuEvent event(QContextMenuEvent::Keyboard, QPoint(), QCursor::pos());
            QCoreApplication::sendEvent(canvas, &event);
            break;
        }
        case Route::shiftF10:
            QTest::keyClick(canvas, Qt::Key_F10, Qt::ShiftModifier);
            break;
        }
        settle();
    };
    // Returns empty unless a menu is shown with exactly one action; closing it and settling keeps
    // one route's menu from being read by the next route.
    const auto menuText = [&]() -> QString {
        QMenu* menu = grid->contextMenu();
        if (!menu || !menu->isVisible() || menu->actions().size() != 1)
            return {};
        const QString text = menu->actions().first()->text();
        menu->close();
        settle();
        return text;
    };

    for (Route route : { Route::mouse, Route::menuKey, Route::keyboardEvent, Route::shiftF10 }) {
        SCOPED_TRACE(int(route));
        // Tab and shelf are reset on every pass, since the previous pass ends on the audio tab.
        model().setSelectedTab(LibraryTab::books);
        model().setSelectedShelf(LibraryShelf::all);
        settle();
        openMenu(route);
        EXPECT_EQ(menuText(), "Hide from Library");

        model().setSelectedShelf(LibraryShelf::hidden);
        settle();
        openMenu(route);
        EXPECT_EQ(menuText(), "Restore to Library");

        model().setSelectedTab(LibraryTab::audio);
        model().setSelectedShelf(LibraryShelf::all);
        settle();
        // The audio tab holds only the one audiobook, so card 0 is that audiobook.
        ASSERT_EQ(canvas->cards().size(), 1);
        openMenu(route);
        EXPECT_EQ(menuText(), QString());
    }

    // Restoring goes through the model: stored, reloaded, back on the shelf.
    model().setSelectedTab(LibraryTab::books);
    model().setSelectedShelf(LibraryShelf::hidden);
    settle();
    // Only the hidden second entry shows on the hidden shelf.
    ASSERT_EQ(canvas->cards().size(), 1);
    openMenu(Route::shiftF10);
    ASSERT_TRUE(grid->contextMenu());
    grid->contextMenu()->actions().first()->trigger();
    // The restore completes later, so the test waits for the hidden shelf to empty; the all shelf
    // then shows both books.
    ASSERT_TRUE(eventually([&] { return model().filteredBooks().isEmpty(); }));
    model().setSelectedShelf(LibraryShelf::all);
    settle();
    EXPECT_EQ(canvas->cards().size(), 2);
}

TEST_F(LibraryGridViewTest, EveryCardAndControlHasAnAccessibleName)
{
    openLibrary(books(40, std::nullopt));
    LibraryGridView* grid = showGrid();
    LibraryGridCanvas* canvas = grid->canvas();

    // The canvas's accessible interface has its cards as children, 36 of them for the first page
    // of the 40 books.
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(canvas);
    ASSERT_TRUE(list);
    ASSERT_EQ(list->childCount(), 36);
    for (int index = 0; index < list->childCount(); ++index) {
        QAccessibleInterface* card = list->child(index);
        ASSERT_TRUE(card);
        EXPECT_EQ(card->text(QAccessible::Name), "View details for " + canvas->cards()[index].title);
        EXPECT_EQ(card->role(), QAccessible::Button);
        EXPECT_EQ(list->indexOfChild(card), index);
    }
    QAccessibleInterface* fifth = list->child(4);
    // The press action selects the card's book just as a click does, and childAt at the centre of
    // the card's rect maps back to the same child.
    fifth->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    ASSERT_TRUE(model().selectedBook().has_value());
    EXPECT_EQ(model().selectedBook()->id, canvas->cards()[4].id);
    const QRect rect = fifth->rect();
    EXPECT_EQ(list->childAt(rect.center().x(), rect.center().y()), fifth);

    // Every control of header, grid and pager that takes focus has a name.
    for (QWidget* widget : window().findChildren<QWidget*>()) {
        if (widget->focusPolicy() == Qt::NoFocus || !widget->isVisible() || qobject_cast<QScrollArea*>(widget))
            continue;
        QAccessibleInterface* control = QAccessible::queryAccessibleInterface(widget);
        ASSERT_TRUE(control);
        EXPECT_FALSE(control->text(QAccessible::Name).isEmpty()) << widget->metaObject()->className();
    }
}

TEST_F(LibraryGridViewTest, TheCardUnderThePointerLiftsAndSettlesBack)
{
    openLibrary(books(4, std::nullopt));
    LibraryGridView* grid = showGrid();
    LibraryGridCanvas* canvas = grid->canvas();
    const qint64 first = canvas->cards()[0].id;
    const qint64 second = canvas->cards()[1].id;

    // Hovering card 0 starts its lift below 1 and animates it up; moving to card 1 then lowers the
    // first card to 0 while the second rises.
    QTest::mouseMove(canvas, inCard(canvas, 0, QPoint(50, 50)));
    EXPECT_LT(canvas->lift(first), 1) << "the lift is animated, not set";
    ASSERT_TRUE(eventually([&] { return canvas->lift(first) == 1; }));

    QTest::mouseMove(canvas, inCard(canvas, 1, QPoint(50, 50)));
    ASSERT_TRUE(eventually([&] { return canvas->lift(first) == 0 && canvas->lift(second) == 1; }));

    // Lifted by 2.5 % about its centre: the placeholder reaches past the tile's left edge.
    const QRect tile = canvas->cardRect(1);
    const QImage lifted = canvas->grab().toImage();
    // Scaled by 2.5 % about its centre, the 142-wide card grows about 1.8 points on each side, so
    // the pixel just left of the tile is drawn over.
    const QColor outside = lifted.pixelColor(tile.left() - 1, tile.center().y());
    // cardRect(0).right() + 14 is the middle of the 28-point column gap, where no card is hovered.
    QTest::mouseMove(canvas, QPoint(canvas->cardRect(0).right() + 14, 100));
    ASSERT_TRUE(eventually([&] { return canvas->lift(second) == 0; }));
    const QImage resting = canvas->grab().toImage();
    EXPECT_NE(outside, resting.pixelColor(tile.left() - 1, tile.center().y()));
}

TEST_F(LibraryGridViewTest, ACachedCoverShowsInTheFirstFrame)
{
    QList<BookEntry> entries = books(1);
    openLibrary(entries);
    const TitleCard card = TitleCard::of(model().filteredBooks().first());
    // The cache is filled with the card's own key and bytes before the view exists.
    covers.prewarm({ ArtworkCacheEntry { card.resolvedCacheKey(), card.coverData } }, CancellationToken());
    ASSERT_TRUE(covers.contains(card.resolvedCacheKey()));

    LibraryGridView grid(model());
    grid.setCache(&covers);
    grid.resize(400, 300);
    // The view is never shown, so grab paints it for the first time. No decode is pending because
    // the cover came from the cache.
    const QImage frame = grid.grab().toImage();
    EXPECT_EQ(grid.canvas()->pendingDecodes(), 0);
    const QPoint inCover = grid.canvas()->mapTo(&grid, grid.canvas()->cardRect(0).center());
    EXPECT_LT(frame.pixelColor(inCover).saturation(), 255);
    EXPECT_GT(frame.pixelColor(inCover).saturation(), 100) << "the cover's colour, not the washed placeholder";
}

TEST_F(LibraryGridViewTest, UndecodableCoversKeepThePlaceholderAndAreTriedAgainWhenTheyComeBackIntoView)
{
    QList<AudiobookEntry> audiobooks = FixtureLibrary::sampleAudiobooks(40);
    for (AudiobookEntry& audiobook : audiobooks)
        audiobook.coverBytes = QByteArray("not an image at all");
    openLibrary({}, audiobooks, LibraryTab::audio);
    LibraryGridView* grid = showGrid(QSize(600, 500));
    LibraryGridCanvas* canvas = grid->canvas();
    // Once the failed decodes finish, nothing has entered the cache and card 0 keeps its
    // placeholder.
    ASSERT_TRUE(eventually([&] { return canvas->pendingDecodes() == 0; }));
    EXPECT_EQ(covers.count(), 0);
    EXPECT_TRUE(canvas->shownImage(0).isNull());

    // Still in view: not asked again.
    canvas->repaint();
    EXPECT_EQ(canvas->pendingDecodes(), 0);

    QScrollBar* bar = scrollArea()->verticalScrollBar();
    // Scrolling to the bottom takes the first row out of view; a failed card is asked for again
    // only once it has left the view and come back.
    bar->setValue(bar->maximum());
    scrollArea()->viewport()->repaint();
    ASSERT_TRUE(eventually([&] { return canvas->pendingDecodes() == 0; }));
    bar->setValue(0);
    scrollArea()->viewport()->repaint();
    EXPECT_GT(canvas->pendingDecodes(), 0) << "the first row is decoded again";
    ASSERT_TRUE(eventually([&] { return canvas->pendingDecodes() == 0; }));
    // The retry fails as well, and the cache stays empty.
    EXPECT_EQ(covers.count(), 0);
}

TEST_F(LibraryGridViewTest, ScreenshotOfTheFixtureLibrary)
{
    QList<BookEntry> entries = FixtureLibrary::sampleBooks(40);
    entries[5].hidden = false;
    openLibrary(entries);
    // The tall window shows several rows, and card 2 is hovered until it is fully lifted so the
    // shot catches the lift.
    LibraryGridView* grid = showGrid(QSize(1000, 1300));
    ASSERT_TRUE(coversShown(grid->canvas()));
    grid->canvas()->setFocus();
    QTest::mouseMove(grid->canvas(), inCard(grid->canvas(), 2, QPoint(60, 60)));
    ASSERT_TRUE(eventually([&] { return grid->canvas()->lift(grid->canvas()->cards()[2].id) == 1; }));
    const QImage shot = window().grab().toImage();
    EXPECT_TRUE(shot.save(outputPath("library_grid.png")));

    // The end of the page with its pager.
    QScrollBar* bar = scrollArea()->verticalScrollBar();
    // Scrolled to the end of this 36-card first page, the pager below the last row shows in the
    // second shot.
    bar->setValue(bar->maximum());
    ASSERT_TRUE(coversShown(grid->canvas()));
    EXPECT_TRUE(grid->pager()->isVisible());
    EXPECT_TRUE(window().grab().toImage().save(outputPath("library_grid_pager.png")));
}

}

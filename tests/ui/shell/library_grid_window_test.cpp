// The library grid in the real main window, used with the pointer and the keyboard as a user
// meets it: events go to the window, so focus changes happen as they do for a real click.

#include "audible_catalog_peer.h"
#include "audible_search_results_view.h"
#include "book_detail_view.h"
#include "detail_modal_overlay.h"
#include "fixture_library.h"
#include "insight_cards.h"
#include "library_grid_canvas.h"
#include "library_grid_view.h"
#include "library_header.h"
#include "library_pager.h"
#include "reading_insights_view.h"
#include "quorvel_commands.h"
#include "quorvel_sidebar.h"
#include "root_view.h"
#include "shell_fixture.h"

#include <QAction>
#include <QDir>
#include <QMainWindow>
#include <QPushButton>
#include <QMenu>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

namespace {

class LibraryGridWindowTest : public ShellTest {
protected:
    void fillLibrary(int books, int audiobooks)
    {
        FixtureLibrary::create(
            path(u"library"_s), FixtureLibrary::sampleBooks(books), FixtureLibrary::sampleAudiobooks(audiobooks))
            ->shutdown();
    }

    RootView& root() { return *app->rootView(); }
    QScrollBar* bar() { return root().libraryScrollArea()->verticalScrollBar(); }

    // The main window active on a tab, every shelf, once start-up and its artwork check (which
    // reloads and so sets the page back to 1) are over.
    QMainWindow* activeWindowOn(LibraryTab tab)
    {
        QMainWindow* window = activeMainWindow();
        EXPECT_TRUE(eventually([this] { return model().artworkStatus() != u"Checking locally stored artwork…"_s; }));
        model().setSelectedTab(tab);
        model().setSelectedShelf(LibraryShelf::all);
        QCoreApplication::processEvents();
        return window;
    }

    void focusSidebar()
    {
        QWidget* row = root().sidebar()->libraryRows().first();
        row->setFocus(Qt::TabFocusReason);
        ASSERT_EQ(QApplication::focusWidget(), row);
    }

    // A page of 36 books in the active window, the column scrolled to 700 with the focus on the
    // sidebar; null when it could not be set up.
    QMainWindow* scrolledBooksWithTheSidebarFocused()
    {
        fillLibrary(120, 0);
        QMainWindow* window = activeWindowOn(LibraryTab::books);
        LibraryGridCanvas* canvas = root().gridView()->canvas();
        if (!eventually([&] { return canvas->cards().size() == 36 && bar()->maximum() > 900; }))
            return nullptr;
        focusSidebar();
        bar()->setValue(700);
        return window;
    }

    // The viewport's rectangle, in its own coordinates.
    QRect viewportRect() { return root().libraryScrollArea()->viewport()->rect(); }

    // A card's rectangle in the scroll area's viewport.
    QRect shownRect(LibraryGridCanvas* canvas, qsizetype index)
    {
        const QRect card = canvas->cardRect(index);
        return QRect(canvas->mapTo(root().libraryScrollArea()->viewport(), card.topLeft()), card.size());
    }

    // The first card wholly in view.
    qsizetype wholeCardInView(LibraryGridCanvas* canvas)
    {
        const QRect viewport = root().libraryScrollArea()->viewport()->rect();
        for (qsizetype index = 0; index < canvas->cards().size(); ++index) {
            if (viewport.contains(shownRect(canvas, index)))
                return index;
        }
        return -1;
    }

    // Scrolls the column so that only the top third of a card's cover shows at the bottom.
    void scrollToShowTopOf(LibraryGridCanvas* canvas, qsizetype index)
    {
        const int shown = canvas->cardRect(index).height() / 3;
        const int top = canvas->mapTo(root().libraryScrollArea()->widget(), canvas->cardRect(index).topLeft()).y();
        bar()->setValue(top + shown - root().libraryScrollArea()->viewport()->height());
    }

    // A point inside the card's shown part, in window coordinates.
    QPoint pointIn(QMainWindow* window, LibraryGridCanvas* canvas, qsizetype index)
    {
        const QRect card = canvas->cardRect(index);
        return canvas->mapTo(window, QPoint(card.center().x(), card.top() + card.height() / 6));
    }

    // Waits until the open card has finished coming in, so keys and clicks reach it.
    bool cardSettled()
    {
        return eventually([this] { return root().modalOverlay() && !root().modalOverlay()->transition(); });
    }

    std::optional<Book> book(qint64 id)
    {
        for (const Book& candidate : model().books()) {
            if (candidate.id == id)
                return candidate;
        }
        return std::nullopt;
    }
};

// A click on a card opens that card at once and leaves the column where it is, whatever had the
// focus and wherever the current card was.
enum class ClickSetting { fromTheSidebar, afterNextLibraryPage, partlyShownCardWithTheGridFocused, audibleMatch };

struct ClickCase {
    const char* name;
    ClickSetting setting;
};

void PrintTo(const ClickCase& click, std::ostream* out)
{
    *out << click.name;
}

class ClickingACard : public LibraryGridWindowTest, public ::testing::WithParamInterface<ClickCase> { };

TEST_P(ClickingACard, OpensItAtTheFirstClickAndTheColumnStays)
{
    const ClickSetting setting = GetParam().setting;
    const bool audio = setting == ClickSetting::audibleMatch;
    fillLibrary(audio ? 0 : 120, audio ? 120 : 0);
    if (audio)
        AudibleCatalogPeer::serveProducts(server, R"({"products": []})");
    QMainWindow* window = activeWindowOn(audio ? LibraryTab::audio : LibraryTab::books);

    LibraryGridCanvas* canvas = nullptr;
    if (audio) {
        model().setSearchText(u"Audio"_s);
        clock.advance(std::chrono::milliseconds(350));
        ASSERT_TRUE(eventually([this] { return !model().isSearchingAudible() && root().audibleResults(); }));
        canvas = root().audibleResults()->findChild<LibraryGridCanvas*>();
        ASSERT_NE(canvas, nullptr);
        ASSERT_EQ(canvas->cards().size(), 120);
    } else {
        canvas = root().gridView()->canvas();
        ASSERT_TRUE(eventually([canvas] { return canvas->cards().size() == 36; }));
        if (setting == ClickSetting::afterNextLibraryPage) {
            const qint64 firstOnPageOne = canvas->cards().first().id;
            app->mainCommands()->nextPageAction()->trigger();
            ASSERT_TRUE(
                eventually([&] { return model().bookPage() == 2 && canvas->cards().first().id != firstOnPageOne; }));
        }
    }
    ASSERT_TRUE(eventually([this] { return bar()->maximum() > 900; }));

    qsizetype index = -1;
    if (setting == ClickSetting::partlyShownCardWithTheGridFocused) {
        canvas->setFocus(Qt::TabFocusReason);
        ASSERT_EQ(QApplication::focusWidget(), canvas);
        index = 4 * canvas->gridLayout().columns + 1;
        scrollToShowTopOf(canvas, index);
        ASSERT_FALSE(root().libraryScrollArea()->viewport()->rect().contains(shownRect(canvas, index)));
    } else {
        focusSidebar();
        bar()->setValue(700);
        index = wholeCardInView(canvas);
        ASSERT_GT(index, 0);
    }
    const int scrolled = bar()->value();
    const qint64 id = canvas->cards().at(index).id;

    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, pointIn(window, canvas, index));

    const std::optional<qint64> opened = audio
        ? (model().selectedAudiobook() ? std::optional(model().selectedAudiobook()->id) : std::nullopt)
        : (model().selectedBook() ? std::optional(model().selectedBook()->id) : std::nullopt);
    EXPECT_EQ(bar()->value(), scrolled);
    EXPECT_EQ(canvas->currentIndex(), index);
    EXPECT_EQ(opened, id);
    ASSERT_NE(root().modalOverlay(), nullptr);

    // The keyboard still brings the card it moves to into view.
    ASSERT_TRUE(eventually([this] { return !root().modalOverlay()->transition(); }));
    QTest::keyClick(window->windowHandle(), Qt::Key_Escape);
    ASSERT_EQ(root().modalOverlay(), nullptr);
    ASSERT_EQ(QApplication::focusWidget(), canvas);
    EXPECT_EQ(bar()->value(), scrolled);
    const qsizetype below = index + 2 * canvas->gridLayout().columns;
    ASSERT_LT(below, canvas->cards().size());
    QTest::keyClick(window->windowHandle(), Qt::Key_Down);
    QTest::keyClick(window->windowHandle(), Qt::Key_Down);
    EXPECT_EQ(canvas->currentIndex(), below);
    EXPECT_TRUE(root().libraryScrollArea()->viewport()->rect().contains(shownRect(canvas, below)));
}

INSTANTIATE_TEST_SUITE_P(Cases, ClickingACard,
    ::testing::Values(ClickCase { "FromTheSidebar", ClickSetting::fromTheSidebar },
        ClickCase { "AfterNextLibraryPage", ClickSetting::afterNextLibraryPage },
        ClickCase { "PartlyShownCardWithTheGridFocused", ClickSetting::partlyShownCardWithTheGridFocused },
        ClickCase { "AudibleMatch", ClickSetting::audibleMatch }),
    [](const ::testing::TestParamInfo<ClickCase>& info) { return std::string(info.param.name); });

// A click between two cards takes the focus and leaves the column and the cards as they are; the
// first arrow key then starts on the first card and shows it.
TEST_F(LibraryGridWindowTest, AClickBetweenCardsTakesTheFocusWithoutMovingTheColumn)
{
    QMainWindow* window = scrolledBooksWithTheSidebarFocused();
    ASSERT_NE(window, nullptr);
    LibraryGridCanvas* canvas = root().gridView()->canvas();
    const qsizetype index = wholeCardInView(canvas);
    ASSERT_GT(index, 0);
    const QRect card = canvas->cardRect(index);
    const QPoint gap(card.right() + LibraryGridLayout::columnSpacing / 2, card.center().y());
    ASSERT_EQ(canvas->indexAt(gap), -1);

    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, canvas->mapTo(window, gap));
    EXPECT_EQ(QApplication::focusWidget(), canvas);
    EXPECT_EQ(bar()->value(), 700);
    EXPECT_EQ(canvas->currentIndex(), -1);
    EXPECT_EQ(model().selectedBook(), std::nullopt);

    QTest::keyClick(window->windowHandle(), Qt::Key_Right);
    EXPECT_EQ(canvas->currentIndex(), 0);
    EXPECT_TRUE(root().libraryScrollArea()->viewport()->rect().contains(shownRect(canvas, 0)));
}

// A right-press opens the menu over the card under the pointer, and the menu acts on that card;
// neither the press nor the menu closing moves the column.
TEST_F(LibraryGridWindowTest, ARightPressAfterScrollingActsOnTheCardUnderThePointer)
{
    QMainWindow* window = scrolledBooksWithTheSidebarFocused();
    ASSERT_NE(window, nullptr);
    LibraryGridCanvas* canvas = root().gridView()->canvas();
    const qsizetype index = wholeCardInView(canvas);
    ASSERT_GT(index, 0);
    const qint64 id = canvas->cards().at(index).id;
    const QString title = canvas->cards().at(index).title;
    const QPoint at = pointIn(window, canvas, index);

    QTest::mousePress(window->windowHandle(), Qt::RightButton, {}, at);
    QPointer<QMenu> menu = root().gridView()->contextMenu();
    ASSERT_FALSE(menu.isNull());
    ASSERT_TRUE(menu->isVisible());
    EXPECT_EQ(bar()->value(), 700);
    EXPECT_EQ(canvas->indexAt(canvas->mapFrom(window, at)), index);
    EXPECT_EQ(menu->accessibleName(), title);
    EXPECT_EQ(menu->geometry().topLeft(), window->mapToGlobal(at));
    QTest::mouseRelease(window->windowHandle(), Qt::RightButton, {}, at);
    ASSERT_FALSE(menu.isNull());
    ASSERT_EQ(menu->actions().size(), 1);
    QAction* hide = menu->actions().first();
    ASSERT_EQ(hide->text(), u"Hide from Library"_s);

    hide->trigger();
    menu->close();
    QCoreApplication::processEvents();
    EXPECT_EQ(bar()->value(), 700);
    ASSERT_TRUE(eventually([&] { return book(id) && book(id)->isHidden; }));
    for (const Book& other : model().books())
        EXPECT_EQ(other.isHidden, other.id == id) << other.title.toStdString();
}

// A card's menu opened from the keyboard starts on its first item: one Return chooses it.
struct MenuKeyCase {
    const char* name;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
};

void PrintTo(const MenuKeyCase& menuKey, std::ostream* out)
{
    *out << menuKey.name;
}

class OpeningACardsMenuByKey : public LibraryGridWindowTest, public ::testing::WithParamInterface<MenuKeyCase> { };

TEST_P(OpeningACardsMenuByKey, StartsOnItsFirstItemSoOneReturnChoosesIt)
{
    fillLibrary(5, 0);
    QMainWindow* window = activeWindowOn(LibraryTab::books);
    LibraryGridCanvas* canvas = root().gridView()->canvas();
    ASSERT_TRUE(eventually([canvas] { return canvas->cards().size() == 5; }));
    canvas->setFocus(Qt::TabFocusReason);
    QTest::keyClick(window->windowHandle(), Qt::Key_Right);
    ASSERT_EQ(canvas->currentIndex(), 1);
    const qint64 id = canvas->cards().at(1).id;

    QTest::keyClick(window->windowHandle(), GetParam().key, GetParam().modifiers);
    QMenu* menu = root().gridView()->contextMenu();
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(QApplication::activePopupWidget(), menu);
    ASSERT_FALSE(menu->actions().isEmpty());
    EXPECT_EQ(menu->activeAction(), menu->actions().first());

    QTest::keyClick(menu->windowHandle(), Qt::Key_Return);
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
    EXPECT_TRUE(eventually([&] { return book(id) && book(id)->isHidden; }));
}

INSTANTIATE_TEST_SUITE_P(Keys, OpeningACardsMenuByKey,
    ::testing::Values(MenuKeyCase { "ShiftF10", Qt::Key_F10, Qt::ShiftModifier },
        MenuKeyCase { "MenuKey", Qt::Key_Menu, Qt::NoModifier }),
    [](const ::testing::TestParamInfo<MenuKeyCase>& info) { return std::string(info.param.name); });


// Closing a sheet opened from a card cut off by the window's bottom edge leaves the column where
// it is, however the sheet closes, and the focus comes back to that card. A card's menu opened
// and closed over such a card leaves it too.
enum class Closing { circle, clickOutside, escape, saveChanges, cardMenu };

struct ClosingCase {
    const char* name;
    Closing closing;
};

void PrintTo(const ClosingCase& closing, std::ostream* out)
{
    *out << closing.name;
}

class ClosingOverAPartlyShownCard : public LibraryGridWindowTest, public ::testing::WithParamInterface<ClosingCase> { };

TEST_P(ClosingOverAPartlyShownCard, LeavesTheColumnStill)
{
    fillLibrary(120, 0);
    QMainWindow* window = activeWindowOn(LibraryTab::books);
    LibraryGridCanvas* canvas = root().gridView()->canvas();
    ASSERT_TRUE(eventually([&] { return canvas->cards().size() == 36 && bar()->maximum() > 900; }));
    const Closing closing = GetParam().closing;
    if (closing == Closing::cardMenu) {
        canvas->setFocus(Qt::TabFocusReason);
        ASSERT_EQ(QApplication::focusWidget(), canvas);
    } else {
        focusSidebar();
    }
    const qsizetype index = 3 * canvas->gridLayout().columns + 1;
    scrollToShowTopOf(canvas, index);
    ASSERT_FALSE(viewportRect().contains(shownRect(canvas, index)));
    ASSERT_TRUE(viewportRect().intersects(shownRect(canvas, index)));
    const int scrolled = bar()->value();
    ASSERT_GT(scrolled, 0);
    const qint64 id = canvas->cards().at(index).id;

    if (closing == Closing::cardMenu) {
        QTest::mousePress(window->windowHandle(), Qt::RightButton, {}, pointIn(window, canvas, index));
        QPointer<QMenu> menu = root().gridView()->contextMenu();
        ASSERT_FALSE(menu.isNull());
        QTest::mouseRelease(window->windowHandle(), Qt::RightButton, {}, pointIn(window, canvas, index));
        ASSERT_TRUE(menu->isVisible());
        QTest::keyClick(menu->windowHandle(), Qt::Key_Escape);
        ASSERT_TRUE(eventually([&] { return menu.isNull() || !menu->isVisible(); }));
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window, faultDeadlineMs));
    } else {
        QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, pointIn(window, canvas, index));
        ASSERT_TRUE(model().selectedBook().has_value());
        ASSERT_EQ(model().selectedBook()->id, id);
        ASSERT_TRUE(cardSettled());
        DetailModalOverlay* sheet = root().modalOverlay();
        switch (closing) {
        case Closing::circle: {
            QAbstractButton* circle = sheet->header()->closeButton();
            QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, circle->mapTo(window, circle->rect().center()));
            break;
        }
        case Closing::clickOutside:
            ASSERT_FALSE(sheet->card()->geometry().contains(sheet->mapFrom(window, root().mapTo(window, QPoint(8, 8)))));
            QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, root().mapTo(window, QPoint(8, 8)));
            break;
        case Closing::escape:
            QTest::keyClick(window->windowHandle(), Qt::Key_Escape);
            break;
        case Closing::saveChanges: {
            auto* detail = qobject_cast<BookDetailView*>(sheet->content());
            ASSERT_NE(detail, nullptr);
            QPushButton* save = detail->saveButton();
            QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, save->mapTo(window, save->rect().center()));
            break;
        }
        case Closing::cardMenu:
            break;
        }
        ASSERT_TRUE(eventually([this] { return root().modalOverlay() == nullptr; }));
        EXPECT_EQ(model().selectedBook(), std::nullopt);
    }
    QCoreApplication::processEvents();
    EXPECT_EQ(bar()->value(), scrolled);
    EXPECT_EQ(QApplication::focusWidget(), static_cast<QWidget*>(canvas));
    EXPECT_EQ(canvas->currentIndex(), index);
}

INSTANTIATE_TEST_SUITE_P(Cases, ClosingOverAPartlyShownCard,
    ::testing::Values(ClosingCase { "Circle", Closing::circle }, ClosingCase { "ClickOutside", Closing::clickOutside },
        ClosingCase { "Escape", Closing::escape }, ClosingCase { "SaveChanges", Closing::saveChanges },
        ClosingCase { "CardMenu", Closing::cardMenu }),
    [](const ::testing::TestParamInfo<ClosingCase>& info) { return std::string(info.param.name); });

// Page Down and Page Up move the current card by the rows that fit in view and show it, so
// Return opens a card the user sees.
TEST_F(LibraryGridWindowTest, PageKeysMoveTheCurrentCardByTheRowsInViewAndShowIt)
{
    fillLibrary(120, 0);
    QMainWindow* window = activeWindowOn(LibraryTab::books);
    LibraryGridCanvas* canvas = root().gridView()->canvas();
    ASSERT_TRUE(eventually([&] { return canvas->cards().size() == 36 && bar()->maximum() > 900; }));
    canvas->setFocus(Qt::TabFocusReason);
    ASSERT_EQ(canvas->currentIndex(), 0);
    const qsizetype columns = canvas->gridLayout().columns;
    const int rows = (viewportRect().height() + LibraryGridLayout::rowSpacing)
        / (LibraryGridLayout::cardHeight + LibraryGridLayout::rowSpacing);
    ASSERT_GE(rows, 2);

    qsizetype expected = 0;
    for (const Qt::Key key : { Qt::Key_PageDown, Qt::Key_PageDown, Qt::Key_PageUp }) {
        expected = key == Qt::Key_PageDown ? expected + rows * columns : expected - rows * columns;
        QTest::keyClick(window->windowHandle(), key);
        EXPECT_EQ(QApplication::focusWidget(), static_cast<QWidget*>(canvas));
        EXPECT_EQ(canvas->currentIndex(), expected);
        EXPECT_TRUE(viewportRect().contains(shownRect(canvas, canvas->currentIndex())));
    }
    QDir().mkpath(QStringLiteral(QUORVEL_TEST_OUTPUT));
    window->grab().save(QStringLiteral(QUORVEL_TEST_OUTPUT "/main-grid-page-down.png"));

    // Past the last row, onto the last card.
    for (int step = 0; step < 4; ++step)
        QTest::keyClick(window->windowHandle(), Qt::Key_PageDown);
    EXPECT_EQ(canvas->currentIndex(), canvas->cards().size() - 1);

    QTest::keyClick(window->windowHandle(), Qt::Key_PageUp);
    const qsizetype current = canvas->currentIndex();
    const qint64 id = canvas->cards().at(current).id;
    QTest::keyClick(window->windowHandle(), Qt::Key_Return);
    ASSERT_TRUE(model().selectedBook().has_value());
    EXPECT_EQ(model().selectedBook()->id, id);
    EXPECT_TRUE(viewportRect().contains(shownRect(canvas, current)));
}

// Page Down and Page Up on a header control move the focus with the page to a card in view, as
// in the grid, rather than scrolling the column away from the focus; Space then opens the card
// the user sees.
TEST_F(LibraryGridWindowTest, PageKeysOnTheHeaderMoveTheFocusToACardInView)
{
    fillLibrary(120, 0);
    QMainWindow* window = activeWindowOn(LibraryTab::books);
    LibraryGridCanvas* canvas = root().gridView()->canvas();
    ASSERT_TRUE(eventually([&] { return canvas->cards().size() == 36 && bar()->maximum() > 900; }));
    const qsizetype step = canvas->gridLayout().columns
        * ((viewportRect().height() + LibraryGridLayout::rowSpacing)
            / (LibraryGridLayout::cardHeight + LibraryGridLayout::rowSpacing));
    ASSERT_GT(step, 0);
    QPushButton* add = root().libraryControls()->addButton();
    add->setFocus(Qt::TabFocusReason);
    ASSERT_EQ(QApplication::focusWidget(), static_cast<QWidget*>(add));
    ASSERT_EQ(bar()->value(), 0);

    // From the first card in view a page on, then a page further in the grid.
    for (const qsizetype expected : { step, 2 * step }) {
        QTest::keyClick(window->windowHandle(), Qt::Key_PageDown);
        ASSERT_EQ(QApplication::focusWidget(), static_cast<QWidget*>(canvas))
            << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "none");
        EXPECT_EQ(canvas->currentIndex(), expected);
        EXPECT_TRUE(viewportRect().contains(shownRect(canvas, canvas->currentIndex())));
    }
    const qint64 id = canvas->cards().at(canvas->currentIndex()).id;
    QTest::keyClick(window->windowHandle(), Qt::Key_Space);
    ASSERT_TRUE(model().selectedBook().has_value());
    EXPECT_EQ(model().selectedBook()->id, id);
    ASSERT_NE(root().modalOverlay(), nullptr);
    EXPECT_NE(qobject_cast<BookDetailView*>(root().modalOverlay()->content()), nullptr) << "not Add Book";
    model().setSelectedBook(std::nullopt);
    QCoreApplication::processEvents();

    // Page Up from the header, back at the top: a card in view too.
    bar()->setValue(0);
    add->setFocus(Qt::BacktabFocusReason);
    QTest::keyClick(window->windowHandle(), Qt::Key_PageUp);
    ASSERT_EQ(QApplication::focusWidget(), static_cast<QWidget*>(canvas));
    EXPECT_TRUE(viewportRect().contains(shownRect(canvas, canvas->currentIndex())));
}

// The pager, by key or click, pages and hands the focus on to the new page's first card, which
// the column scrolls back to; the last page's disabled Next does not pull it back to Previous.
struct PagerCase {
    const char* name;
    bool byClick;
};

void PrintTo(const PagerCase& pager, std::ostream* out)
{
    *out << pager.name;
}

class PagingByThePager : public LibraryGridWindowTest, public ::testing::WithParamInterface<PagerCase> { };

TEST_P(PagingByThePager, MovesTheFocusToTheNewPagesFirstCard)
{
    fillLibrary(120, 0);
    QMainWindow* window = activeWindowOn(LibraryTab::books);
    LibraryGridCanvas* canvas = root().gridView()->canvas();
    LibraryPager* pager = root().gridView()->pager();
    ASSERT_TRUE(eventually([&] { return canvas->cards().size() == 36 && pager->isVisible() && bar()->maximum() > 900; }));
    ASSERT_EQ(model().totalBookPages(), 4);

    for (int page = 2; page <= 4; ++page) {
        SCOPED_TRACE(page);
        QPushButton* next = pager->nextButton();
        const qint64 firstBefore = canvas->cards().first().id;
        if (GetParam().byClick) {
            bar()->setValue(bar()->maximum());
            QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, next->mapTo(window, next->rect().center()));
        } else {
            next->setFocus(Qt::TabFocusReason);
            ASSERT_EQ(QApplication::focusWidget(), static_cast<QWidget*>(next));
            QTest::keyClick(window->windowHandle(), Qt::Key_Space);
        }
        ASSERT_EQ(model().bookPage(), page);
        ASSERT_NE(canvas->cards().first().id, firstBefore);
        EXPECT_EQ(QApplication::focusWidget(), static_cast<QWidget*>(canvas));
        EXPECT_EQ(canvas->currentIndex(), 0);
        // The column scrolls back to the header, where the first card shows.
        ASSERT_TRUE(eventually([this] { return bar()->value() == 0; }));
        QWidget* focused = QApplication::focusWidget();
        ASSERT_NE(focused, nullptr);
        EXPECT_TRUE(focused->isVisible());
        EXPECT_TRUE(viewportRect().contains(shownRect(canvas, canvas->currentIndex())));
    }
    const qint64 first = canvas->cards().first().id;
    QTest::keyClick(window->windowHandle(), Qt::Key_Space);
    ASSERT_TRUE(model().selectedBook().has_value());
    EXPECT_EQ(model().selectedBook()->id, first);
}

INSTANTIATE_TEST_SUITE_P(Cases, PagingByThePager,
    ::testing::Values(PagerCase { "Space", false }, PagerCase { "Click", true }),
    [](const ::testing::TestParamInfo<PagerCase>& info) { return std::string(info.param.name); });

// Switching section from the View menu with the focus on a card puts it on a card in view of the
// new section, without scrolling either, and a rebuild of Insights keeps it on its title; Space
// then opens what the user sees.
TEST_F(LibraryGridWindowTest, ASectionSwitchPutsTheFocusOnACardInView)
{
    QList<FixtureLibrary::BookEntry> books = FixtureLibrary::sampleBooks(120);
    for (qsizetype index = 0; index < 40; index += 5)
        books[index].shelf = u"currently-reading"_s;
    FixtureLibrary::create(path(u"library"_s), books, {})->shutdown();
    QMainWindow* window = activeWindowOn(LibraryTab::books);
    LibraryGridCanvas* canvas = root().gridView()->canvas();
    ASSERT_TRUE(eventually([&] { return canvas->cards().size() == 36 && bar()->maximum() > 900; }));
    canvas->setFocus(Qt::TabFocusReason);
    QTest::keyClick(window->windowHandle(), Qt::Key_Down);
    ASSERT_EQ(QApplication::focusWidget(), static_cast<QWidget*>(canvas));

    auto choose = [&](const QString& section) {
        QMenu* sections = app->mainCommands()->sectionMenu();
        ASSERT_TRUE(openViewSubmenu(sections));
        QAction* item = menuItem(sections, section);
        ASSERT_NE(item, nullptr);
        for (int step = 0; step < 8 && sections->activeAction() != item; ++step)
            QTest::keyClick(sections, Qt::Key_Down);
        QTest::keyClick(sections, Qt::Key_Return);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !sections->isVisible(); }, faultDeadlineMs));
        // The closed menu hands the activation back (the offscreen platform leaves it on the menu).
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window, faultDeadlineMs));
        QCoreApplication::processEvents();
    };

    choose(u"Insights"_s);
    ASSERT_EQ(model().selectedTab(), LibraryTab::insights);
    auto* insights = qobject_cast<ReadingInsightsView*>(root().insightsView());
    ASSERT_NE(insights, nullptr);
    EXPECT_EQ(insights->verticalScrollBar()->value(), 0);
    auto* card = qobject_cast<InsightBookCard*>(QApplication::focusWidget());
    ASSERT_NE(card, nullptr) << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "none");
    EXPECT_TRUE(card->isVisible());
    EXPECT_TRUE(insights->viewport()->rect().contains(QRect(card->mapTo(insights->viewport(), QPoint()), card->size())));
    const qint64 id = card->book().id;
    QTest::keyClick(window->windowHandle(), Qt::Key_Space);
    ASSERT_TRUE(model().selectedBook().has_value());
    EXPECT_EQ(model().selectedBook()->id, id);
    ASSERT_TRUE(cardSettled());
    QTest::keyClick(window->windowHandle(), Qt::Key_Escape);
    ASSERT_TRUE(eventually([this] { return root().modalOverlay() == nullptr; }));
    EXPECT_EQ(QApplication::focusWidget(), static_cast<QWidget*>(card));

    // A reload rebuilds the screen: the focus goes to the new card of the same title.
    ASSERT_TRUE(finishWithin(model().reload()));
    ASSERT_TRUE(eventually([&] {
        auto* focused = qobject_cast<InsightBookCard*>(QApplication::focusWidget());
        return focused && focused != card;
    }));
    card = qobject_cast<InsightBookCard*>(QApplication::focusWidget());
    EXPECT_EQ(card->book().id, id);
    EXPECT_TRUE(card->isVisible());
    EXPECT_TRUE(insights->viewport()->rect().contains(QRect(card->mapTo(insights->viewport(), QPoint()), card->size())));
    QTest::keyClick(window->windowHandle(), Qt::Key_Space);
    ASSERT_TRUE(model().selectedBook().has_value());
    EXPECT_EQ(model().selectedBook()->id, id);

    // Save Changes in its sheet stores, reloads and closes: the focus is back on its title.
    ASSERT_TRUE(cardSettled());
    auto* detail = qobject_cast<BookDetailView*>(root().modalOverlay()->content());
    ASSERT_NE(detail, nullptr);
    QPushButton* save = detail->saveButton();
    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, save->mapTo(window, save->rect().center()));
    ASSERT_TRUE(eventually([this] { return root().modalOverlay() == nullptr; }));
    ASSERT_TRUE(eventually([&] {
        auto* focused = qobject_cast<InsightBookCard*>(QApplication::focusWidget());
        return focused && focused->isVisible() && focused->book().id == id;
    })) << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "none");

    // Back to the books: the grid's card in view.
    bar()->setValue(500);
    choose(u"Books"_s);
    ASSERT_EQ(model().selectedTab(), LibraryTab::books);
    ASSERT_EQ(QApplication::focusWidget(), static_cast<QWidget*>(canvas));
    EXPECT_EQ(bar()->value(), 500);
    const qsizetype current = canvas->currentIndex();
    ASSERT_GE(current, 0);
    EXPECT_TRUE(viewportRect().intersects(shownRect(canvas, current)));
}

}

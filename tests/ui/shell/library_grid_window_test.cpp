// The library grid in the real main window, used with the pointer and the keyboard as a user
// meets it: events go to the window, so focus changes happen as they do for a real click.

#include "audible_catalog_peer.h"
#include "audible_search_results_view.h"
#include "detail_modal_overlay.h"
#include "fixture_library.h"
#include "library_grid_canvas.h"
#include "library_grid_view.h"
#include "quorvel_commands.h"
#include "quorvel_sidebar.h"
#include "root_view.h"
#include "shell_fixture.h"

#include <QAction>
#include <QMainWindow>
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
    ASSERT_TRUE(eventually([this] { return !root().modalOverlay()->transition(); }, std::chrono::seconds(2)));
    QTest::keyClick(window->windowHandle(), Qt::Key_Escape);
    ASSERT_EQ(root().modalOverlay(), nullptr);
    ASSERT_EQ(QApplication::focusWidget(), canvas);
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

}

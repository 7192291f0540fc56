// Input begun while one thing was on screen, in the real windows: a press before the user can
// have seen what it lands on, the presses of a click chain, the repeats of a held key and the
// wheel act only on what the user aimed at; Return presses the focused button of a sheet.

#include "add_audiobook_view.h"
#include "add_book_view.h"
#include "add_title_controls.h"
#include "add_title_sheet.h"
#include "audiobook_detail_view.h"
#include "book_detail_view.h"
#include "detail_controls.h"
#include "detail_modal_overlay.h"
#include "drag_drops.h"
#include "fixture_library.h"
#include "help_commands.h"
#include "text_field_chrome.h"
#include "library_grid_canvas.h"
#include "library_grid_view.h"
#include "library_header.h"
#include "library_pager.h"
#include "plain_text_area.h"
#include "quorvel_help_view.h"
#include "quorvel_settings_view.h"
#include "reading_insights_view.h"
#include "root_view.h"
#include "quorvel_sidebar.h"
#include "settings_widgets.h"
#include "shell_fixture.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStyleHints>
#include <QTest>
#include <QTextEdit>
#include <QTimer>
#include <QWheelEvent>
#include <QtTest/qtestspontaneevent.h>
#include <qpa/qwindowsysteminterface.h>

#include <gtest/gtest.h>

#include <functional>

namespace {

class InputGuardTest : public ShellTest {
protected:
    // The main window on the Books tab with the books shown, once start-up's artwork check
    // (which reloads) is over.
    QMainWindow* windowWithBooks(const QList<FixtureLibrary::BookEntry>& books,
        const QList<FixtureLibrary::AudiobookEntry>& audiobooks = {})
    {
        FixtureLibrary::create(path(u"library"_s), books, audiobooks)->shutdown();
        QMainWindow* window = activeMainWindow(LibraryTab::books);
        EXPECT_TRUE(eventually([this] { return model().artworkStatus() != u"Checking locally stored artwork…"_s; }));
        model().setSelectedShelf(LibraryShelf::all);
        QCoreApplication::processEvents();
        EXPECT_TRUE(eventually([this] { return !canvas()->cards().isEmpty(); }));
        return window;
    }

    RootView& root() { return *app->rootView(); }
    LibraryGridCanvas* canvas() { return root().gridView()->canvas(); }
    QScrollBar* column() { return root().libraryScrollArea()->verticalScrollBar(); }

    static QPoint globalCentre(const QWidget* widget) { return widget->mapToGlobal(widget->rect().center()); }

    // The card under a global point, when the point is in the column's view; else -1.
    qsizetype cardAt(QPoint global)
    {
        QWidget* viewport = root().libraryScrollArea()->viewport();
        if (!viewport->isVisible() || !viewport->rect().contains(viewport->mapFromGlobal(global)))
            return -1;
        return canvas()->indexAt(canvas()->mapFromGlobal(global));
    }

    // The window a real pointer at a global point presses into: a popup, then a modal window,
    // then any other shown window over the main window.
    QWindow* windowAt(QPoint global)
    {
        if (QWidget* popup = QApplication::activePopupWidget())
            return popup->windowHandle();
        if (QWidget* modal = QApplication::activeModalWidget(); modal && modal->frameGeometry().contains(global))
            return modal->windowHandle();
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (top != app->mainWindow() && top->isVisible() && top->windowType() != Qt::ToolTip
                && top->geometry().contains(global))
                return top->windowHandle();
        }
        return app->mainWindow()->windowHandle();
    }

    // Presses and releases a button, the left one unless told, at a global point, into whatever
    // window lies there, `after` milliseconds on the desktop's clock from the last mouse event.
    void clickAt(QPoint global, int after, Qt::MouseButton button = Qt::LeftButton)
    {
        for (const QEvent::Type type : { QEvent::MouseButtonPress, QEvent::MouseButtonRelease }) {
            QTest::lastMouseTimestamp += after;
            after = 1;
            QWindow* window = windowAt(global);
            const bool press = type == QEvent::MouseButtonPress;
            qt_handleMouseEvent(window, window->mapFromGlobal(QPointF(global)), QPointF(global),
                press ? Qt::MouseButtons(button) : Qt::MouseButtons(), button, type, {}, QTest::lastMouseTimestamp);
            QCoreApplication::processEvents();
        }
    }

    // Clicks at a global point `count` times in quick succession, as one click chain, then once
    // more after the double-click time. Checks `acted` after the chain and after the last click.
    // The first click's work ends, when `settled` tells, before the next press, as it does in
    // the time a person takes to click again.
    void chainThenClickAgain(QPoint global, int count, const std::function<bool()>& acted,
        const std::function<bool()>& settled = {}, const std::function<void()>& afterChain = {})
    {
        const int interval = QGuiApplication::styleHints()->mouseDoubleClickInterval();
        clickAt(global, interval + 1);
        if (settled) {
            ASSERT_TRUE(eventually(settled)) << "the first click's work did not end";
        }
        for (int click = 1; click < count; ++click)
            clickAt(global, 40);
        QCoreApplication::processEvents();
        EXPECT_FALSE(acted()) << "a press of the chain acted";
        if (afterChain)
            afterChain();
        // As a person's later click comes: after the sheet the first click opened showed whole.
        ASSERT_TRUE(eventually([this] { return !root().modalOverlay() || !root().modalOverlay()->transition(); }));
        clickAt(global, interval + 1);
        QCoreApplication::processEvents();
        EXPECT_TRUE(eventually(acted)) << "a click after the double-click time did not act";
        QTest::lastMouseTimestamp += interval + 1;
    }

    std::optional<Audiobook> storedAudiobook(qint64 id)
    {
        const QList<Audiobook> stored
            = model().store().run([](LibraryStore& store) { return store.audiobooks(); }).result();
        for (const Audiobook& book : stored) {
            if (book.id == id)
                return book;
        }
        return std::nullopt;
    }

    // A global point on a card, in view, that the book sheet then covers with `part` of it.
    std::optional<QPoint> pointUnder(const std::function<QWidget*(BookDetailView*)>& part)
    {
        QTest::mouseClick(app->mainWindow()->windowHandle(), Qt::LeftButton, {},
            canvas()->mapTo(app->mainWindow(), canvas()->cardRect(0).center()));
        DetailModalOverlay* overlay = root().modalOverlay();
        auto* view = overlay ? qobject_cast<BookDetailView*>(overlay->content()) : nullptr;
        if (!view)
            return std::nullopt;
        QWidget* target = part(view);
        const QRect area(target->mapToGlobal(QPoint(0, 0)), target->size());
        QTest::keyClick(app->mainWindow()->windowHandle(), Qt::Key_Escape);
        if (root().modalOverlay())
            return std::nullopt;
        for (int y = area.top() + 2; y < area.bottom() - 2; y += 4) {
            for (int x = area.left() + 2; x < area.right() - 2; x += 4) {
                if (cardAt(QPoint(x, y)) >= 0)
                    return QPoint(x, y);
            }
        }
        return std::nullopt;
    }

    // Moves a window so that a control of it lies over the middle of the first card.
    void placeOverFirstCard(QWidget* window, QWidget* control)
    {
        const QPoint card = canvas()->mapToGlobal(canvas()->cardRect(0).center());
        window->move(window->pos() + card - globalCentre(control));
        QCoreApplication::processEvents();
        ASSERT_EQ(canvas()->indexAt(canvas()->mapFromGlobal(globalCentre(control))), 0);
    }

    // The first book's sheet, opened by a click on its cover and shown whole; null when it is not.
    BookDetailView* openFirstBooksSheet()
    {
        clickAt(canvas()->mapToGlobal(canvas()->cardRect(0).center()), QGuiApplication::styleHints()->mouseDoubleClickInterval() + 1);
        return sheetShownWhole() ? bookSheet() : nullptr;
    }

    // A press at `from` on a selected word, further from the double-click that selected it than
    // a drag's distance (no triple-click), dragged by `via` onto `onto`, where it is released.
    static void dragOut(QWidget* window, QPoint from, QPoint via, QPoint onto)
    {
        QTest::mousePress(window->windowHandle(), Qt::LeftButton, {}, from);
        QTest::mouseMove(window->windowHandle(), via);
        QTest::mouseMove(window->windowHandle(), onto);
        QTest::mouseRelease(window->windowHandle(), Qt::LeftButton, {}, onto);
    }

    bool sheetOpened() { return root().modalOverlay() != nullptr || model().selectedBook().has_value(); }

    // The open book sheet; null when none is open.
    BookDetailView* bookSheet()
    {
        DetailModalOverlay* overlay = root().modalOverlay();
        return overlay ? qobject_cast<BookDetailView*>(overlay->content()) : nullptr;
    }

    // The sheet of a book rated 4 stars, opened by Space on its card in the main window; null
    // when it did not open.
    BookDetailView* sheetOfARatedBook(QMainWindow*& window)
    {
        QList<FixtureLibrary::BookEntry> books = FixtureLibrary::sampleBooks(4);
        for (FixtureLibrary::BookEntry& book : books)
            book.userRating = 4;
        window = windowWithBooks(books);
        canvas()->focusCard(1);
        QTest::keyClick(window->windowHandle(), Qt::Key_Space);
        return bookSheet();
    }

    // Waits until the open sheet has faded in; false when it did not.
    bool sheetShownWhole()
    {
        return eventually([this] { return root().modalOverlay() && !root().modalOverlay()->transition(); });
    }
};

// MARK: - Click chains

TEST_F(InputGuardTest, ATripleClickOnACoverDoesNotHideTheTitleUnderItsThirdClick)
{
    windowWithBooks(FixtureLibrary::sampleBooks(40));
    const std::optional<QPoint> at = pointUnder([](BookDetailView* view) { return view->hideButton(); });
    ASSERT_TRUE(at.has_value()) << "no card lies under Hide from Library";
    const qint64 id = canvas()->cards().at(cardAt(*at)).id;

    // The sheet the first click opened still shows; hiding by the last click may close it.
    chainThenClickAgain(*at, 3, [&] { return storedBook(id) && storedBook(id)->isHidden; }, {}, [&] {
        ASSERT_TRUE(model().selectedBook().has_value());
        EXPECT_EQ(model().selectedBook()->id, id);
    });
}

TEST_F(InputGuardTest, ATripleClickOnACoverDoesNotRateTheTitleWithTheStarUnderItsThirdClick)
{
    QList<FixtureLibrary::BookEntry> books = FixtureLibrary::sampleBooks(40);
    for (FixtureLibrary::BookEntry& book : books)
        book.userRating = 4;
    windowWithBooks(books);
    // The first star's left half: a rating no book holds.
    constexpr double starValue = 0.5;
    const std::optional<QPoint> at
        = pointUnder([](BookDetailView* view) -> QWidget* { return view->ratingControl()->ratingTarget(starValue); });
    ASSERT_TRUE(at.has_value()) << "no card lies under the first star";
    const qint64 id = canvas()->cards().at(cardAt(*at)).id;
    auto sheet = [this] {
        DetailModalOverlay* overlay = root().modalOverlay();
        return overlay ? qobject_cast<BookDetailView*>(overlay->content()) : nullptr;
    };

    chainThenClickAgain(*at, 3, [&] { return sheet() && sheet()->ratingControl()->rating() == starValue; });
    ASSERT_NE(sheet(), nullptr);
    EXPECT_EQ(sheet()->book().id, id);
}

// MARK: - Presses before the sheet can have been seen

enum class Opener { cover, recentFinish };
enum class SheetPart { hideButton, halfStar, status };

struct UnseenPressCase {
    const char* name;
    // What the first click opens the sheet from.
    Opener opener;
    // What of the sheet the next press lands on.
    SheetPart part;
    // When the next press comes, in milliseconds on the pointer's clock after the first click.
    int after;
    bool acts;
};

void PrintTo(const UnseenPressCase& row, std::ostream* out)
{
    *out << row.name;
}

class PressAfterASheetOpened : public InputGuardTest, public ::testing::WithParamInterface<UnseenPressCase> { };

// Whether a window has been shown since this was made.
class ShowSeen final : public QObject {
public:
    explicit ShowSeen(QWidget* window)
    {
        window->installEventFilter(this);
    }
    bool seen = false;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        seen = seen || event->type() == QEvent::Show;
        return false;
    }
};

TEST_P(PressAfterASheetOpened, ActsOnlyOnceTheUserCanHaveSeenWhatItLandsOn)
{
    const UnseenPressCase& row = GetParam();
    QList<FixtureLibrary::BookEntry> books = FixtureLibrary::sampleBooks(24);
    for (FixtureLibrary::BookEntry& book : books)
        book.userRating = 4;
    windowWithBooks(books);
    QPoint opener = canvas()->mapToGlobal(canvas()->cardRect(0).center());
    if (row.opener == Opener::recentFinish) {
        model().setSelectedTab(LibraryTab::insights);
        QWidget* card = nullptr;
        ASSERT_TRUE(eventually([&] {
            const QList<QWidget*> cards = root().insightsView()->findChildren<QWidget*>(u"recentReadCard"_s);
            card = cards.isEmpty() ? nullptr : cards.first();
            return card && card->isVisible();
        }));
        auto* page = qobject_cast<QScrollArea*>(root().insightsView());
        ASSERT_NE(page, nullptr);
        page->ensureWidgetVisible(card, 10, 10);
        QCoreApplication::processEvents();
        opener = globalCentre(card);
    }
    clickAt(opener, QGuiApplication::styleHints()->mouseDoubleClickInterval() + 1);
    BookDetailView* sheet = bookSheet();
    ASSERT_NE(sheet, nullptr);
    const qint64 id = sheet->book().id;
    // Faded in: what holds the press back now is its time alone.
    ASSERT_TRUE(sheetShownWhole());
    constexpr double halfStar = 0.5;
    const QString shelf = sheet->shelfPicker()->value();
    QComboBox* status = sheet->shelfPicker()->menu();
    QWidget* target = status;
    if (row.part == SheetPart::hideButton)
        target = sheet->hideButton();
    else if (row.part == SheetPart::halfStar)
        target = sheet->ratingControl()->ratingTarget(halfStar);

    // A slow run's release can come after the menu's own double-click time and choose the
    // current entry, which closes the menu again: its opening is what counts.
    const ShowSeen statusMenu(status->view()->window());
    clickAt(globalCentre(target), row.after);

    auto acted = [&] {
        switch (row.part) {
        case SheetPart::hideButton:
            return storedBook(id) && storedBook(id)->isHidden;
        case SheetPart::halfStar:
            return bookSheet() && bookSheet()->ratingControl()->rating() == halfStar;
        case SheetPart::status:
            return statusMenu.seen;
        }
        return false;
    };
    if (row.acts) {
        EXPECT_TRUE(eventually(acted));
        status->hidePopup();
        return;
    }
    EXPECT_FALSE(acted());
    ASSERT_EQ(bookSheet(), sheet);
    EXPECT_EQ(sheet->ratingControl()->rating(), 4);
    EXPECT_EQ(sheet->shelfPicker()->value(), shelf);
    EXPECT_FALSE(status->view()->isVisible());
    ASSERT_TRUE(storedBook(id).has_value());
    EXPECT_FALSE(storedBook(id)->isHidden);
    EXPECT_EQ(storedBook(id)->userRating, 4);
}

INSTANTIATE_TEST_SUITE_P(Places, PressAfterASheetOpened,
    ::testing::Values(UnseenPressCase { "HideSoon", Opener::cover, SheetPart::hideButton, 250, false },
        UnseenPressCase { "HideLater", Opener::cover, SheetPart::hideButton, 600, true },
        UnseenPressCase { "StarSoon", Opener::cover, SheetPart::halfStar, 250, false },
        UnseenPressCase { "StarLater", Opener::cover, SheetPart::halfStar, 600, true },
        UnseenPressCase { "StatusSoon", Opener::cover, SheetPart::status, 250, false },
        UnseenPressCase { "StatusLater", Opener::cover, SheetPart::status, 600, true },
        UnseenPressCase { "HideSoonFromRecentFinishes", Opener::recentFinish, SheetPart::hideButton, 250, false },
        UnseenPressCase { "HideLaterFromRecentFinishes", Opener::recentFinish, SheetPart::hideButton, 600, true }),
    [](const ::testing::TestParamInfo<UnseenPressCase>& info) { return std::string(info.param.name); });

TEST_F(InputGuardTest, APressWhileTheSheetFadesInActsOnNothingHoweverLateItComes)
{
    windowWithBooks(FixtureLibrary::sampleBooks(12));
    // Opened by the model, as a key opens it: no click is in flight.
    const Book book = model().books().first();
    model().setSelectedBook(book);
    BookDetailView* sheet = bookSheet();
    ASSERT_NE(sheet, nullptr);
    const QPoint hide = globalCentre(sheet->hideButton());
    // Nothing has run the event loop since: the card is still fading in.
    ASSERT_NE(root().modalOverlay()->transition(), nullptr);

    clickAt(hide, 600);
    EXPECT_EQ(bookSheet(), sheet);
    ASSERT_TRUE(storedBook(book.id).has_value());
    EXPECT_FALSE(storedBook(book.id)->isHidden);

    ASSERT_TRUE(sheetShownWhole());
    clickAt(hide, 600);
    EXPECT_TRUE(eventually([&] { return storedBook(book.id) && storedBook(book.id)->isHidden; }));
}

TEST_F(InputGuardTest, AQuickClickAfterASheetClosedOrAMenuOpenedActs)
{
    windowWithBooks(FixtureLibrary::sampleBooks(24));
    const int interval = QGuiApplication::styleHints()->mouseDoubleClickInterval();
    clickAt(canvas()->mapToGlobal(canvas()->cardRect(0).center()), interval + 1);
    ASSERT_NE(bookSheet(), nullptr);
    ASSERT_TRUE(sheetShownWhole());

    // What the closed sheet covered was in view before it: the card there opens at once.
    clickAt(globalCentre(root().modalOverlay()->header()->closeButton()), interval + 1);
    ASSERT_EQ(root().modalOverlay(), nullptr);
    const qsizetype other = 4;
    const QPoint otherCard = canvas()->mapToGlobal(canvas()->cardRect(other).center());
    ASSERT_EQ(cardAt(otherCard), other);
    clickAt(otherCard, 150);
    ASSERT_NE(bookSheet(), nullptr);
    EXPECT_EQ(bookSheet()->book().id, canvas()->cards().at(other).id);
    QTest::keyClick(app->mainWindow()->windowHandle(), Qt::Key_Escape);
    ASSERT_EQ(root().modalOverlay(), nullptr);

    // A menu is the user's own: its item takes the next click at once.
    const qint64 id = canvas()->cards().at(0).id;
    clickAt(canvas()->mapToGlobal(canvas()->cardRect(0).center()), interval + 1, Qt::RightButton);
    QMenu* menu = root().gridView()->contextMenu();
    ASSERT_NE(menu, nullptr);
    ASSERT_TRUE(menu->isVisible());
    ASSERT_FALSE(menu->actions().isEmpty());
    clickAt(menu->mapToGlobal(menu->actionGeometry(menu->actions().constFirst()).center()), 150);
    EXPECT_TRUE(eventually([&] { return storedBook(id) && storedBook(id)->isHidden; }));
}

TEST_F(InputGuardTest, TwoQuickClicksOnAHalfStarBothAct)
{
    QList<FixtureLibrary::BookEntry> books = FixtureLibrary::sampleBooks(12);
    for (FixtureLibrary::BookEntry& book : books)
        book.userRating = 4;
    windowWithBooks(books);
    const int interval = QGuiApplication::styleHints()->mouseDoubleClickInterval();
    clickAt(canvas()->mapToGlobal(canvas()->cardRect(0).center()), interval + 1);
    BookDetailView* sheet = bookSheet();
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(sheetShownWhole());
    const QPoint star = globalCentre(sheet->ratingControl()->ratingTarget(2.5));

    // The first sets the half star, the second, on the star now set, clears it.
    clickAt(star, 600);
    EXPECT_EQ(sheet->ratingControl()->rating(), 2.5);
    clickAt(star, 40);
    EXPECT_EQ(sheet->ratingControl()->rating(), 0);
}

// A double-click on a button that closes a window, pages or switches a mode, with a cover under
// the place it leaves.
class DoubleClickOn;

struct DoubleClickCase {
    const char* name;
    // Shows the button and returns its global centre; the button's click happens in the chain.
    std::function<QPoint(DoubleClickOn&, QMainWindow*)> show;
    // Whether the second click acted.
    std::function<bool(DoubleClickOn&)> acted;
    // Whether the work of the first click is over; none: it ends with the click.
    std::function<bool(DoubleClickOn&)> settled = {};
};

void PrintTo(const DoubleClickCase& row, std::ostream* out)
{
    *out << row.name;
}

class DoubleClickOn : public InputGuardTest, public ::testing::WithParamInterface<DoubleClickCase> {
public:
    using InputGuardTest::canvas;
    using InputGuardTest::cardAt;
    using InputGuardTest::globalCentre;
    using InputGuardTest::column;
    using InputGuardTest::model;
    using InputGuardTest::placeOverFirstCard;
    using InputGuardTest::root;
    using InputGuardTest::sheetOpened;
    using InputGuardTest::sheetShownWhole;
    QuorvelApplication& application() { return *app; }
};

TEST_P(DoubleClickOn, ActsOnceAndTheSecondClickFallsOnNothing)
{
    QMainWindow* window = windowWithBooks(FixtureLibrary::sampleBooks(80));
    const QPoint at = GetParam().show(*this, window);
    if (HasFatalFailure())
        return;
    std::function<bool()> settled;
    if (GetParam().settled)
        settled = [this] { return GetParam().settled(*this); };
    chainThenClickAgain(at, 2, [this] { return GetParam().acted(*this); }, settled);
}

QWidget* openSettings(DoubleClickOn& test, QMainWindow* window)
{
    QTest::keyClick(window->windowHandle(), Qt::Key_Comma, Qt::ControlModifier);
    QWidget* settings = test.application().settingsWindow();
    EXPECT_NE(settings, nullptr);
    if (settings) {
        EXPECT_TRUE(QTest::qWaitForWindowActive(settings, faultDeadlineMs));
    }
    return settings;
}

QPoint settingsButton(DoubleClickOn& test, QMainWindow* window, const QString& name)
{
    QWidget* settings = openSettings(test, window);
    auto* button = settings ? settings->findChild<QPushButton*>(name) : nullptr;
    EXPECT_NE(button, nullptr);
    if (!button)
        return {};
    test.placeOverFirstCard(settings, button);
    return DoubleClickOn::globalCentre(button);
}

INSTANTIATE_TEST_SUITE_P(Buttons, DoubleClickOn,
    ::testing::Values(
        DoubleClickCase { "SettingsCancel",
            [](DoubleClickOn& test, QMainWindow* window) { return settingsButton(test, window, u"cancel"_s); },
            [](DoubleClickOn& test) { return test.sheetOpened(); } },
        DoubleClickCase { "SettingsSave",
            [](DoubleClickOn& test, QMainWindow* window) { return settingsButton(test, window, u"save"_s); },
            [](DoubleClickOn& test) { return test.sheetOpened(); },
            [](DoubleClickOn& test) { return !test.application().settingsWindow()->isVisible(); } },
        DoubleClickCase { "AboutOk",
            [](DoubleClickOn& test, QMainWindow*) {
                // The About box, modal to the main window.
                QMessageBox* box = QuorvelHelpCommands::makeAboutDialog(test.application().mainWindow());
                box->setAttribute(Qt::WA_DeleteOnClose);
                box->open();
                EXPECT_TRUE(QTest::qWaitForWindowExposed(box, faultDeadlineMs));
                QAbstractButton* ok = box->defaultButton();
                test.placeOverFirstCard(box, ok);
                return DoubleClickOn::globalCentre(ok);
            },
            [](DoubleClickOn& test) { return test.sheetOpened(); } },
        DoubleClickCase { "PagerNext",
            [](DoubleClickOn& test, QMainWindow*) {
                // Next at the column's end; the next page's column starts at its top with a card
                // where Next was.
                LibraryPager* pager = test.root().gridView()->pager();
                test.column()->setValue(test.column()->maximum());
                QCoreApplication::processEvents();
                const QPoint next = DoubleClickOn::globalCentre(pager->nextButton());
                test.column()->setValue(0);
                QCoreApplication::processEvents();
                EXPECT_GE(test.cardAt(next), 0) << "no card of a page lies where Next was";
                test.column()->setValue(test.column()->maximum());
                QCoreApplication::processEvents();
                return next;
            },
            [](DoubleClickOn& test) { return test.model().bookPage() != 2 || test.sheetOpened(); },
            [](DoubleClickOn& test) { return test.model().bookPage() == 2 && test.column()->value() == 0; } },
        DoubleClickCase { "EnterManually",
            [](DoubleClickOn& test, QMainWindow*) {
                test.root().showAddBook();
                QCoreApplication::processEvents();
                EXPECT_TRUE(test.sheetShownWhole());
                auto* sheet = test.root().modalOverlay()
                    ? qobject_cast<AddTitleSheet*>(test.root().modalOverlay()->content())
                    : nullptr;
                EXPECT_NE(sheet, nullptr);
                return sheet ? DoubleClickOn::globalCentre(sheet->modeButton()) : QPoint();
            },
            [](DoubleClickOn& test) {
                auto* sheet = test.root().modalOverlay()
                    ? qobject_cast<AddTitleSheet*>(test.root().modalOverlay()->content())
                    : nullptr;
                return !sheet || !sheet->entersManually();
            } }),
    [](const ::testing::TestParamInfo<DoubleClickCase>& info) { return std::string(info.param.name); });

// Clicks on the Hide button of a sheet a cover opened, each `gaps` milliseconds after the one
// before on the pointer's clock.
struct HideClicksCase {
    const char* name;
    // Whether the cover clicked lies under the Hide button, so that the later clicks continue the
    // chain that opened the sheet.
    bool coverUnderHide;
    std::vector<int> gaps;
    // How many of the later clicks pressed the button, after each.
    std::vector<int> pressed;
};

void PrintTo(const HideClicksCase& row, std::ostream* out)
{
    *out << row.name;
}

class ClicksOnHide : public InputGuardTest, public ::testing::WithParamInterface<HideClicksCase> { };

TEST_P(ClicksOnHide, ActOnceTheSheetWasSeenUnlessTheyContinueTheChainThatOpenedIt)
{
    const HideClicksCase& row = GetParam();
    windowWithBooks(FixtureLibrary::sampleBooks(40));
    QPoint cover = canvas()->mapToGlobal(canvas()->cardRect(0).center());
    if (row.coverUnderHide) {
        const std::optional<QPoint> at = pointUnder([](BookDetailView* view) { return view->hideButton(); });
        ASSERT_TRUE(at.has_value()) << "no card lies under Hide from Library";
        cover = *at;
    }
    clickAt(cover, QGuiApplication::styleHints()->mouseDoubleClickInterval() + 1);
    BookDetailView* sheet = bookSheet();
    ASSERT_NE(sheet, nullptr);
    const qint64 id = sheet->book().id;
    const QPoint hide = row.coverUnderHide ? cover : globalCentre(sheet->hideButton());
    const QSignalSpy presses(sheet->hideButton(), &QAbstractButton::clicked);
    // Faded in: what holds a press back now is its time alone.
    ASSERT_TRUE(sheetShownWhole());

    for (size_t click = 0; click < row.gaps.size(); ++click) {
        // From the release before, which came a millisecond after its press.
        clickAt(hide, row.gaps[click] - 1);
        EXPECT_EQ(presses.count(), row.pressed[click]) << "after click " << click + 1;
    }
    const bool hides = row.pressed.back() > 0;
    EXPECT_TRUE(eventually([&] { return storedBook(id) && storedBook(id)->isHidden == hides; }));
    if (!hides) {
        EXPECT_EQ(bookSheet(), sheet);
    }
}

INSTANTIATE_TEST_SUITE_P(Chains, ClicksOnHide,
    ::testing::Values(HideClicksCase { "TooSoonThenAgainOnceSeen", false, { 250, 350 }, { 0, 1 } },
        HideClicksCase { "SlowTripleClickOnTheCover", true, { 350, 350 }, { 0, 0 } }),
    [](const ::testing::TestParamInfo<HideClicksCase>& info) { return std::string(info.param.name); });

// MARK: - Held keys

// How a test's key events reach the focus window.
enum class Delivery {
    // Straight to the window, past the shortcut map.
    toTheWindow,
    // As the window system hands them over: a press goes to the shortcut map first, by way of
    // the focus's ShortcutOverride, and reaches the window only when no shortcut took it.
    throughTheShortcutMap,
};

// Where a test's key event comes from: the window system gives its key code, a key the program
// makes itself (as QTest's) has none.
enum class KeySource { windowSystem, program };

// Sends a key event as the window system delivers it, at a time of its own.
void sendKey(Delivery delivery, QEvent::Type type, Qt::Key key, Qt::KeyboardModifiers modifiers, bool autoRepeat,
    quint64 timestamp, KeySource source = KeySource::windowSystem)
{
    QWindow* window = QGuiApplication::focusWindow();
    ASSERT_NE(window, nullptr);
    const char ascii = modifiers & Qt::ControlModifier ? 0 : QTest::keyToAscii(key);
    const QString text = ascii ? QString(QChar::fromLatin1(ascii)) : QString();
    // X11 key codes run from 8 to 255.
    const quint32 keyCode = source == KeySource::windowSystem ? 8 + quint32(key) % 248 : 0;
    if (delivery == Delivery::throughTheShortcutMap && type == QEvent::KeyPress
        && QWindowSystemInterface::handleShortcutEvent(
            window, timestamp, key, modifiers, keyCode, 0, 0, text, autoRepeat, 1)) {
        QCoreApplication::processEvents();
        return;
    }
    QKeyEvent event(type, key, modifiers, keyCode, 0, 0, text, autoRepeat);
    event.setTimestamp(timestamp);
    QSpontaneKeyEvent::setSpontaneous(&event);
    // sendEvent would mark it the program's own.
    QCoreApplication::instance()->notify(window, &event);
    QCoreApplication::processEvents();
}

// The clock of the test's key events.
quint64& keyClock()
{
    static quint64 clock = 10'000'000;
    return clock;
}

// Presses and releases a key, with Control held when asked.
void pressKey(Delivery delivery, Qt::Key key, Qt::KeyboardModifiers modifiers = {})
{
    quint64& clock = keyClock();
    clock += 10'000;
    if (modifiers & Qt::ControlModifier)
        sendKey(delivery, QEvent::KeyPress, Qt::Key_Control, {}, false, clock);
    sendKey(delivery, QEvent::KeyPress, key, modifiers, false, ++clock);
    sendKey(delivery, QEvent::KeyRelease, key, modifiers, false, clock += 80);
    if (modifiers & Qt::ControlModifier)
        sendKey(delivery, QEvent::KeyRelease, Qt::Key_Control, {}, false, ++clock);
}

// Holds a key, with Control held when asked: its press, `repeats` auto-repeats as X11 delivers
// them (each a release and a press at the same instant, some marked as repeats and most not),
// then its release.
void holdKey(Qt::Key key, int repeats, Delivery delivery = Delivery::toTheWindow, Qt::KeyboardModifiers modifiers = {})
{
    quint64& clock = keyClock();
    clock += 10'000;
    if (modifiers & Qt::ControlModifier)
        sendKey(delivery, QEvent::KeyPress, Qt::Key_Control, {}, false, clock++);
    sendKey(delivery, QEvent::KeyPress, key, modifiers, false, clock);
    clock += 500;
    for (int repeat = 0; repeat < repeats; ++repeat) {
        const bool marked = repeat % 3 == 2;
        sendKey(delivery, QEvent::KeyRelease, key, modifiers, marked, clock);
        sendKey(delivery, QEvent::KeyPress, key, modifiers, marked, clock);
        clock += 40;
    }
    sendKey(delivery, QEvent::KeyRelease, key, modifiers, false, clock);
    if (modifiers & Qt::ControlModifier)
        sendKey(delivery, QEvent::KeyRelease, Qt::Key_Control, {}, false, ++clock);
}

std::string deliveryName(Delivery delivery)
{
    return delivery == Delivery::toTheWindow ? "ToTheWindow" : "ThroughTheShortcutMap";
}

class HeldKeyOnACard : public InputGuardTest, public ::testing::WithParamInterface<std::tuple<Qt::Key, Delivery>> { };

TEST_P(HeldKeyOnACard, OpensTheSheetWithTheStoredRatingAndSaveKeepsIt)
{
    const auto [key, delivery] = GetParam();
    QList<FixtureLibrary::BookEntry> books = FixtureLibrary::sampleBooks(12);
    for (FixtureLibrary::BookEntry& book : books)
        book.userRating = 4;
    QMainWindow* window = windowWithBooks(books);
    canvas()->focusCard(2);
    QCoreApplication::processEvents();
    ASSERT_TRUE(canvas()->hasFocus());
    const qint64 id = canvas()->cards().at(2).id;

    holdKey(key, 6, delivery);

    DetailModalOverlay* overlay = root().modalOverlay();
    ASSERT_NE(overlay, nullptr);
    auto* sheet = qobject_cast<BookDetailView*>(overlay->content());
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->book().id, id);
    EXPECT_EQ(sheet->ratingControl()->rating(), 4);
    ASSERT_TRUE(sheetShownWhole());
    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {},
        sheet->saveButton()->mapTo(window, sheet->saveButton()->rect().center()));
    EXPECT_TRUE(eventually([this] { return root().modalOverlay() == nullptr; }));
    ASSERT_TRUE(storedBook(id).has_value());
    EXPECT_EQ(storedBook(id)->userRating, 4);
}

INSTANTIATE_TEST_SUITE_P(Keys, HeldKeyOnACard,
    ::testing::Combine(::testing::Values(Qt::Key_Space, Qt::Key_Return),
        ::testing::Values(Delivery::toTheWindow, Delivery::throughTheShortcutMap)),
    [](const ::testing::TestParamInfo<std::tuple<Qt::Key, Delivery>>& info) {
        return std::string(std::get<0>(info.param) == Qt::Key_Space ? "Space" : "Return")
            + deliveryName(std::get<1>(info.param));
    });

class HeldKeysThatStay : public InputGuardTest, public ::testing::WithParamInterface<Delivery> { };

TEST_P(HeldKeysThatStay, WhereTheyStartedKeepActing)
{
    const Delivery delivery = GetParam();
    QMainWindow* window = windowWithBooks(FixtureLibrary::sampleBooks(12));
    canvas()->focusCard(0);
    QCoreApplication::processEvents();
    holdKey(Qt::Key_Right, 4, delivery);
    EXPECT_EQ(canvas()->currentIndex(), 5);
    holdKey(Qt::Key_Left, 2, delivery);
    EXPECT_EQ(canvas()->currentIndex(), 2);

    // A held key in the sidebar's search goes on, although each of its keystrokes changes the
    // cards shown.
    QLineEdit* search = root().sidebar()->searchField()->lineEdit();
    search->setFocus(Qt::MouseFocusReason);
    for (const char letter : { 'b', 'o', 'o', 'k', 'x', 'y' })
        QTest::keyClick(window->windowHandle(), letter);
    ASSERT_EQ(search->text(), u"bookxy"_s);
    holdKey(Qt::Key_Backspace, 2, delivery);
    EXPECT_EQ(search->text(), u"boo"_s);

    // A held Backspace in the add sheet's search field deletes on, and a held Ctrl+Z undoes on.
    root().showAddBook();
    QCoreApplication::processEvents();
    auto* sheet = root().modalOverlay() ? qobject_cast<AddTitleSheet*>(root().modalOverlay()->content()) : nullptr;
    ASSERT_NE(sheet, nullptr);
    QLineEdit* field = sheet->searchBar()->field();
    ASSERT_TRUE(field->hasFocus());
    for (const char letter : { 'a', 't', 'l', 'a', 's' })
        QTest::keyClick(window->windowHandle(), letter);
    ASSERT_EQ(field->text(), u"atlas"_s);
    holdKey(Qt::Key_Backspace, 2, delivery);
    EXPECT_EQ(field->text(), u"at"_s);
    // The first undo brings the deleted letters back, the second takes the typed ones away.
    holdKey(Qt::Key_Z, 1, delivery, Qt::ControlModifier);
    EXPECT_EQ(field->text(), QString());
}

INSTANTIATE_TEST_SUITE_P(Deliveries, HeldKeysThatStay,
    ::testing::Values(Delivery::toTheWindow, Delivery::throughTheShortcutMap),
    [](const ::testing::TestParamInfo<Delivery>& info) { return deliveryName(info.param); });

// A key held in the book sheet opened from the grid: where its press moves the focus on, its
// repeats act on nothing until it is pressed again; where the focus stays, they go on.
struct HeldInSheetCase {
    const char* name;
    // The focus the key is pressed on; the first half star is where the sheet opens.
    std::function<QWidget*(BookDetailView*)> start;
    Qt::Key key;
    int repeats;
    std::function<QWidget*(BookDetailView*)> focusAfter;
    QString typed;
};

void PrintTo(const HeldInSheetCase& row, std::ostream* out)
{
    *out << row.name;
}

QWidget* firstHalfStar(BookDetailView* sheet)
{
    return sheet->ratingControl()->ratingTarget(0.5);
}

QWidget* secondHalfStar(BookDetailView* sheet)
{
    return sheet->ratingControl()->ratingTarget(1);
}

QWidget* lastHalfStar(BookDetailView* sheet)
{
    return sheet->ratingControl()->ratingTarget(5);
}

QWidget* clearRating(BookDetailView* sheet)
{
    return sheet->ratingControl()->clearButton();
}

QWidget* notesEditor(BookDetailView* sheet)
{
    return sheet->notesField()->editor();
}

class HeldKeyInTheSheet : public InputGuardTest, public ::testing::WithParamInterface<HeldInSheetCase> { };

TEST_P(HeldKeyInTheSheet, ActsOnlyOnTheControlItWasPressedOn)
{
    const HeldInSheetCase& row = GetParam();
    QMainWindow* window = nullptr;
    BookDetailView* sheet = sheetOfARatedBook(window);
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(sheetShownWhole());
    const QString shelf = sheet->shelf();
    const QString notes = sheet->notes();
    QWidget* start = row.start(sheet);
    if (start == firstHalfStar(sheet)) {
        ASSERT_TRUE(start->hasFocus()) << "the sheet opened with the focus elsewhere";
    }
    start->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(start->hasFocus());

    holdKey(row.key, row.repeats, Delivery::throughTheShortcutMap);

    ASSERT_EQ(bookSheet(), sheet);
    EXPECT_EQ(QApplication::focusWidget(), row.focusAfter(sheet));
    EXPECT_EQ(sheet->shelf(), shelf);
    EXPECT_EQ(sheet->rating(), 4);
    EXPECT_EQ(sheet->notes(), notes + row.typed);
}

// 14 repeats are enough for Down or Tab to walk the ten half stars and the clear button into
// Reading Status, where Down would change it, and for Up to walk back out of the stars.
INSTANTIATE_TEST_SUITE_P(Keys, HeldKeyInTheSheet,
    ::testing::Values(
        HeldInSheetCase { "DownHeldFromTheFirstStar", firstHalfStar, Qt::Key_Down, 14, secondHalfStar, {} },
        HeldInSheetCase { "UpHeldBackIntoTheStars", clearRating, Qt::Key_Up, 14, lastHalfStar, {} },
        HeldInSheetCase { "TabHeldFromTheFirstStar", firstHalfStar, Qt::Key_Tab, 14, secondHalfStar, {} },
        HeldInSheetCase { "DownOnceFromTheLastStar", lastHalfStar, Qt::Key_Down, 0, clearRating, {} },
        HeldInSheetCase { "LetterHeldInNotes", notesEditor, Qt::Key_A, 5, notesEditor, u"aaaaaa"_s }),
    [](const ::testing::TestParamInfo<HeldInSheetCase>& info) { return std::string(info.param.name); });

// Keys the program makes are stamped when they are sent: after a slow step, a release and the
// next press can share an instant, as only a held key's repeat does from the window system.
TEST_F(InputGuardTest, TwoKeysTheProgramMadeInOneInstantAreTwoPresses)
{
    QMainWindow* window = nullptr;
    BookDetailView* sheet = sheetOfARatedBook(window);
    ASSERT_NE(sheet, nullptr);
    firstHalfStar(sheet)->setFocus(Qt::TabFocusReason);
    quint64& clock = keyClock();
    clock += 10'000;
    sendKey(Delivery::throughTheShortcutMap, QEvent::KeyPress, Qt::Key_Tab, {}, false, clock, KeySource::program);
    clock += 150;
    for (QEvent::Type type : { QEvent::KeyRelease, QEvent::KeyPress, QEvent::KeyRelease })
        sendKey(Delivery::throughTheShortcutMap, type, Qt::Key_Tab, {}, false, clock, KeySource::program);

    EXPECT_EQ(QApplication::focusWidget(), sheet->ratingControl()->ratingTarget(1.5));
}

enum class HeldIn { mainWindow, settings, help };

constexpr const char* userIdHelp = "How to find your Goodreads User ID";
constexpr const char* openDataFolder = "Open Data Folder";

// A key held on a button that opens an address or a folder, or a shortcut that opens one.
struct HeldOpenerCase {
    const char* name;
    HeldIn window;
    // The focused button's accessible name; none: the focus stays where the window has it.
    const char* button;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
};

void PrintTo(const HeldOpenerCase& row, std::ostream* out)
{
    *out << row.name;
}

class HeldKeyThatOpens : public InputGuardTest, public ::testing::WithParamInterface<HeldOpenerCase> { };

TEST_P(HeldKeyThatOpens, OpensOnce)
{
    const HeldOpenerCase& row = GetParam();
    QWidget* window = windowWithBooks(FixtureLibrary::sampleBooks(4));
    if (row.window == HeldIn::help) {
        app->openHelpWindow();
        window = app->helpWindow();
    } else if (row.window == HeldIn::settings) {
        pressKey(Delivery::throughTheShortcutMap, Qt::Key_Comma, Qt::ControlModifier);
        window = app->settingsWindow();
    }
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowActive(window, faultDeadlineMs));
    if (auto* settings = qobject_cast<QuorvelSettingsView*>(window)) {
        const bool dataTab = QLatin1String(row.button) == openDataFolder;
        settings->selectTab(dataTab ? QuorvelSettingsView::Tab::data : QuorvelSettingsView::Tab::goodreads);
        QCoreApplication::processEvents();
    }
    if (row.button) {
        QPushButton* button = nullptr;
        for (QPushButton* candidate : window->findChildren<QPushButton*>()) {
            if (candidate->accessibleName() == QString::fromUtf8(row.button) && candidate->isVisible())
                button = candidate;
        }
        ASSERT_NE(button, nullptr);
        button->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(button->hasFocus());
    }

    holdKey(row.key, 8, Delivery::throughTheShortcutMap, row.modifiers);

    // Whatever each press asked the store for is done before the count.
    ASSERT_TRUE(eventually([this] { return !hooks.opened.isEmpty(); }));
    model().store().run([](LibraryStore&) {}).waitForFinished();
    for (int round = 0; round < 3; ++round)
        QCoreApplication::processEvents();
    EXPECT_EQ(hooks.opened.size(), 1) << hooks.opened.size() << " opened";
}

INSTANTIATE_TEST_SUITE_P(Openers, HeldKeyThatOpens,
    ::testing::Values(HeldOpenerCase { "SettingsLinkReturn", HeldIn::settings, userIdHelp, Qt::Key_Return, {} },
        HeldOpenerCase { "SettingsLinkSpace", HeldIn::settings, userIdHelp, Qt::Key_Space, {} },
        HeldOpenerCase { "OpenDataFolderReturn", HeldIn::settings, openDataFolder, Qt::Key_Return, {} },
        HeldOpenerCase { "OpenDataFolderSpace", HeldIn::settings, openDataFolder, Qt::Key_Space, {} },
        HeldOpenerCase { "HelpLinkSpace", HeldIn::help, "Open Complete Help", Qt::Key_Space, {} },
        HeldOpenerCase { "HelpLinkReturn", HeldIn::help, "Open Complete Help", Qt::Key_Return, {} },
        HeldOpenerCase { "HelpFeedbackKeypadEnter", HeldIn::help, "Send Feedback…", Qt::Key_Enter, Qt::KeypadModifier },
        HeldOpenerCase { "HelpShortcut", HeldIn::mainWindow, nullptr, Qt::Key_Question, Qt::ControlModifier }),
    [](const ::testing::TestParamInfo<HeldOpenerCase>& info) { return std::string(info.param.name); });

TEST_F(InputGuardTest, AHeldCloseWindowKeyClosesOneWindowAndTwoPressesCloseTwo)
{
    windowWithBooks(FixtureLibrary::sampleBooks(4));
    app->openHelpWindow();
    QWidget* help = app->helpWindow();
    ASSERT_NE(help, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowActive(help, faultDeadlineMs));
    auto openSettingsOverHelp = [this] {
        pressKey(Delivery::throughTheShortcutMap, Qt::Key_Comma, Qt::ControlModifier);
        QWidget* settings = app->settingsWindow();
        return settings && QTest::qWaitForWindowActive(settings, faultDeadlineMs) ? settings : nullptr;
    };
    QWidget* settings = openSettingsOverHelp();
    ASSERT_NE(settings, nullptr);

    holdKey(Qt::Key_W, 8, Delivery::throughTheShortcutMap, Qt::ControlModifier);

    EXPECT_FALSE(settings->isVisible());
    EXPECT_TRUE(help->isVisible());

    ASSERT_TRUE(QTest::qWaitForWindowActive(help, faultDeadlineMs));
    ASSERT_EQ(openSettingsOverHelp(), settings);
    pressKey(Delivery::throughTheShortcutMap, Qt::Key_W, Qt::ControlModifier);
    ASSERT_TRUE(QTest::qWaitForWindowActive(help, faultDeadlineMs));
    pressKey(Delivery::throughTheShortcutMap, Qt::Key_W, Qt::ControlModifier);
    EXPECT_FALSE(settings->isVisible());
    EXPECT_FALSE(help->isVisible());
}

// MARK: - Changes the user causes

class ChangeThenClick;

// Something the user does that puts new things where the pointer is, then a click there.
struct CausedChangeCase {
    const char* name;
    // Causes the change by real input, waits until it is on screen, and returns the global point
    // the next click goes to.
    std::function<QPoint(ChangeThenClick&)> cause;
    // Whether that click acted.
    std::function<bool(ChangeThenClick&)> acted;
    // When the click comes after the change's input, on the input's clock (milliseconds).
    int soon;
};

void PrintTo(const CausedChangeCase& row, std::ostream* out)
{
    *out << row.name;
}

class ChangeThenClick : public InputGuardTest, public ::testing::WithParamInterface<CausedChangeCase> {
public:
    using InputGuardTest::bookSheet;
    using InputGuardTest::canvas;
    using InputGuardTest::clickAt;
    using InputGuardTest::globalCentre;
    using InputGuardTest::model;
    using InputGuardTest::root;
    using InputGuardTest::sheetShownWhole;
    using InputGuardTest::storedBook;
    QuorvelApplication& application() { return *app; }
    ModelHooks& modelHooks() { return hooks; }

    // The title the change is about, where one is.
    qint64 subject = 0;

    QPoint cardCentre(qsizetype index) { return canvas()->mapToGlobal(canvas()->cardRect(index).center()); }

    // A sidebar row by its title.
    QAbstractButton* sidebarRow(const QString& title)
    {
        for (QAbstractButton* button : root().sidebar()->findChildren<QAbstractButton*>()) {
            if (button->text() == title && button->isVisible())
                return button;
        }
        ADD_FAILURE() << "no sidebar row " << title.toStdString();
        return nullptr;
    }

    // Presses and releases a key in the focus window, on the clock the pointer's events use.
    static void keyOnThePointersClock(Qt::Key key, Qt::KeyboardModifiers modifiers = {})
    {
        QTest::lastMouseTimestamp += QGuiApplication::styleHints()->mouseDoubleClickInterval() + 1;
        sendKey(Delivery::throughTheShortcutMap, QEvent::KeyPress, key, modifiers, false, QTest::lastMouseTimestamp);
        sendKey(Delivery::throughTheShortcutMap, QEvent::KeyRelease, key, modifiers, false, ++QTest::lastMouseTimestamp);
    }

    QuorvelSettingsView* settingsByKeys()
    {
        keyOnThePointersClock(Qt::Key_Comma, Qt::ControlModifier);
        auto* settings = qobject_cast<QuorvelSettingsView*>(application().settingsWindow());
        EXPECT_NE(settings, nullptr);
        if (settings) {
            EXPECT_TRUE(QTest::qWaitForWindowActive(settings, faultDeadlineMs));
        }
        return settings;
    }
};

TEST_P(ChangeThenClick, ActsOnNothingWhenItComesSoonAndOnWhatIsThereLater)
{
    windowWithBooks(FixtureLibrary::sampleBooks(24));
    const QPoint at = GetParam().cause(*this);
    if (HasFatalFailure())
        return;
    clickAt(at, GetParam().soon);
    // Whatever the click asked the store for is done before the look.
    model().store().run([](LibraryStore&) {}).waitForFinished();
    for (int round = 0; round < 3; ++round)
        QCoreApplication::processEvents();
    EXPECT_FALSE(GetParam().acted(*this)) << "the click soon after the change acted";
    ASSERT_TRUE(eventually([this] { return !root().modalOverlay() || !root().modalOverlay()->transition(); }));
    clickAt(at, 600);
    EXPECT_TRUE(eventually([this] { return GetParam().acted(*this); })) << "the later click did not act";
}

// The Data tab's button that opens the library's folder.
QPushButton* openDataFolderButton(QWidget* settings)
{
    for (QPushButton* button : settings->findChildren<QPushButton*>()) {
        if (button->accessibleName() == QLatin1String(openDataFolder) && button->isVisible())
            return button;
    }
    return nullptr;
}

INSTANTIATE_TEST_SUITE_P(Changes, ChangeThenClick,
    ::testing::Values(
        CausedChangeCase { "HideThenTheCoverBeside",
            [](ChangeThenClick& test) {
                test.clickAt(test.cardCentre(0), 600);
                BookDetailView* sheet = test.bookSheet();
                EXPECT_NE(sheet, nullptr);
                if (!sheet || !test.sheetShownWhole())
                    return QPoint();
                const qint64 id = sheet->book().id;
                test.clickAt(DoubleClickOn::globalCentre(sheet->hideButton()), 600);
                // The grid reflows: the next card takes the hidden one's place.
                EXPECT_TRUE(eventually([&] {
                    return !test.root().modalOverlay() && !test.canvas()->cards().isEmpty()
                        && test.canvas()->cards().at(0).id != id;
                }));
                return test.cardCentre(0);
            },
            [](ChangeThenClick& test) { return test.bookSheet() != nullptr; }, 150 },
        CausedChangeCase { "HiddenSectionThenACover",
            [](ChangeThenClick& test) {
                const qint64 first = test.canvas()->cards().at(0).id;
                const QPoint card = test.cardCentre(0);
                // Hidden holds none of the books: the shelf is empty; back on All Titles, which the
                // click on Books below does not change, the cards come back.
                QAbstractButton* hidden = test.sidebarRow(u"Hidden"_s);
                if (!hidden)
                    return QPoint();
                test.clickAt(DoubleClickOn::globalCentre(hidden), 600);
                EXPECT_TRUE(eventually([&] { return test.canvas()->cards().isEmpty(); }));
                QAbstractButton* all = test.sidebarRow(u"All Titles"_s);
                if (!all)
                    return QPoint();
                test.clickAt(DoubleClickOn::globalCentre(all), 600);
                EXPECT_TRUE(eventually([&] {
                    return !test.canvas()->cards().isEmpty() && test.canvas()->cards().at(0).id == first;
                }));
                return card;
            },
            [](ChangeThenClick& test) { return test.bookSheet() != nullptr; }, 200 },
        CausedChangeCase { "BooksFromInsightsThenACover",
            [](ChangeThenClick& test) {
                const QPoint card = test.cardCentre(0);
                QAbstractButton* insights = test.sidebarRow(u"Insights"_s);
                if (!insights)
                    return QPoint();
                test.clickAt(DoubleClickOn::globalCentre(insights), 600);
                EXPECT_TRUE(eventually([&] { return test.root().insightsView() && test.root().insightsView()->isVisible(); }));
                QAbstractButton* books = test.sidebarRow(u"Books"_s);
                if (!books)
                    return QPoint();
                test.clickAt(DoubleClickOn::globalCentre(books), 600);
                EXPECT_TRUE(eventually([&] { return test.canvas()->isVisible() && !test.canvas()->cards().isEmpty(); }));
                return card;
            },
            [](ChangeThenClick& test) { return test.bookSheet() != nullptr; }, 200 },
        CausedChangeCase { "SettingsTabThenItsButton",
            [](ChangeThenClick& test) {
                QuorvelSettingsView* settings = test.settingsByKeys();
                auto* tabs = settings ? settings->findChild<SegmentedControl*>() : nullptr;
                if (!tabs) {
                    ADD_FAILURE() << "no tabs";
                    return QPoint();
                }
                test.clickAt(DoubleClickOn::globalCentre(tabs->button(int(QuorvelSettingsView::Tab::data))), 600);
                QPushButton* open = openDataFolderButton(settings);
                EXPECT_NE(open, nullptr);
                return open ? DoubleClickOn::globalCentre(open) : QPoint();
            },
            [](ChangeThenClick& test) { return !test.modelHooks().opened.isEmpty(); }, 200 },
        CausedChangeCase { "SpaceOnACardThenHide",
            [](ChangeThenClick& test) {
                test.canvas()->focusCard(0);
                QCoreApplication::processEvents();
                ChangeThenClick::keyOnThePointersClock(Qt::Key_Space);
                BookDetailView* sheet = test.bookSheet();
                EXPECT_NE(sheet, nullptr);
                if (!sheet || !test.sheetShownWhole())
                    return QPoint();
                test.subject = sheet->book().id;
                return DoubleClickOn::globalCentre(sheet->hideButton());
            },
            [](ChangeThenClick& test) {
                const std::optional<Book> stored = test.storedBook(test.subject);
                return stored && stored->isHidden;
            },
            300 },
        CausedChangeCase { "SettingsByKeysThenItsButton",
            [](ChangeThenClick& test) {
                QuorvelSettingsView* settings = test.settingsByKeys();
                if (!settings)
                    return QPoint();
                // Opened again on the Data tab.
                settings->selectTab(QuorvelSettingsView::Tab::data);
                settings->reject();
                EXPECT_TRUE(QTest::qWaitForWindowActive(test.application().mainWindow(), faultDeadlineMs));
                test.settingsByKeys();
                QPushButton* open = openDataFolderButton(settings);
                EXPECT_NE(open, nullptr);
                return open ? DoubleClickOn::globalCentre(open) : QPoint();
            },
            [](ChangeThenClick& test) { return !test.modelHooks().opened.isEmpty(); }, 300 }),
    [](const ::testing::TestParamInfo<CausedChangeCase>& info) { return std::string(info.param.name); });

// MARK: - Drops

// A word dragged out of Add Book's Summary into its Notes: the keys typed next go on in Notes,
// after the dropped word, where the caret shows; Summary keeps what the drag left.
TEST_F(InputGuardTest, KeysAfterADropGoWhereTheTextWasDropped)
{
    QMainWindow* window = windowWithBooks(FixtureLibrary::sampleBooks(2));
    root().showAddBook();
    ASSERT_TRUE(sheetShownWhole());
    auto* sheet = qobject_cast<AddBookView*>(root().modalOverlay()->content());
    ASSERT_NE(sheet, nullptr);
    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {},
        sheet->modeButton()->mapTo(window, sheet->modeButton()->rect().center()));
    ASSERT_TRUE(sheet->entersManually());
    PlainTextArea* summary = sheet->summaryArea()->editor();
    PlainTextArea* notes = sheet->notesArea()->editor();
    summary->setText(u"alpha beta gamma"_s);
    notes->setText(u"one"_s);
    summary->setFocus(Qt::MouseFocusReason);
    QTextCursor word = summary->textCursor();
    word.setPosition(6);
    word.setPosition(10, QTextCursor::KeepAnchor);
    summary->setTextCursor(word);

    // Dropped after "one", then taken out of Summary as a drag that moves it does.
    QTextCursor end = notes->textCursor();
    end.movePosition(QTextCursor::End);
    const QPoint afterOne = notes->viewport()->mapTo(window, notes->cursorRect(end).center() + QPoint(2, 0));
    QMimeData data;
    data.setText(u" beta"_s);
    ASSERT_TRUE(dragAndDrop(window->windowHandle(), afterOne, &data));
    summary->textCursor().removeSelectedText();
    for (const char letter : { 'q', 'r' })
        QTest::keyClick(window->windowHandle(), letter);

    EXPECT_EQ(notes->text(), u"one betaqr"_s);
    EXPECT_EQ(summary->text(), u"alpha  gamma"_s);
}

// A word of a book's Notes dragged out onto the sheet, where nothing takes a drop: the drag leaves
// the Notes as they were, the word still selected, so the keys typed next replace it as they
// would with no drag in between.
TEST_F(InputGuardTest, KeysAfterADragThatNothingTookReplaceTheWordStillSelected)
{
    QMainWindow* window = windowWithBooks(FixtureLibrary::sampleBooks(2));
    BookDetailView* sheet = openFirstBooksSheet();
    ASSERT_NE(sheet, nullptr);
    PlainTextArea* notes = sheet->notesField()->editor();
    notes->setText(u"alpha beta gamma"_s);
    const auto at = [&](int offset, int dx) {
        const QRect caret = notes->cursorRect(notes->cursorAt(offset));
        return notes->viewport()->mapTo(window, QPoint(caret.left() + dx, caret.center().y()));
    };
    QTest::lastMouseTimestamp += 1000;
    QTest::mouseDClick(window->windowHandle(), Qt::LeftButton, {}, at(6, 2));
    ASSERT_EQ(notes->textCursor().selectedText(), u"beta"_s);
    dragOut(window, at(10, -2), at(10, 30),
        sheet->notesField()->mapTo(window, QPoint(sheet->notesField()->width() / 2, 2)));
    for (const char letter : { 'x', 'y', 'z' })
        QTest::keyClick(window->windowHandle(), letter);

    EXPECT_EQ(notes->text(), u"alpha xyz gamma"_s);
}

// A word of a book's read-only Summary dragged out onto the sheet's body: the Summary keeps it
// selected, as a text view the drag's release never reached does, and a key after the drag
// leaves it so.
TEST_F(InputGuardTest, ADragOutOfTheSummaryThatNothingTookLeavesTheWordSelected)
{
    QMainWindow* window = windowWithBooks(FixtureLibrary::sampleBooks(2));
    BookDetailView* sheet = openFirstBooksSheet();
    ASSERT_NE(sheet, nullptr);
    sheet->summary()->setSummary(u"alpha beta gamma"_s);
    QTextEdit* summary = sheet->summary()->textView();
    const auto at = [&](int offset, int dx) {
        QTextCursor cursor(summary->document());
        cursor.setPosition(offset);
        const QRect caret = summary->cursorRect(cursor);
        return summary->viewport()->mapTo(window, QPoint(caret.left() + dx, caret.center().y()));
    };
    QTest::lastMouseTimestamp += 1000;
    QTest::mouseDClick(window->windowHandle(), Qt::LeftButton, {}, at(6, 2));
    ASSERT_EQ(summary->textCursor().selectedText(), u"beta"_s);
    dragOut(window, at(10, -2), at(10, 30), sheet->summary()->mapTo(window, QPoint(sheet->summary()->width() / 2, 2)));
    QTest::keyClick(window->windowHandle(), Qt::Key_Shift);

    EXPECT_EQ(summary->textCursor().selectedText(), u"beta"_s);
}

// MARK: - Return in sheets

enum class SheetControl { save, hide, closeCircle, notes, halfStar };

struct SheetReturnCase {
    const char* name;
    SheetControl focus;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    bool held;
};

void PrintTo(const SheetReturnCase& row, std::ostream* out)
{
    *out << row.name;
}

class ReturnInASheet : public InputGuardTest, public ::testing::WithParamInterface<SheetReturnCase> { };

TEST_P(ReturnInASheet, PressesTheFocusedButtonOnceAndElsewhereDoesWhatTheFocusDoes)
{
    const SheetReturnCase& row = GetParam();
    QMainWindow* window = nullptr;
    BookDetailView* sheet = sheetOfARatedBook(window);
    ASSERT_NE(sheet, nullptr);
    const qint64 id = sheet->book().id;
    const QString notes = sheet->notes();
    constexpr double edited = 2.5;
    QWidget* focus = nullptr;
    switch (row.focus) {
    case SheetControl::save:
        focus = sheet->saveButton();
        break;
    case SheetControl::hide:
        focus = sheet->hideButton();
        break;
    case SheetControl::closeCircle:
        focus = root().modalOverlay()->header()->closeButton();
        break;
    case SheetControl::notes:
        focus = sheet->notesField()->editor();
        break;
    case SheetControl::halfStar:
        focus = sheet->ratingControl()->ratingTarget(edited);
        break;
    }
    if (row.focus != SheetControl::halfStar)
        sheet->ratingControl()->choose(edited);
    focus->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(focus->hasFocus());

    if (row.held)
        holdKey(row.key, 6, Delivery::throughTheShortcutMap, row.modifiers);
    else
        QTest::keyClick(window->windowHandle(), row.key, row.modifiers);

    const bool closes = row.focus == SheetControl::save || row.focus == SheetControl::closeCircle;
    if (closes) {
        EXPECT_TRUE(eventually([this] { return root().modalOverlay() == nullptr; }));
    } else if (row.focus != SheetControl::hide) {
        ASSERT_EQ(bookSheet(), sheet);
    }
    std::optional<Book> stored;
    if (row.focus == SheetControl::hide) {
        EXPECT_TRUE(eventually([&] { return (stored = storedBook(id)) && stored->isHidden; }));
        return;
    }
    stored = storedBook(id);
    ASSERT_TRUE(stored.has_value());
    EXPECT_FALSE(stored->isHidden);
    switch (row.focus) {
    case SheetControl::save:
        EXPECT_TRUE(eventually([&] { return storedBook(id) && storedBook(id)->userRating == edited; }));
        break;
    case SheetControl::closeCircle:
        EXPECT_EQ(stored->userRating, 4);
        break;
    case SheetControl::notes:
        // A new line in the notes; nothing pressed, nothing stored.
        EXPECT_EQ(sheet->notesField()->text(), notes + u"\n"_s);
        EXPECT_EQ(stored->userRating, 4);
        break;
    case SheetControl::halfStar:
        // Pressed once: a second press would clear the half star it set.
        EXPECT_EQ(sheet->ratingControl()->rating(), edited);
        EXPECT_EQ(stored->userRating, 4);
        break;
    case SheetControl::hide:
        break;
    }
}

INSTANTIATE_TEST_SUITE_P(Controls, ReturnInASheet,
    ::testing::Values(SheetReturnCase { "SaveByReturn", SheetControl::save, Qt::Key_Return, {}, false },
        SheetReturnCase { "SaveByKeypadEnter", SheetControl::save, Qt::Key_Enter, Qt::KeypadModifier, false },
        SheetReturnCase { "SaveByHeldReturn", SheetControl::save, Qt::Key_Return, {}, true },
        SheetReturnCase { "HideByReturn", SheetControl::hide, Qt::Key_Return, {}, false },
        SheetReturnCase { "CloseCircleByReturn", SheetControl::closeCircle, Qt::Key_Return, {}, false },
        SheetReturnCase { "HalfStarByHeldReturn", SheetControl::halfStar, Qt::Key_Return, {}, true },
        SheetReturnCase { "NotesTakeReturn", SheetControl::notes, Qt::Key_Return, {}, false }),
    [](const ::testing::TestParamInfo<SheetReturnCase>& info) { return std::string(info.param.name); });

// A key pressed right after the click that opened a sheet, as a user who thinks a click only
// selects the cover and the key opens it: the sheet's first half star, which took the focus as
// the sheet appeared, keeps the stored rating, and Save stores it unchanged. The same key on the
// star once the sheet has shown sets it.
struct KeyAfterOpeningClickCase {
    const char* name;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    int repeats;
};

void PrintTo(const KeyAfterOpeningClickCase& row, std::ostream* out)
{
    *out << row.name;
}

class KeyAfterTheOpeningClick : public InputGuardTest, public ::testing::WithParamInterface<KeyAfterOpeningClickCase> { };

TEST_P(KeyAfterTheOpeningClick, LeavesTheRatingAsStored)
{
    const KeyAfterOpeningClickCase& row = GetParam();
    QList<FixtureLibrary::BookEntry> books = FixtureLibrary::sampleBooks(4);
    for (FixtureLibrary::BookEntry& book : books)
        book.userRating = 3;
    QMainWindow* window = windowWithBooks(books);
    const qint64 id = canvas()->cards().at(1).id;
    clickAt(canvas()->mapToGlobal(canvas()->cardRect(1).center()), QGuiApplication::styleHints()->mouseDoubleClickInterval() + 1);
    BookDetailView* sheet = bookSheet();
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(firstHalfStar(sheet)->hasFocus());

    // Press, the window system's repeats (a release and a press at one instant), release: on the
    // pointer's clock, a moment after the click.
    auto& clock = QTest::lastMouseTimestamp;
    const auto send = [&](QEvent::Type type, bool marked) {
        sendKey(Delivery::throughTheShortcutMap, type, row.key, row.modifiers, marked, clock);
    };
    clock += 60;
    send(QEvent::KeyPress, false);
    EXPECT_EQ(sheet->ratingControl()->rating(), 3) << "the press set a rating";
    clock += 500;
    for (int repeat = 0; repeat < row.repeats; ++repeat) {
        send(QEvent::KeyRelease, repeat % 2 == 1);
        send(QEvent::KeyPress, repeat % 2 == 1);
        clock += 40;
    }
    send(QEvent::KeyRelease, false);
    ASSERT_EQ(bookSheet(), sheet);
    EXPECT_EQ(sheet->ratingControl()->rating(), 3);
    ASSERT_TRUE(sheetShownWhole());

    sheet->notesField()->editor()->setFocus(Qt::MouseFocusReason);
    for (const char letter : { 'n', 'o', 't', 'e', 'd' })
        QTest::keyClick(window->windowHandle(), letter);
    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {},
        sheet->saveButton()->mapTo(window, sheet->saveButton()->rect().center()));
    ASSERT_TRUE(eventually([this] { return root().modalOverlay() == nullptr; }));
    ASSERT_TRUE(eventually([&] { return storedBook(id) && storedBook(id)->notes.endsWith(u"noted"_s); }));
    EXPECT_EQ(storedBook(id)->userRating, 3);

    // Opened again, the focused star takes the key once the user has seen the sheet.
    clickAt(canvas()->mapToGlobal(canvas()->cardRect(1).center()), 1000);
    sheet = bookSheet();
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(sheetShownWhole());
    ASSERT_TRUE(firstHalfStar(sheet)->hasFocus());
    clock += 1000;
    send(QEvent::KeyPress, false);
    send(QEvent::KeyRelease, false);
    EXPECT_EQ(sheet->ratingControl()->rating(), 0.5);
}

// The same for the search field that Add Book's sheet gives the focus to: Return right after the
// click runs no search; once the sheet has shown it does.
TEST_F(InputGuardTest, ReturnRightAfterTheClickOnAddBookRunsNoSearch)
{
    windowWithBooks(FixtureLibrary::sampleBooks(4));
    QPushButton* add = root().libraryControls()->addButton();
    clickAt(globalCentre(add), QGuiApplication::styleHints()->mouseDoubleClickInterval() + 1);
    ASSERT_NE(root().modalOverlay(), nullptr);
    auto* sheet = qobject_cast<AddBookView*>(root().modalOverlay()->content());
    ASSERT_NE(sheet, nullptr);
    QWidget* field = QApplication::focusWidget();
    ASSERT_TRUE(field && sheet->isAncestorOf(field));

    auto& clock = QTest::lastMouseTimestamp;
    clock += 60;
    sendKey(Delivery::throughTheShortcutMap, QEvent::KeyPress, Qt::Key_Return, {}, false, clock);
    sendKey(Delivery::throughTheShortcutMap, QEvent::KeyRelease, Qt::Key_Return, {}, false, clock += 80);
    EXPECT_FALSE(sheet->errorMessage().has_value()) << sheet->errorMessage()->toStdString();
    EXPECT_EQ(QApplication::focusWidget(), field);

    ASSERT_TRUE(sheetShownWhole());
    clock += 1000;
    sendKey(Delivery::throughTheShortcutMap, QEvent::KeyPress, Qt::Key_Return, {}, false, clock);
    sendKey(Delivery::throughTheShortcutMap, QEvent::KeyRelease, Qt::Key_Return, {}, false, clock += 80);
    EXPECT_EQ(sheet->errorMessage(), std::optional(u"Enter at least two characters."_s));
}

INSTANTIATE_TEST_SUITE_P(Keys, KeyAfterTheOpeningClick,
    ::testing::Values(KeyAfterOpeningClickCase { "Return", Qt::Key_Return, {}, 0 },
        KeyAfterOpeningClickCase { "KeypadEnter", Qt::Key_Enter, Qt::KeypadModifier, 0 },
        KeyAfterOpeningClickCase { "Space", Qt::Key_Space, {}, 0 },
        KeyAfterOpeningClickCase { "HeldReturn", Qt::Key_Return, {}, 4 },
        KeyAfterOpeningClickCase { "HeldSpace", Qt::Key_Space, {}, 4 }),
    [](const ::testing::TestParamInfo<KeyAfterOpeningClickCase>& info) { return std::string(info.param.name); });

// MARK: - The wheel

// Turns the wheel one notch down over a widget, as the window system delivers it.
void wheelDownOver(QWidget* widget)
{
    QWidget* top = widget->window();
    const QPoint local = widget->mapTo(top, widget->rect().center());
    QWheelEvent wheel(QPointF(local), QPointF(top->mapToGlobal(local)), QPoint(), QPoint(0, -120), Qt::NoButton,
        Qt::NoModifier, Qt::NoScrollPhase, false);
    QSpontaneKeyEvent::setSpontaneous(&wheel);
    // Delivered as the window system's own (sendEvent would mark it the program's, which does
    // not pass on to the parents).
    QCoreApplication::instance()->notify(top->windowHandle(), &wheel);
    QCoreApplication::processEvents();
}

enum class Picker { bookSheet, audiobookSheet, manualBook, manualAudiobook };

struct PickerCase {
    const char* name;
    Picker picker;
};

void PrintTo(const PickerCase& row, std::ostream* out)
{
    *out << row.name;
}

class WheelOverASheetsPicker : public InputGuardTest, public ::testing::WithParamInterface<PickerCase> { };

TEST_P(WheelOverASheetsPicker, ChangesNothingAndTheGridBehindStaysStill)
{
    QList<FixtureLibrary::AudiobookEntry> audiobooks = FixtureLibrary::sampleAudiobooks(3);
    QMainWindow* window = windowWithBooks(FixtureLibrary::sampleBooks(40), audiobooks);
    const Picker picker = GetParam().picker;
    if (picker == Picker::audiobookSheet) {
        model().setSelectedTab(LibraryTab::audio);
        ASSERT_TRUE(eventually([this] {
            return !canvas()->cards().isEmpty() && canvas()->cards().at(0).title.startsWith(u"Audio"_s);
        }));
    }
    const qint64 id = canvas()->cards().at(0).id;
    if (picker == Picker::bookSheet || picker == Picker::audiobookSheet)
        QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {},
            canvas()->mapTo(window, canvas()->cardRect(0).center()));
    else if (picker == Picker::manualBook)
        root().showAddBook();
    else
        root().showAddAudiobook();
    QCoreApplication::processEvents();
    ASSERT_NE(root().modalOverlay(), nullptr);
    ASSERT_TRUE(sheetShownWhole());
    QWidget* content = root().modalOverlay()->content();
    if (auto* sheet = qobject_cast<AddTitleSheet*>(content)) {
        QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {},
            sheet->modeButton()->mapTo(window, sheet->modeButton()->rect().center()));
        ASSERT_TRUE(sheet->entersManually());
    }
    if (picker == Picker::audiobookSheet) {
        ASSERT_NE(qobject_cast<AudiobookDetailView*>(content), nullptr);
    }
    DetailPicker* status = nullptr;
    QPushButton* save = nullptr;
    if (auto* view = qobject_cast<BookDetailView*>(content)) {
        status = view->shelfPicker();
        save = view->saveButton();
    } else if (auto* view = qobject_cast<AudiobookDetailView*>(content)) {
        status = view->statusPicker();
        save = view->saveButton();
    } else if (auto* view = qobject_cast<AddBookView*>(content)) {
        status = view->shelfPicker();
    } else if (auto* view = qobject_cast<AddAudiobookView*>(content)) {
        status = view->statusPicker();
    }
    ASSERT_NE(status, nullptr);
    const QString before = status->value();
    const int scrolled = column()->value();

    wheelDownOver(status->menu());
    wheelDownOver(status->menu());

    EXPECT_EQ(status->value(), before);
    EXPECT_EQ(status->menu()->currentIndex(), status->menu()->findData(before));
    EXPECT_EQ(column()->value(), scrolled);
    if (auto* view = qobject_cast<AddBookView*>(content)) {
        EXPECT_EQ(view->manualDraft().shelf, before);
    } else if (auto* view = qobject_cast<AddAudiobookView*>(content)) {
        EXPECT_EQ(view->manualStatus(), before);
    }
    if (!save)
        return;
    // What Save stores is the title's own value.
    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, save->mapTo(window, save->rect().center()));
    ASSERT_TRUE(eventually([this] { return root().modalOverlay() == nullptr; }));
    if (picker == Picker::bookSheet) {
        ASSERT_TRUE(storedBook(id).has_value());
        EXPECT_EQ(storedBook(id)->shelf, before);
    } else {
        ASSERT_TRUE(storedAudiobook(id).has_value());
        EXPECT_EQ(storedAudiobook(id)->status, before);
    }
}

INSTANTIATE_TEST_SUITE_P(Pickers, WheelOverASheetsPicker,
    ::testing::Values(PickerCase { "BookSheetStatus", Picker::bookSheet },
        PickerCase { "AudiobookSheetStatus", Picker::audiobookSheet },
        PickerCase { "ManualBookStatus", Picker::manualBook },
        PickerCase { "ManualAudiobookStatus", Picker::manualAudiobook }),
    [](const ::testing::TestParamInfo<PickerCase>& info) { return std::string(info.param.name); });

TEST_F(InputGuardTest, WheelOverTheSortMenuScrollsTheColumnAndKeepsTheSort)
{
    windowWithBooks(FixtureLibrary::sampleBooks(40));
    QComboBox* sort = root().libraryControls()->sortMenu();
    const LibrarySort before = model().selectedSort();
    const int index = sort->currentIndex();
    ASSERT_EQ(column()->value(), 0);
    ASSERT_GT(column()->maximum(), 0);

    wheelDownOver(sort);

    EXPECT_EQ(model().selectedSort(), before);
    EXPECT_EQ(sort->currentIndex(), index);
    EXPECT_FALSE(sort->hasFocus());
    EXPECT_GT(column()->value(), 0);
}

TEST_F(InputGuardTest, WheelOverTheAppFontKeepsTheSavedFont)
{
    QMainWindow* window = windowWithBooks(FixtureLibrary::sampleBooks(4));
    const InterfaceFontChoice before = model().settings().interfaceFont;
    QTest::keyClick(window->windowHandle(), Qt::Key_Comma, Qt::ControlModifier);
    QWidget* settings = app->settingsWindow();
    ASSERT_NE(settings, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowActive(settings, faultDeadlineMs));
    auto* fonts = settings->findChild<QComboBox*>(u"fontPicker"_s);
    ASSERT_NE(fonts, nullptr);
    const int index = fonts->currentIndex();

    wheelDownOver(fonts);
    wheelDownOver(fonts);
    EXPECT_EQ(fonts->currentIndex(), index);
    EXPECT_FALSE(fonts->hasFocus());

    auto* save = settings->findChild<QPushButton*>(u"save"_s);
    ASSERT_NE(save, nullptr);
    QTest::mouseClick(settings->windowHandle(), Qt::LeftButton, {}, save->mapTo(settings, save->rect().center()));
    ASSERT_TRUE(eventually([settings] { return !settings->isVisible(); }));
    EXPECT_EQ(model().settings().interfaceFont, before);
}

}

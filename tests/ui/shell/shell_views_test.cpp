/*
 * Drives the whole Quorvel shell through its real widgets and checks what a user would see and
 * reach. The ShellTest fixture starts the application over a fixture library, a fake HTTP server
 * and a test clock. Each test then clicks, types or sends input-method events through QTest and
 * the window's QWindow, and reads back the model's state, the focus widget, accessibility data and
 * grabbed or on-screen pixels. Helpers near the top count pixels and compare a control's focused
 * and unfocused pictures to find a focus ring, and parameterised suites repeat each scenario
 * across tabs, looks, keys and buttons. Tests that hold the store, a gate or a server response to
 * keep the model working must release it (storeGate.open, gate.open, server.release) before they
 * end, or later steps wait on work that never finishes.
 */
#include "audible_catalog_peer.h"
#include "add_title_controls.h"
#include "add_title_sheet.h"
#include "audible_search_results_view.h"
#include "audiobook_detail_view.h"
#include "book_detail_view.h"
#include "detail_controls.h"
#include "catalog_rows.h"
#include "cover_image.h"
#include "detail_artwork.h"
#include "detail_modal_overlay.h"
#include "drag_drops.h"
#include "elided_label.h"
#include "fixture_library.h"
#include "focus_ring.h"
#include "library_grid_canvas.h"
#include "library_grid_view.h"
#include "library_header.h"
#include "library_pager.h"
#include "number_field.h"
#include "quorvel_commands.h"
#include "quorvel_settings_view.h"
#include "quorvel_sidebar.h"
#include "remote_cover_image.h"
#include "root_view.h"
#include "sample_records.h"
#include "search_peers.h"
#include "settings_widgets.h"
#include "sqlite_database.h"
#include "shell_fixture.h"
#include "status_overlays.h"
#include "text_field_chrome.h"
#include "theme.h"
#include "virtual_lease_clock.h"

#include <QAccessible>
#include <QBuffer>
#include <QComboBox>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMimeData>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScreen>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QVariantAnimation>

#include <atomic>
#include <string_view>
#include <thread>

#include <gtest/gtest.h>

namespace {

QStringList rowTitles(const QList<SidebarNavigationButton*>& rows)
{
    // Button texts of the given sidebar rows in list order, so a test can compare the row order
    // with a plain QStringList.
    QStringList titles;
    for (const SidebarNavigationButton* row : rows)
        titles.append(row->text());
    return titles;
}

// The texts of every visible label below widget, in widget order.
QStringList labelTexts(const QWidget* widget)
{
    QStringList texts;
    for (const QLabel* label : widget->findChildren<QLabel*>()) {
        // Visibility is judged against the window, so a label under a hidden ancestor is left out
        // even when its own visible flag is set. Empty labels are skipped, so spacer or icon-only
        // labels never appear in the list.
        if (label->isVisibleTo(widget->window()) && !label->text().isEmpty())
            texts.append(label->text());
    }
    return texts;
}

void saveScreenshot(QWidget* widget, const QString& name)
{
    // Creates the output folder first, since QImage::save fails when the folder is missing. The
    // name is the file stem, so two calls with one name in a run leave only the later picture. The
    // results of grab and save are not checked, so a failed write never fails a test.
    QDir().mkpath(QStringLiteral(QUORVEL_TEST_OUTPUT));
    widget->grab().save(QStringLiteral(QUORVEL_TEST_OUTPUT "/") + name + u".png"_s);
}

void choose(DetailPicker* picker, const QString& label)
{
    // Picks the entry the way a user does: it sets the current index and then emits activated
    // itself, because setCurrentIndex alone does not emit activated and the picker may react only
    // to that signal. A label that is not in the menu fails the assertion and leaves the picker as
    // it was.
    const int index = picker->menu()->findText(label);
    ASSERT_GE(index, 0);
    picker->menu()->setCurrentIndex(index);
    emit picker->menu()->activated(index);
}

bool isDark(QRgb pixel)
{
    // Treats a pixel as text ink when all three channels are under 110, so dark greys pass and any
    // light or tinted fill fails.
    return qRed(pixel) < 110 && qGreen(pixel) < 110 && qBlue(pixel) < 110;
}

bool isWhitish(QRgb pixel)
{
    // Treats a pixel as near-white only when all three channels are above 225. For example, (247,
    // 247, 242) passes and (66, 111, 131) fails.
    return qRed(pixel) > 225 && qGreen(pixel) > 225 && qBlue(pixel) > 225;
}

int countPixels(const QImage& image, const QRect& area, const std::function<bool(QRgb)>& test)
{
    int count = 0;
    // Both bounds are inclusive, because QRect's bottom and right name the last row and column
    // inside the rectangle. The area must lie within the image; focusRingPixels clips its band to
    // the image for this reason.
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x)
            count += test(image.pixel(x, y)) ? 1 : 0;
    }
    return count;
}

// For each edge of two pictures of one widget (top, bottom, left, right): how many pixels differ
// in the band `depth` deep along the edge's middle half, away from the corners.
QList<int> edgeDifferences(const QImage& one, const QImage& other, int depth)
{
    const QSize size = one.size();
    // Each band covers the middle half of its edge, starting a quarter of the way in. On a 40×24
    // picture with depth 5, the top band spans x 10–29 and y 0–4, which is 100 pixels. Both
    // pictures must have the size of one, or pixel() reads outside other.
    const QRect top(size.width() / 4, 0, size.width() / 2, depth);
    const QRect bottom(size.width() / 4, size.height() - depth, size.width() / 2, depth);
    const QRect left(0, size.height() / 4, depth, size.height() / 2);
    const QRect right(size.width() - depth, size.height() / 4, depth, size.height() / 2);
    QList<int> counts;
    // The counts come back in the order top, bottom, left, right, which expectRingAlongEveryEdge
    // relies on when it indexes them and names them.
    for (const QRect& band : { top, bottom, left, right }) {
        int count = 0;
        for (int y = band.top(); y <= band.bottom(); ++y) {
            for (int x = band.left(); x <= band.right(); ++x)
                count += one.pixel(x, y) != other.pixel(x, y) ? 1 : 0;
        }
        counts.append(count);
    }
    return counts;
}

// Whether a focused picture of a widget shows a ring: a change along all four edges, more than a
// quarter of each edge's middle half.
void expectRingAlongEveryEdge(QWidget* widget, const QImage& unfocused, const QImage& focused)
{
    // Sizes must match before any band is compared, since edgeDifferences reads other at one's
    // coordinates.
    ASSERT_EQ(unfocused.size(), focused.size());
    const QList<int> counts = edgeDifferences(unfocused, focused, 5);
    // The threshold for each edge is a quarter of the band's length. For a 40 px wide widget,
    // width/2/4 is 5, so the top needs more than 5 changed pixels out of its 100. The left and
    // right edges use the height instead. Integer division rounds down, so a widget under 8 px
    // across needs only one changed pixel on that axis.
    const int across = widget->width() / 2 / 4;
    const int down = widget->height() / 2 / 4;
    const char* names[] = { "top", "bottom", "left", "right" };
    for (int edge = 0; edge < 4; ++edge)
        EXPECT_GT(counts.at(edge), edge < 2 ? across : down) << names[edge];
}

// Adds to ShellTest a fixed US English locale and helpers to fill the library, start and show the
// app, open Settings on a tab, and keep an add in progress. Tests reach the root view, sidebar and
// model through these helpers.
class ShellViewsTest : public ShellTest {
protected:
    void SetUp() override
    {
        ShellTest::SetUp();
        // The locale is set after the base SetUp and before any app is started, so number texts
        // such as "1,234" in the Audible results come out in one format everywhere.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    }
    void TearDown() override
    {
        ShellTest::TearDown();
        // The C locale is restored after the base tear-down, so the locale set here does not carry
        // over to other suites in the same binary.
        QLocale::setDefault(QLocale::c());
    }

    void fillLibrary(int books, int audiobooks)
    {
        // Writes a library with the given sample counts under path("library") and shuts that store
        // down at once. Tests call this before starting the app, so the started app opens a
        // library that already holds these titles.
        FixtureLibrary::create(path(u"library"_s), FixtureLibrary::sampleBooks(books),
            FixtureLibrary::sampleAudiobooks(audiobooks))
            ->shutdown();
    }

    // Dereferences without a check, so this is only valid once a test has started the app.
    RootView& root() { return *app->rootView(); }

    // Waits until the open card has finished appearing.
    void waitForCard()
    {
        // transition() stays non-null while the card animates in, so waiting for null means the
        // card has fully appeared. Screenshots and pixel checks need that finished state. These
        // assertions return only from this helper, so tests that depend on the overlay assert it
        // again themselves.
        ASSERT_NE(root().modalOverlay(), nullptr);
        ASSERT_TRUE(eventually([this] { return !root().modalOverlay()->transition(); }));
    }
    QuorvelSidebar& sidebar() { return *app->rootView()->sidebar(); }

    QuorvelApplication& shownApp(const QMap<QString, QString>& settings = {})
    {
        // Settings are passed as stored key/value strings, such as "1"/"0" for booleans or an
        // appearance name.
        QuorvelApplication& made = startedApp(settings);
        // Exposure is EXPECTed rather than asserted, so a window that never shows is recorded as a
        // failure while the test goes on. processEvents then lets the first layout and paints run
        // before any geometry or pixel is read.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(made.mainWindow(), faultDeadlineMs));
        QCoreApplication::processEvents();
        return made;
    }

    // Passes straight to the base fixture. Many tests use it in place of shownApp, to start on a
    // tab with the main window active.
    QMainWindow* activeWindowOn(LibraryTab tab) { return activeMainWindow(tab); }

    // The settings window opened by a click on the sidebar's Settings, active on a tab.
    QuorvelSettingsView* settingsOpenedOn(QMainWindow* window, QuorvelSettingsView::Tab tab)
    {
        QWidget* button = sidebar().settingsButton();
        // The click is sent through the main window's QWindow at the button's centre mapped into
        // window coordinates, so it goes through the window's own mouse handling as a real click
        // does.
        QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, button->mapTo(window, button->rect().center()));
        auto* settings = qobject_cast<QuorvelSettingsView*>(app->settingsWindow());
        // Returns null when the click opened no visible Settings window. Callers assert on the
        // result before using it.
        if (!settings || !settings->isVisible())
            return nullptr;
        settings->activateWindow();
        // Settings is a separate window, and it must be active before keys sent to its
        // windowHandle reach its focus widget. The tab is selected only after that, on the window
        // already open.
        EXPECT_TRUE(QTest::qWaitForWindowActive(settings, faultDeadlineMs));
        settings->selectTab(tab);
        QCoreApplication::processEvents();
        return settings;
    }

    // An add whose cover download hangs until the server is released: the model works meanwhile.
    void startHeldAdd()
    {
        // The held response keeps the cover request open on the fake server, so the add stays in
        // progress until finishHeldAdd releases it. Each startHeldAdd needs a matching
        // finishHeldAdd.
        server.respond(u"/cover.png"_s, FakeHttpResponse::held());
        (void)model().addBook(ManualBookDraft { .title = u"Held"_s, .author = u"A"_s, .shelf = u"read"_s,
            .userRating = 0, .notes = QString(), .sourceCoverURL = server.url("/cover.png") });
    }
    void finishHeldAdd()
    {
        // The server is released on every poll rather than once, so the held request is let
        // through even when it reaches the server only after the first poll. The helper returns
        // when the model stops working.
        EXPECT_TRUE(eventually([this] {
            server.release();
            return !model().isWorking();
        }));
    }
};

// Sidebar

struct SidebarRows {
    const char* name;
    // The section switches are the stored setting strings "1" or "0". library and status hold the
    // expected row titles of the LIBRARY and STATUS groups, in order.
    const char* showBooks;
    const char* showAudio;
    LibraryTab tab;
    QStringList library;
    QStringList status;
};

class SidebarRowOrder : public ShellViewsTest, public ::testing::WithParamInterface<SidebarRows> { };

TEST_P(SidebarRowOrder, RowsFollowTheTabAndTheShownSections)
{
    const SidebarRows& rows = GetParam();
    shownApp({ { u"showBooksSection"_s, QString::fromLatin1(rows.showBooks) },
        { u"showAudioSection"_s, QString::fromLatin1(rows.showAudio) } });
    // The tab is set after the app has started, so the rows are checked as rebuilt for that tab
    // and not only as first built.
    model().setSelectedTab(rows.tab);
    EXPECT_EQ(rowTitles(sidebar().libraryRows()), rows.library);
    EXPECT_EQ(rowTitles(sidebar().statusRows()), rows.status);

    // Exactly the current tab's row and shelf's row report themselves selected.
    QStringList selected;
    for (SidebarNavigationButton* row : sidebar().libraryRows() + sidebar().statusRows()) {
        // Every row must have an accessible interface whose name equals its visible text. The
        // selected state collected here has to match the visible selection exactly.
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(row);
        ASSERT_NE(accessible, nullptr);
        EXPECT_EQ(accessible->text(QAccessible::Name), row->text());
        if (accessible->state().selected)
            selected.append(row->text());
    }
    // The expected selection is the tab's own row, plus the selected shelf's row under the label
    // that shelf has on this tab.
    QStringList expected { rows.tab == LibraryTab::books ? u"Books"_s
            : rows.tab == LibraryTab::audio              ? u"Audio"_s
                                                         : u"Insights"_s };
    // Insights has no status rows, so only its tab row is expected to be selected there.
    if (!rows.status.isEmpty())
        expected.append(LibraryShelf(model().selectedShelf()).label(rows.tab));
    EXPECT_EQ(selected, expected);
}

// Books has a Hidden shelf that Audio lacks, and the first two status rows are worded for each
// tab.
const QStringList bookStatus { u"All Titles"_s, u"Currently Reading"_s, u"Want to Read"_s, u"Read"_s, u"Did Not Finish"_s,
    u"Hidden"_s };
const QStringList audioStatus { u"All Audio"_s, u"Currently Listening"_s, u"Want to Read"_s, u"Read"_s, u"Did Not Finish"_s };

// Each tab is covered with both sections shown, along with the two ways of turning sections off:
// without books the Books row is gone, and with neither section only Insights remains. The last
// lambda names each instance after its name field.
INSTANTIATE_TEST_SUITE_P(Cases, SidebarRowOrder,
    ::testing::Values(SidebarRows { "Books", "1", "1", LibraryTab::books, { u"Books"_s, u"Insights"_s, u"Audio"_s }, bookStatus },
        SidebarRows { "Audio", "1", "1", LibraryTab::audio, { u"Books"_s, u"Insights"_s, u"Audio"_s }, audioStatus },
        SidebarRows { "Insights", "1", "1", LibraryTab::insights, { u"Books"_s, u"Insights"_s, u"Audio"_s }, {} },
        SidebarRows { "NoBooks", "0", "1", LibraryTab::audio, { u"Insights"_s, u"Audio"_s }, audioStatus },
        SidebarRows { "NoSections", "0", "0", LibraryTab::insights, { u"Insights"_s }, {} }),
    [](const ::testing::TestParamInfo<SidebarRows>& info) { return std::string(info.param.name); });

struct KeyboardChoice {
    const char* name;
    // The key pressed on the row, the tab selected before, the tab the press must select, and the
    // text of the row reached by Tab.
    Qt::Key key;
    LibraryTab from;
    LibraryTab chosen;
    const char* row;
};

// Lets GoogleTest print a case by its name in failure messages instead of dumping its raw bytes.
void PrintTo(const KeyboardChoice& choice, std::ostream* out)
{
    *out << choice.name;
}

class SidebarKeyboardChoice : public ShellViewsTest, public ::testing::WithParamInterface<KeyboardChoice> { };

TEST_P(SidebarKeyboardChoice, TheChosenTabRowIsSelectedAndKeepsTheFocus)
{
    const KeyboardChoice& choice = GetParam();
    QuorvelApplication& quorvel = shownApp();
    model().setSelectedTab(choice.from);
    QMainWindow* window = quorvel.mainWindow();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window, faultDeadlineMs));
    QCoreApplication::processEvents();

    // Tab from the first control of the sidebar to the row.
    sidebar().firstFocusWidget()->setFocus();
    QPointer<SidebarNavigationButton> row;
    // Tabs up to 20 times until a sidebar row with the wanted text holds the focus. row is a
    // QPointer, so a row deleted by a rebuild reads as null instead of dangling.
    for (int step = 0; step < 20 && !row; ++step) {
        auto* focused = qobject_cast<SidebarNavigationButton*>(QApplication::focusWidget());
        if (focused && focused->text() == QString::fromLatin1(choice.row))
            row = focused;
        else
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    // Null here means the row was not reached within 20 Tab presses, or was destroyed on the way.
    ASSERT_FALSE(row.isNull());
    // Taken before the key press, so the comparison below shows that choosing the tab kept the
    // same row objects instead of rebuilding them.
    const QList<SidebarNavigationButton*> tabRows = sidebar().libraryRows();

    QTest::keyClick(row.data(), choice.key);
    QCoreApplication::processEvents();
    EXPECT_EQ(model().selectedTab(), choice.chosen);
    ASSERT_FALSE(row.isNull());
    // The pressed row is still alive, selected and focused. Because the buttons were kept, the
    // keyboard focus never had to move.
    EXPECT_TRUE(row->isSelected());
    EXPECT_EQ(QApplication::focusWidget(), row.data());
    EXPECT_EQ(sidebar().libraryRows(), tabRows);
    // Only the pressed row reports itself selected. The stream names the row that fails the check.
    for (SidebarNavigationButton* other : tabRows)
        EXPECT_EQ(other->isSelected(), other == row.data()) << other->text().toStdString();
    saveScreenshot(&sidebar(), u"sidebar-keyboard-"_s + QString::fromLatin1(choice.name));
}

INSTANTIATE_TEST_SUITE_P(Cases, SidebarKeyboardChoice,
    ::testing::Values(KeyboardChoice { "SpaceAudio", Qt::Key_Space, LibraryTab::books, LibraryTab::audio, "Audio" },
        KeyboardChoice { "ReturnAudio", Qt::Key_Return, LibraryTab::books, LibraryTab::audio, "Audio" },
        KeyboardChoice { "SpaceInsights", Qt::Key_Space, LibraryTab::audio, LibraryTab::insights, "Insights" },
        KeyboardChoice { "ReturnBooks", Qt::Key_Return, LibraryTab::insights, LibraryTab::books, "Books" }),
    [](const ::testing::TestParamInfo<KeyboardChoice>& info) { return std::string(info.param.name); });

TEST_F(ShellViewsTest, OnInsightsTheSearchFieldKeepsItsPlaceButIsInvisibleInertAndUnannounced)
{
    shownApp();
    model().setSelectedTab(LibraryTab::books);
    QCoreApplication::processEvents();
    // Geometry is taken on Books first, to show that on Insights the hidden field keeps its space
    // and the controls below it do not move up.
    const QRect field = sidebar().searchField()->geometry();
    const int syncTop = sidebar().syncButton()->mapTo(&sidebar(), QPoint()).y();
    const int firstRowTop = sidebar().libraryRows().first()->mapTo(&sidebar(), QPoint()).y();

    model().setSelectedTab(LibraryTab::insights);
    QCoreApplication::processEvents();
    SidebarSearchField* search = sidebar().searchField();
    EXPECT_EQ(search->geometry(), field);
    EXPECT_FALSE(search->isVisible());
    EXPECT_FALSE(search->isEnabled());
    // The invisible state is asked of the inner line edit, which is the part that takes text and
    // focus.
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(search->lineEdit());
    ASSERT_NE(accessible, nullptr);
    EXPECT_TRUE(accessible->state().invisible);
    EXPECT_EQ(sidebar().libraryRows().first()->mapTo(&sidebar(), QPoint()).y(), firstRowTop);
    EXPECT_EQ(sidebar().syncButton()->mapTo(&sidebar(), QPoint()).y(), syncTop);
    // Insights has no status rows, so the STATUS caption must go with them while LIBRARY stays.
    EXPECT_TRUE(sidebar().statusRows().isEmpty());
    QStringList captions = labelTexts(&sidebar());
    EXPECT_TRUE(captions.contains(u"LIBRARY"_s));
    EXPECT_FALSE(captions.contains(u"STATUS"_s));
}

TEST_F(ShellViewsTest, SnowToFjordTurnsTheTextWhiteAndKeepsTheSearchFieldLightWithInk)
{
    shownApp({ { u"sidebarAppearance"_s, u"snow"_s } });
    model().setSelectedTab(LibraryTab::books);
    // The typed W's give the field dark ink that the fjord check counts later.
    QTest::keyClicks(sidebar().searchField()->lineEdit(), u"WWWW"_s);
    QCoreApplication::processEvents();
    // The first QLabel in child order is taken as the title. The row rectangle is mapped from its
    // parent into sidebar coordinates, so it indexes the grabbed sidebar image directly.
    const QRect title = sidebar().findChildren<QLabel*>().first()->geometry();
    const QRect field = sidebar().searchField()->geometry();
    const QRect row = sidebar().libraryRows().first()->geometry().translated(
        sidebar().libraryRows().first()->parentWidget()->mapTo(&sidebar(), QPoint()));

    QImage snow = sidebar().grab().toImage();
    saveScreenshot(&sidebar(), u"sidebar-snow"_s);
    // The pixel 2 px in from the left edge at mid-height samples the sidebar's own fill, and under
    // snow it must be exactly this colour.
    EXPECT_EQ(snow.pixelColor(2, snow.height() / 2), QColor(247, 247, 242));
    // More than 20 dark pixels in the title rectangle means the title's ink is dark on snow.
    EXPECT_GT(countPixels(snow, title, isDark), 20);

    // The appearance is saved through the model, and finishWithin waits for that future before the
    // sidebar is grabbed again.
    ASSERT_TRUE(finishWithin(model().saveSidebarAppearance(SidebarAppearance::fjord)));
    QCoreApplication::processEvents();
    QImage fjord = sidebar().grab().toImage();
    saveScreenshot(&sidebar(), u"sidebar-fjord"_s);
    // Under fjord, the same edge pixel must be exactly the colour given.
    EXPECT_EQ(fjord.pixelColor(2, fjord.height() / 2), QColor(66, 111, 131));
    // Header and row titles are white now, and nothing there is dark.
    EXPECT_GT(countPixels(fjord, title, isWhitish), 20);
    EXPECT_EQ(countPixels(fjord, title, isDark), 0);
    EXPECT_GT(countPixels(fjord, row, isWhitish), 10);
    // The field stays near-white with ink text.
    EXPECT_TRUE(isWhitish(fjord.pixel(field.left() + 4, field.center().y())));
    // Dark pixels inside the field show that the typed text keeps its ink on the light field while
    // the rest of the sidebar turned white.
    EXPECT_GT(countPixels(fjord, field, isDark), 20);
}

TEST_F(ShellViewsTest, ClearSearchAppearsWithTextAndEmptiesTheSearch)
{
    shownApp();
    model().setSelectedTab(LibraryTab::books);
    SidebarSearchField* search = sidebar().searchField();
    EXPECT_FALSE(search->clearButton()->isVisible());
    // The model's search text follows each key at once: one key makes it "d", which also brings up
    // the clear button.
    QTest::keyClick(search->lineEdit(), Qt::Key_D);
    EXPECT_EQ(model().searchText(), u"d"_s);
    ASSERT_TRUE(search->clearButton()->isVisible());
    EXPECT_EQ(search->clearButton()->accessibleName(), u"Clear search"_s);
    QTest::keyClicks(search->lineEdit(), u"une"_s);
    EXPECT_EQ(model().searchText(), u"dune"_s);

    // A click empties both the model's search and the field, and the button hides again once the
    // text is empty.
    QTest::mouseClick(search->clearButton(), Qt::LeftButton);
    EXPECT_EQ(model().searchText(), QString());
    EXPECT_EQ(search->text(), QString());
    EXPECT_FALSE(search->clearButton()->isVisible());
}

// A file dropped on a one-line field where the user meets it: the search in the main window, a
// folder in Settings opened from it.
struct FileDropCase {
    const char* name;
    // Empty for the main window's search field. Otherwise it is the Settings tab that holds the
    // target field.
    std::optional<QuorvelSettingsView::Tab> settingsTab;
    // Accessible name of the Settings field to find. The search case leaves it null and never
    // reads it.
    const char* field;
};

class FileDroppedOnALineField : public ShellViewsTest, public ::testing::WithParamInterface<FileDropCase> { };

TEST_P(FileDroppedOnALineField, InsertsItsPath)
{
    const FileDropCase& row = GetParam();
    QWidget* window = activeWindowOn(LibraryTab::books);
    QLineEdit* field = sidebar().searchField()->lineEdit();
    // For Settings cases, the window and field are replaced by the Settings window and its visible
    // line edit with the case's accessible name. If several edits share that name, the last one in
    // child order is used.
    if (row.settingsTab) {
        window = settingsOpenedOn(static_cast<QMainWindow*>(window), *row.settingsTab);
        ASSERT_NE(window, nullptr);
        field = nullptr;
        for (QLineEdit* candidate : window->findChildren<QLineEdit*>()) {
            if (candidate->accessibleName() == QLatin1String(row.field) && candidate->isVisible())
                field = candidate;
        }
    }
    ASSERT_NE(field, nullptr);
    // The field is cleared first, so the expected text is exactly the dropped path and not the
    // path added to old text.
    field->clear();
    const QString folder = path(u"Old Backups"_s);
    QMimeData data;
    data.setUrls({ QUrl::fromLocalFile(folder) });
    data.setText(QUrl::fromLocalFile(folder).toString(QUrl::FullyEncoded));

    // Dropped at the field's centre through the window's QWindow, so the window's own drop
    // handling routes it to the field under that point.
    EXPECT_TRUE(dragAndDrop(window->windowHandle(), field->mapTo(window, field->rect().center()), &data));
    EXPECT_EQ(field->text(), folder);
    // Only the main window's search feeds the model, so only that case checks the model's search
    // text.
    if (!row.settingsTab) {
        EXPECT_EQ(model().searchText(), folder);
    }
}

INSTANTIATE_TEST_SUITE_P(Fields, FileDroppedOnALineField,
    ::testing::Values(FileDropCase { "Search", std::nullopt, nullptr },
        FileDropCase { "BackupFolder", QuorvelSettingsView::Tab::data, "Backup Folder" },
        FileDropCase { "LocalPublishingFolder", QuorvelSettingsView::Tab::publishing, "Local Publishing Folder" }),
    [](const ::testing::TestParamInfo<FileDropCase>& info) { return std::string(info.param.name); });

// Clear shows its focus, and clearing by key or click leaves the focus in the emptied field.
TEST_F(ShellViewsTest, ClearSearchShowsItsFocusAndLeavesTheFocusInTheField)
{
    QMainWindow* window = activeWindowOn(LibraryTab::books);
    SidebarSearchField* search = sidebar().searchField();
    QToolButton* clear = search->clearButton();
    // Two rounds, by Space and then by click. Each round types "dune" again because the round
    // before emptied the field.
    for (const bool byKey : { true, false }) {
        SCOPED_TRACE(byKey ? "Space" : "click");
        search->lineEdit()->setFocus(Qt::TabFocusReason);
        // Keys go to the window, which hands them to its focus widget: the search field focused
        // just above.
        for (const char key : std::string_view("dune"))
            QTest::keyClick(window->windowHandle(), key);
        ASSERT_TRUE(clear->isVisible());
        if (byKey) {
            // The unfocused picture is taken while the field still holds the focus, so the Tab
            // below is the only change between the two pictures of the clear button.
            const QImage unfocused = clear->grab().toImage();
            QTest::keyClick(window->windowHandle(), Qt::Key_Tab);
            ASSERT_EQ(window->focusWidget(), clear);
            expectRingAlongEveryEdge(clear, unfocused, clear->grab().toImage());
            saveScreenshot(search, u"sidebar-clear-focused"_s);
            // Space on the focused clear button presses it like a click.
            QTest::keyClick(window->windowHandle(), Qt::Key_Space);
        } else {
            QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, clear->mapTo(window, clear->rect().center()));
        }
        EXPECT_EQ(model().searchText(), QString());
        EXPECT_FALSE(clear->isVisible());
        // Both ways of clearing must leave the window's focus in the line edit, so the user can
        // type again straight away.
        EXPECT_EQ(window->focusWidget(), search->lineEdit());
    }
}

// Tab out of the search field repaints its border unfocused, so only the control with the focus
// looks focused: checked on what the window's backing store holds, as the screen shows it
// (grab() would paint the field afresh).
TEST_F(ShellViewsTest, TabOutOfSearchRepaintsItsBorderUnfocused)
{
    QMainWindow* window = activeWindowOn(LibraryTab::books);
    SidebarSearchField* search = sidebar().searchField();
    // The middle of the field's top and bottom edges as the window shows them.
    auto shownEdges = [&] {
        const QPoint top = search->mapTo(window, QPoint(search->width() / 2, 0));
        const QImage shown
            = window->screen()->grabWindow(window->winId(), top.x(), top.y(), 1, search->height()).toImage();
        return std::pair(shown.pixel(0, 0), shown.pixel(0, shown.height() - 1));
    };
    // As after a start with the focus in the field, painted focused.
    search->lineEdit()->setFocus(Qt::TabFocusReason);
    // repaint paints at once, so the focused border is in the backing store before it is sampled.
    search->repaint();
    const auto focused = shownEdges();

    QTest::keyClick(window->windowHandle(), Qt::Key_Tab);
    ASSERT_FALSE(search->lineEdit()->hasFocus());
    // After Tab, both borders must change on screen with no forced repaint. eventually keeps
    // polling while the event loop paints.
    EXPECT_TRUE(
        eventually([&] { return shownEdges().first != focused.first && shownEdges().second != focused.second; }));
    // What a full repaint of the unfocused field shows.
    const auto shown = shownEdges();
    search->repaint();
    // A forced repaint must change nothing, which shows that what Tab left on screen was already
    // the complete unfocused look.
    EXPECT_EQ(shownEdges(), shown);
}

TEST_F(ShellViewsTest, SyncReportsProgressWhileSyncingAllAndIsDimmedAndInertWhileWorking)
{
    shownApp();
    SidebarUtilityButton* sync = sidebar().syncButton();
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(sync);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->text(QAccessible::Value), QString());
    // No spin timer runs while the app is idle, so the icon costs no frames.
    EXPECT_FALSE(sync->icon()->frameTimer()->isActive());

    // holdStore keeps the store busy, so the sync started by the click stays in progress until
    // storeGate.open.
    holdStore();
    QTest::mouseClick(sync, Qt::LeftButton);
    ASSERT_TRUE(model().isSyncingAll());
    EXPECT_EQ(accessible->text(QAccessible::Value), u"In progress"_s);
    EXPECT_TRUE(sync->icon()->isSpinning());
    EXPECT_TRUE(sync->icon()->frameTimer()->isActive());
    // The frame timer ticks no faster than 30 frames a second: its interval is at least 33 ms,
    // which is 1000/30 rounded down.
    EXPECT_GE(sync->icon()->frameTimer()->interval(), 1000 / 30);
    storeGate.open();
    ASSERT_TRUE(eventually([this] { return !model().isSyncingAll(); }));
    EXPECT_EQ(accessible->text(QAccessible::Value), QString());
    EXPECT_FALSE(sync->icon()->frameTimer()->isActive());
    // When the sync ends, the timer stops and the drawn angle goes back to 0.
    EXPECT_EQ(sync->icon()->angle(), 0);

    startHeldAdd();
    ASSERT_TRUE(model().isWorking());
    // Any work disables Sync, here a held add, even though no sync is running.
    EXPECT_FALSE(sync->isEnabled());
    QColor dimmed = quorvelInk();
    // The disabled text is the ink colour at an alpha of 0.62 × 0.55 ≈ 0.341, compared as exact
    // RGBA.
    dimmed.setAlphaF(0.62f * 0.55f);
    EXPECT_EQ(sync->textColor().rgba(), dimmed.rgba());
    // An enter event with the same local, scene and global position. A disabled button must not
    // light its hover background for it.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QCoreApplication::sendEvent(sync, &enter);
    EXPECT_EQ(sync->background().alpha(), 0);
    QTest::mouseClick(sync, Qt::LeftButton);
    // A click on the disabled button starts no sync.
    EXPECT_FALSE(model().isSyncingAll());
    finishHeldAdd();
    EXPECT_TRUE(sync->isEnabled());
    // Once enabled again, the button shows the hover colour of the snow sidebar in the current
    // theme, because the pointer entered it earlier.
    EXPECT_EQ(sync->background(), sidebar().colors(SidebarAppearance::snow, Theme::forModel(model())).hover);
}

// Disabled under the focus, Sync hands it to the selected row (Space there changes nothing) and
// takes it back when the sync ends, unless the user moved it meanwhile. The sync's notice holds
// the application's focus then: the window's own focus widget is what counts.
TEST_F(ShellViewsTest, SyncWaitsOnTheSelectedRowAndTakesTheFocusBackWhenTheSyncEnds)
{
    QMainWindow* window = activeWindowOn(LibraryTab::books);
    SidebarUtilityButton* sync = sidebar().syncButton();
    // Accepts every visible notice named "notice" that the sync raised, then makes the main window
    // active again so the next round's keys reach it.
    const auto closeNotice = [window] {
        for (QMessageBox* notice : window->findChildren<QMessageBox*>(u"notice"_s)) {
            if (notice->isVisible())
                notice->accept();
        }
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window, faultDeadlineMs));
    };

    // In the first round the focus stays on the row. In the second it moves away with Backtab
    // before the sync ends.
    for (const bool moves : { false, true }) {
        SCOPED_TRACE(moves ? "moved" : "stays");
        // A new gate for each round. The store job waiting on it is queued before Space, so the
        // model stays working until gate.open. Its future is discarded.
        Gate gate;
        (void)model().store().run([wait = gate.waiter()](LibraryStore&) { wait(); });
        sync->setFocus(Qt::TabFocusReason);
        QTest::keyClick(window->windowHandle(), Qt::Key_Space);
        ASSERT_TRUE(model().isSyncingAll());
        // The focus must not fall to Settings, the next control in Tab order, which is where Qt
        // moves the focus away from a widget disabled under it.
        EXPECT_NE(window->focusWidget(), sidebar().settingsButton());
        auto* row = qobject_cast<SidebarNavigationButton*>(window->focusWidget());
        ASSERT_NE(row, nullptr) << window->focusWidget()->metaObject()->className();
        EXPECT_TRUE(row->isSelected());
        // The row that holds the focus is the selected one among the status (shelf) rows.
        EXPECT_TRUE(sidebar().statusRows().contains(row));
        if (moves) {
            // Space on the row it waits on chooses what is chosen already.
            const LibraryShelf shelf = model().selectedShelf();
            QTest::keyClick(window->windowHandle(), Qt::Key_Space);
            EXPECT_EQ(model().selectedShelf(), shelf);
            EXPECT_EQ(window->focusWidget(), row);
            QTest::keyClick(window->windowHandle(), Qt::Key_Backtab);
        }
        // Whatever holds the focus now: the row, or after Backtab the stop before it.
        QWidget* before = window->focusWidget();

        gate.open();
        ASSERT_TRUE(eventually([this] { return !model().isWorking(); }));
        EXPECT_TRUE(sync->isEnabled());
        // If the user left it alone, the focus returns to Sync. If the user moved it, it stays
        // where they put it.
        EXPECT_EQ(window->focusWidget(), moves ? before : static_cast<QWidget*>(sync));
        closeNotice();
    }
}

QPushButton* settingsButton(QuorvelSettingsView* settings, const QString& name)
{
    // The first visible push button with this accessible name. Returns null when there is none,
    // and the tests assert on that.
    for (QPushButton* button : settings->findChildren<QPushButton*>()) {
        if (button->accessibleName() == name && button->isVisibleTo(settings))
            return button;
    }
    return nullptr;
}

// A settings button that waits while the model works: the button, its tab's title, and the
// button Qt would hand its focus to.
struct WaitingSettingsButton {
    const char* name;
    QuorvelSettingsView::Tab tab;
    const char* button;
    const char* tabTitle;
    // Accessible name of the button after this one in Tab order, which must not receive the focus.
    const char* next;
};

void PrintTo(const WaitingSettingsButton& sample, std::ostream* out)
{
    *out << sample.name;
}

class SettingsButtonWaiting : public ShellViewsTest, public ::testing::WithParamInterface<WaitingSettingsButton> { };

// Disabled under the focus, the button hands it to its tab (Space there changes nothing) and takes
// it back when the work ends.
TEST_P(SettingsButtonWaiting, HandsTheFocusToItsTabAndTakesItBack)
{
    const WaitingSettingsButton& sample = GetParam();
    QMainWindow* window = activeWindowOn(LibraryTab::books);
    QuorvelSettingsView* settings = settingsOpenedOn(window, sample.tab);
    ASSERT_NE(settings, nullptr);
    QPushButton* button = settingsButton(settings, QString::fromLatin1(sample.button));
    QPushButton* tab = settingsButton(settings, QString::fromLatin1(sample.tabTitle));
    ASSERT_NE(button, nullptr);
    ASSERT_NE(tab, nullptr);
    ASSERT_TRUE(button->isEnabled());
    // The start-up artwork check ends first: a cover refresh does not run beside it.
    ASSERT_TRUE(eventually([this] { return model().artworkStatus() != u"Checking locally stored artwork…"_s; }));
    // The button is focused with the Tab reason, as the keyboard would give it, before Space
    // presses it.
    button->setFocus(Qt::TabFocusReason);
    // The held store keeps the work started by Space in progress until storeGate.open.
    holdStore();
    QTest::keyClick(settings->windowHandle(), Qt::Key_Space);
    ASSERT_TRUE(model().isWorking());
    EXPECT_FALSE(button->isEnabled());
    // The focus goes to the tab's own segment, not to the next button along.
    EXPECT_NE(settings->focusWidget(), settingsButton(settings, QString::fromLatin1(sample.next)));
    EXPECT_EQ(settings->focusWidget(), tab);

    storeGate.open();
    ASSERT_TRUE(eventually([this] { return !model().isWorking(); }));
    // When the work ends, the button takes the focus back.
    EXPECT_EQ(settings->focusWidget(), button);
}

// Sync on the Libraries tab has Get Audible after it. Refresh Audio Covers on the Data tab has
// Open Backups after it.
INSTANTIATE_TEST_SUITE_P(Buttons, SettingsButtonWaiting,
    ::testing::Values(WaitingSettingsButton { "Sync", QuorvelSettingsView::Tab::libraries, "Sync", "Libraries", "Get Audible" },
        WaitingSettingsButton { "RefreshAudioCovers", QuorvelSettingsView::Tab::data, "Refresh Audio Covers", "Data",
            "Open Backups" }),
    [](const ::testing::TestParamInfo<WaitingSettingsButton>& info) { return std::string(info.param.name); });

// A stepper arrow that reaches its end hands its focus to its own field, not to the next field.
// A number typed there through an input method enables the arrow again and keeps the focus.
TEST_F(ShellViewsTest, AStepperArrowAtItsEndHandsTheFocusToItsField)
{
    QMainWindow* window = activeWindowOn(LibraryTab::books);
    QuorvelSettingsView* settings = settingsOpenedOn(window, QuorvelSettingsView::Tab::data);
    ASSERT_NE(settings, nullptr);
    // The two number fields are found by object name. backupInterval counts days and
    // maximumBackupFiles counts files.
    auto* days = settings->findChild<NumberField*>(u"backupInterval"_s);
    auto* files = settings->findChild<NumberField*>(u"maximumBackupFiles"_s);
    ASSERT_NE(days, nullptr);
    ASSERT_NE(files, nullptr);
    // typed replaces the field's text (the input method's replacement before the caret).
    const struct {
        NumberField* field;
        qint64 start;
        QToolButton* arrow;
        qint64 end;
        QString typed;
        qint64 typedValue;
    } steps[]
        = { { files, 199, files->upButton(), 200, u"150"_s, 150 }, { days, 2, days->downButton(), 1, u"15"_s, 15 } };
    // files starts at 199 and its up arrow reaches 200. days starts at 2 and its down arrow
    // reaches 1. Each arrow is disabled at that end, so its focus has to move somewhere.
    for (const auto& step : steps) {
        SCOPED_TRACE(step.field->objectName().toStdString());
        step.field->setValue(step.start);
        step.arrow->setFocus(Qt::TabFocusReason);
        QTest::keyClick(settings->windowHandle(), Qt::Key_Space);
        EXPECT_EQ(step.field->value(), step.end);
        EXPECT_FALSE(step.arrow->isEnabled());
        EXPECT_EQ(settings->focusWidget(), step.field->lineEdit());

        // Input-method events go to the focus object, so it must be the line edit itself and not
        // its NumberField.
        ASSERT_EQ(QGuiApplication::focusObject(), step.field->lineEdit());
        QLineEdit* edit = step.field->lineEdit();
        // The caret goes to the end, so a replacement that starts text-length before it covers the
        // whole text.
        edit->setCursorPosition(int(edit->text().size()));
        QInputMethodEvent commit;
        // The replacement starts length characters before the caret and spans length characters,
        // which is the whole current text. For example, "200" becomes "150" in a single commit.
        commit.setCommitString(step.typed, -int(edit->text().size()), int(edit->text().size()));
        QCoreApplication::sendEvent(QGuiApplication::focusObject(), &commit);
        EXPECT_EQ(step.field->value(), step.typedValue);
        // A value back inside the range enables the arrow again, and the field keeps the focus.
        EXPECT_TRUE(step.arrow->isEnabled());
        EXPECT_EQ(settings->focusWidget(), edit);
    }
}

TEST(SidebarActivityIcon, TurnsOnceEvery115SecondsOfTheReferenceClockInStep)
{
    const QDateTime reference(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC);
    // The cases show one full turn every 1150 ms. 575 ms is half a turn, 180°. 1150 ms and 287,500
    // ms (250 turns) are whole turns, 0°. 1,150,000,000,000 ms is exactly 10^9 turns, and the
    // extra 287 ms give 287/1150 × 360 ≈ 89.8435°, so precision holds far from the reference.
    const struct {
        qint64 ms;
        double degrees;
    } cases[] = { { 0, 0 }, { 575, 180 }, { 1150, 0 }, { 287'500, 0 }, { 1'150'000'000'000 + 287, 89.843478 } };
    for (const auto& sample : cases) {
        SCOPED_TRACE(sample.ms);
        EXPECT_NEAR(SidebarActivityIcon::angleAt(reference.addMSecs(sample.ms)), sample.degrees, 1e-3);
    }
    QDateTime now = reference.addMSecs(123'456);
    // Both icons read the same adjustable time, so the test controls time without sleeping.
    SidebarActivityIcon early(u"arrow.triangle.2.circlepath"_s, [&now] { return now; });
    SidebarActivityIcon late(u"arrow.triangle.2.circlepath"_s, [&now] { return now; });
    // early starts spinning 400 ms before late, yet both show the same angle, because the angle
    // comes from the clock and not from when spinning began.
    early.setSpinning(true);
    now = now.addMSecs(400);
    late.setSpinning(true);
    EXPECT_EQ(early.angle(), late.angle());
    // 123,856 ms is not a whole number of 1150 ms turns, so the angle is above 0.
    EXPECT_GT(early.angle(), 0);
}

// Root view

// A book whose author is one run of 44,000 letters, opened from the main window: the author's line
// ends in an ellipsis within the sheet and keeps the whole text.
TEST_F(ShellViewsTest, AHugeUnbrokenAuthorEndsInAnEllipsisWithinTheBookCard)
{
    QList<FixtureLibrary::BookEntry> books = FixtureLibrary::sampleBooks(1);
    // 44,000 letters cycling through a–z, with no space or hyphen where a line could break.
    QString author(44'000, Qt::Uninitialized);
    for (qsizetype index = 0; index < author.size(); ++index)
        author[index] = QChar(char16_t(u'a' + index % 26));
    books[0].author = author;
    FixtureLibrary::create(path(u"library"_s), books)->shutdown();
    shownApp();
    model().setSelectedTab(LibraryTab::books);
    model().setSelectedBook(model().books().first());
    waitForCard();
    auto* sheet = qobject_cast<BookDetailView*>(root().modalOverlay()->content());
    ASSERT_NE(sheet, nullptr);
    auto* line = qobject_cast<ElidedLabel*>(sheet->authorLabel());
    ASSERT_NE(line, nullptr) << "the author is a line that elides";
    // The label keeps the full text, and only shownText is shortened.
    EXPECT_EQ(line->text(), author);
    const QString shown = line->shownText();
    EXPECT_TRUE(shown.endsWith(u"…"_s)) << shown.left(20).toStdString();
    // The shortened text fits the label's width in the label's own font.
    EXPECT_LE(line->fontMetrics().horizontalAdvance(shown), line->width());
    const QRect box(line->mapTo(sheet, QPoint()), line->size());
    EXPECT_GT(box.width(), 0);
    // The label ends inside the sheet, so the long run did not push the sheet wider.
    EXPECT_LE(box.right(), sheet->width());
    saveScreenshot(app->mainWindow(), u"main-book-card-huge-author"_s);
}

TEST_F(ShellViewsTest, AnOpenAddSheetIsTheOnlyCardAndClosingItShowsTheSelectedTitle)
{
    fillLibrary(3, 0);
    activeWindowOn(LibraryTab::books);
    LibraryGridCanvas* canvas = root().gridView()->canvas();
    // The canvas is focused first, so the last check can show that the focus comes back to it
    // after the last card closes.
    canvas->setFocus(Qt::TabFocusReason);
    const Book book = model().books().first();
    model().setSelectedBook(book);
    ASSERT_NE(root().modalOverlay(), nullptr);
    // A title's card opens first, under the Details context.
    EXPECT_EQ(root().modalOverlay()->header()->contextLabel()->text(), u"Details"_s);

    root().showAddBook();
    QCoreApplication::processEvents();
    // Only visible overlays are counted: the details card must be hidden behind the add sheet, not
    // shown under it.
    QList<DetailModalOverlay*> cards;
    for (DetailModalOverlay* card : root().findChildren<DetailModalOverlay*>()) {
        if (card->isVisible())
            cards.append(card);
    }
    ASSERT_EQ(cards.size(), 1);
    EXPECT_EQ(cards.first()->header()->contextLabel()->text(), u"Book Search"_s);
    waitForCard();
    saveScreenshot(app->mainWindow(), u"main-add-book"_s);

    // Closing the add sheet brings the details card back rather than closing everything.
    cards.first()->header()->closeButton()->click();
    QCoreApplication::processEvents();
    ASSERT_NE(root().modalOverlay(), nullptr);
    EXPECT_TRUE(root().modalOverlay()->isVisible());
    EXPECT_EQ(root().modalOverlay()->header()->contextLabel()->text(), u"Details"_s);
    // The card shown by the close takes the focus; after the last card it goes back to the grid.
    QWidget* focused = QApplication::focusWidget();
    EXPECT_TRUE(focused == root().modalOverlay() || root().modalOverlay()->isAncestorOf(focused));
    root().modalOverlay()->header()->closeButton()->click();
    // Closing the details card clears the model's selection and removes the overlay.
    EXPECT_EQ(model().selectedBook(), std::nullopt);
    EXPECT_EQ(root().modalOverlay(), nullptr);
    EXPECT_EQ(QApplication::focusWidget(), static_cast<QWidget*>(canvas));
}

// What a person does: click the header's add button and type at once.
struct AddSheetCase {
    const char* name;
    LibraryTab tab;
    const char* button;
};

class TypingIntoAnAddSheet : public ShellViewsTest, public ::testing::WithParamInterface<AddSheetCase> { };

TEST_P(TypingIntoAnAddSheet, LandsInItsSearchField)
{
    const AddSheetCase& sample = GetParam();
    fillLibrary(2, 2);
    shownApp();
    model().setSelectedTab(sample.tab);
    QCoreApplication::processEvents();
    QWidget* window = app->mainWindow();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window, faultDeadlineMs));
    // The add button is worded for each tab. It is checked first, so a case cannot pass while on
    // the wrong tab.
    QPushButton* add = root().libraryControls()->addButton();
    ASSERT_EQ(add->text(), QString::fromLatin1(sample.button));
    QTest::mouseClick(add, Qt::LeftButton);
    ASSERT_NE(root().modalOverlay(), nullptr);
    auto* sheet = qobject_cast<AddTitleSheet*>(root().modalOverlay()->content());
    ASSERT_NE(sheet, nullptr);

    // Keys go where the window sends them: to its focus widget.
    for (const char key : std::string_view("Piranesi"))
        QTest::keyClick(window->windowHandle(), key);
    EXPECT_EQ(sheet->searchBar()->field()->text(), u"Piranesi"_s);
    // The keys reach the search field because opening the sheet moved the window's focus there,
    // even before the card finished appearing.
    EXPECT_EQ(QApplication::focusWidget(), static_cast<QWidget*>(sheet->searchBar()->field()));
    // The screenshot is taken only after the appearing transition, so the picture shows the
    // finished card.
    waitForCard();
    saveScreenshot(window, u"main-"_s + QString::fromLatin1(sample.name) + u"-typed"_s);
}

INSTANTIATE_TEST_SUITE_P(Sheets, TypingIntoAnAddSheet,
    ::testing::Values(AddSheetCase { "add-book", LibraryTab::books, "Add Book" },
        AddSheetCase { "add-audiobook", LibraryTab::audio, "Add Audiobook" }),
    [](const ::testing::TestParamInfo<AddSheetCase>& info) {
        // Hyphens are removed because GoogleTest accepts only letters, digits and underscores in
        // parameter names.
        return QString::fromLatin1(info.param.name).remove(u'-').toStdString();
    });

// Between the sidebar and the header's Add button there is no Tab stop that could show no focus.
TEST_F(ShellViewsTest, TabGoesFromTheSidebarStraightToTheHeader)
{
    fillLibrary(2, 0);
    shownApp();
    model().setSelectedTab(LibraryTab::books);
    QCoreApplication::processEvents();
    QWidget* window = app->mainWindow();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window, faultDeadlineMs));
    QPushButton* add = root().libraryControls()->addButton();
    // The test starts on Add, steps back once and then forward once. The only stop in between is
    // the sidebar's last one.
    add->setFocus(Qt::TabFocusReason);
    ASSERT_EQ(QApplication::focusWidget(), static_cast<QWidget*>(add));
    QTest::keyClick(window->windowHandle(), Qt::Key_Backtab);
    QWidget* before = QApplication::focusWidget();
    ASSERT_NE(before, nullptr);
    // The stop before Add must lie in the sidebar. Its class is printed on failure.
    EXPECT_TRUE(root().sidebar()->isAncestorOf(before)) << before->metaObject()->className();
    QTest::keyClick(window->windowHandle(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), static_cast<QWidget*>(add));
}

TEST_F(ShellViewsTest, ADetailCardKeepsTheFocusInsideAndEscapeClosesIt)
{
    fillLibrary(2, 0);
    shownApp();
    model().setSelectedTab(LibraryTab::books);
    QWidget* window = app->mainWindow();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window, faultDeadlineMs));
    model().setSelectedBook(model().books().first());
    DetailModalOverlay* card = root().modalOverlay();
    ASSERT_NE(card, nullptr);
    QWidget* focused = QApplication::focusWidget();
    // Opening the card moves the focus onto the card or into it.
    EXPECT_TRUE(focused == card || card->isAncestorOf(focused));
    // Escape sent through the window closes the card and clears the selection.
    QTest::keyClick(window->windowHandle(), Qt::Key_Escape);
    EXPECT_EQ(model().selectedBook(), std::nullopt);
    EXPECT_EQ(root().modalOverlay(), nullptr);
}

// Closing a card gives the focus back to the card it was opened from: Return opens it again.
struct OpeningCase {
    const char* name;
    bool byClick;
};

void PrintTo(const OpeningCase& opening, std::ostream* out)
{
    *out << opening.name;
}

class ReopeningFromTheGrid : public ShellViewsTest, public ::testing::WithParamInterface<OpeningCase> { };

TEST_P(ReopeningFromTheGrid, EscapeThenReturnOpensTheSameTitle)
{
    fillLibrary(5, 0);
    QMainWindow* window = activeWindowOn(LibraryTab::books);
    model().setSelectedShelf(LibraryShelf::all);
    LibraryGridCanvas* canvas = root().gridView()->canvas();
    // At least three cards are needed so the third, at index 2, can be picked.
    ASSERT_GE(canvas->cards().size(), 3);
    const qint64 id = canvas->cards().at(2).id;
    if (GetParam().byClick) {
        // The Click case opens by mouse. Otherwise the focused canvas moves Right twice from the
        // first card to index 2, and Return opens it.
        QTest::mouseClick(canvas, Qt::LeftButton, {}, canvas->cardRect(2).center());
    } else {
        canvas->setFocus(Qt::TabFocusReason);
        QTest::keyClick(window->windowHandle(), Qt::Key_Right);
        QTest::keyClick(window->windowHandle(), Qt::Key_Right);
        QTest::keyClick(window->windowHandle(), Qt::Key_Return);
    }
    ASSERT_TRUE(model().selectedBook().has_value());
    ASSERT_EQ(model().selectedBook()->id, id);
    waitForCard();

    QTest::keyClick(window->windowHandle(), Qt::Key_Escape);
    ASSERT_EQ(model().selectedBook(), std::nullopt);
    // After Escape, the focus is back on the canvas with its current index on the card that was
    // opened, whichever way it was opened.
    EXPECT_EQ(QApplication::focusWidget(), static_cast<QWidget*>(canvas));
    EXPECT_EQ(canvas->currentIndex(), 2);
    // Return on that canvas opens the same title again.
    QTest::keyClick(window->windowHandle(), Qt::Key_Return);
    ASSERT_TRUE(model().selectedBook().has_value());
    EXPECT_EQ(model().selectedBook()->id, id);
}

INSTANTIATE_TEST_SUITE_P(Cases, ReopeningFromTheGrid,
    ::testing::Values(OpeningCase { "Return", false }, OpeningCase { "Click", true }),
    [](const ::testing::TestParamInfo<OpeningCase>& info) { return std::string(info.param.name); });

TEST_F(ShellViewsTest, AnAddSheetOpenedFromTheKeyboardGivesTheFocusBackToItsButton)
{
    fillLibrary(2, 0);
    QMainWindow* window = activeWindowOn(LibraryTab::books);
    QPushButton* add = root().libraryControls()->addButton();
    // One Tab from the sidebar's last focus stop reaches Add.
    sidebar().lastFocusWidget()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(window->windowHandle(), Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), static_cast<QWidget*>(add));
    // Space opens the sheet from the keyboard.
    QTest::keyClick(window->windowHandle(), Qt::Key_Space);
    ASSERT_NE(root().modalOverlay(), nullptr);
    ASSERT_NE(qobject_cast<AddTitleSheet*>(root().modalOverlay()->content()), nullptr);
    waitForCard();
    QTest::keyClick(window->windowHandle(), Qt::Key_Escape);
    EXPECT_EQ(root().modalOverlay(), nullptr);
    // Escape gives the focus back to the button that opened the sheet.
    EXPECT_EQ(QApplication::focusWidget(), static_cast<QWidget*>(add));
}

// Text from an input method, sent as the platform's input context sends it: to the focus object,
// with no key press. A preedit alone changes no text.
void typeThroughInputMethod(const QString& commit, const QString& preedit = QString())
{
    QList<QInputMethodEvent::Attribute> attributes;
    // A non-empty preedit gets a Cursor attribute at its end (start = its length, length 1 shows
    // the caret), marking where the caret sits in the uncommitted text.
    if (!preedit.isEmpty())
        attributes.append(QInputMethodEvent::Attribute(QInputMethodEvent::Cursor, int(preedit.size()), 1));
    QInputMethodEvent event(preedit, attributes);
    event.setCommitString(commit);
    // Sent to QGuiApplication's focus object, which must be the target field. No key event goes
    // with it.
    QCoreApplication::sendEvent(QGuiApplication::focusObject(), &event);
}

// What the user does in the field while the search runs.
enum class SearchTouch { none, key, commit, preedit, query };

// Disabled under the focus while its search runs, Search hands the focus to its field: a second
// Space types there instead of reaching the sheet's Close. When the search ends, Search takes the
// focus back unless the user typed meanwhile, by keys or through an input method; the system's
// own input-method queries are no typing.
TEST_F(ShellViewsTest, ARunningSearchKeepsTheFocusInItsFieldAndGivesItBackAfter)
{
    QMainWindow* window = activeWindowOn(LibraryTab::books);
    // The held response keeps the Open Library search in flight until server.release, which leaves
    // time to act while it runs. Its body is an empty list of docs.
    server.respond(SearchPeers::openLibrarySearchPath, FakeHttpResponse::held(SearchPeers::json(R"({"docs": []})")));
    QTest::mouseClick(root().libraryControls()->addButton(), Qt::LeftButton);
    ASSERT_NE(root().modalOverlay(), nullptr);
    QPointer<AddTitleSheet> sheet = qobject_cast<AddTitleSheet*>(root().modalOverlay()->content());
    ASSERT_FALSE(sheet.isNull());
    waitForCard();
    CatalogSearchBar* bar = sheet->searchBar();
    // "dune" goes to the sheet's search field, which has the focus on opening, and Tab then moves
    // the focus to Search.
    for (const char key : std::string_view("dune"))
        QTest::keyClick(window->windowHandle(), key);
    QTest::keyClick(window->windowHandle(), Qt::Key_Tab);
    ASSERT_EQ(window->focusWidget(), bar->searchButton());

    // Every touch runs in turn on the same sheet and field, so the text builds up from round to
    // round.
    const std::pair<SearchTouch, const char*> touches[]
        = { { SearchTouch::none, "untouched" }, { SearchTouch::key, "typed" }, { SearchTouch::query, "queried" },
              { SearchTouch::commit, "committed" }, { SearchTouch::preedit, "preedit" } };
    for (const auto& [touch, name] : touches) {
        SCOPED_TRACE(name);
        ASSERT_FALSE(sheet.isNull());
        // A touched round ends with the focus in the field, so Tab moves it back to Search before
        // the next round.
        if (window->focusWidget() != bar->searchButton())
            QTest::keyClick(window->windowHandle(), Qt::Key_Tab);
        ASSERT_EQ(window->focusWidget(), bar->searchButton());
        // Space on Search starts the search and disables the button, which hands the focus to the
        // field.
        QTest::keyClick(window->windowHandle(), Qt::Key_Space);
        ASSERT_FALSE(sheet.isNull());
        ASSERT_NE(root().modalOverlay(), nullptr);
        ASSERT_TRUE(sheet->isSearching());
        EXPECT_EQ(window->focusWidget(), bar->field());
        EXPECT_NE(window->focusWidget(), root().modalOverlay()->header()->closeButton());
        ASSERT_EQ(QGuiApplication::focusObject(), bar->field());
        const QString before = bar->query();
        switch (touch) {
        case SearchTouch::none:
            break;
        case SearchTouch::key:
            // A second Space types a space into the field instead of pressing anything, and the
            // same sheet stays open.
            QTest::keyClick(window->windowHandle(), Qt::Key_Space);
            ASSERT_FALSE(sheet.isNull());
            EXPECT_EQ(root().modalOverlay() ? root().modalOverlay()->content() : nullptr, sheet.data());
            // This is the first touch that edits, so the query is "dune" plus the typed space.
            EXPECT_EQ(bar->query(), u"dune "_s);
            break;
        case SearchTouch::commit:
            // A committed character is added at the caret, after the text already there.
            typeThroughInputMethod(u"砂"_s);
            EXPECT_EQ(bar->query(), before + u"砂"_s);
            break;
        case SearchTouch::preedit:
            // A preedit alone leaves the query as it was.
            typeThroughInputMethod(QString(), u"su"_s);
            EXPECT_EQ(bar->query(), before);
            break;
        case SearchTouch::query: {
            // A query for every input-method property, as the platform sends it, with no editing.
            QInputMethodQueryEvent query(Qt::ImQueryAll);
            QCoreApplication::sendEvent(QGuiApplication::focusObject(), &query);
            break;
        }
        }
        // The test waits until the request is in flight before releasing it, so the release lets
        // that very request finish.
        ASSERT_TRUE(server.waitForInFlight(1));
        server.release();
        // The sheet could close meanwhile, and the QPointer then reads null instead of dangling.
        ASSERT_TRUE(eventually([&sheet] { return !sheet || !sheet->isSearching(); }));
        ASSERT_FALSE(sheet.isNull());
        EXPECT_TRUE(bar->searchButton()->isEnabled());
        // A preedit counts as typing even though it changed no text. Only an untouched field or a
        // bare query gives the focus back to Search.
        const bool touched = touch != SearchTouch::none && touch != SearchTouch::query;
        EXPECT_EQ(window->focusWidget(), touched ? static_cast<QWidget*>(bar->field()) : bar->searchButton());
    }
}

// Every accent: the focused Search button differs from the unfocused one along all four edges.
class SearchButtonRing : public ShellViewsTest, public ::testing::WithParamInterface<const char*> { };

TEST_P(SearchButtonRing, StandsOutFromTheAccentFill)
{
    // Each case starts the app with one accent, which sets the Search button's fill.
    QMainWindow* window = shownApp({ { u"accentColor"_s, QString::fromLatin1(GetParam()) } }).mainWindow();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window, faultDeadlineMs));
    QTest::mouseClick(root().libraryControls()->addButton(), Qt::LeftButton);
    ASSERT_NE(root().modalOverlay(), nullptr);
    auto* sheet = qobject_cast<AddTitleSheet*>(root().modalOverlay()->content());
    ASSERT_NE(sheet, nullptr);
    waitForCard();
    // Text is typed first so that Search is enabled, which the assertion below checks before the
    // pictures are taken.
    for (const char key : std::string_view("dune"))
        QTest::keyClick(window->windowHandle(), key);
    CatalogControlButton* search = sheet->searchBar()->searchButton();
    ASSERT_TRUE(search->isEnabled());
    const QImage unfocused = search->grab().toImage();
    // Tab from the field brings the focus to Search. The unfocused picture was taken just before.
    QTest::keyClick(window->windowHandle(), Qt::Key_Tab);
    ASSERT_EQ(window->focusWidget(), search);
    const QImage focused = search->grab().toImage();
    expectRingAlongEveryEdge(search, unfocused, focused);
    saveScreenshot(sheet->searchBar(), u"add-book-search-focused-"_s + QString::fromLatin1(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Accents, SearchButtonRing, ::testing::Values("snow", "fjord", "pine", "cabin"),
    [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

// Focus rings

// What a control's focus ring shows against what lies beside it: over a band around `area` (in
// the control's coordinates), each pixel that changes when the control takes the focus, against
// the same pixel unfocused.
struct RingPixels {
    // Pixels whose colour differs at all between the two pictures.
    int changed = 0;
    // Those of the changed pixels whose two colours differ by a contrast ratio of at least 3.
    int standingOut = 0;
};

RingPixels ringPixels(QWidget* control, const QRect& area)
{
    QWidget* window = control->window();
    // The area is mapped to window coordinates and grown by 6 px on each side, so a ring drawn
    // outside the control's rectangle is included. A 100×30 area becomes 112×42, starting 6 px up
    // and to the left.
    const QRect shot(control->mapTo(window, area.topLeft()) - QPoint(6, 6), area.size() + QSize(12, 12));
    // The focus is cleared and events run so the control paints unfocused. It is then focused with
    // the Tab reason, as the keyboard would give it.
    control->clearFocus();
    QCoreApplication::processEvents();
    // window->grab renders the region afresh, so the picture follows the focus change at once and
    // needs no wait for the screen.
    const QImage unfocused = window->grab(shot).toImage();
    control->setFocus(Qt::TabFocusReason);
    QCoreApplication::processEvents();
    const QImage focused = window->grab(shot).toImage();
    RingPixels pixels;
    for (int y = 0; y < focused.height(); ++y) {
        for (int x = 0; x < focused.width(); ++x) {
            const QColor on = focused.pixelColor(x, y);
            const QColor off = unfocused.pixelColor(x, y);
            if (on == off)
                continue;
            ++pixels.changed;
            // Each pixel's contrast is taken against the same pixel unfocused, so the ring is
            // judged against what lies under it.
            pixels.standingOut += FocusRing::contrastRatio(on, off) >= 3.0 ? 1 : 0;
        }
    }
    // The control is left holding the focus when this returns.
    return pixels;
}

// The control shows a ring that stands out from its background by 3:1: at least half as many
// such pixels as the area's outline is long.
void expectRingStandsOut(const char* name, QWidget* control, QRect area = {})
{
    SCOPED_TRACE(name);
    ASSERT_NE(control, nullptr);
    ASSERT_TRUE(control->isVisible());
    // A null area means the whole control.
    if (area.isNull())
        area = control->rect();
    const RingPixels pixels = ringPixels(control, area);
    EXPECT_TRUE(control->hasFocus());
    // width + height is half the outline 2(w + h). A 100×30 control needs 130 standing-out pixels.
    // The message also reports every changed pixel for comparison.
    EXPECT_GE(pixels.standingOut, area.width() + area.height()) << pixels.changed << " pixels change";
}

struct RingLook {
    const char* name;
    // Settings the app starts with: accent colour and sidebar appearance, or a custom accent given
    // as red, green and blue fractions from 0 to 1.
    QMap<QString, QString> settings;
};

class FocusRings : public ShellViewsTest, public ::testing::WithParamInterface<RingLook> { };

// Every control that draws or is given a ring, in the main window, a title sheet and Settings.
TEST_P(FocusRings, StandOutFromTheirBackgroundByThreeToOne)
{
    // 40 books fill more than one page, so the pager shows. The first page holds 36 cards, which
    // the wait below checks.
    fillLibrary(40, 0);
    QMainWindow* window = shownApp(GetParam().settings).mainWindow();
    model().setSelectedTab(LibraryTab::books);
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window, faultDeadlineMs));
    LibraryGridCanvas* canvas = root().gridView()->canvas();
    ASSERT_TRUE(eventually([canvas] { return canvas->cards().size() == 36; }));

    // Row 0 (Books) is selected on this tab and row 1 is not, so both row looks are checked.
    expectRingStandsOut("selected sidebar row", sidebar().libraryRows().at(0));
    expectRingStandsOut("sidebar row", sidebar().libraryRows().at(1));
    expectRingStandsOut("sync", sidebar().syncButton());
    expectRingStandsOut("settings button", sidebar().settingsButton());
    canvas->setCurrentIndex(0);
    // The card's ring is judged on card 0's rectangle inside the canvas, not on the whole canvas.
    expectRingStandsOut("card", canvas, canvas->cardRect(0));
    QScrollBar* column = root().libraryScrollArea()->verticalScrollBar();
    // Scrolled to the bottom, where the pager's buttons sit.
    column->setValue(column->maximum());
    expectRingStandsOut("pager", root().gridView()->pager()->nextButton());
    // A search text brings up the clear button. Its ring is checked once the button is visible,
    // and the search is then emptied for the steps after.
    model().setSearchText(u"Book"_s);
    ASSERT_TRUE(eventually([this] { return sidebar().searchField()->clearButton()->isVisible(); }));
    expectRingStandsOut("clear search", sidebar().searchField()->clearButton());
    model().setSearchText(QString());

    model().setSelectedTab(LibraryTab::insights);
    auto* insights = qobject_cast<QScrollArea*>(root().insightsView());
    ASSERT_NE(insights, nullptr);
    // The page is built again as the model's figures come in, which takes the focus from the card
    // looked at: the ring is looked at on the card of the page as it stands.
    QPointer<QWidget> insightCard;
    int standingOut = 0;
    int outline = 0;
    // Each poll looks up the card afresh, scrolls it into view with 10 px margins and measures it.
    // Only a poll after which the card still holds the focus counts.
    ASSERT_TRUE(eventually([&] {
        const QList<QWidget*> cards = insights->findChildren<QWidget*>(u"recentReadCard"_s);
        insightCard = cards.isEmpty() ? nullptr : cards.first();
        if (!insightCard || !insightCard->isVisible())
            return false;
        insights->ensureWidgetVisible(insightCard, 10, 10);
        outline = insightCard->width() + insightCard->height();
        standingOut = ringPixels(insightCard, insightCard->rect()).standingOut;
        return insightCard && insightCard->hasFocus();
    })) << "the insight card kept no focus";
    EXPECT_GE(standingOut, outline) << "insight card";
    model().setSelectedTab(LibraryTab::books);

    model().setSelectedBook(model().books().first());
    waitForCard();
    auto* sheet = qobject_cast<BookDetailView*>(root().modalOverlay()->content());
    ASSERT_NE(sheet, nullptr);
    QAbstractButton* close = root().modalOverlay()->header()->closeButton();
    // Only an 11×11 square around the circle's centre is judged, so the threshold is 22 pixels,
    // not the whole button's outline.
    expectRingStandsOut("close circle", close, QRect(close->rect().center() - QPoint(5, 5), QSize(11, 11)));
    saveScreenshot(root().modalOverlay()->header(), u"close-circle-focused-"_s + QString::fromLatin1(GetParam().name));
    // A rating is chosen before the half-star target and the clear button are checked.
    sheet->ratingControl()->choose(3);
    expectRingStandsOut("half star", sheet->ratingControl()->ratingTarget(2.5));
    expectRingStandsOut("clear rating", sheet->ratingControl()->clearButton());
    expectRingStandsOut("prominent button", sheet->saveButton());
    expectRingStandsOut("bordered button", sheet->hideButton());
    QTest::keyClick(window->windowHandle(), Qt::Key_Escape);
    // The card must be gone before Settings opens from the sidebar.
    ASSERT_TRUE(eventually([this] { return root().modalOverlay() == nullptr; }));

    QuorvelSettingsView* settings = settingsOpenedOn(window, QuorvelSettingsView::Tab::appearance);
    ASSERT_NE(settings, nullptr);
    // The first SegmentedControl is Settings' tab bar. On the Appearance tab, button 0 is selected
    // and button 2 is not.
    auto* tabs = settings->findChild<SegmentedControl*>();
    ASSERT_NE(tabs, nullptr);
    expectRingStandsOut("selected tab segment", tabs->button(0));
    expectRingStandsOut("tab segment", tabs->button(2));
    expectRingStandsOut("save", settings->findChild<QPushButton*>(u"save"_s));
    expectRingStandsOut("cancel", settings->findChild<QPushButton*>(u"cancel"_s));
    const QList<AccentSwatch*> swatches = settings->findChildren<AccentSwatch*>();
    ASSERT_FALSE(swatches.isEmpty());
    // Every accent swatch is checked, each named by its accessible name in the trace.
    for (AccentSwatch* swatch : swatches)
        expectRingStandsOut(qPrintable(u"swatch "_s + swatch->accessibleName()), swatch);
    settings->selectTab(QuorvelSettingsView::Tab::goodreads);
    QCoreApplication::processEvents();
    QPushButton* link = nullptr;
    // Link buttons carry a true "link" property. Of the visible ones, the last in child order is
    // checked.
    for (QPushButton* button : settings->findChildren<QPushButton*>()) {
        if (button->property("link").toBool() && button->isVisible())
            link = button;
    }
    expectRingStandsOut("link", link);
    // reject closes Settings without saving.
    settings->reject();
}

// Four looks where accent and sidebar match, plus one light custom accent on the glass and the
// snow sidebar.
INSTANTIATE_TEST_SUITE_P(Looks, FocusRings,
    ::testing::Values(RingLook { "SnowOnSnow", { { u"accentColor"_s, u"snow"_s }, { u"sidebarAppearance"_s, u"snow"_s } } },
        RingLook { "FjordOnFjord", { { u"accentColor"_s, u"fjord"_s }, { u"sidebarAppearance"_s, u"fjord"_s } } },
        RingLook { "PineOnPine", { { u"accentColor"_s, u"pine"_s }, { u"sidebarAppearance"_s, u"pine"_s } } },
        RingLook { "CabinOnCabin", { { u"accentColor"_s, u"cabin"_s }, { u"sidebarAppearance"_s, u"cabin"_s } } },
        RingLook { "LightCustomOnGlass",
            { { u"usesCustomAccentColor"_s, u"1"_s }, { u"customAccentRed"_s, u"0.98"_s },
                { u"customAccentGreen"_s, u"0.8"_s }, { u"customAccentBlue"_s, u"0.45"_s },
                { u"sidebarAppearance"_s, u"glass"_s } } },
        RingLook { "LightCustomOnSnow",
            { { u"usesCustomAccentColor"_s, u"1"_s }, { u"customAccentRed"_s, u"0.98"_s },
                { u"customAccentGreen"_s, u"0.8"_s }, { u"customAccentBlue"_s, u"0.45"_s },
                { u"sidebarAppearance"_s, u"snow"_s } } }),
    [](const ::testing::TestParamInfo<RingLook>& info) { return std::string(info.param.name); });

// Settings opens with the focus on the selected tab's segment, where Space saves nothing.
TEST_F(ShellViewsTest, SettingsOpensWithTheFocusOnTheSelectedTabSegment)
{
    QMainWindow* window = activeWindowOn(LibraryTab::books);
    // Two rounds. The first round ends by selecting Goodreads, so the second opening starts on
    // that tab.
    for (const QuorvelSettingsView::Tab tab : { QuorvelSettingsView::Tab::appearance, QuorvelSettingsView::Tab::goodreads }) {
        SCOPED_TRACE(int(tab));
        QWidget* button = sidebar().settingsButton();
        QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, button->mapTo(window, button->rect().center()));
        auto* settings = qobject_cast<QuorvelSettingsView*>(app->settingsWindow());
        ASSERT_NE(settings, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowActive(settings, faultDeadlineMs));
        auto* tabs = settings->findChild<SegmentedControl*>();
        ASSERT_NE(tabs, nullptr);
        // The segment's index equals the tab's enum value.
        QAbstractButton* selected = tabs->button(int(tab));
        ASSERT_TRUE(selected->isChecked());
        EXPECT_EQ(QApplication::focusWidget(), selected);
        if (tab == QuorvelSettingsView::Tab::appearance)
            saveScreenshot(settings, u"settings-on-open"_s);

        // Space on the selected segment must save nothing: no settingsChanged signal, the window
        // still open, and the same tab.
        QSignalSpy saved(&model(), &AppModel::settingsChanged);
        QTest::keyClick(settings->windowHandle(), Qt::Key_Space);
        QCoreApplication::processEvents();
        EXPECT_TRUE(settings->isVisible());
        EXPECT_EQ(saved.count(), 0);
        EXPECT_EQ(tabs->currentIndex(), int(tab));
        // Opened again on another tab, it starts on that tab's segment.
        settings->selectTab(QuorvelSettingsView::Tab::goodreads);
        settings->reject();
        // The test waits until the main window is active again, so the next round's click reaches
        // it.
        ASSERT_TRUE(QTest::qWaitFor([window] { return QApplication::activeWindow() == window; }, faultDeadlineMs));
    }
}

struct SheetOpening {
    const char* name;
    LibraryTab tab;
    // True opens the tab's add sheet through the header. False opens the first title's sheet from
    // the grid.
    bool addSheet;
};

class SheetFirstFocus : public ShellViewsTest, public ::testing::WithParamInterface<SheetOpening> { };

// A title's sheet opens with the focus on its first control in Tab order, which shows its ring; an
// add sheet, on its search field.
TEST_P(SheetFirstFocus, IsOnItsFirstControlWithItsRing)
{
    const SheetOpening& opening = GetParam();
    fillLibrary(3, 3);
    QMainWindow* window = activeWindowOn(opening.tab);
    if (opening.addSheet) {
        QPushButton* add = root().libraryControls()->addButton();
        QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, add->mapTo(window, add->rect().center()));
    } else {
        LibraryGridCanvas* canvas = root().gridView()->canvas();
        // fillLibrary(3, 3) gives three cards on either tab.
        ASSERT_TRUE(eventually([canvas] { return canvas->cards().size() == 3; }));
        canvas->setFocus(Qt::TabFocusReason);
        // Return on the focused canvas opens its current card.
        QTest::keyClick(window->windowHandle(), Qt::Key_Return);
    }
    ASSERT_NE(root().modalOverlay(), nullptr);
    waitForCard();
    QWidget* content = root().modalOverlay()->content();
    QWidget* first = nullptr;
    if (auto* add = qobject_cast<AddTitleSheet*>(content)) {
        first = add->searchBar()->field();
    } else {
        // Walks the focus chain from the content to the first visible, enabled descendant that
        // takes Tab focus, and stops once the chain comes back to the content.
        for (QWidget* w = content->nextInFocusChain(); w != content && !first; w = w->nextInFocusChain()) {
            if (content->isAncestorOf(w) && w->isVisible() && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus))
                first = w;
        }
    }
    ASSERT_NE(first, nullptr);
    QWidget* focused = window->focusWidget();
    // The window's focus widget must be that first control. Its class is printed on failure.
    ASSERT_EQ(focused, first) << (focused ? focused->metaObject()->className() : "none");
    expectRingStandsOut(opening.name, first);
    saveScreenshot(window, u"sheet-on-open-"_s + QString::fromLatin1(opening.name));
    // On a title's sheet the close circle comes just before.
    if (!opening.addSheet) {
        // On a title's sheet, Backtab from the first control lands on the header's close circle.
        QTest::keyClick(window->windowHandle(), Qt::Key_Backtab);
        EXPECT_EQ(window->focusWidget(), root().modalOverlay()->header()->closeButton());
    }
}

INSTANTIATE_TEST_SUITE_P(Sheets, SheetFirstFocus,
    ::testing::Values(SheetOpening { "Book", LibraryTab::books, false },
        SheetOpening { "Audiobook", LibraryTab::audio, false }, SheetOpening { "AddBook", LibraryTab::books, true },
        SheetOpening { "AddAudiobook", LibraryTab::audio, true }),
    [](const ::testing::TestParamInfo<SheetOpening>& info) { return std::string(info.param.name); });

// The open card follows a reload of its title: the read-only parts show the fresh record, the
// edits in progress stay as they are.
TEST_F(ShellViewsTest, TheOpenBookCardFollowsAReloadAndKeepsItsEdits)
{
    fillLibrary(3, 0);
    shownApp();
    model().setSelectedTab(LibraryTab::books);
    const Book book = model().books().first();
    model().setSelectedBook(book);
    DetailModalOverlay* card = root().modalOverlay();
    ASSERT_NE(card, nullptr);
    auto* sheet = qobject_cast<BookDetailView*>(card->content());
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(card->header()->titleLabel()->text(), book.title);
    EXPECT_EQ(sheet->hideButton()->text(), u"Hide from Library"_s);

    // Edits in progress: a 4.5 rating, and notes text with the caret two characters before its
    // end.
    sheet->ratingControl()->choose(4.5);
    QPlainTextEdit* notes = sheet->notesField()->editor();
    notes->setFocus();
    QTest::keyClicks(notes, u"Half a thou"_s);
    QTest::keyClick(notes, Qt::Key_Left);
    QTest::keyClick(notes, Qt::Key_Left);
    const int caret = notes->textCursor().position();
    const QString typed = notes->toPlainText();

    const qint64 id = book.id;
    const QByteArray cover = FixtureLibrary::jpegCover(QSize(200, 300), 3);
    // Changes the row directly in the database file through its own SQLiteDatabase inside a store
    // job, without going through the model. The model only learns of it on reload.
    model().store().run([id, cover](LibraryStore& store) {
        SQLiteDatabase writer(store.databaseLocation(), false);
        // hidden = 1 should turn the button into Restore. The new cover changes the artwork's
        // cache key, which includes the cover's byte count.
        writer.execute(u"UPDATE goodreads_books SET title = 'Renamed Elsewhere', num_pages = 123, published_year = 1999, "
                       "read_at = NULL, average_rating = 3.5, hidden = 1, cover_data = ? WHERE id = ?"_s,
            { cover, id });
    }).waitForFinished();
    ASSERT_TRUE(finishWithin(model().reload()));
    QCoreApplication::processEvents();

    // The reload updates the open card in place instead of replacing it.
    ASSERT_EQ(root().modalOverlay(), card) << "the same card stays open";
    EXPECT_EQ(card->header()->titleLabel()->text(), u"Renamed Elsewhere"_s);
    EXPECT_EQ(sheet->metadataLabel()->text(), u"123 pages · 1999"_s);
    ASSERT_FALSE(sheet->pills().isEmpty());
    EXPECT_EQ(sheet->pills().first()->text(), u"Goodreads: 3.5/5"_s);
    EXPECT_EQ(sheet->hideButton()->text(), u"Restore to Library"_s);
    // The cache key is book-<id>-<cover byte count>: id 7 with a 5,120-byte cover gives
    // "book-7-5120".
    EXPECT_EQ(sheet->artwork()->cover()->resolvedCacheKey(), u"book-%1-%2"_s.arg(id).arg(cover.size()));
    EXPECT_EQ(sheet->artwork()->accessibleName(), u"Cover for Renamed Elsewhere"_s);
    // The typed notes and their caret position survive the reload, and so does the unsaved rating.
    EXPECT_EQ(notes->toPlainText(), typed);
    EXPECT_EQ(notes->textCursor().position(), caret);
    EXPECT_EQ(sheet->rating(), 4.5);
    waitForCard();
    saveScreenshot(app->mainWindow(), u"main-book-card-reloaded"_s);

    // The button acts on the fresh record: it restores the book.
    sheet->hideButton()->click();
    // After Restore runs, the work ends and the card closes with no title selected.
    ASSERT_TRUE(eventually([this] { return !model().isWorking() && !model().selectedBook(); }));
    const QList<Book> stored = model().store().run([](LibraryStore& store) { return store.books(); }).result();
    const auto found = std::find_if(stored.cbegin(), stored.cend(), [id](const Book& b) { return b.id == id; });
    ASSERT_NE(found, stored.cend());
    EXPECT_FALSE(found->isHidden);
}

TEST_F(ShellViewsTest, TheOpenAudiobookCardFollowsAReloadAndKeepsItsEdits)
{
    fillLibrary(0, 3);
    shownApp();
    model().setSelectedTab(LibraryTab::audio);
    const Audiobook audiobook = model().audiobooks().first();
    model().setSelectedAudiobook(audiobook);
    DetailModalOverlay* card = root().modalOverlay();
    ASSERT_NE(card, nullptr);
    auto* sheet = qobject_cast<AudiobookDetailView*>(card->content());
    ASSERT_NE(sheet, nullptr);
    QPlainTextEdit* notes = sheet->notesField()->editor();
    notes->setFocus();
    QTest::keyClicks(notes, u"Half"_s);
    // Home puts the caret at 0, which the check after the reload expects.
    QTest::keyClick(notes, Qt::Key_Home);
    // The status is changed through the picker, an edit the reload must keep.
    choose(sheet->statusPicker(), u"Did Not Finish"_s);

    const qint64 id = audiobook.id;
    model().store().run([id](LibraryStore& store) {
        SQLiteDatabase writer(store.databaseLocation(), false);
        writer.execute(u"UPDATE audible_books SET title = 'Heard Again', narrator = 'Someone New', runtime_minutes = 61 "
                       "WHERE id = ?"_s,
            { id });
    }).waitForFinished();
    ASSERT_TRUE(finishWithin(model().reload()));
    QCoreApplication::processEvents();

    ASSERT_EQ(root().modalOverlay(), card);
    EXPECT_EQ(card->header()->titleLabel()->text(), u"Heard Again"_s);
    QStringList lines;
    for (const ElidedLabel* line : sheet->detailLines())
        lines << line->text();
    // The new narrator appears among the sheet's detail lines, and the lines are printed on
    // failure.
    EXPECT_TRUE(lines.contains(u"Narrated by Someone New"_s)) << lines.join(u'|').toStdString();
    ASSERT_FALSE(sheet->pills().isEmpty());
    // 61 runtime minutes show as "1 hr 1 min".
    EXPECT_EQ(sheet->pills().first()->text(), u"1 hr 1 min"_s);
    EXPECT_EQ(notes->toPlainText(), audiobook.notes + u"Half"_s);
    EXPECT_EQ(notes->textCursor().position(), 0);
    // The label "Did Not Finish" is kept as the stored value did-not-finish.
    EXPECT_EQ(sheet->status(), u"did-not-finish"_s);
}

// The card fades in growing from 0.985 and fades out shrinking to it, 0.2 s easing out.
TEST_F(ShellViewsTest, TheCardFadesAndScalesInAndOut)
{
    fillLibrary(2, 0);
    shownApp();
    model().setSelectedTab(LibraryTab::books);
    // The grid is filled first, so the card opens over a shown grid.
    ASSERT_TRUE(eventually([this] { return root().gridView() && !root().gridView()->canvas()->cards().isEmpty(); }));
    model().setSelectedBook(model().books().first());
    DetailModalOverlay* card = root().modalOverlay();
    ASSERT_NE(card, nullptr);
    QVariantAnimation* showing = card->transition();
    ASSERT_NE(showing, nullptr);
    EXPECT_EQ(showing->duration(), 200);
    EXPECT_EQ(showing->easingCurve(), QEasingCurve(QEasingCurve::OutCubic));
    EXPECT_EQ(showing->startValue().toReal(), 0.0);
    EXPECT_EQ(showing->endValue().toReal(), 1.0);
    // Pausing and setting the time reads the animated values at exact points instead of at timer
    // ticks.
    showing->pause();
    showing->setCurrentTime(0);
    EXPECT_EQ(card->cardOpacity(), 0.0);
    EXPECT_DOUBLE_EQ(card->cardScale(), 0.985);
    showing->setCurrentTime(100);
    EXPECT_GT(card->cardOpacity(), 0.5) << "easing out: more than half way at half the time";
    saveScreenshot(app->mainWindow(), u"main-book-card-appearing"_s);
    showing->resume();
    ASSERT_TRUE(eventually([card] { return !card->transition(); }));
    EXPECT_EQ(card->cardOpacity(), 1.0);
    EXPECT_EQ(card->cardScale(), 1.0);
    EXPECT_EQ(card->card()->parentWidget()->graphicsEffect(), nullptr) << "shown, the card draws straight to the window";

    card->header()->closeButton()->click();
    EXPECT_EQ(root().modalOverlay(), nullptr);
    // A closed card is removed from the overlay at once. A single LeavingDetailCard plays the exit
    // in its place.
    const QList<LeavingDetailCard*> leaving = root().findChildren<LeavingDetailCard*>();
    ASSERT_EQ(leaving.size(), 1);
    QVariantAnimation* hiding = leaving.first()->transition();
    EXPECT_EQ(hiding->duration(), 200);
    EXPECT_EQ(hiding->easingCurve(), QEasingCurve(QEasingCurve::OutCubic));
    EXPECT_EQ(hiding->endValue().toReal(), 0.0);
    // The leaving card lets mouse events through to what lies under it while it fades.
    EXPECT_TRUE(leaving.first()->testAttribute(Qt::WA_TransparentForMouseEvents));
    hiding->pause();
    // At its end time, the leaving card is fully transparent and at its 0.985 scale.
    hiding->setCurrentTime(200);
    EXPECT_EQ(leaving.first()->cardOpacity(), 0.0);
    EXPECT_DOUBLE_EQ(leaving.first()->cardScale(), 0.985);
    QPointer<LeavingDetailCard> gone(leaving.first());
    ASSERT_TRUE(eventually([&gone] {
        // Deferred deletes are flushed on each poll, so the leaving card's pending deletion runs
        // inside the wait.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return gone.isNull();
    }));
}

TEST_F(ShellViewsTest, TheWorkingOverlayShowsOnlyWhenBusyReadyAndWithoutASidebarOperation)
{
    // makeApp builds the app without showing it, so the store can be held before start-up.
    makeApp();
    // Not ready: start-up waits for the held store.
    holdStore();
    // Start-up runs against the held store, so the model cannot become ready before storeGate
    // opens.
    app->showMainWindow();
    // A held add makes the model work during start-up.
    startHeldAdd();
    ASSERT_TRUE(model().isWorking());
    EXPECT_FALSE(model().isReady());
    // While the model is not ready, the overlay stays hidden even though the model works.
    EXPECT_FALSE(root().workingOverlay()->isVisible());
    storeGate.open();
    // Opening the gate lets start-up go on. The held add still has to be released by
    // finishHeldAdd.
    finishHeldAdd();
    ASSERT_TRUE(eventually([this] { return model().isReady(); }));

    startHeldAdd();
    ASSERT_TRUE(model().isWorking());
    EXPECT_TRUE(root().workingOverlay()->isVisible());
    // The label names the title being added, "Held" from startHeldAdd.
    EXPECT_EQ(root().workingOverlay()->shownLabel(), u"Adding Held…"_s);
    saveScreenshot(app->mainWindow(), u"main-working"_s);
    finishHeldAdd();
    EXPECT_FALSE(root().workingOverlay()->isVisible());

    // A sync runs in the sidebar, not under the overlay.
    Gate syncGate;
    (void)model().store().run([wait = syncGate.waiter()](LibraryStore&) { wait(); });
    (void)model().synchronizeAll();
    // A store job waiting on syncGate, queued before synchronizeAll, keeps the sync running. The
    // test polls until the sync shows as the sidebar's operation, checks the overlay stays hidden,
    // and then opens the gate so no job is left waiting.
    ASSERT_TRUE(eventually([this] { return model().activeSidebarOperation().has_value(); }));
    EXPECT_TRUE(model().isWorking());
    EXPECT_FALSE(root().workingOverlay()->isVisible());
    syncGate.open();
}

TEST_F(ShellViewsTest, WhileStartUpChecksAnotherMachinesLeaseTheMainWindowSaysSoUntilItOpens)
{
    // Prepares the library and shuts the store down, so a library exists on disk before the other
    // host's lease is written beside it.
    onStore([](LibraryStore& store) {
        store.prepare(false);
        store.shutdown();
    });
    // A copy on machine-b left its lease behind, brought back by a sync client.
    const QString owner = path(u"library/.Quorvel Locks/Quorvel Library.lock/Owner.json"_s);
    ASSERT_TRUE(QDir().mkpath(QFileInfo(owner).path()));
    // The lease names another host and host id, with a new token and the current time, encoded as
    // the owner file the store reads.
    writeFile(owner, QuorvelLibraryLeaseOwner { .token = QUuid::createUuid(), .processID = 4242,
        .hostName = u"machine-b"_s, .hostID = u"platform:other"_s, .createdAt = QDateTime::currentDateTimeUtc() }
                         .encoded());
    makeApp();
    // A virtual clock is given to the store's lease settings before the window shows, so the test,
    // not real time, decides how long the lease check waits.
    const auto leaseClock = std::make_shared<VirtualLeaseClock>();
    (void)model().store().run([leaseClock](LibraryStore& store) {
        QuorvelLibraryLeaseSettings settings;
        settings.clock = leaseClock;
        store.setLeaseSettings(settings);
    });
    app->showMainWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(app->mainWindow(), faultDeadlineMs));

    ASSERT_TRUE(eventually([this] { return root().workingOverlay()->isVisible(); }));
    const QString checking = u"Checking whether Quorvel on machine-b still has the library…"_s;
    // The overlay names the other host from the lease, and screen readers get the same text as its
    // accessible name.
    EXPECT_EQ(root().workingOverlay()->shownLabel(), checking);
    EXPECT_EQ(root().workingOverlay()->accessibleName(), checking);
    EXPECT_FALSE(model().isReady());
    saveScreenshot(app->mainWindow(), u"main-checking-lease"_s);

    // Watched look by look: a single jump of the span would be a sleep, which the watch does not count.
    std::atomic<bool> ready = false;
    // The thread moves the virtual clock on each time the store waits, until ready is set.
    std::thread watching([&] { leaseClock->advanceAtEachWait([&] { return ready.load(); }); });
    const bool becameReady = eventually([this] { return model().isReady(); });
    // ready is set whether or not the model became ready, so the watching thread stops in both
    // cases and join never blocks.
    ready = true;
    watching.join();
    ASSERT_TRUE(becameReady);
    EXPECT_FALSE(root().workingOverlay()->isVisible());
    // No notice: the lease check ended without an error to report.
    EXPECT_FALSE(model().notice());
}

TEST_F(ShellViewsTest, TheToastRisesTo24AboveTheBottomAndLeavesWhenItsTimeIsUp)
{
    shownApp();
    // 3.2 seconds, which the clock advance further down matches.
    model().showToast(u"Book added"_s, 3.2);
    ToastView* toast = root().toast();
    ASSERT_TRUE(toast->isVisible());
    EXPECT_EQ(toast->message(), u"Book added"_s);
    // The toast starts near or below the bottom edge, lower than 40 px above it.
    EXPECT_GT(toast->y(), root().height() - 40);
    // Half-way through each slide the toast is part-way faded as well as part-way moved.
    auto halfway = [&](int fromY, int toY, const QString& name) {
        QPropertyAnimation* slide = nullptr;
        // Finds the toast's running property animation among the root's children. If several run,
        // the last one found is used.
        for (QPropertyAnimation* animation : root().findChildren<QPropertyAnimation*>()) {
            if (animation->targetObject() == toast && animation->state() == QAbstractAnimation::Running)
                slide = animation;
        }
        ASSERT_NE(slide, nullptr);
        slide->pause();
        // Jumping to half the duration while paused samples the slide mid-way.
        slide->setCurrentTime(slide->duration() / 2);
        EXPECT_GT(toast->opacity(), 0.1);
        EXPECT_LT(toast->opacity(), 0.99);
        // Half-way, the toast is at neither the start nor the end position.
        EXPECT_GT(std::abs(toast->y() - fromY), 0);
        EXPECT_GT(std::abs(toast->y() - toY), 0);
        saveScreenshot(&root(), name);
        slide->resume();
    };
    // The resting y puts the capsule's bottom 24 px above the root's bottom. With a root 800 high
    // and a capsule whose bottom is row 39, the toast sits at 800 − 24 − 40 = 736.
    const int restingY = root().height() - 24 - (toast->capsuleRect().bottom() + 1);
    halfway(root().height(), restingY, u"main-toast-entering"_s);
    ASSERT_TRUE(eventually([&] { return toast->geometry().y() + toast->capsuleRect().bottom() + 1 == root().height() - 24; }));
    // The toast is centred horizontally in the root.
    EXPECT_EQ(toast->x() + toast->width() / 2, root().width() / 2);
    EXPECT_TRUE(eventually([toast] { return toast->opacity() == 1.0; }));

    // Moving the test clock by the toast's 3.2 s ends its time. The model clears the message
    // first, and the view is still showing while it slides out.
    clock.advance(std::chrono::milliseconds(3200));
    ASSERT_TRUE(eventually([this] { return !model().toastMessage().has_value(); }));
    EXPECT_TRUE(toast->isVisible());
    halfway(restingY, root().height(), u"main-toast-leaving"_s);
    ASSERT_TRUE(eventually([toast] { return !toast->isVisible(); }));
    // At the end the toast is hidden and fully transparent.
    EXPECT_DOUBLE_EQ(toast->opacity(), 0.0);
}

TEST_F(ShellViewsTest, OkClearsTheNoticeAndAnEqualNoticeShowsAgain)
{
    shownApp();
    // The markup in the text must show literally, so the box and every label in it use plain text.
    const AppNotice notice = AppNotice::error(u"Backup Failed"_s, u"<b>disk</b> full"_s);
    // The same notice value is set in both rounds.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        model().setNotice(notice);
        QMessageBox* box = root().noticeBox();
        ASSERT_NE(box, nullptr);
        ASSERT_TRUE(eventually([box] { return box->isVisible(); }));
        EXPECT_EQ(box->textFormat(), Qt::PlainText);
        EXPECT_EQ(box->text(), u"Backup Failed"_s);
        EXPECT_EQ(box->informativeText(), u"<b>disk</b> full"_s);
        for (QLabel* label : box->findChildren<QLabel*>())
            EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
        if (round == 0)
            saveScreenshot(box, u"notice-plain-text"_s);
        // There is a single OK button, and its click clears the model's notice.
        ASSERT_EQ(box->buttons().size(), 1);
        EXPECT_EQ(box->buttons().first()->text(), u"OK"_s);
        box->buttons().first()->click();
        ASSERT_TRUE(eventually([this] { return !model().notice().has_value(); }));
    }
}

TEST_F(ShellViewsTest, ErrorAndInformationNoticesLookTheSame)
{
    // A flat 32×32 icon in one colour, so the notice box's icon can be recognised by its centre
    // pixel.
    QPixmap programIcon(32, 32);
    programIcon.fill(QColor(66, 111, 131));
    const QIcon previous = QApplication::windowIcon();
    // Set as the application's icon for this test. The previous icon is restored after the loop.
    QApplication::setWindowIcon(QIcon(programIcon));
    shownApp();
    QList<QImage> icons;
    for (const AppNotice& notice : { AppNotice::error(u"Backup Failed"_s, u"disk full"_s),
             AppNotice::information(u"Backup Complete"_s, u"Saved."_s) }) {
        model().setNotice(notice);
        QMessageBox* box = root().noticeBox();
        ASSERT_NE(box, nullptr);
        ASSERT_TRUE(eventually([box] { return box->isVisible(); }));
        icons.append(box->iconPixmap().toImage());
        box->buttons().first()->click();
        ASSERT_TRUE(eventually([this] { return !model().notice().has_value(); }));
    }
    QApplication::setWindowIcon(previous);
    ASSERT_EQ(icons.size(), 2);
    EXPECT_FALSE(icons.at(0).isNull());
    // Error and information boxes carry the same icon, and its centre shows the program icon's
    // colour.
    EXPECT_EQ(icons.at(0), icons.at(1));
    EXPECT_EQ(icons.at(0).pixelColor(icons.at(0).rect().center()), QColor(66, 111, 131));
}

TEST_F(ShellViewsTest, TheGridsPagerScrollsToTheHeaderAndAPageCommandDoesNot)
{
    fillLibrary(80, 0);
    shownApp();
    // Every fourth title lacks a cover: the start-up's artwork check stores placeholders and then
    // reloads, which sets the page back to 1. Paging starts once it has ended.
    ASSERT_TRUE(eventually([this] { return model().artworkStatus() != u"Checking locally stored artwork…"_s; }));
    model().setSelectedTab(LibraryTab::books);
    model().setSelectedShelf(LibraryShelf::all);
    QScrollBar* bar = root().libraryScrollArea()->verticalScrollBar();
    // The scroll range must go beyond 300 before the test scrolls there.
    ASSERT_TRUE(eventually([bar] { return bar->maximum() > 300; }));

    bar->setValue(300);
    // A page set through the model keeps the scroll position. The 300 ms wait gives a late scroll
    // the time to show.
    model().setBookPage(2);
    QTest::qWait(300);
    EXPECT_EQ(bar->value(), 300);

    LibraryPager* pager = root().gridView()->pager();
    ASSERT_NE(pager, nullptr);
    // Next on the pager goes to page 3 and scrolls the column back to the top, where the header
    // is.
    pager->nextButton()->click();
    EXPECT_EQ(model().bookPage(), 3);
    ASSERT_TRUE(eventually([bar] { return bar->value() == 0; }));
}

// Pixels of the ring drawn around a focused card, in a band just left of its tile.
int focusRingPixels(QWidget* window, LibraryGridCanvas* canvas, qsizetype index, QColor ring)
{
    const QImage image = window->grab().toImage();
    // The card's rectangle, mapped from the canvas into window coordinates.
    const QRect tile(canvas->mapTo(window, canvas->cardRect(index).topLeft()), canvas->cardRect(index).size());
    // A 4 px wide band, 5 px left of the tile down to 1 px from it, over the middle half of the
    // tile's height. A 150 px tile gives a 4×75 band starting 37 px below its top.
    const QRect band(tile.left() - 5, tile.top() + tile.height() / 4, 4, tile.height() / 2);
    // Clipped to the image, so a tile at the window's left edge gives a smaller or empty band
    // instead of reads outside the image.
    return countPixels(image, band.intersected(image.rect()), [ring](QRgb pixel) {
        // A pixel matches when its distances from the ring colour, summed over the three channels,
        // stay under 60. A pixel 10, 20 and 30 off sums to 60 and does not match.
        return std::abs(qRed(pixel) - ring.red()) + std::abs(qGreen(pixel) - ring.green())
            + std::abs(qBlue(pixel) - ring.blue()) < 60;
    });
}

// A grid taller than the window: Tab brings the focus to its first card without moving the page,
// the card shows its ring, and the pager's buttons are the next stops.
TEST_F(ShellViewsTest, TabIntoATallGridKeepsThePageShowsTheCardAndReachesThePager)
{
    fillLibrary(80, 0);
    QMainWindow* window = shownApp().mainWindow();
    ASSERT_TRUE(eventually([this] { return model().artworkStatus() != u"Checking locally stored artwork…"_s; }));
    model().setSelectedTab(LibraryTab::books);
    model().setSelectedShelf(LibraryShelf::all);
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window, faultDeadlineMs));
    // The window's default size, asserted so the 36-card grid is sure to be taller than the
    // viewport.
    ASSERT_EQ(window->size(), QSize(1180, 860));
    LibraryGridCanvas* canvas = root().gridView()->canvas();
    LibraryPager* pager = root().gridView()->pager();
    QScrollBar* bar = root().libraryScrollArea()->verticalScrollBar();
    // Waits for 36 cards, a scroll range and a visible pager before any Tab.
    ASSERT_TRUE(eventually([&] { return canvas->cards().size() == 36 && bar->maximum() > 0 && pager->isVisible(); }));
    ASSERT_GT(canvas->height(), root().libraryScrollArea()->viewport()->height());
    // The ring colour looked for is the theme's readable accent.
    const QColor ring = root().theme().readableAccent();

    // The sort menu is the stop just before the grid.
    root().libraryControls()->sortMenu()->setFocus(Qt::TabFocusReason);
    const int top = bar->value();
    // No ring shows before the grid has the focus, so the count after Tab comes from the ring
    // itself.
    EXPECT_EQ(focusRingPixels(window, canvas, 0, ring), 0);
    QTest::keyClick(window->windowHandle(), Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), static_cast<QWidget*>(canvas));
    // Tabbing into the grid does not scroll it.
    EXPECT_EQ(bar->value(), top);
    EXPECT_EQ(canvas->currentIndex(), 0);
    // More than a third of the tile's height must be ring pixels.
    EXPECT_GT(focusRingPixels(window, canvas, 0, ring), canvas->cardRect(0).height() / 3);
    saveScreenshot(window, u"main-grid-tab-focus"_s);

    // Previous is disabled on the first page: Next is the stop after the grid, and back.
    QTest::keyClick(window->windowHandle(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), static_cast<QWidget*>(pager->nextButton()))
        << QApplication::focusWidget()->metaObject()->className();
    QTest::keyClick(window->windowHandle(), Qt::Key_Backtab);
    EXPECT_EQ(QApplication::focusWidget(), static_cast<QWidget*>(canvas));
    QTest::keyClick(window->windowHandle(), Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), static_cast<QWidget*>(pager->nextButton()));

    // Next pages and hands the focus on to the new page's first card.
    QTest::keyClick(window->windowHandle(), Qt::Key_Space);
    ASSERT_TRUE(eventually([this] { return model().bookPage() == 2; }));
    EXPECT_EQ(QApplication::focusWidget(), static_cast<QWidget*>(canvas));
    EXPECT_EQ(canvas->currentIndex(), 0);

    // Next disabled under the focus by a page command: Previous takes the focus.
    pager->nextButton()->setFocus(Qt::TabFocusReason);
    // The menu's page command is used here, not the button. 80 books at 36 a page make 3 pages, so
    // page 3 has no next page and Next is disabled under the focus.
    app->mainCommands()->nextPageAction()->trigger();
    ASSERT_TRUE(eventually([&] { return model().bookPage() == 3 && !pager->nextButton()->isEnabled(); }));
    EXPECT_EQ(QApplication::focusWidget(), static_cast<QWidget*>(pager->previousButton()));
}

struct SignatureCase {
    const char* name;
    bool ready;
    LibraryTab tab;
    // Cover size for each sample title. A negative first book size means no cover data at all.
    QList<int> bookCovers;
    QList<int> audioCovers;
    const char* signature;
};

class ArtworkSignature : public ::testing::TestWithParam<SignatureCase> { };

TEST_P(ArtworkSignature, CountsTitlesAndCoverBytes)
{
    const SignatureCase& sample = GetParam();
    QList<Book> books;
    // A negative size gives an empty cover, and only when the first book is negative is its cover
    // made null. A negative size elsewhere stays an empty array.
    for (int bytes : sample.bookCovers)
        books.append(SampleRecords::book(books.size() + 1, bytes < 0 ? QByteArray() : QByteArray(bytes, 'x')));
    if (!books.isEmpty() && sample.bookCovers.first() < 0)
        books.first().coverData = std::nullopt;
    QList<Audiobook> audiobooks;
    for (int bytes : sample.audioCovers)
        audiobooks.append(SampleRecords::audiobook(audiobooks.size() + 1, QByteArray(bytes, 'x')));
    // The signature reads ready-tab-bookCount-bookBytes-audioCount-audioBytes.
    EXPECT_EQ(RootView::artworkCacheSignature(sample.ready, sample.tab, books, audiobooks), QString::fromLatin1(sample.signature));
}

// Example has 2 books of 1000 + 234 = 1234 bytes. NotReady has 1 book of 0 bytes and 2 audiobooks
// of 7 + 8 = 15. MissingCover counts the null cover as 0, giving 2 books and 5 bytes.
INSTANTIATE_TEST_SUITE_P(Cases, ArtworkSignature,
    ::testing::Values(SignatureCase { "Example", true, LibraryTab::books, { 1000, 234 }, {}, "true-books-2-1234-0-0" },
        SignatureCase { "Empty", true, LibraryTab::books, {}, {}, "true-books-0-0-0-0" },
        SignatureCase { "NotReady", false, LibraryTab::audio, { 0 }, { 7, 8 }, "false-audio-1-0-2-15" },
        SignatureCase { "MissingCover", true, LibraryTab::insights, { -1, 5 }, {}, "true-insights-2-5-0-0" }),
    [](const ::testing::TestParamInfo<SignatureCase>& info) { return std::string(info.param.name); });

struct PrewarmCase {
    const char* name;
    LibraryTab tab;
    int books;
    int audiobooks;
    // Runs of keys: kind and first..last id.
    QList<std::tuple<const char*, int, int>> runs;
};

class PrewarmOrder : public ::testing::TestWithParam<PrewarmCase> { };

TEST_P(PrewarmOrder, ThirtyTwoOfTheTabsKindThenThirtyTwoOfTheOtherThenTheRest)
{
    const PrewarmCase& sample = GetParam();
    QList<Book> books;
    // Every tenth book gets an empty cover. Books have 3-byte covers and audiobooks 4-byte ones,
    // and that size ends each key.
    for (int id = 1; id <= sample.books; ++id)
        books.append(SampleRecords::book(id, id % 10 == 0 ? QByteArray() : QByteArray(3, 'b')));
    QList<Audiobook> audiobooks;
    for (int id = 1; id <= sample.audiobooks; ++id)
        audiobooks.append(SampleRecords::audiobook(id, QByteArray(4, 'a')));
    QStringList expected;
    for (const auto& [kind, first, last] : sample.runs) {
        for (int id = first; id <= last; ++id) {
            // The expected runs skip the same coverless books, since they are not on the work
            // list.
            if (QByteArray(kind) == "book" && id % 10 == 0)
                continue;
            // A key is kind-id-size, for example "book-7-3" or "audio-33-4".
            expected.append(u"%1-%2-%3"_s.arg(QString::fromLatin1(kind)).arg(id).arg(QByteArray(kind) == "book" ? 3 : 4));
        }
    }
    QStringList keys;
    for (const ArtworkCacheEntry& entry : RootView::prewarmWorkList(sample.tab, books, audiobooks))
        keys.append(entry.key);
    EXPECT_EQ(keys, expected);
}

// Books: ids 1–35 hold 32 covered books (10, 20 and 30 have none), then 32 audiobooks, then books
// 36–50 and audiobooks 33–40. Insights orders like Books, but its 10 books give only 9 keys. Audio
// leads with 32 audiobooks, then books 1–35.
INSTANTIATE_TEST_SUITE_P(Cases, PrewarmOrder,
    ::testing::Values(PrewarmCase { "Books", LibraryTab::books, 50, 40,
                          { { "book", 1, 35 }, { "audio", 1, 32 }, { "book", 36, 50 }, { "audio", 33, 40 } } },
        PrewarmCase { "InsightsLikeBooks", LibraryTab::insights, 10, 40, { { "book", 1, 10 }, { "audio", 1, 32 }, { "audio", 33, 40 } } },
        PrewarmCase { "Audio", LibraryTab::audio, 40, 33,
            { { "audio", 1, 32 }, { "book", 1, 35 }, { "audio", 33, 33 }, { "book", 36, 40 } } },
        PrewarmCase { "Empty", LibraryTab::books, 0, 0, {} }),
    [](const ::testing::TestParamInfo<PrewarmCase>& info) { return std::string(info.param.name); });

TEST_F(ShellViewsTest, PrewarmPassesRunOncePerSignatureOnlyWhenReadyAndANewerOneCancelsTheOlder)
{
    fillLibrary(4, 3);
    makeApp();
    QList<CancellationToken> tokens;
    QList<qsizetype> sizes;
    // Replaces the prewarm worker with a recorder of each pass's token and entry count. It returns
    // an empty future, so nothing is decoded.
    root().setPrewarm([&tokens, &sizes](QList<ArtworkCacheEntry> entries, CancellationToken token) {
        tokens.append(token);
        sizes.append(entries.size());
        return QFuture<void>();
    });
    app->showMainWindow();
    ASSERT_TRUE(eventually([this] { return model().isReady(); }));
    // Exactly one pass starts once the model is ready.
    ASSERT_TRUE(eventually([this] { return root().prewarmPassCount() == 1; }));
    ASSERT_EQ(tokens.size(), 1);
    EXPECT_FALSE(tokens.first().isCancelled());
    // Three covered books (one of four has no cover) and three audiobooks.
    EXPECT_EQ(sizes.first(), 6);

    // A tab change changes the signature and starts a second pass. Selecting the same tab again
    // keeps the signature, so no third pass starts.
    model().setSelectedTab(LibraryTab::audio);
    ASSERT_TRUE(eventually([this] { return root().prewarmPassCount() == 2; }));
    model().setSelectedTab(LibraryTab::audio);
    QCoreApplication::processEvents();
    EXPECT_EQ(root().prewarmPassCount(), 2) << "the same signature starts no pass";
    ASSERT_EQ(tokens.size(), 2);
    EXPECT_TRUE(tokens.at(0).isCancelled()) << "a newer pass ends the older one";
    EXPECT_FALSE(tokens.at(1).isCancelled());
}

// Covers on screen are decoded ahead of queued prewarm work: with three passes started over 2,000
// covers, a view's decode finishes before more than one entry per pool thread of prewarm work.
TEST_F(ShellViewsTest, ACoverOnScreenDecodesAheadOfQueuedPrewarmPasses)
{
    fillLibrary(2000, 0);
    ArtworkImageCache& covers = ArtworkImageCache::shared();
    // The shared cache is cleared so decodes from earlier tests do not count.
    covers.clear();
    // Three passes could hold three threads.
    constexpr int threads = 3;
    const int savedThreads = covers.pool().maxThreadCount();
    // The pool is limited to 3 threads, and its earlier limit is restored at the end.
    covers.pool().setMaxThreadCount(threads);
    shownApp();
    ASSERT_TRUE(eventually([this] { return root().prewarmPassCount() == 1; }));
    model().setSelectedTab(LibraryTab::audio);
    ASSERT_TRUE(eventually([this] { return root().prewarmPassCount() == 2; }));
    model().setSelectedTab(LibraryTab::books);
    ASSERT_TRUE(eventually([this] { return root().prewarmPassCount() == 3; }));
    // Prewarm counts as running once it has decoded more than 3 entries past this point.
    const qint64 started = covers.prewarmedCount();
    ASSERT_TRUE(eventually([&covers, started] { return covers.prewarmedCount() > started + 3; })) << covers.prewarmedCount() << " " << covers.count();

    // A job queued at the views' priority just ahead of a view's decode marks when that decode's
    // turn comes: by then at most the entries already in flight may have finished.
    const QByteArray small = FixtureLibrary::jpegCover(QSize(60, 90), 1);
    std::atomic<qint64> whenTurnCame = -1;
    const qint64 before = covers.prewarmedCount();
    // A marker job at the views' priority, queued just before the view's decode, records how many
    // prewarm entries had finished when its turn came.
    covers.pool().start([&covers, &whenTurnCame] { whenTurnCame = covers.prewarmedCount(); },
        ArtworkImageCache::viewPriority);
    QFuture<QImage> view = covers.decodeAsync(small, u"book-999999-%1"_s.arg(small.size()));
    view.waitForFinished();
    EXPECT_FALSE(view.result().isNull());
    ASSERT_TRUE(eventually([&whenTurnCame] { return whenTurnCame >= 0; }));
    // At most one entry per thread, the ones already decoding, may finish between queueing the
    // marker and its turn.
    EXPECT_LE(whenTurnCame - before, threads) << "prewarm entries decoded while the view's cover waited";
    // Fewer than 2000 prewarmed entries means the passes were still busy, so the view's decode did
    // queue behind them.
    EXPECT_LT(covers.prewarmedCount(), 2000) << "the passes were still running";
    covers.pool().setMaxThreadCount(savedThreads);
}

// Audible results

class AudibleResultsTest : public ShellViewsTest {
protected:
    // Runs pending events first so the view follows the model's latest state. Returns null while
    // no results view is shown.
    AudibleSearchResultsView* results()
    {
        QCoreApplication::processEvents();
        return root().audibleResults();
    }
    QStringList texts() { return labelTexts(results()); }

    // The active window on the Audio tab, every shelf, searching for "Audio" with the catalog
    // asked.
    QMainWindow* activeSearchForAudio()
    {
        QMainWindow* window = activeWindowOn(LibraryTab::audio);
        model().setSelectedShelf(LibraryShelf::all);
        model().setSearchText(u"Audio"_s);
        // Moving the test clock 350 ms lets the pending catalog search run, which the "catalog
        // asked" part of the helper needs.
        clock.advance(std::chrono::milliseconds(350));
        return window;
    }
};

TEST_F(AudibleResultsTest, MatchesCountGroupedAndTheCatalogPartFollowsTheSearchState)
{
    fillLibrary(0, 1234);
    AudibleCatalogPeer::serveProducts(server, R"({"products": [{"asin": "B01", "title": "Dune Messiah"}]})");
    shownApp();
    model().setSelectedTab(LibraryTab::audio);
    model().setSelectedShelf(LibraryShelf::all);
    model().setSearchText(u"Audio"_s);
    // The catalog search counts as running as soon as the text is set, before the clock moves.
    ASSERT_TRUE(model().isSearchingAudible());
    ASSERT_NE(results(), nullptr);
    // While a search shows the catalog, the results view takes the place of the grid view.
    EXPECT_EQ(root().gridView(), nullptr);
    QStringList shown = texts();
    EXPECT_TRUE(shown.contains(u"In Your Library"_s));
    // "1,234" has a thousands separator because of the US English locale set in SetUp.
    EXPECT_TRUE(shown.contains(u"1,234"_s)) << shown.join(u'|').toStdString();
    EXPECT_TRUE(shown.contains(u"Searching Audible…"_s));
    // All 1234 local matches are cards of one canvas, with no catalog rows while the search runs.
    EXPECT_EQ(results()->findChildren<LibraryGridCanvas*>().first()->cards().size(), 1234);
    EXPECT_TRUE(results()->findChildren<AudibleCatalogRow*>().isEmpty());
    saveScreenshot(app->mainWindow(), u"main-audible-searching"_s);

    // The clock moves 350 ms more, and the catalog answers with its one product.
    clock.advance(std::chrono::milliseconds(350));
    ASSERT_TRUE(eventually([this] { return !model().isSearchingAudible(); }));
    ASSERT_EQ(results()->findChildren<AudibleCatalogRow*>().size(), 1);
    EXPECT_FALSE(texts().contains(u"Searching Audible…"_s));

    // A failure shows in place of the results, which the model still holds.
    server.respond(AudibleCatalogPeer::productsPath, FakeHttpResponse::withStatus(503, "down"));
    // A new search text asks the catalog again, which now answers 503.
    model().setSearchText(u"Audio 1"_s);
    clock.advance(std::chrono::milliseconds(350));
    ASSERT_TRUE(eventually([this] { return model().audibleSearchError().has_value(); }));
    // The shown message is a fixed prefix followed by the model's error text.
    const QString failure = u"Audible search failed: "_s + *model().audibleSearchError();
    EXPECT_TRUE(texts().contains(failure)) << texts().join(u'|').toStdString();
    EXPECT_TRUE(results()->findChildren<AudibleCatalogRow*>().isEmpty());
}

TEST_F(AudibleResultsTest, NoMatchesAndNoResultsShowBothMessagesAndAMatchOpensItsSheet)
{
    fillLibrary(0, 2);
    AudibleCatalogPeer::serveProducts(server, R"({"products": []})");
    shownApp();
    model().setSelectedTab(LibraryTab::audio);
    model().setSearchText(u"zzzz"_s);
    clock.advance(std::chrono::milliseconds(350));
    ASSERT_TRUE(eventually([this] { return !model().isSearchingAudible(); }));
    const QStringList shown = texts();
    // The count 0 and the library's empty message show, and so do the Available to Add section,
    // its Audible heading and its own empty message.
    EXPECT_TRUE(shown.contains(u"0"_s));
    EXPECT_TRUE(shown.contains(u"No matching titles in your library."_s));
    EXPECT_TRUE(shown.contains(u"Available to Add"_s));
    EXPECT_TRUE(shown.contains(u"Audible"_s));
    EXPECT_TRUE(shown.contains(u"No matching titles found on Audible."_s));

    // "Audio 2" matches one of the two titles. Activating its card opens the sheet, and the
    // results view stays under it.
    model().setSearchText(u"Audio 2"_s);
    model().setSelectedShelf(LibraryShelf::all);
    LibraryGridCanvas* matches = results()->findChildren<LibraryGridCanvas*>().first();
    ASSERT_EQ(matches->cards().size(), 1);
    matches->activate(0);
    ASSERT_TRUE(model().selectedAudiobook().has_value());
    EXPECT_EQ(model().selectedAudiobook()->title, u"Audio 2"_s);
    QCoreApplication::processEvents();
    ASSERT_NE(root().modalOverlay(), nullptr);
    EXPECT_NE(root().audibleResults(), nullptr);
}

TEST_F(AudibleResultsTest, ACardOpenedFromAMatchGivesTheFocusBackToIt)
{
    fillLibrary(0, 3);
    AudibleCatalogPeer::serveProducts(server, R"({"products": []})");
    QMainWindow* window = activeSearchForAudio();
    ASSERT_TRUE(eventually([this] { return !model().isSearchingAudible(); }));
    QPointer<LibraryGridCanvas> matches = results()->findChild<LibraryGridCanvas*>();
    ASSERT_FALSE(matches.isNull());
    ASSERT_EQ(matches->cards().size(), 3);
    matches->setFocus(Qt::TabFocusReason);
    // Right then Return opens the second match.
    QTest::keyClick(window->windowHandle(), Qt::Key_Right);
    QTest::keyClick(window->windowHandle(), Qt::Key_Return);
    ASSERT_TRUE(model().selectedAudiobook().has_value());
    const qint64 id = model().selectedAudiobook()->id;
    waitForCard();

    QTest::keyClick(window->windowHandle(), Qt::Key_Escape);
    ASSERT_EQ(model().selectedAudiobook(), std::nullopt);
    ASSERT_FALSE(matches.isNull());
    // Escape gives the focus back to the matches canvas, and Return there opens the same
    // audiobook.
    EXPECT_EQ(QApplication::focusWidget(), static_cast<QWidget*>(matches.data()));
    QTest::keyClick(window->windowHandle(), Qt::Key_Return);
    ASSERT_TRUE(model().selectedAudiobook().has_value());
    EXPECT_EQ(model().selectedAudiobook()->id, id);
}

TEST_F(AudibleResultsTest, UnchangedResultsKeepTheirRowsCoversAndFocusThroughReloadsAndResorts)
{
    fillLibrary(0, 3);
    // A 60×90 PNG encoded in memory, served for both cover URLs.
    QByteArray png;
    QBuffer buffer(&png);
    ASSERT_TRUE(buffer.open(QIODevice::WriteOnly));
    QImage cover(60, 90, QImage::Format_RGB32);
    cover.fill(QColor(40, 90, 120));
    ASSERT_TRUE(cover.save(&buffer, "PNG"));
    for (const char* name : { "/covers/one.png", "/covers/two.png" })
        server.respond(QString::fromLatin1(name), FakeHttpResponse::ok(png, "image/png"));
    // Two catalog products whose images point at the fake server's cover paths.
    AudibleCatalogPeer::serveProducts(server,
        QStringLiteral(R"({"products": [{"asin": "B01", "title": "Dune", "product_images": {"500": "%1"}},)"
                       R"( {"asin": "B02", "title": "Dune Messiah", "product_images": {"500": "%2"}}]})")
            .arg(server.url("/covers/one.png").toString(), server.url("/covers/two.png").toString())
            .toUtf8());
    // Counts the requests for /covers/ paths, to show that covers are not fetched again.
    auto coverRequests = [this] {
        qsizetype count = 0;
        for (const FakeHttpRequest& request : server.requests())
            count += request.path.startsWith(u"/covers/"_s) ? 1 : 0;
        return count;
    };
    activeSearchForAudio();
    ASSERT_TRUE(eventually([this] {
        const QList<AudibleCatalogRow*> rows = results()->catalogRows();
        return rows.size() == 2 && std::all_of(rows.begin(), rows.end(), [](AudibleCatalogRow* row) {
            return row->cover()->phase() == RemoteCoverImage::Phase::loaded;
        });
    }));
    EXPECT_EQ(coverRequests(), 2);
    const QList<AudibleCatalogRow*> rows = results()->catalogRows();
    // QPointers show whether a reload deleted a row.
    const QList<QPointer<AudibleCatalogRow>> guarded { rows.at(0), rows.at(1) };
    QPointer<LibraryGridCanvas> matches = results()->findChild<LibraryGridCanvas*>();
    ASSERT_FALSE(matches.isNull());
    // The second button of the second row is focused, to show that the focus survives.
    QPushButton* listening = rows.at(1)->buttons().at(1);
    listening->setFocus();
    saveScreenshot(results(), u"audible-results-loaded"_s);

    // A reload publishes the same lists again; a re-sort reorders only the matches.
    const std::vector<std::pair<const char*, std::function<void()>>> turns {
        { "reload", [this] { ASSERT_TRUE(finishWithin(model().reload())); } },
        { "resort", [this] { model().setSelectedSort(LibrarySort::title); } },
    };
    // A reload publishes the same lists, and a re-sort by title reorders only the matches. After
    // each, the rows, canvas, focus and loaded covers must be the same objects and states, with no
    // new downloads.
    for (const auto& [name, turn] : turns) {
        SCOPED_TRACE(name);
        turn();
        QCoreApplication::processEvents();
        // Events are run twice, since an update can queue further events.
        QCoreApplication::processEvents();
        ASSERT_FALSE(guarded.at(0).isNull());
        ASSERT_FALSE(guarded.at(1).isNull());
        EXPECT_EQ(results()->catalogRows(), rows);
        EXPECT_EQ(results()->findChild<LibraryGridCanvas*>(), matches.data());
        EXPECT_EQ(matches->cards().size(), 3);
        EXPECT_EQ(QApplication::focusWidget(), listening);
        EXPECT_EQ(rows.at(0)->cover()->phase(), RemoteCoverImage::Phase::loaded);
        EXPECT_EQ(RemoteCoverImage::activeDownloads(), 0);
        EXPECT_EQ(coverRequests(), 2);
    }
}

// Started on a section other than the first, the window's focus is on that section's row, not
// on the first row; and while the focus stays on the rows, it follows the section chosen.
TEST_F(ShellViewsTest, TheFocusOnTheSectionRowsIsOnTheSelectedSection)
{
    // Starts on Insights through the stored selectedTab setting, in its raw form.
    QMainWindow* window = startedApp({ { u"selectedTab"_s, LibraryTab(LibraryTab::insights).rawValue() } }).mainWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window, faultDeadlineMs));
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window, faultDeadlineMs));
    // Finds a library row by its accessible name. Returns null when there is none.
    const auto rowOf = [this](const QString& title) -> QWidget* {
        for (SidebarNavigationButton* row : sidebar().libraryRows()) {
            if (row->accessibleName() == title)
                return row;
        }
        return nullptr;
    };
    ASSERT_NE(rowOf(u"Insights"_s), nullptr);
    // Polled, since the focus can settle on the row only after the window shows.
    EXPECT_TRUE(eventually([&] { return QApplication::focusWidget() == rowOf(u"Insights"_s); }));
    EXPECT_EQ(model().selectedTab(), LibraryTab::insights);

    // While the focus is on the rows, changing the tab moves it to the new tab's row.
    model().setSelectedTab(LibraryTab::audio);
    QCoreApplication::processEvents();
    EXPECT_EQ(QApplication::focusWidget(), rowOf(u"Audio"_s));
}

// A section chosen from the View menu while a search shows: the focus stays on a card of the
// library's body, or on the selected sidebar row when the new body has no cards.
struct SectionFocusCase {
    const char* name;
    int books;
    LibraryTab from;
    // Search text typed before the switch.
    const char* typed;
    const char* section;
    LibraryTab to;
    // Whether the target section's body has cards to take the focus.
    bool cards;
};

void PrintTo(const SectionFocusCase& sample, std::ostream* out)
{
    *out << sample.name;
}

class SectionChangeFocus : public ShellViewsTest, public ::testing::WithParamInterface<SectionFocusCase> {
protected:
    // As a person chooses: the View menu opened on the menu bar, the section by keys.
    void chooseSection(const QString& title)
    {
        QMenu* view = app->mainCommands()->viewMenu();
        QMenu* sections = app->mainCommands()->sectionMenu();
        ASSERT_TRUE(openViewSubmenu(sections));
        QAction* item = menuItem(sections, title);
        ASSERT_NE(item, nullptr);
        // Presses Down at most 8 times until the wanted item is active in the submenu.
        for (int step = 0; step < 8 && sections->activeAction() != item; ++step)
            QTest::keyClick(sections, Qt::Key_Down);
        ASSERT_EQ(sections->activeAction(), item);
        QTest::keyClick(sections, Qt::Key_Return);
        // Both menus must be closed before the test reads the focus.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !sections->isVisible() && !view->isVisible(); }, faultDeadlineMs));
        QCoreApplication::processEvents();
    }
};

TEST_P(SectionChangeFocus, KeepsTheFocusWhereKeysAct)
{
    const SectionFocusCase& sample = GetParam();
    fillLibrary(sample.books, 3);
    AudibleCatalogPeer::serveProducts(server, R"({"products": []})");
    QMainWindow* window = activeWindowOn(sample.from);
    QLineEdit* field = sidebar().searchField()->lineEdit();
    // A click into the search field, then typing, so the search is set by keys as a user sets it.
    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, field->mapTo(window, field->rect().center()));
    ASSERT_EQ(QApplication::focusWidget(), static_cast<QWidget*>(field));
    for (const char key : std::string_view(sample.typed))
        QTest::keyClick(window->windowHandle(), key);
    ASSERT_EQ(model().searchText(), QString::fromLatin1(sample.typed));
    // Lets a catalog search run in the sections that show one.
    clock.advance(std::chrono::milliseconds(350));
    ASSERT_TRUE(eventually([this] { return !model().isSearchingAudible(); }));
    QCoreApplication::processEvents();
    ASSERT_EQ(root().audibleResults() != nullptr, model().showsAudibleCatalog());
    // The body is the grid when one is shown, and otherwise the Audible results. Either holds a
    // canvas of cards.
    QWidget* body = root().gridView() ? static_cast<QWidget*>(root().gridView()) : root().audibleResults();
    auto* card = body->findChild<LibraryGridCanvas*>();
    ASSERT_NE(card, nullptr);
    ASSERT_FALSE(card->cards().isEmpty());
    card->setFocus(Qt::TabFocusReason);
    ASSERT_EQ(window->focusWidget(), static_cast<QWidget*>(card));
    // Remembered, to show below that a grid shown before the change is the same object after it.
    const bool fromGrid = root().gridView() != nullptr;
    const QPointer<LibraryGridView> grid = root().gridView();

    chooseSection(QString::fromLatin1(sample.section));
    ASSERT_EQ(model().selectedTab(), sample.to);
    ASSERT_NE(root().gridView(), nullptr);
    EXPECT_EQ(root().audibleResults(), nullptr);
    // A grid shown before stays: the change passed through no other body.
    if (fromGrid) {
        EXPECT_FALSE(grid.isNull());
        EXPECT_EQ(root().gridView(), grid.data());
    }

    // Where the window keeps its focus: on a card of the body shown, or on the selected row.
    QWidget* focused = window->focusWidget();
    ASSERT_NE(focused, nullptr);
    EXPECT_TRUE(focused->isVisible()) << focused->metaObject()->className();
    LibraryGridCanvas* canvas = root().gridView()->canvas();
    if (sample.cards) {
        ASSERT_EQ(focused, static_cast<QWidget*>(canvas)) << focused->metaObject()->className();
    } else {
        auto* row = qobject_cast<SidebarNavigationButton*>(focused);
        ASSERT_NE(row, nullptr) << focused->metaObject()->className();
        EXPECT_TRUE(row->isSelected());
        EXPECT_EQ(row->text(), QString::fromLatin1(sample.section));
    }
    // The closed menu hands the activation back (the offscreen platform leaves it on the menu).
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitFor([window] { return QApplication::activeWindow() == window; }, faultDeadlineMs));
    ASSERT_EQ(QApplication::focusWidget(), focused);
    if (!sample.cards) {
        // Tab goes on from the row.
        QTest::keyClick(window->windowHandle(), Qt::Key_Tab);
        ASSERT_NE(window->focusWidget(), nullptr);
        EXPECT_NE(window->focusWidget(), focused);
        EXPECT_TRUE(window->focusWidget()->isVisible());
        return;
    }
    QCoreApplication::processEvents();
    // Keys still act on the canvas: Right moves the current card on by one and Return opens that
    // title.
    ASSERT_GE(canvas->cards().size(), 2);
    const qsizetype current = canvas->currentIndex();
    ASSERT_GE(current, 0);
    QTest::keyClick(window->windowHandle(), Qt::Key_Right);
    EXPECT_EQ(canvas->currentIndex(), current + 1);
    const qint64 id = canvas->cards().at(canvas->currentIndex()).id;
    QTest::keyClick(window->windowHandle(), Qt::Key_Return);
    if (sample.to == LibraryTab::books) {
        ASSERT_TRUE(model().selectedBook().has_value());
        EXPECT_EQ(model().selectedBook()->id, id);
    } else {
        ASSERT_TRUE(model().selectedAudiobook().has_value());
        EXPECT_EQ(model().selectedAudiobook()->id, id);
    }
    EXPECT_NE(root().modalOverlay(), nullptr);
}

// BooksToAudio searches "Book 1" among 12 books. AudioToEmptyBooks has no books, so the focus must
// fall to the Books row.
INSTANTIATE_TEST_SUITE_P(Cases, SectionChangeFocus,
    ::testing::Values(
        SectionFocusCase { "BooksToAudio", 12, LibraryTab::books, "Book 1", "Audio", LibraryTab::audio, true },
        SectionFocusCase { "AudioToBooks", 5, LibraryTab::audio, "Audio", "Books", LibraryTab::books, true },
        SectionFocusCase { "AudioToEmptyBooks", 0, LibraryTab::audio, "Audio", "Books", LibraryTab::books, false }),
    [](const ::testing::TestParamInfo<SectionFocusCase>& info) { return std::string(info.param.name); });

// Keyboard and accessibility

TEST_F(ShellViewsTest, TabReachesSearchRowsSyncSettingsHeaderAndGridAndEveryControlIsNamed)
{
    fillLibrary(5, 0);
    QuorvelApplication& quorvel = shownApp();
    model().setSelectedTab(LibraryTab::books);
    model().setSelectedShelf(LibraryShelf::all);
    QMainWindow* window = quorvel.mainWindow();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window, faultDeadlineMs));
    QCoreApplication::processEvents();
    saveScreenshot(window, u"main-books"_s);

    // Starts at the search field and Tabs until a widget comes round again, at most 40 steps,
    // recording the order reached.
    sidebar().searchField()->lineEdit()->setFocus();
    QList<QWidget*> reached { QApplication::focusWidget() };
    for (int step = 0; step < 40; ++step) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QWidget* focused = QApplication::focusWidget();
        if (reached.contains(focused))
            break;
        reached.append(focused);
    }
    // Position in that order, or −1 when the widget was never reached.
    auto indexOf = [&reached](const QWidget* widget) { return reached.indexOf(const_cast<QWidget*>(widget)); };
    const qsizetype search = indexOf(sidebar().searchField()->lineEdit());
    const qsizetype firstRow = indexOf(sidebar().libraryRows().first());
    const qsizetype lastRow = indexOf(sidebar().statusRows().last());
    const qsizetype sync = indexOf(sidebar().syncButton());
    const qsizetype settings = indexOf(sidebar().settingsButton());
    const qsizetype header = indexOf(root().libraryControls()->addButton());
    const qsizetype grid = indexOf(root().gridView()->canvas());
    // The search comes first, then the rows, Sync, Settings, the header's Add and the grid.
    EXPECT_EQ(search, 0);
    EXPECT_LT(search, firstRow);
    EXPECT_LT(firstRow, lastRow);
    EXPECT_LT(lastRow, sync);
    EXPECT_LT(sync, settings);
    EXPECT_LT(settings, header);
    EXPECT_LT(header, grid);
    EXPECT_GE(grid, 0);

    // Every visible widget that can take the focus must have a non-empty accessible name.
    for (QWidget* widget : window->findChildren<QWidget*>()) {
        if (!widget->isVisible() || widget->focusPolicy() == Qt::NoFocus)
            continue;
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget);
        ASSERT_NE(accessible, nullptr);
        EXPECT_FALSE(accessible->text(QAccessible::Name).isEmpty()) << widget->metaObject()->className() << " "
                                                                  << widget->objectName().toStdString();
    }
}

TEST_F(ShellViewsTest, TheWindowIsLightAndWashedWithTheAccentAtItsSize)
{
    // A dark desktop palette, as a dark desktop theme gives the application.
    QPalette dark;
    for (QPalette::ColorRole role : { QPalette::Window, QPalette::Base, QPalette::Button })
        dark.setColor(role, QColor(30, 30, 34));
    dark.setColor(QPalette::WindowText, Qt::white);
    dark.setColor(QPalette::Text, Qt::white);
    QApplication::setPalette(dark);
    // applyLightAppearance must override the dark palette before the app starts.
    QuorvelApplication::applyLightAppearance();
    shownApp({ { u"accentColor"_s, u"fjord"_s } });
    QMainWindow* window = app->mainWindow();
    EXPECT_EQ(window->objectName(), u"main"_s);
    EXPECT_EQ(window->windowTitle(), u"Quorvel"_s);
    // The default size, the minimum size, and a sidebar 218 px wide.
    EXPECT_EQ(window->size(), QSize(1180, 860));
    EXPECT_EQ(window->minimumSize(), QSize(920, 700));
    EXPECT_GT(window->palette().color(QPalette::Window).lightness(), 200);
    EXPECT_GT(window->palette().color(QPalette::Base).lightness(), 240);
    EXPECT_EQ(sidebar().width(), 218);
    for (LibraryTab tab : { LibraryTab::books, LibraryTab::insights }) {
        SCOPED_TRACE(tab.rawValue().toStdString());
        model().setSelectedTab(tab);
        QCoreApplication::processEvents();
        const QImage image = root().grab().toImage();
        saveScreenshot(&root(), u"main-"_s + tab.rawValue());
        // Beside the scroll bar, above the content.
        const QColor background = image.pixelColor(image.width() - 25, 8);
        // The expected channels are given to within 1 on the 0–255 scale.
        EXPECT_NEAR(background.redF() * 255, 252.7, 1.0);
        EXPECT_NEAR(background.greenF() * 255, 253.3, 1.0);
        EXPECT_NEAR(background.blueF() * 255, 253.5, 1.0);
    }
}

// Counts paint events of every widget while it is installed.
class PaintCounter final : public QObject {
public:
    int paints = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Counts only paints of widgets. Returning false passes every event on unchanged.
        if (event->type() == QEvent::Paint && watched->isWidgetType())
            ++paints;
        return false;
    }
};

TEST_F(ShellViewsTest, AnIdleWindowPaintsNothingMore)
{
    // A paint that asks for another paint keeps the main thread busy and delays every queued
    // continuation of the model behind a repaint of the window.
    shownApp({});
    // Start-up's own work may still paint for a while on a busy machine; a window that keeps
    // asking for paints never has a quiet spell.
    PaintCounter counter;
    // Installed on the application, so it sees paint events of every widget.
    qApp->installEventFilter(&counter);
    const QDeadlineTimer deadline(faultDeadline);
    // Each 400 ms spell is counted from zero. The loop ends on the first spell with no paint or
    // when the deadline runs out, and the last spell's count is what the check reads.
    do {
        counter.paints = 0;
        QTest::qWait(400);
    } while (counter.paints != 0 && !deadline.hasExpired());
    qApp->removeEventFilter(&counter);
    EXPECT_EQ(counter.paints, 0);
}

}

// Focus the program moves

namespace {

// Whether the whole widget lies inside every ancestor up to its window.
bool wholeInView(const QWidget* widget)
{
    QRect rect(QPoint(), widget->size());
    // Walks up the parents, moving the rectangle into each parent's coordinates, and fails as soon
    // as a parent's rectangle does not hold it whole. A 40×20 button at y 90 in a viewport 100
    // high fails, because its bottom is at row 109.
    for (const QWidget* child = widget; !child->isWindow(); child = child->parentWidget()) {
        rect.translate(child->pos());
        if (!child->parentWidget()->rect().contains(rect))
            return false;
    }
    // Geometry alone can pass for a hidden widget, so visibility decides last.
    return widget->isVisible();
}

// The window's focus widget in view, and its ring on screen: the window as it stands against the
// same area once the control has let the focus go, pixels standing out by 3:1 at least half as
// many as the control's outline is long.
void expectFocusSeen(QWidget* window)
{
    QWidget* focused = window->focusWidget();
    ASSERT_NE(focused, nullptr);
    SCOPED_TRACE(focused->metaObject()->className() + (u" "_s + focused->accessibleName()).toStdString());
    EXPECT_TRUE(focused->hasFocus());
    EXPECT_TRUE(wholeInView(focused));
    // The grab area is grown 6 px on each side as in ringPixels, but the pictures are taken in the
    // other order: focused as the window stands, then unfocused.
    const QRect shot(focused->mapTo(window, QPoint()) - QPoint(6, 6), focused->size() + QSize(12, 12));
    const QImage shown = window->grab(shot).toImage();
    // This clears the focus, so the caller's focus widget is left unfocused afterwards.
    focused->clearFocus();
    QCoreApplication::processEvents();
    const QImage unfocused = window->grab(shot).toImage();
    int standingOut = 0;
    // Every pixel is counted by contrast, not only the changed ones. An unchanged pixel has ratio
    // 1 and never counts.
    for (int y = 0; y < shown.height(); ++y) {
        for (int x = 0; x < shown.width(); ++x)
            standingOut += FocusRing::contrastRatio(shown.pixelColor(x, y), unfocused.pixelColor(x, y)) >= 3.0 ? 1 : 0;
    }
    EXPECT_GE(standingOut, focused->width() + focused->height());
}

// Clicks at, in target coordinates, through the window's QWindow. (−1, −1) stands for the target's
// centre.
void clickAt(QWidget* window, QWidget* target, QPoint at = QPoint(-1, -1))
{
    if (at == QPoint(-1, -1))
        at = target->rect().center();
    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, target->mapTo(window, at));
}

// Ways to close an add sheet: Escape, the header's close circle, or Cancel in manual entry.
enum class SheetClose { escape, circle, cancel };

struct AddSheetClosing {
    const char* name;
    LibraryTab tab;
    SheetClose close;
};

void PrintTo(const AddSheetClosing& sample, std::ostream* out)
{
    *out << sample.name;
}

}

class AddSheetClosingFocus : public ShellViewsTest, public ::testing::WithParamInterface<AddSheetClosing> { };

// Opened by a click and closed each way, an add sheet gives the focus back to its button, which
// shows it: Space there opens the sheet again.
TEST_P(AddSheetClosingFocus, LeavesARingOnAControlInView)
{
    const AddSheetClosing& sample = GetParam();
    fillLibrary(3, 3);
    QMainWindow* window = activeWindowOn(sample.tab);
    QPushButton* add = root().libraryControls()->addButton();
    clickAt(window, add);
    ASSERT_NE(root().modalOverlay(), nullptr);
    auto* sheet = qobject_cast<AddTitleSheet*>(root().modalOverlay()->content());
    ASSERT_NE(sheet, nullptr);
    waitForCard();
    switch (sample.close) {
    case SheetClose::escape:
        QTest::keyClick(window->windowHandle(), Qt::Key_Escape);
        break;
    case SheetClose::circle:
        clickAt(window, root().modalOverlay()->header()->closeButton());
        break;
    case SheetClose::cancel:
        // Cancel shows only in manual entry, so the mode button switches to it first and the test
        // waits for Cancel to appear.
        clickAt(window, sheet->modeButton());
        ASSERT_TRUE(sheet->entersManually());
        ASSERT_TRUE(eventually([sheet] { return sheet->cancelButton()->isVisible(); }));
        clickAt(window, sheet->cancelButton());
        break;
    }
    ASSERT_EQ(root().modalOverlay(), nullptr);
    // Waits until the leaving card has gone, so the ring check sees the window without it.
    ASSERT_TRUE(eventually([this] { return root().findChild<QWidget*>(u"leavingCard"_s) == nullptr; }));
    EXPECT_EQ(window->focusWidget(), static_cast<QWidget*>(add));
    expectFocusSeen(window);
}

INSTANTIATE_TEST_SUITE_P(Ways, AddSheetClosingFocus,
    ::testing::Values(AddSheetClosing { "BookByEscape", LibraryTab::books, SheetClose::escape },
        AddSheetClosing { "BookByCircle", LibraryTab::books, SheetClose::circle },
        AddSheetClosing { "BookByCancel", LibraryTab::books, SheetClose::cancel },
        AddSheetClosing { "AudiobookByEscape", LibraryTab::audio, SheetClose::escape },
        AddSheetClosing { "AudiobookByCircle", LibraryTab::audio, SheetClose::circle },
        AddSheetClosing { "AudiobookByCancel", LibraryTab::audio, SheetClose::cancel }),
    [](const ::testing::TestParamInfo<AddSheetClosing>& info) { return std::string(info.param.name); });

class MultiLineFieldRing : public ShellViewsTest, public ::testing::WithParamInterface<SheetOpening> { };

// Every multi-line field of a sheet shows its focus as the one-line fields do: focused, its frame
// is 2 px in the readable accent, unfocused it is not; its text stays where it was.
TEST_P(MultiLineFieldRing, ShowsTheFocusInItsFrame)
{
    const SheetOpening& opening = GetParam();
    fillLibrary(3, 3);
    QMainWindow* window = activeWindowOn(opening.tab);
    if (opening.addSheet) {
        clickAt(window, root().libraryControls()->addButton());
    } else {
        LibraryGridCanvas* canvas = root().gridView()->canvas();
        ASSERT_TRUE(eventually([canvas] { return canvas->cards().size() == 3; }));
        canvas->setFocus(Qt::TabFocusReason);
        QTest::keyClick(window->windowHandle(), Qt::Key_Return);
    }
    ASSERT_NE(root().modalOverlay(), nullptr);
    waitForCard();
    QWidget* content = root().modalOverlay()->content();
    // An add sheet is switched to manual entry, where the test looks for its multi-line fields.
    if (auto* add = qobject_cast<AddTitleSheet*>(content)) {
        clickAt(window, add->modeButton());
        ASSERT_TRUE(add->entersManually());
    }
    QList<QPlainTextEdit*> fields;
    // Visible plain-text edits of the sheet that take Tab focus.
    for (QPlainTextEdit* field : content->findChildren<QPlainTextEdit*>()) {
        if (field->isVisibleTo(content) && (field->focusPolicy() & Qt::TabFocus))
            fields.append(field);
    }
    ASSERT_FALSE(fields.isEmpty());
    for (QPlainTextEdit* field : fields) {
        SCOPED_TRACE(field->accessibleName().toStdString());
        // The focus is parked on the close circle so each field starts unfocused.
        root().modalOverlay()->header()->closeButton()->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(eventually([field] { return !field->hasFocus(); }));
        const QImage unfocused = field->grab().toImage();
        // The viewport, where the text sits, must not move when the frame changes.
        const QRect textPlace = field->viewport()->geometry();
        field->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(eventually([field] { return field->hasFocus(); }));
        const QImage focused = field->grab().toImage();
        saveScreenshot(window, u"multi-line-focus-%1-%2"_s.arg(QString::fromLatin1(opening.name), field->accessibleName()));
        const std::string accent = Theme::of(field).readableAccent().name().toStdString();
        const int middle = field->width() / 2;
        // Rows 0 and 1 and the last two rows at mid-width: a 2 px frame on top and bottom, in the
        // readable accent only while the field is focused.
        for (int y : { 0, 1, field->height() - 2, field->height() - 1 }) {
            EXPECT_EQ(QColor(focused.pixel(middle, y)).name().toStdString(), accent) << "row " << y;
            EXPECT_NE(QColor(unfocused.pixel(middle, y)).name().toStdString(), accent) << "row " << y;
        }
        EXPECT_EQ(field->viewport()->geometry(), textPlace);
        // Tabbed on, the frame is as before.
        QTest::keyClick(window->windowHandle(), Qt::Key_Tab);
        ASSERT_TRUE(eventually([field] { return !field->hasFocus(); }));
        // Unfocused again, the field looks exactly as it did before.
        EXPECT_EQ(field->grab().toImage(), unfocused);
    }
}

INSTANTIATE_TEST_SUITE_P(Sheets, MultiLineFieldRing,
    ::testing::Values(SheetOpening { "Book", LibraryTab::books, false }, SheetOpening { "AddBook", LibraryTab::books, true }),
    [](const ::testing::TestParamInfo<SheetOpening>& info) { return std::string(info.param.name); });

// Tab from the sidebar into a column scrolled to its end brings the control it lands on into view.
TEST_F(ShellViewsTest, TabFromTheSidebarIntoAScrolledColumnShowsTheFocusedControl)
{
    fillLibrary(40, 0);
    QMainWindow* window = activeWindowOn(LibraryTab::books);
    LibraryGridCanvas* canvas = root().gridView()->canvas();
    QScrollBar* column = root().libraryScrollArea()->verticalScrollBar();
    ASSERT_TRUE(eventually([&] { return canvas->cards().size() == 36 && column->maximum() > 0; }));
    // The column is scrolled to its end before Tab, so the control Tab lands on may begin out of
    // view.
    column->setValue(column->maximum());
    QCoreApplication::processEvents();
    sidebar().lastFocusWidget()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(window->windowHandle(), Qt::Key_Tab);
    QWidget* focused = window->focusWidget();
    ASSERT_NE(focused, nullptr);
    EXPECT_TRUE(root().libraryScrollArea()->isAncestorOf(focused)) << focused->metaObject()->className();
    saveScreenshot(window, u"main-tab-into-scrolled-column"_s);
    expectFocusSeen(window);
}

// The sheet of a card the window's edge cuts, closed by Hide: the column stays where it was and
// the focus lands on a card in view.
TEST_F(ShellViewsTest, HidingThroughTheSheetOfAPartlyShownCardKeepsTheColumnStill)
{
    fillLibrary(40, 0);
    QMainWindow* window = activeWindowOn(LibraryTab::books);
    model().setSelectedShelf(LibraryShelf::all);
    LibraryGridCanvas* canvas = root().gridView()->canvas();
    QWidget* viewport = root().libraryScrollArea()->viewport();
    QScrollBar* column = root().libraryScrollArea()->verticalScrollBar();
    ASSERT_TRUE(eventually([&] { return canvas->cards().size() == 36 && column->maximum() > 0; }));
    // Scrolled a third of the way down, so some row of cards is cut by the viewport's bottom.
    column->setValue(column->maximum() / 3);
    QCoreApplication::processEvents();
    // The first card the viewport's bottom edge cuts.
    const auto inViewport = [&](qsizetype index) {
        return QRect(canvas->mapTo(viewport, canvas->cardRect(index).topLeft()), canvas->cardRect(index).size());
    };
    qsizetype cut = -1;
    for (qsizetype index = 0; index < canvas->cards().size() && cut < 0; ++index) {
        const QRect card = inViewport(index);
        // At least 20 px of the card must show above the bottom edge, so the click below lands on
        // it.
        if (card.top() < viewport->height() - 20 && card.bottom() >= viewport->height())
            cut = index;
    }
    ASSERT_GE(cut, 0);
    const qint64 id = canvas->cards().at(cut).id;
    const QRect card = inViewport(cut);
    // The click lands midway between the card's top and the viewport's bottom, inside the part
    // that shows.
    clickAt(window, viewport, QPoint(card.center().x(), (card.top() + viewport->height()) / 2));
    ASSERT_TRUE(model().selectedBook().has_value());
    ASSERT_EQ(model().selectedBook()->id, id);
    waitForCard();
    // The scroll value after the card opened, which Hide must keep.
    const int scrolled = column->value();
    auto* sheet = qobject_cast<BookDetailView*>(root().modalOverlay()->content());
    ASSERT_NE(sheet, nullptr);
    clickAt(window, sheet->hideButton());
    // Waits until the card has closed, the work has ended and the hidden title has left the grid.
    ASSERT_TRUE(eventually([&] {
        return root().modalOverlay() == nullptr && !model().isWorking()
            && std::none_of(canvas->cards().cbegin(), canvas->cards().cend(), [id](const auto& shown) { return shown.id == id; });
    }));
    ASSERT_TRUE(eventually([this] { return root().findChild<QWidget*>(u"leavingCard"_s) == nullptr; }));
    EXPECT_EQ(column->value(), scrolled);
    EXPECT_EQ(window->focusWidget(), static_cast<QWidget*>(canvas));
    ASSERT_GE(canvas->currentIndex(), 0);
    // The new current card overlaps the viewport at least in part.
    EXPECT_TRUE(viewport->rect().intersects(inViewport(canvas->currentIndex())));
}

// Only the red circle closes a sheet: a click in the room left around it for its ring does not.
TEST_F(ShellViewsTest, OnlyTheCloseCircleItselfTakesClicks)
{
    fillLibrary(3, 0);
    QMainWindow* window = activeWindowOn(LibraryTab::books);
    model().setSelectedBook(model().books().first());
    waitForCard();
    QAbstractButton* close = root().modalOverlay()->header()->closeButton();
    const QPoint centre = close->rect().center();
    for (const QPoint corner : { QPoint(0, 0), QPoint(close->width() - 1, 0), QPoint(0, close->height() - 1),
             QPoint(close->width() - 1, close->height() - 1) }) {
        // Each corner is traced as x*100 + y.
        SCOPED_TRACE(corner.x() * 100 + corner.y());
        // A click in a corner of the button's rectangle, outside the circle, leaves the card open
        // and the title selected.
        clickAt(window, close, corner);
        ASSERT_NE(root().modalOverlay(), nullptr);
        EXPECT_TRUE(model().selectedBook().has_value());
    }
    clickAt(window, close, centre);
    EXPECT_EQ(root().modalOverlay(), nullptr);
    EXPECT_EQ(model().selectedBook(), std::nullopt);
}

// The Help window's links, reached by Tab in each look the main window takes: each comes into
// view with its ring.
TEST_P(FocusRings, OfTheHelpWindowsLinksStandOut)
{
    QMainWindow* window = shownApp(GetParam().settings).mainWindow();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window, faultDeadlineMs));
    app->openHelpWindow();
    QMainWindow* help = app->helpWindow();
    ASSERT_NE(help, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowActive(help, faultDeadlineMs));
    QList<QWidget*> links;
    for (QPushButton* button : help->findChildren<QPushButton*>()) {
        // Flat visible push buttons are taken as the links.
        if (button->isVisible() && button->isFlat())
            links.append(button);
    }
    ASSERT_FALSE(links.isEmpty());
    for (qsizetype index = 0; index < links.size(); ++index) {
        // From the page, which holds the focus when the window opens.
        help->centralWidget()->setFocus(Qt::OtherFocusReason);
        // index + 1 Tab presses from the page reach link number index, as the links follow one
        // another in Tab order.
        for (qsizetype step = 0; step <= index; ++step)
            QTest::keyClick(help->windowHandle(), Qt::Key_Tab);
        ASSERT_EQ(help->focusWidget(), links.at(index));
        if (index == 0)
            saveScreenshot(help, u"help-link-focused-"_s + QString::fromLatin1(GetParam().name));
        // expectFocusSeen clears the focus, so each round starts again from the page.
        expectFocusSeen(help);
    }
    help->close();
}

// The header's controls show their ring whatever gave them the focus, as the pager's do.
TEST_P(FocusRings, OfTheHeadersControlsStandOut)
{
    QMainWindow* window = shownApp(GetParam().settings).mainWindow();
    model().setSelectedTab(LibraryTab::books);
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window, faultDeadlineMs));
    // Waits until Add shows before its ring and the sort menu's are measured.
    ASSERT_TRUE(eventually([this] { return root().libraryControls()->addButton()->isVisible(); }));
    expectRingStandsOut("add", root().libraryControls()->addButton());
    expectRingStandsOut("sort", root().libraryControls()->sortMenu());
}

// Settings opened by its key while the focus sits on a control the column has been scrolled
// away from: when it closes, the focus comes back to a card in view, with its ring, not to the
// control out of view.
TEST_F(ShellViewsTest, ClosingSettingsGivesTheFocusToACardInViewWhenItsWidgetIsScrolledAway)
{
    fillLibrary(40, 0);
    QMainWindow* window = activeWindowOn(LibraryTab::books);
    LibraryGridCanvas* canvas = root().gridView()->canvas();
    QScrollBar* column = root().libraryScrollArea()->verticalScrollBar();
    ASSERT_TRUE(eventually([&] { return canvas->cards().size() == 36 && column->maximum() > 0; }));
    QPushButton* add = root().libraryControls()->addButton();
    // The focus is given by the program, not by Tab, before the column is scrolled.
    add->setFocus(Qt::OtherFocusReason);
    column->setValue(column->maximum());
    QCoreApplication::processEvents();
    // Scrolled so that Add is no longer wholly in view.
    ASSERT_FALSE(wholeInView(add));

    // Ctrl+Comma opens Settings.
    QTest::keyClick(window->windowHandle(), Qt::Key_Comma, Qt::ControlModifier);
    auto* settings = qobject_cast<QuorvelSettingsView*>(app->settingsWindow());
    ASSERT_NE(settings, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowActive(settings, faultDeadlineMs));
    // Escape closes Settings, and the main window must be active again.
    QTest::keyClick(settings->windowHandle(), Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitForWindowActive(window, faultDeadlineMs));
    // Closing Settings does not scroll the column back.
    EXPECT_EQ(column->value(), column->maximum());
    ASSERT_EQ(window->focusWidget(), static_cast<QWidget*>(canvas))
        << (window->focusWidget() ? window->focusWidget()->metaObject()->className() : "none");
    const qsizetype current = canvas->currentIndex();
    ASSERT_GE(current, 0);
    QWidget* viewport = root().libraryScrollArea()->viewport();
    // The focused card lies wholly inside the viewport and shows its ring.
    EXPECT_TRUE(viewport->rect().contains(QRect(canvas->mapTo(viewport, canvas->cardRect(current).topLeft()), canvas->cardRect(current).size())));
    EXPECT_GT(focusRingPixels(window, canvas, current, root().theme().readableAccent()), canvas->cardRect(current).height() / 3);
}

// A click on the right half of the fourth star, then a key, then Save Changes: Return and Enter
// confirm the rating just chosen; Space presses the half star again, which takes its value back.
struct KeyAfterStarCase {
    const char* name;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    // The rating expected both in the sheet and in the store after Save.
    double stored;
};

void PrintTo(const KeyAfterStarCase& row, std::ostream* out)
{
    *out << row.name;
}

class KeyAfterAStarClick : public ShellViewsTest, public ::testing::WithParamInterface<KeyAfterStarCase> { };

TEST_P(KeyAfterAStarClick, StoresWhatTheKeyLeaves)
{
    const KeyAfterStarCase& row = GetParam();
    fillLibrary(3, 0);
    QMainWindow* window = activeWindowOn(LibraryTab::books);
    LibraryGridCanvas* canvas = root().gridView()->canvas();
    ASSERT_TRUE(eventually([canvas] { return canvas->cards().size() == 3; }));
    const qint64 id = canvas->cards().at(0).id;
    clickAt(window, canvas, canvas->cardRect(0).center());
    waitForCard();
    auto* sheet = qobject_cast<BookDetailView*>(root().modalOverlay()->content());
    ASSERT_NE(sheet, nullptr);
    // The card must not start at 4, or the click would change nothing.
    ASSERT_NE(sheet->ratingControl()->rating(), 4);

    QAbstractButton* fourth = sheet->ratingControl()->ratingTarget(4);
    // Clicking the target for 4 sets the rating to 4 and gives that target the focus.
    clickAt(window, fourth);
    ASSERT_EQ(sheet->ratingControl()->rating(), 4);
    ASSERT_TRUE(fourth->hasFocus());
    QTest::keyClick(window->windowHandle(), row.key, row.modifiers);
    EXPECT_EQ(sheet->ratingControl()->rating(), row.stored);
    // The key must not close the sheet or take it away.
    ASSERT_TRUE(root().modalOverlay() && root().modalOverlay()->content() == sheet) << "the key left the sheet";

    clickAt(window, sheet->saveButton());
    ASSERT_TRUE(eventually([this] { return root().modalOverlay() == nullptr; }));
    // Reads the stored rating of the book with this id through the store. Returns −1 when the book
    // is not found.
    const auto rating = [this, id] {
        const QList<Book> books = model().store().run([](LibraryStore& store) { return store.books(); }).result();
        const auto found = std::find_if(books.cbegin(), books.cend(), [id](const Book& book) { return book.id == id; });
        return found == books.cend() ? -1.0 : found->userRating;
    };
    EXPECT_EQ(rating(), row.stored);
}

// Return and keypad Enter keep 4. Space presses the target again, and the rating goes back to 0.
INSTANTIATE_TEST_SUITE_P(Keys, KeyAfterAStarClick,
    ::testing::Values(KeyAfterStarCase { "Return", Qt::Key_Return, {}, 4 },
        KeyAfterStarCase { "KeypadEnter", Qt::Key_Enter, Qt::KeypadModifier, 4 },
        KeyAfterStarCase { "Space", Qt::Key_Space, {}, 0 }),
    [](const ::testing::TestParamInfo<KeyAfterStarCase>& info) { return std::string(info.param.name); });

// Return and Enter press the main window's buttons as Space does, as they choose a sidebar row or
// open a card.
enum class MainButton { addBook, settings, clearSearch };

struct MainButtonKeyCase {
    const char* name;
    MainButton button;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
};

void PrintTo(const MainButtonKeyCase& row, std::ostream* out)
{
    *out << row.name;
}

class ReturnOnAMainWindowButton : public ShellViewsTest, public ::testing::WithParamInterface<MainButtonKeyCase> { };

TEST_P(ReturnOnAMainWindowButton, PressesIt)
{
    const MainButtonKeyCase& row = GetParam();
    fillLibrary(3, 0);
    QMainWindow* window = activeWindowOn(LibraryTab::books);
    SidebarSearchField* search = sidebar().searchField();
    QWidget* button = nullptr;
    switch (row.button) {
    case MainButton::addBook:
        button = root().libraryControls()->addButton();
        break;
    case MainButton::settings:
        button = sidebar().settingsButton();
        break;
    case MainButton::clearSearch:
        // The text is set directly so the clear button shows.
        search->setText(u"Book"_s);
        button = search->clearButton();
        break;
    }
    // The button must exist and show before it is focused.
    ASSERT_TRUE(button && button->isVisible());
    button->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(button->hasFocus());

    // The key is sent through the window to the focused button.
    QTest::keyClick(window->windowHandle(), row.key, row.modifiers);

    switch (row.button) {
    case MainButton::addBook:
        ASSERT_NE(root().modalOverlay(), nullptr);
        EXPECT_NE(qobject_cast<AddTitleSheet*>(root().modalOverlay()->content()), nullptr);
        break;
    case MainButton::settings: {
        // Settings opens as its own window, and it is closed at once so it does not outlive the
        // test.
        ASSERT_TRUE(eventually([this] { return app->settingsWindow() && app->settingsWindow()->isVisible(); }));
        app->settingsWindow()->close();
        break;
    }
    case MainButton::clearSearch:
        EXPECT_EQ(search->text(), QString());
        break;
    }
}

// ClearSearchByEnter sends Enter without the keypad modifier, while AddBookByKeypadEnter sends it
// with that modifier.
INSTANTIATE_TEST_SUITE_P(Buttons, ReturnOnAMainWindowButton,
    ::testing::Values(MainButtonKeyCase { "AddBookByReturn", MainButton::addBook, Qt::Key_Return, {} },
        MainButtonKeyCase { "AddBookByKeypadEnter", MainButton::addBook, Qt::Key_Enter, Qt::KeypadModifier },
        MainButtonKeyCase { "SettingsByReturn", MainButton::settings, Qt::Key_Return, {} },
        MainButtonKeyCase { "ClearSearchByEnter", MainButton::clearSearch, Qt::Key_Enter, {} }),
    [](const ::testing::TestParamInfo<MainButtonKeyCase>& info) { return std::string(info.param.name); });

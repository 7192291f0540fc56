#include "detail_modal_overlay.h"
#include "fixture_library.h"
#include "library_grid_canvas.h"
#include "library_grid_view.h"
#include "quorvel_commands.h"
#include "quorvel_help_view.h"
#include "reading_insights_view.h"
#include "root_view.h"
#include "shell_fixture.h"

#include <QAction>
#include <QDir>
#include <QDialog>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QScrollBar>
#include <QSet>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

// The keys a person uses across the windows, always pressed on the active window as the
// keyboard does.
namespace {

class WindowKeysTest : public ShellTest {
protected:
    void TearDown() override
    {
        while (QWidget* popup = QApplication::activePopupWidget())
            popup->close();
        ShellTest::TearDown();
    }

    // Opens a menu with a click on its title in the window's menu bar and clicks one of its items.
    static void choose(QMainWindow* window, QMenu* menu, const QString& item)
    {
        QMenuBar* bar = window->menuBar();
        QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {},
            bar->mapTo(window, bar->actionGeometry(menu->menuAction()).center()));
        ASSERT_TRUE(QTest::qWaitFor([menu] { return menu->isVisible(); }, faultDeadlineMs));
        QAction* chosen = menuItem(menu, item);
        ASSERT_NE(chosen, nullptr) << qPrintable(item);
        QTest::mouseClick(menu->windowHandle(), Qt::LeftButton, {}, menu->actionGeometry(chosen).center());
        ASSERT_TRUE(QTest::qWaitFor([menu] { return !menu->isVisible(); }, faultDeadlineMs));
    }

    // The help window opened from the main window's Help menu, active.
    QMainWindow* openHelp(QMainWindow* main)
    {
        choose(main, app->mainCommands()->helpMenu(), u"Quick Help in Quorvel"_s);
        QMainWindow* help = app->helpWindow();
        EXPECT_NE(help, nullptr);
        if (help) {
            EXPECT_TRUE(QTest::qWaitForWindowActive(help, faultDeadlineMs));
        }
        return help;
    }

    // Presses Tab on the window until the focus has come round, checking every stop inside
    // `area` (the area itself included) on the way; returns the stops checked.
    static QSet<QWidget*> tabThrough(QWidget* window, QAbstractScrollArea* area)
    {
        QSet<QWidget*> checked;
        QSet<QWidget*> passed;
        for (int step = 0; step < 100; ++step) {
            QTest::keyClick(window->windowHandle(), Qt::Key_Tab);
            QWidget* focus = QApplication::focusWidget();
            if (!focus || passed.contains(focus))
                break;
            passed.insert(focus);
            if (focus == area || area->isAncestorOf(focus)) {
                expectVisibleFocus(focus, area);
                checked.insert(focus);
            }
        }
        return checked;
    }

    // A stop shows its focus: it looks different unfocused, and it lies in the part of its scroll
    // area that is in view.
    static void expectVisibleFocus(QWidget* stop, QAbstractScrollArea* area)
    {
        SCOPED_TRACE(stop->metaObject()->className() + (u" "_s + stop->accessibleName()).toStdString());
        if (stop != area) {
            QWidget* window = stop->window();
            const QRect shown(area->viewport()->mapTo(window, QPoint(0, 0)), area->viewport()->size());
            const QRect placed(stop->mapTo(window, QPoint(0, 0)), stop->size());
            EXPECT_TRUE(shown.contains(placed)) << "out of view";
        }
        const QImage focused = stop->grab().toImage();
        stop->clearFocus();
        const QImage unfocused = stop->grab().toImage();
        stop->setFocus(Qt::OtherFocusReason);
        EXPECT_TRUE(focused != unfocused) << "looks the same focused and unfocused";
    }
};

struct SecondaryWindow {
    const char* name;
    QMenu* (QuorvelCommands::*menu)() const;
    const char* item;
    QWidget* (*window)(const QuorvelApplication&);
};

class CloseWindowKey : public WindowKeysTest, public ::testing::WithParamInterface<SecondaryWindow> { };

TEST_P(CloseWindowKey, HidesTheWindowAndTheMainWindowsFocusWidgetHasTheFocusAgain)
{
    const SecondaryWindow& secondary = GetParam();
    QMainWindow* main = activeMainWindow();
    // The focus where the user put it, a few stops on from where it starts.
    for (int step = 0; step < 3; ++step)
        QTest::keyClick(main->windowHandle(), Qt::Key_Tab);
    QWidget* focused = QApplication::focusWidget();
    ASSERT_NE(focused, nullptr);
    ASSERT_EQ(focused->window(), main);

    choose(main, (app->mainCommands()->*secondary.menu)(), QString::fromUtf8(secondary.item));
    QWidget* window = secondary.window(*app);
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowActive(window, faultDeadlineMs));
    auto* dialog = qobject_cast<QDialog*>(window);
    std::optional<QSignalSpy> rejected;
    if (dialog)
        rejected.emplace(dialog, &QDialog::rejected);

    QTest::keyClick(window->windowHandle(), Qt::Key_W, Qt::ControlModifier);
    EXPECT_TRUE(QTest::qWaitFor([window] { return !window->isVisible(); }, faultDeadlineMs));
    // Settings closes as its Cancel does.
    if (dialog) {
        EXPECT_EQ(rejected->count(), 1);
    }
    EXPECT_TRUE(QTest::qWaitFor([main] { return QApplication::activeWindow() == main; }, faultDeadlineMs));
    EXPECT_EQ(QApplication::focusWidget(), focused);
}

INSTANTIATE_TEST_SUITE_P(Windows, CloseWindowKey,
    ::testing::Values(SecondaryWindow { "Help", &QuorvelCommands::helpMenu, "Quick Help in Quorvel",
                          [](const QuorvelApplication& quorvel) -> QWidget* { return quorvel.helpWindow(); } },
        SecondaryWindow { "Settings", &QuorvelCommands::applicationMenu, "Settings…",
            [](const QuorvelApplication& quorvel) { return quorvel.settingsWindow(); } }),
    [](const ::testing::TestParamInfo<SecondaryWindow>& info) { return std::string(info.param.name); });

struct MenuKey {
    const char* name;
    bool inHelp;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    QMenu* (QuorvelCommands::*menu)() const;
};

class MenuKeys : public WindowKeysTest, public ::testing::WithParamInterface<MenuKey> { };

TEST_P(MenuKeys, OpenTheirMenuWithItsFirstItemActive)
{
    const MenuKey& press = GetParam();
    QMainWindow* window = activeMainWindow();
    QuorvelCommands* commands = app->mainCommands();
    if (press.inHelp) {
        window = openHelp(window);
        ASSERT_NE(window, nullptr);
        commands = app->helpCommands();
    }
    QMenu* menu = (commands->*press.menu)();

    QTest::keyClick(window->windowHandle(), press.key, press.modifiers);
    ASSERT_TRUE(QTest::qWaitFor([] { return QApplication::activePopupWidget() != nullptr; }, faultDeadlineMs));
    EXPECT_EQ(QApplication::activePopupWidget(), menu);
    EXPECT_EQ(menu->activeAction(), menu->actions().constFirst());
    // Escape leaves it.
    QTest::keyClick(menu->windowHandle(), Qt::Key_Escape);
    EXPECT_TRUE(QTest::qWaitFor([menu] { return !menu->isVisible(); }, faultDeadlineMs));
}

INSTANTIATE_TEST_SUITE_P(Keys, MenuKeys,
    ::testing::Values(MenuKey { "F10InMain", false, Qt::Key_F10, {}, &QuorvelCommands::applicationMenu },
        MenuKey { "AltVInMain", false, Qt::Key_V, Qt::AltModifier, &QuorvelCommands::viewMenu },
        MenuKey { "AltHInMain", false, Qt::Key_H, Qt::AltModifier, &QuorvelCommands::helpMenu },
        MenuKey { "F10InHelp", true, Qt::Key_F10, {}, &QuorvelCommands::applicationMenu },
        MenuKey { "AltVInHelp", true, Qt::Key_V, Qt::AltModifier, &QuorvelCommands::viewMenu }),
    [](const ::testing::TestParamInfo<MenuKey>& info) { return std::string(info.param.name); });

// A menu item's shortcut pressed in Settings, which has no menu bar of its own.
struct SettingsShortcut {
    const char* name;
    QMenu* (QuorvelCommands::*menu)() const;
    const char* item;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
};

class ShortcutsInSettings : public WindowKeysTest, public ::testing::WithParamInterface<SettingsShortcut> { };

TEST_P(ShortcutsInSettings, ActAsInTheMainWindow)
{
    const SettingsShortcut& press = GetParam();
    QMainWindow* main = activeMainWindow();
    QTest::keyClick(main->windowHandle(), Qt::Key_Comma, Qt::ControlModifier);
    QWidget* settings = app->settingsWindow();
    ASSERT_NE(settings, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowActive(settings, faultDeadlineMs));
    QAction* item = menuItem((app->mainCommands()->*press.menu)(), QString::fromUtf8(press.item));
    ASSERT_NE(item, nullptr);
    QSignalSpy triggered(item, &QAction::triggered);

    QTest::keyClick(settings->windowHandle(), press.key, press.modifiers);
    EXPECT_EQ(triggered.count(), 1);
}

INSTANTIATE_TEST_SUITE_P(Keys, ShortcutsInSettings,
    ::testing::Values(SettingsShortcut { "Sync", &QuorvelCommands::libraryMenu, "Sync", Qt::Key_R, Qt::ControlModifier },
        SettingsShortcut { "BackUp", &QuorvelCommands::fileMenu, "Back Up Quorvel Database…", Qt::Key_B,
            Qt::ControlModifier | Qt::ShiftModifier },
        SettingsShortcut { "Help", &QuorvelCommands::helpMenu, "Quorvel Help", Qt::Key_Question,
            Qt::ControlModifier | Qt::ShiftModifier },
        SettingsShortcut { "Settings", &QuorvelCommands::applicationMenu, "Settings…", Qt::Key_Comma,
            Qt::ControlModifier }),
    [](const ::testing::TestParamInfo<SettingsShortcut>& info) { return std::string(info.param.name); });

// How the menu bar comes to hold the keyboard, and the title it then holds.
struct HeldBar {
    const char* name;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    bool opensMenu;
    QMenu* (QuorvelCommands::*title)() const;
};

class MenuBarHold : public WindowKeysTest, public ::testing::WithParamInterface<HeldBar> { };

// While the bar holds the keyboard its title is drawn highlighted; Escape there gives the focus back
// to the card that had it, where Space opens the title.
TEST_P(MenuBarHold, DrawsItsTitleAndEscapeGivesTheFocusBack)
{
    const HeldBar& hold = GetParam();
    FixtureLibrary::create(path(u"library"_s), FixtureLibrary::sampleBooks(4))->shutdown();
    QMainWindow* window = activeMainWindow(LibraryTab::books);
    LibraryGridCanvas* canvas = app->rootView()->gridView()->canvas();
    ASSERT_TRUE(QTest::qWaitFor([canvas] { return canvas->cards().size() == 4; }, faultDeadlineMs));
    canvas->setFocus(Qt::TabFocusReason);
    ASSERT_EQ(QApplication::focusWidget(), canvas);
    QMenuBar* bar = window->menuBar();
    QAction* title = (app->mainCommands()->*hold.title)()->menuAction();
    const QRect titleRect = bar->actionGeometry(title);
    const QImage idle = bar->grab().toImage();

    QTest::keyClick(window->windowHandle(), hold.key, hold.modifiers);
    if (hold.opensMenu) {
        ASSERT_TRUE(QTest::qWaitFor([] { return QApplication::activePopupWidget() != nullptr; }, faultDeadlineMs));
        QTest::keyClick(QApplication::activePopupWidget()->windowHandle(), Qt::Key_Escape);
        ASSERT_TRUE(QTest::qWaitFor([] { return QApplication::activePopupWidget() == nullptr; }, faultDeadlineMs));
    }
    ASSERT_TRUE(bar->hasFocus());
    EXPECT_EQ(bar->activeAction(), title);

    // The held title is filled with the window's highlight, which stands out from the bar.
    const QImage held = bar->grab().toImage();
    QDir().mkpath(QStringLiteral(QUORVEL_TEST_OUTPUT));
    held.save(QStringLiteral(QUORVEL_TEST_OUTPUT "/menu-bar-held-") + QString::fromLatin1(hold.name) + u".png"_s);
    const qreal ratio = held.devicePixelRatio();
    const QRect pixels = QRectF(QPointF(titleRect.topLeft()) * ratio, QSizeF(titleRect.size()) * ratio).toRect();
    const QColor highlight = bar->palette().color(QPalette::Highlight);
    int marked = 0;
    for (int y = pixels.top(); y <= pixels.bottom(); ++y) {
        for (int x = pixels.left(); x <= pixels.right(); ++x)
            marked += held.pixelColor(x, y) == highlight && idle.pixelColor(x, y) != highlight ? 1 : 0;
    }
    EXPECT_GT(marked, pixels.width() * pixels.height() / 3);

    // Escape leaves the bar: the card has the focus again and Space opens its title.
    QTest::keyClick(window->windowHandle(), Qt::Key_Escape);
    EXPECT_FALSE(bar->hasFocus());
    ASSERT_EQ(QApplication::focusWidget(), canvas);
    EXPECT_TRUE(bar->grab().toImage() == idle) << "the title is drawn as before";
    QTest::keyClick(window->windowHandle(), Qt::Key_Space);
    EXPECT_NE(app->rootView()->modalOverlay(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Keys, MenuBarHold,
    ::testing::Values(HeldBar { "F10AndEscape", Qt::Key_F10, {}, true, &QuorvelCommands::applicationMenu },
        HeldBar { "AltVAndEscape", Qt::Key_V, Qt::AltModifier, true, &QuorvelCommands::viewMenu },
        HeldBar { "AltAlone", Qt::Key_Alt, {}, false, &QuorvelCommands::applicationMenu }),
    [](const ::testing::TestParamInfo<HeldBar>& info) { return std::string(info.param.name); });

// Escape in a submenu closes only the submenu: its parent stays open with the submenu's item active.
TEST_F(WindowKeysTest, EscapeInASubmenuGoesBackToItsParentMenu)
{
    QMainWindow* window = activeMainWindow();
    QMenu* view = app->mainCommands()->viewMenu();
    QTest::keyClick(window->windowHandle(), Qt::Key_V, Qt::AltModifier);
    ASSERT_TRUE(QTest::qWaitFor([view] { return QApplication::activePopupWidget() == view; }, faultDeadlineMs));
    QMenu* submenu = nullptr;
    for (int step = 0; step < 12 && !submenu; ++step) {
        if (view->activeAction() && view->activeAction()->menu())
            submenu = view->activeAction()->menu();
        else
            QTest::keyClick(view->windowHandle(), Qt::Key_Down);
    }
    ASSERT_NE(submenu, nullptr);
    QTest::keyClick(view->windowHandle(), Qt::Key_Right);
    ASSERT_TRUE(QTest::qWaitFor([submenu] { return QApplication::activePopupWidget() == submenu; }, faultDeadlineMs));

    QTest::keyClick(submenu->windowHandle(), Qt::Key_Escape);
    EXPECT_TRUE(QTest::qWaitFor([submenu] { return !submenu->isVisible(); }, faultDeadlineMs));
    EXPECT_EQ(QApplication::activePopupWidget(), view);
    EXPECT_EQ(view->activeAction(), submenu->menuAction());
    // A second Escape closes the menu and leaves the bar holding its title.
    QTest::keyClick(view->windowHandle(), Qt::Key_Escape);
    EXPECT_TRUE(QTest::qWaitFor([view] { return !view->isVisible(); }, faultDeadlineMs));
    EXPECT_TRUE(window->menuBar()->hasFocus());
    EXPECT_EQ(window->menuBar()->activeAction(), view->menuAction());
}

TEST_F(WindowKeysTest, TabThroughInsightsLandsOnlyOnStopsThatShowTheirFocusInView)
{
    // Titles being read and finished ones, so the page holds cards and scrolls.
    QList<FixtureLibrary::BookEntry> books = FixtureLibrary::sampleBooks(24);
    for (int index = 0; index < 3; ++index)
        books[index].shelf = u"currently-reading"_s;
    FixtureLibrary::create(path(u"library"_s), books)->shutdown();
    QMainWindow* main = activeMainWindow();
    model().setSelectedTab(LibraryTab::insights);
    auto* insights = main->findChild<ReadingInsightsView*>();
    ASSERT_NE(insights, nullptr);
    // Built from the finished figures (a later rebuild would scroll it back).
    ASSERT_TRUE(QTest::qWaitFor([insights] {
        return insights->isVisible() && !insights->findChildren<QWidget*>(u"recentReadCard"_s).isEmpty()
            && !insights->findChildren<QWidget*>(u"currentReadingCard"_s).isEmpty();
    }, faultDeadlineMs));
    QCoreApplication::processEvents();
    // Scrolled to the end: a card the focus reaches from outside must come into view.
    QScrollBar* bar = insights->verticalScrollBar();
    bar->setValue(bar->maximum());
    ASSERT_GT(bar->value(), 0);

    const QSet<QWidget*> stops = tabThrough(main, insights);
    EXPECT_GE(stops.size(), 2);
}

TEST_F(WindowKeysTest, HelpScrollsByKeysAsItOpensAndTabLandsOnlyOnStopsThatShowTheirFocus)
{
    QMainWindow* help = openHelp(activeMainWindow());
    ASSERT_NE(help, nullptr);
    auto* view = qobject_cast<QuorvelHelpView*>(help->centralWidget());
    ASSERT_NE(view, nullptr);
    QScrollBar* bar = view->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);

    // Right after it opens, before any click or Tab: the page holds the focus (no link that
    // Space would press) and the keys scroll it.
    EXPECT_EQ(QApplication::focusWidget(), view);
    QTest::keyClick(help->windowHandle(), Qt::Key_PageDown);
    EXPECT_GT(bar->value(), 0);
    QTest::keyClick(help->windowHandle(), Qt::Key_PageUp);
    EXPECT_EQ(bar->value(), 0);
    QTest::keyClick(help->windowHandle(), Qt::Key_Down);
    EXPECT_GT(bar->value(), 0);
    QTest::keyClick(help->windowHandle(), Qt::Key_Up);
    EXPECT_EQ(bar->value(), 0);

    const QSet<QWidget*> stops = tabThrough(help, view);
    EXPECT_EQ(stops.size(), 2);
    // Keys the links leave alone still scroll.
    bar->setValue(0);
    QTest::keyClick(help->windowHandle(), Qt::Key_PageDown);
    EXPECT_GT(bar->value(), 0);
}

}

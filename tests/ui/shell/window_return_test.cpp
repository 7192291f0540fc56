// The windows on a real X server, without a window manager unless a test starts one: the main
// window comes back at the size it was left, and the window the user worked in has the
// activation again after a notice.

#include "quorvel_commands.h"
#include "quorvel_settings_view.h"
#include "shell_fixture.h"
#include "x11_desktop.h"

#include <QAbstractButton>
#include <QDir>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QStandardPaths>
#include <QTimer>
#include <QWindow>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

namespace {

class WindowReturnTest : public ShellTest {
protected:
    void SetUp() override
    {
        ShellTest::SetUp();
        if (privateXDisplay().isEmpty())
            GTEST_SKIP() << "no private X server (Xvfb) could start";
    }

    // The program's own settings file, as the fixture gives it to the application.
    std::unique_ptr<QSettings> defaults()
    {
        return std::make_unique<QSettings>(path(u"defaults.ini"_s), QSettings::IniFormat);
    }

    // Quits the running application as the menu does and lets it go.
    void quitAndEnd()
    {
        app->requestQuit();
        ASSERT_TRUE(eventually([this] { return terminations > 0; }));
        app->model().waitForLaunchCacheWrites();
        app.reset();
        terminations = 0;
    }

    static QMessageBox* shownBox(const QString& name)
    {
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (window->objectName() == name && window->isVisible())
                return qobject_cast<QMessageBox*>(window);
        }
        return nullptr;
    }

    static std::string focusWindowTitle()
    {
        return QGuiApplication::focusWindow() ? QGuiApplication::focusWindow()->title().toStdString() : "none";
    }

    // Opens a box by `open` and clicks its OK through the box's window once the box has the
    // activation, calling `onActive` just before; true once it is gone.
    bool clickOkOnceActive(
        const QString& name, const std::function<void()>& open, const std::function<void()>& onActive = {})
    {
        bool clicked = false;
        QTimer okWhenActive;
        okWhenActive.setInterval(20);
        QObject::connect(&okWhenActive, &QTimer::timeout, [&] {
            QMessageBox* box = shownBox(name);
            if (!box || QGuiApplication::focusWindow() != box->windowHandle())
                return;
            okWhenActive.stop();
            if (onActive)
                onActive();
            for (QAbstractButton* button : box->buttons()) {
                if (button->text() == u"OK"_s) {
                    QTest::mouseClick(
                        box->windowHandle(), Qt::LeftButton, {}, button->mapTo(box, button->rect().center()));
                    clicked = true;
                }
            }
        });
        okWhenActive.start();
        open();
        const bool gone = eventually([&] { return clicked && !shownBox(name); });
        EXPECT_TRUE(gone) << "box " << (shownBox(name) != nullptr) << " clicked " << clicked << " focus "
                          << focusWindowTitle() << " notice "
                          << (app->model().notice() ? app->model().notice()->title.toStdString() : "none");
        return gone;
    }
};

// The main window's size and maximised state, left at one quit and found at the next start.
struct KeptSizeCase {
    const char* name;
    // The window as the first run leaves it; none: the values below are in the settings file.
    std::optional<QSize> left;
    bool leftMaximized;
    QVariant storedSize;
    QVariant storedMaximized;
    // The next start: the size (when maximised, the size it comes back to), none: the whole
    // available area with the frame; and the state.
    std::optional<QSize> opens;
    bool opensMaximized;
    // Both starts under a window manager, which frames the window.
    bool underWindowManager = false;
    // Made full screen by the window manager before the first run quits.
    bool leftFullScreen = false;
};

void PrintTo(const KeptSizeCase& keptSize, std::ostream* out)
{
    *out << keptSize.name;
}

class KeptSize : public WindowReturnTest, public ::testing::WithParamInterface<KeptSizeCase> { };

TEST_P(KeptSize, TheMainWindowOpensAsItWasLeftWithinTheScreen)
{
    const KeptSizeCase& row = GetParam();
#ifdef QUORVEL_HAS_XCB
    WindowManager windowManager;
    if (row.underWindowManager) {
        if (!WindowManager::available())
            GTEST_SKIP() << "no window manager (openbox) to start";
        ASSERT_TRUE(windowManager.start());
    }
#else
    if (row.underWindowManager)
        GTEST_SKIP() << "built without xcb";
#endif
    if (row.left) {
        QMainWindow* window = activeMainWindow();
        if (row.underWindowManager) {
            ASSERT_TRUE(eventually([&] { return framed(*window); }, windowManagerLimit));
        }
        window->resize(*row.left);
        // As the server has it: a window manager's answer to a request that follows may otherwise
        // come before the resize's.
        ASSERT_TRUE(eventually([&] { return window->windowHandle()->size() == *row.left; }, windowManagerLimit));
        if (row.leftMaximized)
            window->setWindowState(window->windowState() | Qt::WindowMaximized);
#ifdef QUORVEL_HAS_XCB
        if (row.leftFullScreen) {
            WindowManager::requestFullScreen(*window);
            ASSERT_TRUE(eventually([&] { return window->isFullScreen() && window->size() == window->screen()->size(); },
                windowManagerLimit));
        }
#endif
        quitAndEnd();
        EXPECT_EQ(defaults()->value(QLatin1StringView(QuorvelApplication::mainWindowSizeKey)).toSize(), *row.left);
        EXPECT_EQ(defaults()->value(QLatin1StringView(QuorvelApplication::mainWindowMaximizedKey)).toBool(), row.leftMaximized);
    } else if (row.storedSize.isValid()) {
        const std::unique_ptr<QSettings> written = defaults();
        written->setValue(QLatin1StringView(QuorvelApplication::mainWindowSizeKey), row.storedSize);
        written->setValue(QLatin1StringView(QuorvelApplication::mainWindowMaximizedKey), row.storedMaximized);
    }

    QMainWindow* window = activeMainWindow();
    const QRect available = window->screen()->availableGeometry();
    // Framed, it settles within the screen.
    if (row.underWindowManager) {
        ASSERT_TRUE(eventually([&] { return framed(*window) && available.contains(window->frameGeometry()); }, windowManagerLimit))
            << "frame " << window->frameGeometry().width() << "x" << window->frameGeometry().height() << "+"
            << window->frameGeometry().x() << "+" << window->frameGeometry().y();
    }
    EXPECT_EQ(window->isMaximized(), row.opensMaximized);
    EXPECT_FALSE(window->isFullScreen());
    if (row.opens)
        EXPECT_EQ(row.opensMaximized ? window->normalGeometry().size() : window->size(), *row.opens);
    else
        EXPECT_EQ(window->frameGeometry().size(), available.size());
    EXPECT_EQ(available.size(), QSize(1600, 1200));
}

INSTANTIATE_TEST_SUITE_P(Cases, KeptSize,
    ::testing::Values(KeptSizeCase { "FirstStart", std::nullopt, false, {}, {}, QSize(1180, 860), false },
        KeptSizeCase { "Normal", QSize(1000, 760), false, {}, {}, QSize(1000, 760), false },
        KeptSizeCase { "Maximised", QSize(1000, 760), true, {}, {}, QSize(1000, 760), true },
        KeptSizeCase { "LargerThanTheScreen", QSize(2400, 1800), false, {}, {}, QSize(1600, 1200), false },
        KeptSizeCase { "BelowTheMinimum", std::nullopt, false, QSize(600, 400), false, QSize(920, 700), false },
        KeptSizeCase { "Damaged", std::nullopt, false, u"wide"_s, u"perhaps"_s, QSize(1180, 860), false },
        KeptSizeCase { "LargerThanTheScreenWithAFrame", std::nullopt, false, QSize(2400, 1800), false, std::nullopt, false, true },
        KeptSizeCase { "FullScreen", QSize(1000, 760), false, {}, {}, QSize(1000, 760), false, true, true }),
    [](const ::testing::TestParamInfo<KeptSizeCase>& info) { return std::string(info.param.name); });

// A notice, an alert or the About box closed by OK gives the activation back to the window that
// had it when the box opened, with that window's focus widget.
struct ReturnCase {
    const char* name;
    // The box's object name.
    const char* box;
    bool fromSettings;
    // Opens the box; the About box runs until OK is clicked.
    std::function<void(QuorvelApplication&)> open;
};

void PrintTo(const ReturnCase& returnCase, std::ostream* out)
{
    *out << returnCase.name;
}

class ClosingABox : public WindowReturnTest, public ::testing::WithParamInterface<ReturnCase> { };

TEST_P(ClosingABox, GivesTheActivationBackToTheWindowThatHadIt)
{
    const ReturnCase& row = GetParam();
    QMainWindow* main = activeMainWindow();
    QWidget* worked = main;
    if (row.fromSettings) {
        app->openSettings();
        worked = app->settingsWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(worked, faultDeadlineMs));
    }
    ASSERT_EQ(QGuiApplication::focusWindow(), worked->windowHandle());

    QPointer<QWidget> focusWhenOpened;
    ASSERT_TRUE(clickOkOnceActive(
        QString::fromLatin1(row.box), [&] { row.open(*app); }, [&] { focusWhenOpened = worked->focusWidget(); }));
    EXPECT_TRUE(eventually([&] { return QGuiApplication::focusWindow() == worked->windowHandle(); }))
        << focusWindowTitle();
    EXPECT_TRUE(worked->isVisible());
    ASSERT_NE(focusWhenOpened, nullptr);
    EXPECT_EQ(QApplication::focusWidget(), focusWhenOpened.data());
}

INSTANTIATE_TEST_SUITE_P(Boxes, ClosingABox,
    ::testing::Values(
        ReturnCase { "BackupNoticeOverSettings", "notice", true,
            [](QuorvelApplication& quorvel) {
                auto* settings = static_cast<QuorvelSettingsView*>(quorvel.settingsWindow());
                settings->selectTab(QuorvelSettingsView::Tab::data);
                // Reached by keys once the tab shows it: the tab's size settles with the window system.
                QPushButton* backUp = nullptr;
                EXPECT_TRUE(eventually([&] {
                    for (QPushButton* button : settings->findChildren<QPushButton*>()) {
                        if (button->text() == u"Back Up Database"_s && button->isVisible() && button->isEnabled())
                            backUp = button;
                    }
                    return backUp != nullptr;
                }));
                if (backUp) {
                    backUp->setFocus(Qt::TabFocusReason);
                    QTest::keyClick(settings->windowHandle(), Qt::Key_Space);
                }
            } },
        ReturnCase { "SyncNoticeInTheMainWindow", "notice", false,
            [](QuorvelApplication& quorvel) {
                quorvel.model().setNotice(AppNotice::error(u"Goodreads Sync Failed"_s, u"The feed did not answer."_s));
            } },
        ReturnCase { "UpdateAlertFromTheMainWindow", "alert", false,
            [](QuorvelApplication& quorvel) {
                AppModel::Environment desktop;
                QuorvelApplication::fillDesktopHooks(desktop, [&quorvel] { return static_cast<QWidget*>(quorvel.mainWindow()); });
                desktop.presentAlert(ModelAlert { u"Quorvel is up to date"_s, u"You’re using the newest available version of Quorvel."_s,
                                         { u"OK"_s } },
                    [](int) {});
            } },
        ReturnCase { "AboutFromTheMainWindow", "about", false,
            [](QuorvelApplication& quorvel) {
                for (QAction* action : quorvel.mainCommands()->helpMenu()->actions()) {
                    if (action->text() == u"About Quorvel"_s)
                        action->trigger();
                }
            } }),
    [](const ::testing::TestParamInfo<ReturnCase>& info) { return std::string(info.param.name); });

// A notice that comes while Settings is opening (a sync's, as Ctrl+R then Ctrl+, bring them) goes
// back to Settings when OK is clicked: the window the user opened last is the active one, with
// and without a window manager.
class NoticeWhileSettingsOpens : public WindowReturnTest, public ::testing::WithParamInterface<bool> { };

TEST_P(NoticeWhileSettingsOpens, LeavesSettingsActiveAfterItsOK)
{
#ifdef QUORVEL_HAS_XCB
    WindowManager windowManager;
    if (GetParam()) {
        if (!WindowManager::available())
            GTEST_SKIP() << "no window manager (openbox) to start";
        ASSERT_TRUE(windowManager.start());
    }
#else
    if (GetParam())
        GTEST_SKIP() << "built without xcb";
#endif
    QMainWindow* main = activeMainWindow();
    if (GetParam()) {
        ASSERT_TRUE(eventually([&] { return framed(*main); }, windowManagerLimit));
    }
    ASSERT_TRUE(QTest::qWaitForWindowActive(main, faultDeadlineMs));

    // Settings is asked for, and the notice comes before the window system has made it active.
    ASSERT_TRUE(clickOkOnceActive(u"notice"_s, [this] {
        app->openSettings();
        app->model().setNotice(AppNotice::error(u"Goodreads Sync Failed"_s, u"The feed did not answer."_s));
    }));
    QWidget* settings = app->settingsWindow();
    ASSERT_NE(settings, nullptr);
    EXPECT_TRUE(eventually([&] { return QGuiApplication::focusWindow() == settings->windowHandle(); }))
        << focusWindowTitle();
    EXPECT_TRUE(settings->isVisible());
}

INSTANTIATE_TEST_SUITE_P(Desktops, NoticeWhileSettingsOpens, ::testing::Bool(),
    [](const ::testing::TestParamInfo<bool>& info) { return std::string(info.param ? "Openbox" : "NoWindowManager"); });

#ifdef QUORVEL_HAS_XCB
// Counts the events of one type a watched object is sent.
class EventCount final : public QObject {
public:
    EventCount(QObject& watched, QEvent::Type type)
        : m_type(type)
    {
        watched.installEventFilter(this);
    }
    int count = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == m_type)
            ++count;
        return QObject::eventFilter(watched, event);
    }

private:
    QEvent::Type m_type;
};

// A click on the main window while a notice blocks it: the window manager gives the main window the
// activation, which the main window hands back to the notice, so its keys still reach it.
TEST_F(WindowReturnTest, ANoticeKeepsTheKeysAfterAClickOnTheWindowItBlocks)
{
    if (!WindowManager::available() || QStandardPaths::findExecutable(u"xdotool"_s).isEmpty())
        GTEST_SKIP() << "needs openbox and xdotool (scripts/install-deps.sh)";
    WindowManager windowManager;
    ASSERT_TRUE(windowManager.start());
    QMainWindow* main = activeMainWindow();
    ASSERT_TRUE(eventually([&] { return framed(*main); }, windowManagerLimit));
    ASSERT_TRUE(QTest::qWaitForWindowActive(main, faultDeadlineMs));
    app->model().setNotice(AppNotice::error(u"Backup Failed"_s, u"The disk is full."_s));
    QMessageBox* box = nullptr;
    ASSERT_TRUE(eventually([&] {
        box = shownBox(u"notice"_s);
        return box && QGuiApplication::focusWindow() == box->windowHandle();
    })) << focusWindowTitle();

    EventCount mainActivations(*main, QEvent::WindowActivate);
    const QPoint corner = main->mapToGlobal(QPoint(main->width() - 12, main->height() - 12));
    ASSERT_FALSE(box->frameGeometry().contains(corner));
    const auto xdotool = [](const QStringList& arguments) {
        QProcess tool;
        tool.start(u"xdotool"_s, arguments);
        return tool.waitForFinished(faultDeadlineMs) && tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
    };
    ASSERT_TRUE(xdotool({ u"mousemove"_s, u"--sync"_s, QString::number(corner.x()), QString::number(corner.y()), u"click"_s, u"1"_s }));
    EXPECT_TRUE(eventually([&] { return mainActivations.count > 0 && QGuiApplication::focusWindow() == box->windowHandle(); }))
        << "activations of the main window " << mainActivations.count << ", focus " << focusWindowTitle();
    QDir().mkpath(QStringLiteral(QUORVEL_TEST_OUTPUT));
    box->grab().save(QStringLiteral(QUORVEL_TEST_OUTPUT "/notice-over-clicked-main-window.png"));
    ASSERT_TRUE(xdotool({ u"key"_s, u"Return"_s }));
    EXPECT_TRUE(eventually([&] { return !app->model().notice().has_value(); })) << focusWindowTitle();
}
#endif

#ifdef QUORVEL_HAS_XCB
// The window's top-level window on the server: its window manager's frame, or itself without one.
xcb_window_t xTopLevel(const QWidget& window)
{
    xcb_window_t at = xcb_window_t(window.winId());
    for (;;) {
        xcb_query_tree_reply_t* tree = xcb_query_tree_reply(xConnection(), xcb_query_tree(xConnection(), at), nullptr);
        const xcb_window_t parent = tree ? tree->parent : xcb_window_t(XCB_WINDOW_NONE);
        const xcb_window_t root = tree ? tree->root : xcb_window_t(XCB_WINDOW_NONE);
        std::free(tree);
        if (parent == XCB_WINDOW_NONE || parent == root)
            return at;
        at = parent;
    }
}

// Whether the server stacks the first window above the second.
bool xStackedAbove(const QWidget& upper, const QWidget& lower)
{
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(xConnection(), xcb_query_tree(xConnection(), xRoot()), nullptr);
    if (!tree)
        return false;
    // Bottom to top.
    const xcb_window_t* children = xcb_query_tree_children(tree);
    const std::vector<xcb_window_t> stacking(children, children + xcb_query_tree_children_length(tree));
    std::free(tree);
    const auto upperAt = std::find(stacking.begin(), stacking.end(), xTopLevel(upper));
    const auto lowerAt = std::find(stacking.begin(), stacking.end(), xTopLevel(lower));
    return upperAt != stacking.end() && lowerAt != stacking.end() && upperAt > lowerAt;
}

// The library moved in Settings into a folder that holds a journal this computer did not leave:
// the notice that the library opened as it was comes as Settings closes, and stays in front of the
// main window it blocks, the active window, until its OK.
TEST_F(WindowReturnTest, TheNoticeOfAMoveStaysInFrontOfTheMainWindowAsSettingsCloses)
{
    QMainWindow* main = activeMainWindow();
    const QString target = path(u"moved"_s);
    writeFile(target + u"/quorvel.db-journal"_s, QByteArray("from another computer").repeated(64));
    app->openSettings();
    auto* settings = static_cast<QuorvelSettingsView*>(app->settingsWindow());
    ASSERT_TRUE(QTest::qWaitForWindowActive(settings, faultDeadlineMs));
    settings->selectTab(QuorvelSettingsView::Tab::data);
    const auto press = [settings](const QString& name) {
        for (QPushButton* button : settings->findChildren<QPushButton*>()) {
            if ((button->accessibleName() == name || button->text() == name) && button->isVisible()) {
                button->setFocus(Qt::TabFocusReason);
                QTest::keyClick(settings->windowHandle(), Qt::Key_Space);
                return true;
            }
        }
        return false;
    };
    hooks.panelAnswers.push_back(target);
    ASSERT_TRUE(press(u"Choose Library Folder"_s));
    ASSERT_EQ(settings->drafts().databaseFolderPath, target);

    bool inFront = false;
    ASSERT_TRUE(clickOkOnceActive(
        u"notice"_s, [&] { ASSERT_TRUE(press(u"Save"_s)); },
        [&] {
            QMessageBox* box = shownBox(u"notice"_s);
            EXPECT_EQ(box->windowTitle(), u"Library Opened As It Was"_s);
            EXPECT_EQ(box->parentWidget(), main) << "the main window, which it blocks";
            EXPECT_FALSE(settings->isVisible());
            inFront = eventually([&] { return xStackedAbove(*box, *main); });
        }));
    EXPECT_TRUE(inFront) << "the notice is under the main window it blocks";
    EXPECT_TRUE(eventually([&] { return QGuiApplication::focusWindow() == main->windowHandle(); })) << focusWindowTitle();
}
#endif

}

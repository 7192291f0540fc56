// The windows on a real X server, without a window manager unless a test starts one: the main
// window comes back at the size it was left, and the window the user worked in has the
// activation again after a notice.

#include "quorvel_commands.h"
#include "quorvel_settings_view.h"
#include "shell_fixture.h"

#include <QAbstractButton>
#include <QDeadlineTimer>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QStandardPaths>
#include <QTimer>
#include <QWindow>

#include <gtest/gtest.h>

#ifdef QUORVEL_HAS_XCB
#include <xcb/xcb.h>
#endif

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>

QString privateXDisplay();

namespace {

// What a window manager does takes a round trip through another process; only a fault waits
// this long.
constexpr std::chrono::milliseconds windowManagerLimit = faultDeadline;

#ifdef QUORVEL_HAS_XCB
xcb_connection_t* xConnection()
{
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

xcb_window_t xRoot()
{
    return xcb_setup_roots_iterator(xcb_get_setup(xConnection())).data->root;
}

xcb_atom_t xAtom(const char* name)
{
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        xConnection(), xcb_intern_atom(xConnection(), 0, std::uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return atom;
}

// openbox on the private server while this lives. It ends with its windows given back, and takes
// its properties off the root window, so the tests after it run without a window manager again.
class WindowManager final {
public:
    ~WindowManager()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        m_process.waitForFinished(int(std::chrono::milliseconds(windowManagerLimit).count()));
        // Gone from the server too, which may see the connection close later than the process ends.
        (void)eventually([] { return !redirected(); }, windowManagerLimit);
    }

    static bool available() { return !QStandardPaths::findExecutable(u"openbox"_s).isEmpty(); }

    // False when it did not take the screen over.
    bool start()
    {
        // Until the server has let the last one go, a window would be mapped through that one.
        if (!eventually([] { return !redirected(); }, windowManagerLimit))
            return false;
        m_process.setStandardOutputFile(QProcess::nullDevice());
        m_process.setStandardErrorFile(QProcess::nullDevice());
        const QDeadlineTimer deadline(windowManagerLimit);
        while (!deadline.hasExpired()) {
            m_process.start(u"openbox"_s, {});
            if (!m_process.waitForStarted())
                return false;
            const bool managing = eventually(
                [this] { return m_process.state() != QProcess::Running || (redirected() && ownerProcess() == m_process.processId()); },
                std::chrono::milliseconds(deadline.remainingTime()));
            if (managing && m_process.state() == QProcess::Running)
                return takesWindows(deadline);
            // A busy server can turn its connection away; it ends, and starts again.
            m_process.waitForFinished();
        }
        return false;
    }

    // Asks it to make the window full screen, as a pager or a task bar does.
    static void requestFullScreen(const QWidget& window)
    {
        xcb_client_message_event_t message {};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = xcb_window_t(window.winId());
        message.type = xAtom("_NET_WM_STATE");
        message.data.data32[0] = 1; // add
        message.data.data32[1] = xAtom("_NET_WM_STATE_FULLSCREEN");
        message.data.data32[3] = 2; // sent by a pager, not the application
        xcb_send_event(xConnection(), 0, xRoot(), XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
            reinterpret_cast<const char*>(&message));
        xcb_flush(xConnection());
    }

private:
    // Some client manages the root window's children.
    static bool redirected()
    {
        xcb_get_window_attributes_reply_t* reply
            = xcb_get_window_attributes_reply(xConnection(), xcb_get_window_attributes(xConnection(), xRoot()), nullptr);
        const bool held = reply && (reply->all_event_masks & XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT);
        std::free(reply);
        return held;
    }

    // Maps a window of its own until the window manager takes it. A window mapped while it is
    // still starting can go unseen: once this one is taken, so is every window after it. A map
    // not taken in a while is made again, which costs nothing when the first is taken late.
    static bool takesWindows(const QDeadlineTimer& deadline)
    {
        xcb_connection_t* x = xConnection();
        const xcb_window_t probe = xcb_generate_id(x);
        xcb_create_window(x, XCB_COPY_FROM_PARENT, probe, xRoot(), 0, 0, 8, 8, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
            XCB_COPY_FROM_PARENT, 0, nullptr);
        bool taken = false;
        while (!taken && !deadline.hasExpired()) {
            xcb_map_window(x, probe);
            xcb_flush(x);
            taken = eventually([probe] { return hasState(probe); }, std::chrono::seconds(3));
            if (!taken) {
                xcb_unmap_window(x, probe);
                xcb_flush(x);
            }
        }
        xcb_destroy_window(x, probe);
        xcb_flush(x);
        return taken;
    }

    // The window manager has given the window its ICCCM state: it manages it.
    static bool hasState(xcb_window_t window)
    {
        xcb_get_property_reply_t* reply = xcb_get_property_reply(xConnection(),
            xcb_get_property(xConnection(), 0, window, xAtom("WM_STATE"), XCB_GET_PROPERTY_TYPE_ANY, 0, 2), nullptr);
        const bool set = reply && xcb_get_property_value_length(reply) > 0;
        std::free(reply);
        return set;
    }

    // The process of the openbox that has taken the screen over; 0 when none says so.
    static qint64 ownerProcess()
    {
        xcb_get_property_reply_t* reply = xcb_get_property_reply(xConnection(),
            xcb_get_property(xConnection(), 0, xRoot(), xAtom("_OPENBOX_PID"), XCB_ATOM_CARDINAL, 0, 1), nullptr);
        qint64 process = 0;
        if (reply && reply->format == 32 && xcb_get_property_value_length(reply) == 4)
            process = *static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
        std::free(reply);
        return process;
    }

    QProcess m_process;
};
#endif

// The window manager has put its frame around the window.
bool framed(const QWidget& window)
{
    return window.frameGeometry().size() != window.size();
}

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

    // OK is clicked once the box has the activation, through the box's window.
    QPointer<QWidget> focusWhenOpened;
    bool clicked = false;
    QTimer okWhenActive;
    okWhenActive.setInterval(20);
    QObject::connect(&okWhenActive, &QTimer::timeout, [&] {
        QMessageBox* box = shownBox(QString::fromLatin1(row.box));
        if (!box || QGuiApplication::focusWindow() != box->windowHandle())
            return;
        okWhenActive.stop();
        focusWhenOpened = worked->focusWidget();
        for (QAbstractButton* button : box->buttons()) {
            if (button->text() == u"OK"_s) {
                QTest::mouseClick(box->windowHandle(), Qt::LeftButton, {}, button->mapTo(box, button->rect().center()));
                clicked = true;
            }
        }
    });
    okWhenActive.start();
    row.open(*app);

    ASSERT_TRUE(eventually([&] { return clicked && !shownBox(QString::fromLatin1(row.box)); }))
        << "box " << (shownBox(QString::fromLatin1(row.box)) != nullptr) << " clicked " << clicked << " focus "
        << (QGuiApplication::focusWindow() ? QGuiApplication::focusWindow()->title().toStdString() : "none") << " notice "
        << (app->model().notice() ? app->model().notice()->title.toStdString() : "none");
    EXPECT_TRUE(eventually([&] { return QGuiApplication::focusWindow() == worked->windowHandle(); }))
        << (QGuiApplication::focusWindow() ? QGuiApplication::focusWindow()->title().toStdString() : "no window");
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
                // Reached by keys: the tab's size settles with the window system.
                for (QPushButton* button : settings->findChildren<QPushButton*>()) {
                    if (button->text() == u"Back Up Database"_s && button->isVisible()) {
                        button->setFocus(Qt::TabFocusReason);
                        QTest::keyClick(settings->windowHandle(), Qt::Key_Space);
                    }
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

}

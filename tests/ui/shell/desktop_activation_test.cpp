// A later start brings the running program's main window to the user on a real X server: from
// another desktop of the window manager, minimised, or without a window manager; a launcher's
// start-up sequence for it ends.

#include "shell_fixture.h"
#include "single_instance.h"
#include "x11_desktop.h"

#include <QWindow>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

namespace {

struct LaterStartCase {
    const char* name;
    bool windowManager;
    // The user went to the window manager's third desktop (counted from 0: 2) after the first start.
    bool onAnotherDesktop;
    bool minimised;
    // The later start comes from a desktop launcher, with its start-up identifier.
    bool fromALauncher;
};

void PrintTo(const LaterStartCase& laterStart, std::ostream* out)
{
    *out << laterStart.name;
}

class ALaterStart : public ShellTest, public ::testing::WithParamInterface<LaterStartCase> {
protected:
    void SetUp() override
    {
        ShellTest::SetUp();
        if (privateXDisplay().isEmpty())
            GTEST_SKIP() << "no private X server (Xvfb) could start";
#ifdef QUORVEL_HAS_XCB
        if (GetParam().windowManager && !WindowManager::available())
            GTEST_SKIP() << "no window manager (openbox) to start";
#else
        GTEST_SKIP() << "built without xcb";
#endif
    }
};

TEST_P(ALaterStart, BringsTheMainWindowToTheUser)
{
#ifdef QUORVEL_HAS_XCB
    const LaterStartCase& row = GetParam();
    WindowManager windowManager;
    if (row.windowManager) {
        ASSERT_TRUE(windowManager.start());
    }
    QMainWindow* window = activeMainWindow();
    if (row.windowManager) {
        ASSERT_TRUE(
            eventually([&] { return framed(*window) && WindowManager::desktopOf(*window) == 0u; }, windowManagerLimit));
    }
    SingleInstance running(path(u"quorvel.instance"_s));
    ASSERT_EQ(running.start(), SingleInstance::Start::running);
    app->answerLaterStarts(running);
    if (row.minimised) {
        window->showMinimized();
        ASSERT_TRUE(eventually([&] { return window->isMinimized() && !xViewable(*window); }, windowManagerLimit));
    }
    if (row.onAnotherDesktop) {
        WindowManager::requestDesktop(2);
        ASSERT_TRUE(eventually(
            [&] { return WindowManager::currentDesktop() == 2u && !xViewable(*window); }, windowManagerLimit));
    }
    Launcher launcher;
    const QByteArray launch = row.fromALauncher ? launcher.newLaunch() : QByteArray();

    std::atomic<bool> answered = false;
    std::atomic<bool> handedOver = false;
    std::thread later([&] {
        SingleInstance second(path(u"quorvel.instance"_s));
        handedOver = second.handOverToRunningInstance(faultDeadlineMs, launch);
        answered = true;
    });
    EXPECT_TRUE(eventually([&answered] { return answered.load(); }));
    later.join();
    ASSERT_TRUE(handedOver);

    // Mapped on the desktop the user sees, in front and active.
    EXPECT_TRUE(eventually(
        [&] {
            const std::optional<std::uint32_t> on = WindowManager::desktopOf(*window);
            return xViewable(*window)
                && (!row.windowManager || on == WindowManager::currentDesktop() || on == 0xFFFFFFFFu)
                && QGuiApplication::focusWindow() == window->windowHandle();
        },
        windowManagerLimit))
        << "viewable " << xViewable(*window) << " desktop " << WindowManager::desktopOf(*window).value_or(99) << " of "
        << WindowManager::currentDesktop().value_or(99) << " focus "
        << (QGuiApplication::focusWindow() ? QGuiApplication::focusWindow()->title().toStdString() : "none");
    EXPECT_FALSE(window->isMinimized());
    // The launcher's busy cursor for the later start ends.
    if (row.fromALauncher) {
        EXPECT_TRUE(eventually([&] {
            const std::vector<QByteArray>& messages = launcher.messages();
            return std::find(messages.begin(), messages.end(), "remove: ID=" + launch) != messages.end();
        }));
    }
#endif
}

INSTANTIATE_TEST_SUITE_P(Desktops, ALaterStart,
    ::testing::Values(LaterStartCase { "OnAnotherDesktop", true, true, false, false },
        LaterStartCase { "OnAnotherDesktopFromALauncher", true, true, false, true },
        LaterStartCase { "MinimisedOnAnotherDesktop", true, true, true, false },
        LaterStartCase { "Minimised", true, false, true, false },
        LaterStartCase { "WithoutAWindowManagerFromALauncher", false, false, false, true }),
    [](const ::testing::TestParamInfo<LaterStartCase>& info) { return std::string(info.param.name); });

}

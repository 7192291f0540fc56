// The main window under a window manager on a laptop's and a small screen: at its first placement
// it fits the screen with its frame and lies on it, wherever it was placed; where the user puts
// it later is the user's.

#include "shell_fixture.h"
#include "x11_desktop.h"

#include <QScreen>
#include <QSettings>

#include <gtest/gtest.h>

#include <optional>

namespace {

struct PlacementCase {
    const char* name;
    QSize screen;
    // Where the program puts the frame before the window shows, partly off the screen; none: where
    // the window manager places it.
    std::optional<QPoint> placedAt;
    // Kept at the last quit: larger than the screen and maximised; made ordinary once it opens.
    bool keptMaximised = false;
};

void PrintTo(const PlacementCase& placement, std::ostream* out)
{
    *out << placement.name;
}

std::string describe(const QRect& frame)
{
    return std::to_string(frame.width()) + "x" + std::to_string(frame.height()) + "+" + std::to_string(frame.x()) + "+"
        + std::to_string(frame.y());
}

class FirstPlacement : public ShellTest, public ::testing::WithParamInterface<PlacementCase> {
protected:
    void SetUp() override
    {
        ShellTest::SetUp();
        if (privateXDisplay().isEmpty())
            GTEST_SKIP() << "no private X server (Xvfb) could start";
#ifdef QUORVEL_HAS_XCB
        if (!WindowManager::available())
            GTEST_SKIP() << "no window manager (openbox) to start";
#else
        GTEST_SKIP() << "built without xcb";
#endif
    }
};

TEST_P(FirstPlacement, TheFramedWindowFitsTheScreenAndLiesOnIt)
{
#ifdef QUORVEL_HAS_XCB
    const PlacementCase& row = GetParam();
    WindowManager windowManager;
    ASSERT_TRUE(windowManager.start());
    ScreenSize screen;
    ASSERT_TRUE(screen.change(row.screen));
    if (row.keptMaximised) {
        QSettings kept(path(u"defaults.ini"_s), QSettings::IniFormat);
        kept.setValue(QLatin1StringView(QuorvelApplication::mainWindowSizeKey), QSize(2400, 1800));
        kept.setValue(QLatin1StringView(QuorvelApplication::mainWindowMaximizedKey), true);
    }
    onStore([](LibraryStore& store) {
        store.prepare(false);
        store.shutdown();
    });
    QuorvelApplication& quorvel = makeApp();
    QMainWindow* window = quorvel.mainWindow();
    if (row.placedAt)
        window->move(*row.placedAt);
    quorvel.showMainWindow();
    ASSERT_TRUE(eventually([&] { return quorvel.model().isReady(); }));
    const QRect available = window->screen()->availableGeometry();
    if (row.keptMaximised) {
        ASSERT_TRUE(eventually([&] { return framed(*window) && window->isMaximized(); }, windowManagerLimit));
        WindowManager::requestUnmaximised(*window);
    }

    ASSERT_TRUE(eventually(
        [&] { return framed(*window) && !window->isMaximized() && available.contains(window->frameGeometry()); },
        windowManagerLimit))
        << "frame " << describe(window->frameGeometry()) << " on " << describe(available);
    // As large as fits, up to the size it opens with.
    const QSize frame = window->frameGeometry().size() - window->size();
    const QSize opens = row.keptMaximised ? QSize(2400, 1800) : QuorvelApplication::defaultMainWindowSize;
    EXPECT_EQ(window->size(), opens.boundedTo(available.size() - frame));
    EXPECT_EQ(window->size(), window->size().expandedTo(QuorvelApplication::minimumMainWindowSize));

    // Parked partly off the screen by the user afterwards, it stays there.
    const QPoint parked = available.bottomRight() - QPoint(400, 300);
    WindowManager::requestFramePosition(*window, parked);
    ASSERT_TRUE(eventually([&] { return window->frameGeometry().topLeft() == parked; }, windowManagerLimit))
        << "frame " << describe(window->frameGeometry());
    // Whatever the program asked in answer to that move has been handled.
    ASSERT_TRUE(WindowManager::handledEarlierRequests(*window));
    EXPECT_EQ(WindowManager::framePosition(*window), parked);
#endif
}

INSTANTIATE_TEST_SUITE_P(Screens, FirstPlacement,
    ::testing::Values(PlacementCase { "FirstStartOnALaptop", QSize(1366, 768), std::nullopt },
        PlacementCase { "FirstStartOnASmallScreen", QSize(1024, 768), std::nullopt },
        PlacementCase { "PlacedPastTheLaptopsCorner", QSize(1366, 768), QPoint(500, 300) },
        PlacementCase { "PlacedAboveTheSmallScreen", QSize(1024, 768), QPoint(-150, -120) },
        PlacementCase { "KeptMaximisedOnALaptop", QSize(1366, 768), std::nullopt, true }),
    [](const ::testing::TestParamInfo<PlacementCase>& info) { return std::string(info.param.name); });

}

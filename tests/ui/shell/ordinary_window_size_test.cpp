#include "event_waits.h"
#include "ordinary_window_size.h"

#include <QScreen>
#include <QTest>
#include <QWidget>
#include <QWindow>

#include <gtest/gtest.h>

// The size a window comes back to after being maximised or made full screen, whichever a window
// manager reports first: the enlarged size or the new state.
namespace {

struct EnlargingCase {
    const char* name;
    Qt::WindowState state;
    // The window system gives it the screen's size while its state still reads ordinary.
    bool sizeFirst;
};

void PrintTo(const EnlargingCase& enlarging, std::ostream* out)
{
    *out << enlarging.name;
}

class Enlarging : public ::testing::TestWithParam<EnlargingCase> { };

TEST_P(Enlarging, ComesBackToTheSizeItHadBefore)
{
    const EnlargingCase& row = GetParam();
    QWidget window;
    const auto* ordinary = new OrdinaryWindowSize(window);
    window.resize(700, 500);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const QSize screen = window.screen()->geometry().size();
    if (row.sizeFirst) {
        // As a window manager resizes it.
        window.windowHandle()->setGeometry(QRect(window.geometry().topLeft(), screen));
        ASSERT_TRUE(eventually([&] { return window.size() == screen; }));
    }
    window.setWindowState(row.state);
    ASSERT_TRUE(eventually([&] { return window.windowState() == row.state && window.size() != QSize(700, 500); }));
    EXPECT_EQ(ordinary->size(), QSize(700, 500));

    window.setWindowState(Qt::WindowNoState);
    window.resize(640, 480);
    ASSERT_TRUE(
        eventually([&] { return window.windowState() == Qt::WindowNoState && window.size() == QSize(640, 480); }));
    EXPECT_EQ(ordinary->size(), QSize(640, 480));
}

INSTANTIATE_TEST_SUITE_P(Cases, Enlarging,
    ::testing::Values(EnlargingCase { "FullScreenAfterItsSize", Qt::WindowFullScreen, true },
        EnlargingCase { "FullScreenBeforeItsSize", Qt::WindowFullScreen, false },
        EnlargingCase { "MaximisedBeforeItsSize", Qt::WindowMaximized, false }),
    [](const auto& info) { return std::string(info.param.name); });

}

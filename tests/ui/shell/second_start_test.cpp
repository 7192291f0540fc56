// A later start hands over to the running program, whose main window then comes back to the
// front as the user left it before minimising it.

#include "shell_fixture.h"
#include "single_instance.h"

#include <QMainWindow>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

// One run of the test: whether the main window is maximised before it is minimised, and the name
// gtest gives that run.
struct MinimisedCase {
    const char* name;
    bool maximised;
};

// gtest prints the case by its name in failure messages instead of as raw bytes.
void PrintTo(const MinimisedCase& minimised, std::ostream* out)
{
    *out << minimised.name;
}

class ASecondStart : public ShellTest, public ::testing::WithParamInterface<MinimisedCase> { };

TEST_P(ASecondStart, RestoresTheMinimisedMainWindowRaisedAndActive)
{
    QMainWindow* window = activeMainWindow();
    SingleInstance running(path(u"quorvel.instance"_s));
    ASSERT_EQ(running.start(), SingleInstance::Start::running);
    // The hand-over can only succeed while this instance holds the lock at that path and answers
    // later starts.
    app->answerLaterStarts(running);
    if (GetParam().maximised) {
        window->showMaximized();
        ASSERT_TRUE(eventually([window] { return window->isMaximized(); }));
    }
    window->showMinimized();
    ASSERT_TRUE(eventually([window] { return window->isMinimized(); }));
    // The user works in another window meanwhile.
    app->openHelpWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(app->helpWindow(), faultDeadlineMs));

    // Atomic because the second start's thread writes these while this thread reads them.
    std::atomic<bool> answered = false;
    std::atomic<bool> handedOver = false;
    // The later start runs on its own thread, leaving this one free to wait in eventually while
    // the hand-over is answered.
    std::thread later([&] {
        SingleInstance second(path(u"quorvel.instance"_s));
        handedOver = second.handOverToRunningInstance(5000);
        answered = true;
    });
    EXPECT_TRUE(eventually([&answered] { return answered.load(); }));
    // Joined before the captured references go out of scope.
    later.join();
    ASSERT_TRUE(handedOver);

    EXPECT_TRUE(eventually([window] { return QApplication::activeWindow() == window; }));
    EXPECT_TRUE(window->isVisible());
    // WindowActive is masked off so only the restored state is compared: maximised or none.
    EXPECT_EQ(window->windowState() & ~Qt::WindowActive,
        GetParam().maximised ? Qt::WindowStates(Qt::WindowMaximized) : Qt::WindowStates(Qt::WindowNoState));
}

INSTANTIATE_TEST_SUITE_P(States, ASecondStart,
    ::testing::Values(MinimisedCase { "Normal", false }, MinimisedCase { "Maximised", true }),
    [](const ::testing::TestParamInfo<MinimisedCase>& info) { return std::string(info.param.name); });

}

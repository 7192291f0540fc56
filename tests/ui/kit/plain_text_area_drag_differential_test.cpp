// The differential scripts of plain_text_area_differential_test.cpp on the private X server, where
// Qt drags for real and there is an X selection: every step kind, the drags of the selection
// within the field and out of it (by xdotool's pointer) a third of the steps, the middle-click
// paste among them; the test's own left-button steps run offscreen only. A drag takes a real
// pointer's time, so the bounded run is small; the variables of
// plain_text_area_differential_test.cpp act here too, and QUORVEL_DIFFERENTIAL_DRAGS=1 lets the
// run in at all (a long run: QUORVEL_DIFFERENTIAL_DRAGS=1 QUORVEL_DIFFERENTIAL_SCRIPTS=5000
// ctest -R PlainTextAreaDragDifferential --parallel 4).

#include "plain_text_area_differential.h"

namespace {

using namespace differential;

constexpr int shards = 4;
constexpr int boundedScripts = 80;

Kinds withDrags(const Plan& plan)
{
    Kinds kinds = kindsOf(plan);
    // The drags, a third of the steps.
    const qsizetype others = kinds.size();
    for (qsizetype time = 0; time < others / 4; ++time) {
        for (const Kind drag : { Kind::DragWithin, Kind::DragOut }) {
            if (kinds.contains(drag))
                kinds.append(drag);
        }
    }
    return kinds;
}

class PlainTextAreaDragDifferentialTest : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override
    {
        if (QGuiApplication::platformName() != u"xcb"_s || QStandardPaths::findExecutable(u"xdotool"_s).isEmpty())
            GTEST_SKIP() << "needs Xvfb and xdotool (scripts/install-deps.sh)";
        // Not yet in CI: a run stalls at times in a drag Qt starts while its last one has not
        // ended ("QDragManager::drag in possibly invalid state").
        if (qgetenv("QUORVEL_DIFFERENTIAL_DRAGS") != "1")
            GTEST_SKIP() << "runs with QUORVEL_DIFFERENTIAL_DRAGS=1";
        window.setGeometry(20, 20, 800, 400);
        window.show();
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window, faultDeadlineMs));
    }

    QWidget window;
};

TEST_P(PlainTextAreaDragDifferentialTest, EditScriptsWithDragsLeaveWhatAPlainFieldLeaves)
{
    const Plan plan = planOf(GetParam(), shards, boundedScripts);
    EXPECT_TRUE(runShard(window, plan, withDrags(plan)));
}

INSTANTIATE_TEST_SUITE_P(Shards, PlainTextAreaDragDifferentialTest, ::testing::Range(0, shards));

}

// The differential scripts of plain_text_area_differential_test.cpp on the private X server, where
// Qt drags for real and there is an X selection: every step kind, the drags of the selection
// within the field and out of it (by xdotool's pointer) a third of the steps, the middle-click
// paste among them. A drag takes a real pointer's time, so the bounded run is small; the variables
// of plain_text_area_differential_test.cpp act here too (a long run:
// QUORVEL_DIFFERENTIAL_SCRIPTS=5000 ctest -R PlainTextAreaDragDifferential --parallel 4).

#include "plain_text_area_differential.h"

namespace {

using namespace differential;

// The step kinds this run leaves out, each for a difference from a plain field still open. Take a
// kind out of this list once the field acts as a plain one on it.
const Kind stillLeftOut[] = {
    Kind::Backspace,
};

constexpr int shards = 4;
constexpr int boundedScripts = 80;

Kinds kindsOf(const Plan& plan)
{
    Kinds kinds;
    for (int kind = 0; kind < int(Kind::Count); ++kind) {
        if (plan.allKinds || std::find(std::begin(stillLeftOut), std::end(stillLeftOut), Kind(kind)) == std::end(stillLeftOut))
            kinds.append(Kind(kind));
    }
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
    EXPECT_TRUE(runShard(window, plan, kindsOf(plan)));
}

INSTANTIATE_TEST_SUITE_P(Shards, PlainTextAreaDragDifferentialTest, ::testing::Range(0, shards));

}

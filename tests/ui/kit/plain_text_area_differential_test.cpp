// The field proven a plain field on every edit path it meets under the offscreen platform: random
// scripts of 50 to 80 steps over texts whose lines run around and far beyond a piece, in pieces of
// 8 to 40 so that every step meets breaks, each step compared with a plain QPlainTextEdit given
// the same events (plain_text_area_differential.h). The drags and the middle-click paste need an
// X server: kit_drag_tests runs them, with QUORVEL_DIFFERENTIAL_DRAGS=1.
//
// The bounded run (CI) runs boundedScripts scripts over the shards. Outside CI:
//   QUORVEL_DIFFERENTIAL_SCRIPTS=100000 ctest -R PlainTextAreaDifferential --parallel 8
// runs the long run (seeds 0 to 99999, QUORVEL_DIFFERENTIAL_FIRST moves the first);
//   QUORVEL_DIFFERENTIAL_SEED=<seed> replays one failing script, printing it step by step;
//   QUORVEL_DIFFERENTIAL_KINDS=all lets in the kinds still left out (stillLeftOut, in the header);
//   QUORVEL_DIFFERENTIAL_ONLY=Return,PasteLines,... keeps only the kinds named;
//   QUORVEL_DIFFERENTIAL_ALL_FAILURES=1 goes on past the first failure, once per kind of failure.
// A failure prints its seed, its script and the script shrunk to the fewest steps that fail alike.

#include "plain_text_area_differential.h"

namespace {

using namespace differential;

constexpr int shards = 16;
constexpr int boundedScripts = 1600;

class PlainTextAreaDifferentialTest : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override
    {
        window.resize(800, 400);
        window.show();
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window, faultDeadlineMs));
    }

    QWidget window;
};

TEST_P(PlainTextAreaDifferentialTest, EditScriptsLeaveWhatAPlainFieldLeaves)
{
    const Plan plan = planOf(GetParam(), shards, boundedScripts);
    EXPECT_TRUE(runShard(window, plan, kindsOf(plan)));
}

INSTANTIATE_TEST_SUITE_P(Shards, PlainTextAreaDifferentialTest, ::testing::Range(0, shards));

// A character typed right after the paste of lines longer than a piece joins the paste's undo step;
// keeping the caret in view inside that step read the lines of a piece not yet laid out again.
TEST_F(PlainTextAreaDifferentialTest, ATypedCharacterThatJoinsALongPasteKeepsTheFieldWhole)
{
    const Plan plan { { 837 }, false, true };
    const Kinds kinds { Kind::Place, Kind::Type, Kind::TypeByCodePoint, Kind::Return, Kind::Tab, Kind::Backspace,
        Kind::DocumentHomeEnd, Kind::SelectAll, Kind::Cut, Kind::Copy, Kind::Paste, Kind::PasteLines, Kind::PasteRich,
        Kind::Compose };
    EXPECT_TRUE(runShard(window, plan, kinds));
}

// Scripts with the click kinds that the runs once left out: a Shift+click after a double-click on a
// word over breaks (85, 219, 425, 672), a press at the edge of a selection that starts a piece,
// where a plain field starts a drag (951), and a Shift+click after a double or triple click whose
// word or line edits have since moved: an insertion where it starts (160, 722), a line break typed
// before the line, which then lies behind the pointer (2883); one whose press scrolls the view to
// the caret (370); and one after a double-click on an empty line, which forgets the word clicked
// before (16302). A click soon after a double-click, once an edit emptied the text's first piece,
// which took the margin above the text away (11284); a Shift+click after a double-click where only
// the field needed a scroll bar, so that its lines wrapped at another width (17931).
TEST_F(PlainTextAreaDifferentialTest, ClicksAtPieceEdgesSelectAsAPlainField)
{
    const Plan plan { { 85, 219, 425, 672, 951, 160, 722, 2883, 370, 16302, 11284, 17931 }, false, true };
    Kinds kinds;
    for (int kind = 0; kind < int(Kind::Count); ++kind) {
        if (Kind(kind) != Kind::Undo && Kind(kind) != Kind::Redo)
            kinds.append(Kind(kind));
    }
    EXPECT_TRUE(runShard(window, plan, kinds));
}

// Scripts with undo and redo that differed from a plain field while the field regrouped Qt's own
// steps (112: a run of Backspace over a paste into older text, one step where a plain field has
// two), and one whose Backspace after an undo removed both halves of a pair a plain field removes
// one of (19).
TEST_F(PlainTextAreaDifferentialTest, UndoAndRedoTakeBackAPlainFieldsSteps)
{
    const Plan plan { { 19, 55, 93, 107, 112, 146, 180 }, false, true };
    Kinds kinds;
    for (int kind = 0; kind < int(Kind::Count); ++kind) {
        if (Kind(kind) != Kind::DoubleClick && Kind(kind) != Kind::TripleClick && Kind(kind) != Kind::DragSelect)
            kinds.append(Kind(kind));
    }
    EXPECT_TRUE(runShard(window, plan, kinds));
}

// Drag-selects that end beside a tab, where Qt's hit test leads elsewhere right after the line is
// drawn than a moment later: the aim, read once, held in one field only (1073, 1122 of the kinds
// below; 3267 of all kinds).
TEST_F(PlainTextAreaDifferentialTest, ADragSelectEndsWhereItWasAimedInBothFields)
{
    const Kinds kinds { Kind::Place, Kind::Type, Kind::Tab, Kind::CharMove, Kind::Click, Kind::ShiftClick, Kind::DragSelect,
        Kind::Paste, Kind::PasteLines, Kind::PasteRich };
    EXPECT_TRUE(runShard(window, { { 1073, 1122 }, false, true }, kinds));
    Kinds all;
    for (int kind = 0; kind < int(Kind::Count); ++kind)
        all.append(Kind(kind));
    EXPECT_TRUE(runShard(window, { { 3267 }, false, true }, all));
}

// Scripts of all kinds where an undo or a redo comes among the clicks: a Shift+click after a
// triple-click and an undo, which moves the line clicked as a plain field's undo moves it (941,
// 982, 1032), arrows after an undo that put back half a pair apart from the other (679), and a
// Shift+click after a double or triple click and the undo of a Delete where the word or line
// starts, which a plain field's undo leaves where it was (6491, 6689, 9974).
TEST_F(PlainTextAreaDifferentialTest, UndoAndRedoAmongClicksActAsAPlainFields)
{
    const Plan plan { { 941, 982, 1032, 679, 6491, 6689, 9974 }, false, true };
    Kinds kinds;
    for (int kind = 0; kind < int(Kind::Count); ++kind)
        kinds.append(Kind(kind));
    EXPECT_TRUE(runShard(window, plan, kinds));
}

// Scripts of all kinds: Return over a selection that ends after text an input method put in where
// a piece was emptied, which took the piece's mark (41073, 94531, 17522), and Delete of a pair
// whose halves an undo put back apart, which a plain field joins to the removal before it (18258,
// 62307), or whose halves went in together, after a Backspace that took the pair after it, which a
// plain field joins as one removal (7071, 8327, 9506).
TEST_F(PlainTextAreaDifferentialTest, ReturnOverASelectionAndDeleteOfAPairActAsAPlainFields)
{
    const Plan plan { { 41073, 94531, 17522, 18258, 62307, 7071, 8327, 9506 }, false, true };
    Kinds kinds;
    for (int kind = 0; kind < int(Kind::Count); ++kind)
        kinds.append(Kind(kind));
    EXPECT_TRUE(runShard(window, plan, kinds));
}

// Scripts of all kinds where a line's first pieces were emptied: the first line's left the text
// shown higher than in a plain field, and a click near where a word was double-clicked before was a
// triple-click in the field alone, the text higher at the double-click (48242) or at the click
// (46563); Left after a triple-click on such a line ended the selection at the line before (92705).
TEST_F(PlainTextAreaDifferentialTest, ClicksAndArrowsAtEmptiedFirstPiecesActAsAPlainFields)
{
    const Plan plan { { 48242, 46563, 92705 }, false, true };
    Kinds kinds;
    for (int kind = 0; kind < int(Kind::Count); ++kind)
        kinds.append(Kind(kind));
    EXPECT_TRUE(runShard(window, plan, kinds));
}

}

/*
 * Exercises the detail-pane controls through Qt widgets under GoogleTest: a five-star rating made
 * of half-star targets, a picker, a read-only summary view and a notes field. The tests use
 * synthetic mouse, key, wheel and enter/leave events, plus accessibility queries. Star-rating
 * tests run in a fixture that pins the locale, so texts such as "2.5 stars" stay stable. Small
 * helpers read back the symbol name and lit flag of all five stars, so each check compares a whole
 * row at once. Tests that check visibility or focus first show the widget or wait for an active
 * window, with waits bounded by faultDeadlineMs.
 */
#include "detail_controls.h"
#include "fault_deadline.h"

#include "locale_scope.h"

#include <QAbstractTextDocumentLayout>
#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QEnterEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QTextEdit>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <functional>

using namespace Qt::StringLiterals;

namespace {

// Collects the symbol names of stars 1 through 5 in order, so a test can compare the whole row
// against one list of full, half and empty names.
QStringList symbols(const DetailStarRating& control)
{
    QStringList names;
    for (int star = 1; star <= 5; ++star)
        names.append(control.symbolName(star));
    return names;
}

// Same walk as symbols but reading isStarLit. The 3.7 and hover checks expect a star that shows
// the half symbol to count as lit.
QList<bool> lit(const DetailStarRating& control)
{
    QList<bool> flags;
    for (int star = 1; star <= 5; ++star)
        flags.append(control.isStarLit(star));
    return flags;
}

// Builds an enter event at the target's centre, with the local, window and global positions all
// derived from that one point, and delivers it directly.
void hover(RatingTarget* target)
{
    const QPointF centre = QRectF(target->rect()).center();
    QEnterEvent enter(centre, target->mapTo(target->window(), centre), target->mapToGlobal(centre));
    QApplication::sendEvent(target, &enter);
}

// Pairs with hover: a test moving between halves sends leave to the old target before hovering the
// new one.
void leave(RatingTarget* target)
{
    QEvent leaving(QEvent::Leave);
    QApplication::sendEvent(target, &leaving);
}

// Expected per-star symbol names; the tests compare them as strings with what symbolName returns.
const QString full = u"star.fill"_s;
const QString half = u"star.leadinghalf.filled"_s;
const QString empty = u"star"_s;

class DetailStarRatingTest : public ::testing::Test {
protected:
    // Pins US English for each test's lifetime, so count labels and accessible names format
    // numbers as "2.5".
    LocaleScope locale { QLocale(u"en_US"_s) };
};

TEST_F(DetailStarRatingTest, ClicksOnHalfStarsSetOrClearTheRating)
{
    struct Case {
        double start;
        double clicked;
        double expected;
        QString text;
        bool clearShown;
        QStringList symbols;
    };
    // Each case starts from a rating and clicks one half-star target. Clicking the target equal to
    // the current rating (3 on 3, 0.5 on 0.5) clears it to 0, shown as "Unrated" with the clear
    // button hidden. Any other target sets its own value. Every case expects exactly one
    // ratingChanged emission, clears included.
    const Case cases[] {
        { 3, 3, 0, u"Unrated"_s, false, { empty, empty, empty, empty, empty } },
        { 3, 2.5, 2.5, u"2.5 stars"_s, true, { full, full, half, empty, empty } },
        { 0, 1, 1, u"1 star"_s, true, { full, empty, empty, empty, empty } },
        { 0, 0.5, 0.5, u"0.5 stars"_s, true, { half, empty, empty, empty, empty } },
        { 2, 5, 5, u"5 stars"_s, true, { full, full, full, full, full } },
        { 0.5, 0.5, 0, u"Unrated"_s, false, { empty, empty, empty, empty, empty } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        // A fresh control per case, shown so that the clear button's isVisible reflects the
        // control's own state.
        DetailStarRating control(u"My Rating"_s, c.start);
        control.show();
        QSignalSpy changed(&control, &DetailStarRating::ratingChanged);
        // ratingTarget is looked up by the value it sets; for example, 2.5 lights two full stars
        // and a half third star.
        QTest::mouseClick(control.ratingTarget(c.clicked), Qt::LeftButton);
        EXPECT_EQ(control.rating(), c.expected);
        EXPECT_EQ(changed.size(), 1);
        EXPECT_EQ(control.countLabel()->text(), c.text);
        EXPECT_EQ(control.clearButton()->isVisible(), c.clearShown);
        EXPECT_EQ(symbols(control), c.symbols);
    }
}

TEST_F(DetailStarRatingTest, RatingThreeAndAnOffStepRatingLookAsSpecified)
{
    DetailStarRating three(u"My Rating"_s, 3);
    three.show();
    EXPECT_EQ(symbols(three), (QStringList { full, full, full, empty, empty }));
    EXPECT_EQ(lit(three), (QList<bool> { true, true, true, false, false }));
    EXPECT_EQ(three.countLabel()->text(), u"3 stars"_s);
    EXPECT_TRUE(three.clearButton()->isVisible());

    // 3.7 lies between half steps. The fourth star still shows a half symbol and counts as lit,
    // while the label keeps the exact "3.7 stars". This control is not shown, so the clear button
    // is not checked.
    DetailStarRating offStep(u"My Rating"_s, 3.7);
    EXPECT_EQ(symbols(offStep), (QStringList { full, full, full, half, empty }));
    EXPECT_EQ(lit(offStep), (QList<bool> { true, true, true, true, false }));
    EXPECT_EQ(offStep.countLabel()->text(), u"3.7 stars"_s);

    DetailStarRating unrated(u"My Rating"_s, 0);
    unrated.show();
    EXPECT_EQ(lit(unrated), (QList<bool> { false, false, false, false, false }));
    EXPECT_EQ(unrated.countLabel()->text(), u"Unrated"_s);
    EXPECT_FALSE(unrated.clearButton()->isVisible());
}

TEST_F(DetailStarRatingTest, HoverPreviewsTheStarsButNotTheText)
{
    DetailStarRating control(u"My Rating"_s, 2);
    control.show();
    // Hovering the 3.5 target previews three full stars and a half fourth, yet the label keeps the
    // committed rating of 2.
    hover(control.ratingTarget(3.5));
    EXPECT_EQ(control.hoverRating(), 3.5);
    EXPECT_EQ(symbols(control), (QStringList { full, full, full, half, empty }));
    EXPECT_EQ(lit(control), (QList<bool> { true, true, true, true, false }));
    EXPECT_EQ(control.countLabel()->text(), u"2 stars"_s);

    // Moving on to the next half: the first leaves, the second enters.
    leave(control.ratingTarget(3.5));
    hover(control.ratingTarget(4));
    EXPECT_EQ(control.hoverRating(), 4);
    leave(control.ratingTarget(4));
    // Once the last hovered target is left, hoverRating is empty and the stars fall back to the
    // committed 2.
    EXPECT_EQ(control.hoverRating(), std::nullopt);
    EXPECT_EQ(symbols(control), (QStringList { full, full, empty, empty, empty }));

    // The clear button leaves the preview alone.
    hover(control.ratingTarget(1));
    // Clear sets the rating to 0 while the hover preview of 1 stays, because no leave event was
    // sent.
    control.clearButton()->click();
    EXPECT_EQ(control.rating(), 0);
    EXPECT_EQ(control.hoverRating(), 1);
}

TEST_F(DetailStarRatingTest, TargetsAreFocusableButtonsWithNamesAndValues)
{
    DetailStarRating control(u"My Rating"_s, 4.5);
    control.show();
    // The target matching the current rating reports "Selected" as its accessible value; other
    // targets, such as 4, report an empty value.
    RatingTarget* selected = control.ratingTarget(4.5);
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(selected);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->role(), QAccessible::Button);
    EXPECT_EQ(accessible->text(QAccessible::Name), u"Set rating to 4.5 stars"_s);
    EXPECT_EQ(accessible->text(QAccessible::Value), u"Selected"_s);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(control.ratingTarget(1))->text(QAccessible::Name),
        u"Set rating to 1 star"_s);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(control.ratingTarget(4))->text(QAccessible::Value), QString());
    EXPECT_EQ(control.clearButton()->accessibleName(), u"Clear rating"_s);
    EXPECT_EQ(control.clearButton()->toolTip(), u"Clear rating"_s);

    // Keyboard: a focused half star takes Space as a click.
    RatingTarget* two = control.ratingTarget(2);
    // Tab focus lets keyboard users reach each half star. Space on a focused target acts as a
    // click, and setting 2 takes "Selected" away from the 4.5 target.
    EXPECT_TRUE(two->focusPolicy() & Qt::TabFocus);
    two->setFocus();
    QTest::keyClick(two, Qt::Key_Space);
    EXPECT_EQ(control.rating(), 2);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(selected)->text(QAccessible::Value), QString());
}

TEST_F(DetailStarRatingTest, ClearingByKeysLeavesTheFocusOnTheFirstHalfStar)
{
    QWidget window;
    // A button follows the control, so focus has somewhere else to go; the test requires focus to
    // stay inside the control.
    auto* control = new DetailStarRating(u"My Rating"_s, 3, &window);
    auto* after = new QPushButton(u"After"_s, &window);
    auto* column = new QVBoxLayout(&window);
    column->addWidget(control);
    column->addWidget(after);
    window.show();
    window.activateWindow();
    // Key events go through the window handle, so the window must be active first.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window, faultDeadlineMs));
    control->clearButton()->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(control->clearButton()->hasFocus());

    // Space activates the focused clear button. Clearing hides that button, and focus must land on
    // the 0.5 target rather than move to the next button.
    QTest::keyClick(window.windowHandle(), Qt::Key_Space);
    EXPECT_EQ(control->rating(), 0);
    EXPECT_FALSE(control->clearButton()->isVisible());
    EXPECT_EQ(QApplication::focusWidget(), control->ratingTarget(0.5));
}

TEST(DetailControlsTest, PickerWritesTheValueAndKeepsOneOutsideTheOptions)
{
    // Each option pairs a stored value with its display text.
    const QList<QPair<QString, QString>> options { { u"read"_s, u"Read"_s }, { u"to-read"_s, u"Want to Read"_s } };
    // "paused" is not among the options. value still returns it, and the combo box shows no
    // current item, index -1.
    DetailPicker picker(u"Reading Status"_s, u"paused"_s, options);
    EXPECT_EQ(picker.value(), u"paused"_s);
    EXPECT_EQ(picker.menu()->currentIndex(), -1);
    QSignalSpy changed(&picker, &DetailPicker::valueChanged);
    // Emitting activated directly stands in for a user choice: it writes key "to-read" and emits
    // valueChanged once. setValue then selects the matching display text.
    picker.menu()->activated(1);
    EXPECT_EQ(picker.value(), u"to-read"_s);
    EXPECT_EQ(changed.size(), 1);
    picker.setValue(u"read"_s);
    EXPECT_EQ(picker.menu()->currentText(), u"Read"_s);
    EXPECT_EQ(picker.menu()->accessibleName(), u"Reading Status"_s);
}

// Only the beginning of a huge summary is laid out, in whole characters.
TEST(DetailControlsTest, AHugeSummaryShowsItsBeginning)
{
    // The emoji is a surrogate pair starting at index shownLength - 1, so a cut at shownLength
    // would split it. The expected text stops just before it.
    const QString summary = QString(DetailSummary::shownLength - 1, u'a') + u"\U0001F600"_s + QString(1'000'000, u'b');
    EXPECT_EQ(DetailSummary(summary).text(), summary.left(DetailSummary::shownLength - 1));
}

TEST(DetailControlsTest, SummaryAndNotes)
{
    // Missing or whitespace-only summaries show the fallback text. Other summaries are trimmed at
    // both ends and shown as plain text, so <b> appears literally.
    EXPECT_EQ(DetailSummary(std::nullopt).text(), u"No summary available."_s);
    EXPECT_EQ(DetailSummary(u" \n\t "_s).text(), u"No summary available."_s);
    DetailSummary summary(u"\n  <b>Two</b> lines\nhere.  "_s);
    EXPECT_EQ(summary.text(), u"<b>Two</b> lines\nhere."_s);
    EXPECT_EQ(summary.textView()->toPlainText(), u"<b>Two</b> lines\nhere."_s) << "shown as plain text";
    EXPECT_TRUE(summary.textView()->isReadOnly());
    EXPECT_TRUE(summary.textView()->textInteractionFlags() & Qt::TextSelectableByMouse);
    EXPECT_EQ(summary.textView()->accessibleName(), u"Summary"_s);

    // 2 px between the lines, wrapped lines and line ends alike.
    summary.setSummary(QString(u"A long summary that wraps over several lines of the box. "_s).repeated(6) + u"\nEnd."_s);
    summary.resize(300, 400);
    summary.show();
    QCoreApplication::processEvents();
    QTextDocument* document = summary.textView()->document();
    QList<qreal> tops;
    qreal lineHeight = 0;
    // Records each laid-out line's top in document coordinates (block top plus line y), together
    // with the line height.
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        EXPECT_EQ(block.blockFormat().lineHeightType(), QTextBlockFormat::LineDistanceHeight);
        EXPECT_EQ(block.blockFormat().lineHeight(), 2);
        const qreal blockTop = document->documentLayout()->blockBoundingRect(block).top();
        for (int index = 0; index < block.layout()->lineCount(); ++index) {
            tops.append(blockTop + block.layout()->lineAt(index).y());
            lineHeight = block.layout()->lineAt(index).height();
        }
    }
    ASSERT_GT(tops.size(), 3);
    // Consecutive tops must differ by one line height plus lineSpacing, within half a pixel,
    // across wraps and block breaks alike.
    for (qsizetype index = 1; index < tops.size(); ++index)
        EXPECT_NEAR(tops.at(index) - tops.at(index - 1), lineHeight + DetailSummary::lineSpacing, 0.5) << index;

    // Unlike the summary, notes keep their text untouched, including spaces and blank lines. The
    // third argument sets the editor height to 92.
    DetailNotesField notes(u"Notes"_s, u"  kept \n\n"_s, 92);
    EXPECT_EQ(notes.text(), u"  kept \n\n"_s);
    EXPECT_EQ(notes.editor()->height(), 92);
}

TEST(DetailControlsTest, ASummaryLongerThanItsBoxIsCutOffAndNeverScrolls)
{
    // Room below the box, so a drag can leave it through its bottom edge.
    QWidget window;
    // The window is larger than the summary's box, leaving room for a drag to exit below it.
    window.resize(420, 460);
    auto* summary = new DetailSummary(std::nullopt, &window);
    summary->setGeometry(20, 20, 320, 190);
    QTextEdit* view = summary->textView();
    QStringList sentences;
    for (int sentence = 1; sentence <= 60; ++sentence)
        sentences << u"Sentence %1 tells its own part of the story."_s.arg(sentence);
    summary->setSummary(sentences.join(u' '));
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window, faultDeadlineMs));
    QWindow* handle = window.windowHandle();
    QScrollBar* bar = view->verticalScrollBar();
    // The text is at least three times the viewport height, so any scroll would show. Still,
    // neither scroll bar is visible.
    ASSERT_GE(view->document()->size().height(), 3 * view->viewport()->height());
    EXPECT_FALSE(bar->isVisible());
    EXPECT_FALSE(view->horizontalScrollBar()->isVisible());

    const QTextLine firstLine = view->document()->firstBlock().layout()->lineAt(0);
    // A grab of the first line's strip is compared before and after each attempt. An equal image
    // means the text did not move on screen, whatever the scroll bar reports.
    const QRect firstLineBox(0, 0, view->viewport()->width(), int(firstLine.height()));
    auto painted = [&] { return view->viewport()->grab(firstLineBox).toImage(); };
    const QImage top = painted();
    const QPoint bottomEdge = view->viewport()->mapTo(&window, QPoint(view->viewport()->width() / 2, view->viewport()->height()));
    // A point inside the third line. Key attempts click here first to focus the view, and the drag
    // starts here.
    const QPoint thirdLine = view->viewport()->mapTo(&window, QPoint(40, int(firstLine.height() * 2.5)));
    // Returns an attempt that clicks into the view and then presses the key times times. key,
    // modifiers and times are captured by value because the attempt runs after keys returns.
    auto keys = [&](Qt::Key key, Qt::KeyboardModifiers modifiers, int times = 1) {
        return [&, key, modifiers, times] {
            QTest::mouseClick(handle, Qt::LeftButton, {}, thirdLine);
            for (int time = 0; time < times; ++time)
                QTest::keyClick(handle, key, modifiers);
        };
    };

    struct Attempt {
        const char* name;
        std::function<void()> run;
    };
    const Attempt attempts[] {
        { "wheel",
            [&] {
                for (int turn = 0; turn < 6; ++turn) {
                    const QPointF at = summary->mapTo(&window, summary->rect().center());
                    // Six notches of -120, one standard wheel step each, downward at the summary's
                    // centre, delivered to the window handle.
                    QWheelEvent wheel(at, window.mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                        Qt::NoScrollPhase, false);
                    QCoreApplication::sendEvent(handle, &wheel);
                }
            } },
        { "drag past the bottom edge",
            [&] {
                QTest::mousePress(handle, Qt::LeftButton, {}, thirdLine);
                for (int step = 1; step <= 4; ++step) {
                    // Each step moves the cursor and the pointer 20 px further below the bottom
                    // edge, ending 80 px below.
                    const QPoint below = bottomEdge + QPoint(0, 20 * step);
                    QCursor::setPos(window.mapToGlobal(below));
                    QTest::mouseMove(handle, below);
                }
                // The view's own autoscroll runs on a 100 ms timer while the pointer is outside.
                QTest::qWait(600);
                QTest::mouseRelease(handle, Qt::LeftButton, {}, bottomEdge + QPoint(0, 80));
                // The drag must still select text, and Ctrl+C must copy it, so blocking the scroll
                // must not block selection.
                EXPECT_TRUE(view->textCursor().hasSelection());
                QTest::keyClick(handle, Qt::Key_C, Qt::ControlModifier);
                EXPECT_EQ(QApplication::clipboard()->text(), view->textCursor().selection().toPlainText());
                EXPECT_FALSE(QApplication::clipboard()->text().isEmpty());
            } },
        { "Ctrl+End", keys(Qt::Key_End, Qt::ControlModifier) },
        { "Shift+Ctrl+End", keys(Qt::Key_End, Qt::ControlModifier | Qt::ShiftModifier) },
        { "Page Down", keys(Qt::Key_PageDown, Qt::NoModifier, 3) },
        { "Down past the last line shown", keys(Qt::Key_Down, Qt::NoModifier, 30) },
        { "Space", keys(Qt::Key_Space, Qt::NoModifier, 3) },
    };
    for (const Attempt& attempt : attempts) {
        SCOPED_TRACE(attempt.name);
        // Resets the bar before each attempt so one failure does not carry over. A maximum of 0
        // means the view has no scroll range at all.
        bar->setValue(0);
        attempt.run();
        QCoreApplication::processEvents();
        EXPECT_EQ(bar->value(), 0);
        EXPECT_EQ(bar->maximum(), 0);
        EXPECT_TRUE(painted() == top) << "the first line is still painted at the top";
    }

    // Selecting everything by keyboard copies the whole summary, the part cut off included.
    QTest::mouseClick(handle, Qt::LeftButton, {}, thirdLine);
    QTest::keyClick(handle, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(handle, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), sentences.join(u' '));
    EXPECT_EQ(bar->value(), 0);
}

}

// A huge paste into a title's Notes and the opening of a title whose texts hold one: one line
// without a space beside the same size in lines of 80 characters. A paste is timed until the
// field has painted it, as the user sees it.

#include "detail_controls.h"
#include "plain_text_area.h"
#include "theme.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QFile>
#include <QPlainTextEdit>
#include <QTest>
#include <QTextCursor>

#include <map>
#include <memory>
#include <utility>

#include <unistd.h>

namespace {

// size characters (bytes in UTF-8): one line without a space, or lines of 80 characters.
QString sample(qsizetype size, bool shortLines)
{
    QString text(size, Qt::Uninitialized);
    for (qsizetype index = 0; index < size; ++index)
        text[index] = shortLines && index % 81 == 80 ? QChar(u'\n') : QChar(char16_t(u'a' + index % 26));
    return text;
}

// The sheet's Notes field at its size, shown.
std::unique_ptr<DetailNotesField> shownNotes(const QString& text)
{
    auto field = std::make_unique<DetailNotesField>(QStringLiteral("Notes"), text, 92);
    field->resize(1052, 120);
    field->show();
    field->editor()->viewport()->repaint();
    QCoreApplication::processEvents();
    return field;
}

void paste(QPlainTextEdit* editor)
{
    QTest::keyClick(editor, Qt::Key_V, Qt::ControlModifier);
    editor->viewport()->repaint();
    QCoreApplication::processEvents();
}

void BM_PasteIntoNotes(benchmark::State& state)
{
    const QString text = sample(state.range(0), state.range(1));
    QGuiApplication::clipboard()->setText(text);
    for (auto _ : state) {
        state.PauseTiming();
        std::unique_ptr<DetailNotesField> field = shownNotes(QString());
        field->editor()->setFocus();
        state.ResumeTiming();
        paste(field->editor());
        state.PauseTiming();
        field.reset();
        state.ResumeTiming();
    }
    QGuiApplication::clipboard()->clear();
}
BENCHMARK(BM_PasteIntoNotes)
    ->ArgNames({ "bytes", "short_lines" })
    ->ArgsProduct({ { 10'000, 100'000, 1'000'000, 10'000'000 }, { 0, 1 } })
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// One more key typed at the end of a pasted megabyte.
void BM_KeyAfterPaste(benchmark::State& state)
{
    const std::unique_ptr<DetailNotesField> field = shownNotes(QString());
    QGuiApplication::clipboard()->setText(sample(1'000'000, state.range(0)));
    paste(field->editor());
    QGuiApplication::clipboard()->clear();
    for (auto _ : state) {
        QTest::keyClick(field->editor(), Qt::Key_X);
        field->editor()->viewport()->repaint();
        QCoreApplication::processEvents();
    }
}
BENCHMARK(BM_KeyAfterPaste)->ArgName("short_lines")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

// The shown Notes with one line of size pasted, without a space, the caret in its middle.
std::unique_ptr<DetailNotesField> notesWithLine(qsizetype size)
{
    std::unique_ptr<DetailNotesField> field = shownNotes(QString());
    QGuiApplication::clipboard()->setText(sample(size, false));
    paste(field->editor());
    QGuiApplication::clipboard()->clear();
    QTextCursor middle = field->editor()->textCursor();
    middle.setPosition(middle.position() / 2);
    field->editor()->setTextCursor(middle);
    return field;
}

// A key typed in the middle of one line of the given size, and the key that takes it back.
void BM_KeyInLine(benchmark::State& state)
{
    const std::unique_ptr<DetailNotesField> field = notesWithLine(state.range(0));
    for (auto _ : state) {
        for (const Qt::Key key : { Qt::Key_X, Qt::Key_Backspace }) {
            QTest::keyClick(field->editor(), key);
            field->editor()->viewport()->repaint();
            QCoreApplication::processEvents();
        }
    }
}
BENCHMARK(BM_KeyInLine)->ArgName("bytes")->Arg(10'000)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->Iterations(3);

// A key typed in the middle of one line of the given size, and Delete from before it taking it back.
void BM_KeyDeletedInLine(benchmark::State& state)
{
    const std::unique_ptr<DetailNotesField> field = notesWithLine(state.range(0));
    for (auto _ : state) {
        for (const Qt::Key key : { Qt::Key_X, Qt::Key_Left, Qt::Key_Delete }) {
            QTest::keyClick(field->editor(), key);
            field->editor()->viewport()->repaint();
            QCoreApplication::processEvents();
        }
    }
}
BENCHMARK(BM_KeyDeletedInLine)
    ->ArgName("bytes")
    ->Arg(10'000)
    ->Arg(100'000)
    ->Arg(1'000'000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// A word move over one line of the given size without a space, a single word, to its end and back
// to its start; and a word deleted back from its middle, and the deletion undone.
void BM_WordKeyInLine(benchmark::State& state)
{
    const std::unique_ptr<DetailNotesField> field = notesWithLine(state.range(0));
    QPlainTextEdit* editor = field->editor();
    const bool deleting = state.range(1) != 0;
    for (auto _ : state) {
        for (const Qt::Key key : { deleting ? Qt::Key_Backspace : Qt::Key_Right, deleting ? Qt::Key_Z : Qt::Key_Left }) {
            QTest::keyClick(editor, key, Qt::ControlModifier);
            editor->viewport()->repaint();
            QCoreApplication::processEvents();
        }
    }
}
BENCHMARK(BM_WordKeyInLine)
    ->ArgNames({ "bytes", "deleting" })
    ->ArgsProduct({ { 10'000, 1'000'000 }, { 0, 1 } })
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// A double-click in the middle of one line of the given size without a space: it selects the
// whole line, as one word.
void BM_DoubleClickInLine(benchmark::State& state)
{
    const std::unique_ptr<DetailNotesField> field = notesWithLine(state.range(0));
    QPlainTextEdit* editor = field->editor();
    const QPoint at = editor->viewport()->mapTo(field.get(), editor->cursorRect().center());
    for (auto _ : state) {
        QTest::mouseDClick(field->windowHandle(), Qt::LeftButton, {}, at);
        editor->viewport()->repaint();
        QCoreApplication::processEvents();
        state.PauseTiming();
        const QTextCursor selected = editor->textCursor();
        if (selected.selectionEnd() - selected.selectionStart() < state.range(0))
            state.SkipWithError("the double-click did not select the whole line");
        // The next double-click is no triple-click.
        QTest::qWait(QApplication::doubleClickInterval());
        state.ResumeTiming();
    }
}
BENCHMARK(BM_DoubleClickInLine)->ArgName("bytes")->Arg(10'000)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->Iterations(3);

// A title's sheet opening: its notes and its summary shown, each holding a megabyte.
void BM_OpenNotes(benchmark::State& state)
{
    const QString text = sample(1'000'000, state.range(0));
    for (auto _ : state) {
        std::unique_ptr<DetailNotesField> field = shownNotes(text);
        state.PauseTiming();
        field.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_OpenNotes)->ArgName("short_lines")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_OpenSummary(benchmark::State& state)
{
    const QString text = sample(1'000'000, state.range(0));
    for (auto _ : state) {
        auto summary = std::make_unique<DetailSummary>(text);
        summary->resize(560, 180);
        summary->show();
        summary->textView()->viewport()->repaint();
        QCoreApplication::processEvents();
        state.PauseTiming();
        summary.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_OpenSummary)->ArgName("short_lines")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);

// One line of each length in a plain QPlainTextEdit beside the Notes field (PlainTextArea), both
// bare at the Notes size and font, wrapping at the width: where does each edit of the plain field
// pass 100 ms? Each figure is one edit until the field has painted it (and handled what it
// posted); a run holds every edit once, so a repeated run's median is each edit's median.
constexpr int lineFieldWidth = 560;
constexpr int lineFieldHeight = 92;
// A field and a kind of line whose edit took longer than this at one length is not run at the
// longer ones: a plain field lays out an unbroken line in about quadratic time.
constexpr double slowestRunMs = 1000;

// length characters on one line: letters without a space, or words of 7 letters and a space.
QString longLine(qsizetype length, bool spaced)
{
    QString text(length, Qt::Uninitialized);
    for (qsizetype index = 0; index < length; ++index)
        text[index] = spaced && index % 8 == 7 ? QChar(u' ') : QChar(char16_t(u'a' + index % 26));
    return text;
}

std::unique_ptr<QPlainTextEdit> shownLineField(bool plain)
{
    std::unique_ptr<QPlainTextEdit> field;
    if (plain)
        field = std::make_unique<QPlainTextEdit>();
    else
        field = std::make_unique<PlainTextArea>();
    setQuorvelFont(field.get(), 14);
    field->setStyleSheet(
        QStringLiteral("QPlainTextEdit { border: 1px solid #d0d0d0; border-radius: 7px; padding: 6px; }"));
    field->resize(lineFieldWidth, lineFieldHeight);
    field->show();
    field->activateWindow();
    field->setFocus();
    QCoreApplication::processEvents();
    field->viewport()->repaint();
    QCoreApplication::processEvents();
    return field;
}

QString fieldText(const QPlainTextEdit* field)
{
    if (const auto* area = qobject_cast<const PlainTextArea*>(field))
        return area->text();
    return field->toPlainText();
}

// Handles what the edit posted and paints the field, as the user waits for it.
void settle(QPlainTextEdit* field)
{
    QCoreApplication::processEvents();
    field->viewport()->repaint();
    QCoreApplication::processEvents();
}

template <class Edit> double timedMs(QPlainTextEdit* field, Edit edit)
{
    QElapsedTimer timer;
    timer.start();
    edit();
    settle(field);
    return double(timer.nsecsElapsed()) / 1e6;
}

void placeCaret(QPlainTextEdit* field, int position)
{
    QTextCursor caret = field->textCursor();
    caret.setPosition(position);
    field->setTextCursor(caret);
    settle(field);
}

void BM_LongLineEdits(benchmark::State& state)
{
    const bool plain = state.range(0) != 0;
    const bool spaced = state.range(1) != 0;
    const qsizetype length = state.range(2);
    static std::map<std::pair<bool, bool>, qsizetype> tooSlowAt;
    const auto slow = tooSlowAt.find({ plain, spaced });
    if (slow != tooSlowAt.end() && slow->second < length) {
        state.SkipWithError("not run: an edit took over a second at a shorter line");
        return;
    }
    const QString text = longLine(length, spaced);
    std::map<std::string, double> ms;
    for (auto _ : state) {
        // (a) the text set into the shown, empty field; a key at its end and in its middle, each
        // taken back by Backspace; a click that moves the caret.
        std::unique_ptr<QPlainTextEdit> field = shownLineField(plain);
        QPlainTextEdit* editor = field.get();
        ms["open_ms"] = timedMs(editor, [&] {
            if (auto* area = qobject_cast<PlainTextArea*>(editor))
                area->setText(text);
            else
                editor->setPlainText(text);
        });
        const int end = editor->document()->characterCount() - 1;
        placeCaret(editor, end);
        ms["key_end_ms"] = timedMs(editor, [&] { QTest::keyClick(editor, Qt::Key_X); });
        ms["backspace_end_ms"] = timedMs(editor, [&] { QTest::keyClick(editor, Qt::Key_Backspace); });
        // A little past the middle: the middle of some lengths is a break between our pieces.
        placeCaret(editor, end / 2 + 5);
        ms["key_middle_ms"] = timedMs(editor, [&] { QTest::keyClick(editor, Qt::Key_X); });
        ms["backspace_middle_ms"] = timedMs(editor, [&] { QTest::keyClick(editor, Qt::Key_Backspace); });
        // Ctrl+Z of that Backspace brings the letter back into the line; Backspace takes it again.
        ms["undo_backspace_ms"] = timedMs(editor, [&] { QTest::keyClick(editor, Qt::Key_Z, Qt::ControlModifier); });
        QTest::keyClick(editor, Qt::Key_Backspace);
        settle(editor);
        // A click on the line above the caret (below, if the caret's is the first line shown).
        const QRect caretRect = editor->cursorRect();
        const int width = editor->viewport()->width();
        const int clickX = caretRect.center().x() < width / 2 ? width * 3 / 4 : width / 4;
        const int clickY = caretRect.top() > caretRect.height() ? caretRect.center().y() - caretRect.height()
                                                                 : caretRect.center().y() + caretRect.height();
        const QPoint at = editor->viewport()->mapTo(editor, QPoint(clickX, clickY));
        const int before = editor->textCursor().position();
        ms["click_ms"] = timedMs(editor, [&] { QTest::mouseClick(editor->windowHandle(), Qt::LeftButton, {}, at); });
        if (editor->textCursor().position() == before)
            state.SkipWithError("the click did not move the caret");
        if (fieldText(editor) != text)
            state.SkipWithError("the keys did not leave the text as it was");
        field.reset();

        // (b) the line pasted into an empty field, and (f) Ctrl+Z.
        QGuiApplication::clipboard()->setText(text);
        field = shownLineField(plain);
        editor = field.get();
        ms["paste_ms"] = timedMs(editor, [&] { QTest::keyClick(editor, Qt::Key_V, Qt::ControlModifier); });
        if (fieldText(editor) != text)
            state.SkipWithError("the paste did not insert the line");
        ms["undo_ms"] = timedMs(editor, [&] { QTest::keyClick(editor, Qt::Key_Z, Qt::ControlModifier); });
        if (!fieldText(editor).isEmpty())
            state.SkipWithError("Ctrl+Z did not take the paste back");
        QGuiApplication::clipboard()->clear();
        field.reset();

        double total = 0;
        for (const auto& [name, value] : ms) {
            state.counters[name] = value;
            total += value;
            if (value > slowestRunMs && (slow == tooSlowAt.end() || length < slow->second))
                tooSlowAt[{ plain, spaced }] = length;
        }
        state.SetIterationTime(total / 1e3);
    }
}
BENCHMARK(BM_LongLineEdits)
    ->ArgNames({ "plain", "spaced", "chars" })
    ->ArgsProduct({ { 1, 0 }, { 0, 1 }, { 10'000, 20'000, 30'000, 40'000, 50'000, 100'000, 200'000, 300'000, 500'000, 1'000'000 } })
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);


// The resident memory of the process, in megabytes.
double residentMb()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? double(fields[1].toLongLong()) * double(getpagesize()) / (1024.0 * 1024.0) : 0;
}

// A megabyte pasted into the shown Notes field, then Ctrl+Z and Ctrl+Shift+Z held: 200 of each in
// turn. The slowest and the mean step, and how much the resident memory grew over the run.
void BM_UndoRedoOfPaste(benchmark::State& state)
{
    const QString text = sample(1'000'000, state.range(0));
    for (auto _ : state) {
        std::unique_ptr<QPlainTextEdit> field = shownLineField(false);
        QGuiApplication::clipboard()->setText(text);
        QTest::keyClick(field.get(), Qt::Key_V, Qt::ControlModifier);
        settle(field.get());
        QGuiApplication::clipboard()->clear();
        const double before = residentMb();
        double slowest = 0;
        double total = 0;
        constexpr int rounds = 200;
        for (int round = 0; round < rounds; ++round) {
            for (const Qt::KeyboardModifiers modifiers : { Qt::KeyboardModifiers(Qt::ControlModifier), Qt::ControlModifier | Qt::ShiftModifier }) {
                const double ms = timedMs(field.get(), [&] { QTest::keyClick(field.get(), Qt::Key_Z, modifiers, -1); });
                slowest = std::max(slowest, ms);
                total += ms;
            }
        }
        if (fieldText(field.get()) != text)
            state.SkipWithError("the undos and redos did not leave the paste");
        state.counters["slowest_step_ms"] = slowest;
        state.counters["mean_step_ms"] = total / (2 * rounds);
        state.counters["memory_growth_mb"] = residentMb() - before;
        state.SetIterationTime(total / 1e3);
    }
}
BENCHMARK(BM_UndoRedoOfPaste)->ArgName("short_lines")->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

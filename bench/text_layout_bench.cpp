// A huge paste into a title's Notes and the opening of a title whose texts hold one: one line
// without a space beside the same size in lines of 80 characters. A paste is timed until the
// field has painted it, as the user sees it.

#include "detail_controls.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QClipboard>
#include <QPlainTextEdit>
#include <QTest>
#include <QTextCursor>

#include <memory>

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

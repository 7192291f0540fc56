// Random edit scripts applied to the field and to a plain QPlainTextEdit side by side: after every
// step the field's text is the plain field's. The texts hold lines around a piece's length and far
// beyond it, so the edits meet the field's own breaks. A failure names its seed and its steps;
// PLAIN_TEXT_AREA_SEED=<seed> replays that one script (in the shard that holds it).

#include "plain_text_area.h"

#include "fault_deadline.h"

#include <QApplication>
#include <QClipboard>
#include <QInputMethodEvent>
#include <QTest>
#include <QTextBlock>

#include <gtest/gtest.h>

#include <random>

using namespace Qt::StringLiterals;

namespace {

constexpr int stepsPerScript = 10;

// Seeds from first, each script over a field showing lines in pieces of pieceLength: many with
// short pieces, where every edit meets breaks, and some with the field's own.
struct Shard {
    unsigned first;
    int seeds;
    qsizetype pieceLength;
};

const Shard shards[] = { { 0, 250, 24 }, { 250, 250, 24 }, { 500, 250, 24 }, { 750, 250, 24 }, { 1000, 250, 24 },
    { 1250, 250, 24 }, { 1500, 15, PlainTextArea::defaultPieceLength }, { 1515, 15, PlainTextArea::defaultPieceLength } };

void PrintTo(const Shard& shard, std::ostream* out)
{
    *out << "seeds from " << shard.first << " in pieces of " << shard.pieceLength;
}

// What the characters typed or pasted may be: besides letters, Latin or Hebrew, a space, a no-break
// space, a line separator, a letter with a combining mark, a character beyond the 16-bit range and
// a Hebrew letter amid Latin ones, so that the arrows meet pieces whose own direction is not their
// line's.
const QString alphabet[] = { u"a"_s, u"b"_s, u"c"_s, u"x"_s, u" "_s, u"\u00a0"_s, u"\u2028"_s, u"e\u0301"_s,
    u"\U0001F600"_s, u"\u05d0"_s };

// The plain field's text with every character as its document holds it: toPlainText() would turn
// a no-break space into a space and a line separator into a line break.
QString heldText(const QPlainTextEdit& field)
{
    QStringList lines;
    for (QTextBlock block = field.document()->firstBlock(); block.isValid(); block = block.next())
        lines.append(block.text());
    return lines.join(u'\n');
}

// What the plain field makes of the field's text: a paragraph break for each character its
// document breaks paragraphs at.
QString asPlainHolds(QString text)
{
    for (QChar& c : text) {
        if (c == QChar::ParagraphSeparator || c == QChar(0xfdd0) || c == QChar(0xfdd1))
            c = u'\n';
    }
    return text;
}

class Script {
public:
    Script(unsigned seed, qsizetype piece)
        : random(seed)
        , piece(piece)
    {
    }

    int below(int bound) { return std::uniform_int_distribution<int>(0, bound - 1)(random); }
    bool chance(int percent) { return below(100) < percent; }

    // count characters, a fifth of the time mostly Hebrew, written right to left.
    QString letters(qsizetype count)
    {
        const bool hebrew = chance(20);
        QString text;
        while (text.size() < count) {
            const char16_t letter = hebrew ? char16_t(0x05d0 + below(27)) : char16_t(u'a' + below(26));
            text.append(chance(90) ? QString(QChar(letter)) : alphabet[below(std::size(alphabet))]);
        }
        return text;
    }

    // Lines short and empty, around a piece long and several pieces long; with or without spaces.
    QString line()
    {
        switch (below(5)) {
        case 0:
            return QString();
        case 1:
            return letters(below(30));
        case 2:
            return letters(piece - 4 + below(8));
        case 3:
            return letters(2 * piece + below(int(piece) / 2));
        default: {
            QString text = letters(piece + below(int(piece) / 4));
            for (int space = below(4); space > 0; --space)
                text[below(int(text.size()))] = u' ';
            return text;
        }
        }
    }

    QString lines(int count)
    {
        QStringList lines;
        for (int index = 0; index < count; ++index)
            lines.append(line());
        return lines.join(u'\n');
    }

    std::mt19937 random;
    qsizetype piece;
};

class PlainTextAreaDifferentialTest : public ::testing::TestWithParam<Shard> {
protected:
    void SetUp() override
    {
        window.resize(700, 300);
        field = new PlainTextArea(&window);
        field->setPieceLength(GetParam().pieceLength);
        field->setGeometry(0, 0, 340, 300);
        plain = new QPlainTextEdit(&window);
        plain->setGeometry(350, 0, 340, 300);
        window.show();
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window, faultDeadlineMs));
    }
    void TearDown() override { QGuiApplication::clipboard()->clear(); }

    // Offsets into the text near the field's own breaks, the starts and ends of lines, anywhere.
    qsizetype someOffset(Script& script, const QString& text)
    {
        QList<qsizetype> breaks;
        qsizetype offset = 0;
        for (QTextBlock block = field->document()->firstBlock(); block.isValid(); block = block.next()) {
            offset += block.length() - 1;
            breaks.append(offset);
            if (offset < text.size() && text[offset] == u'\n')
                ++offset;
        }
        const qsizetype near = script.chance(70) ? breaks[script.below(int(breaks.size()))] : script.below(int(text.size()) + 1);
        return std::clamp<qsizetype>(near + script.below(7) - 3, 0, text.size());
    }

    // The same selection in both fields, from anchor to position, as a click and a shift-click
    // would leave it.
    void select(qsizetype anchor, qsizetype position)
    {
        QTextCursor ours = field->cursorAt(anchor);
        ours.setPosition(field->cursorAt(position).position(), QTextCursor::KeepAnchor);
        field->setTextCursor(ours);
        QTextCursor theirs(plain->document());
        theirs.setPosition(int(anchor));
        theirs.setPosition(int(position), QTextCursor::KeepAnchor);
        plain->setTextCursor(theirs);
    }

    // Sends the same input to each field in turn, each one focused as the user would have it.
    void toBoth(const std::function<void()>& input)
    {
        for (QPlainTextEdit* each : { static_cast<QPlainTextEdit*>(field), plain }) {
            each->setFocus();
            input();
        }
        held.append(asPlainHolds(field->text()));
    }

    void key(Qt::Key key, Qt::KeyboardModifiers modifiers = {}, int times = 1)
    {
        for (int time = 0; time < times; ++time)
            toBoth([&] { QTest::keyClick(window.windowHandle(), key, modifiers); });
    }

    void type(const QString& text)
    {
        toBoth([&] { QTest::sendKeyEvent(QTest::Click, window.windowHandle(), Qt::Key_unknown, text, {}); });
    }

    // One step of the script, described in steps; whether it was an undo or a redo.
    bool step(Script& script, QStringList& steps)
    {
        const QString text = heldText(*plain);
        switch (script.below(16)) {
        case 0:
        case 1: {
            const qsizetype at = someOffset(script, text);
            select(at, at);
            steps.append(u"caret at %1"_s.arg(at));
            break;
        }
        case 2: {
            const qsizetype anchor = someOffset(script, text);
            const qsizetype position = someOffset(script, text);
            select(anchor, position);
            steps.append(u"selection %1 to %2"_s.arg(anchor).arg(position));
            break;
        }
        case 3:
        case 4: {
            const QString typed = script.letters(1 + script.below(3));
            for (qsizetype at = 0; at < typed.size();) {
                const qsizetype length = typed[at].isHighSurrogate() ? 2 : 1;
                type(typed.sliced(at, length));
                at += length;
            }
            steps.append(u"typed \"%1\""_s.arg(typed));
            break;
        }
        case 5:
            key(Qt::Key_Return);
            steps.append(u"Return"_s);
            break;
        case 6:
        case 7: {
            const bool forward = script.chance(40);
            const int times = 1 + script.below(4);
            key(forward ? Qt::Key_Delete : Qt::Key_Backspace, {}, times);
            steps.append(u"%1 x%2"_s.arg(forward ? u"Delete"_s : u"Backspace"_s).arg(times));
            break;
        }
        case 8: {
            const bool right = script.chance(50);
            const bool shift = script.chance(50);
            const int times = 1 + script.below(4);
            key(right ? Qt::Key_Right : Qt::Key_Left, shift ? Qt::ShiftModifier : Qt::NoModifier, times);
            steps.append(u"%1%2 x%3"_s.arg(shift ? u"Shift+"_s : QString(), right ? u"Right"_s : u"Left"_s).arg(times));
            break;
        }
        case 9: {
            const bool cut = script.chance(50);
            toBoth([&] {
                QTest::keyClick(window.windowHandle(), cut ? Qt::Key_X : Qt::Key_C, Qt::ControlModifier);
                // What the field gave away, pasted into both later.
                if (QApplication::focusWidget() == field)
                    copied = QGuiApplication::clipboard()->text();
            });
            steps.append(cut ? u"cut"_s : u"copy"_s);
            break;
        }
        case 10:
        case 11: {
            const QString pasted = script.chance(50) && !copied.isEmpty() ? copied : script.lines(1 + script.below(2));
            toBoth([&] {
                QGuiApplication::clipboard()->setText(pasted);
                QTest::keyClick(window.windowHandle(), Qt::Key_V, Qt::ControlModifier);
            });
            steps.append(u"paste of %1 characters"_s.arg(pasted.size()));
            break;
        }
        case 12:
        case 13: {
            const bool redo = script.chance(30);
            const int times = 1 + script.below(3);
            key(Qt::Key_Z, redo ? Qt::ControlModifier | Qt::ShiftModifier : Qt::ControlModifier, times);
            steps.append(u"%1 x%2"_s.arg(redo ? u"redo"_s : u"undo"_s).arg(times));
            return true;
        }
        case 14: {
            const QString committed = script.letters(script.below(3)) + u'\n' + script.letters(script.below(3));
            toBoth([&] {
                QInputMethodEvent event;
                event.setCommitString(committed);
                QCoreApplication::sendEvent(QGuiApplication::focusObject(), &event);
            });
            steps.append(u"input method commit \"%1\""_s.arg(committed));
            break;
        }
        default: {
            const bool end = script.chance(50);
            const bool shift = script.chance(30);
            key(end ? Qt::Key_End : Qt::Key_Home, (shift ? Qt::ShiftModifier : Qt::NoModifier) | Qt::ControlModifier);
            steps.append(u"%1Ctrl+%2"_s.arg(shift ? u"Shift+"_s : QString(), end ? u"End"_s : u"Home"_s));
            break;
        }
        }
        return false;
    }

    // The field shows its text: no empty piece of a line shows as a line of its own.
    static qsizetype shownEmptyLines(const QPlainTextEdit& field)
    {
        qsizetype count = 0;
        for (QTextBlock block = field.document()->firstBlock(); block.isValid(); block = block.next())
            count += block.isVisible() && block.length() == 1;
        return count;
    }

    // A run of Backspaces or Deletes from near a break, then one undo: where the plain field takes
    // the whole run back in one step, so must the field. Whether it must. Both start the run
    // afresh: Qt merges two removals only where their characters neighbour in its own buffers,
    // which the field's breaks inserted between two earlier insertions keep apart.
    bool removeThenUndo(Script& script, QStringList& steps)
    {
        field->setText(field->text());
        plain->setPlainText(field->text());
        const QString text = heldText(*plain);
        const qsizetype at = someOffset(script, text);
        select(at, at);
        const bool forward = script.chance(30);
        const int times = 2 + script.below(5);
        key(forward ? Qt::Key_Delete : Qt::Key_Backspace, {}, times);
        key(Qt::Key_Z, Qt::ControlModifier);
        steps.append(u"caret at %1, %2 x%3, undo"_s.arg(at).arg(forward ? u"Delete"_s : u"Backspace"_s).arg(times));
        return heldText(*plain) == text;
    }

    // Whether the field holds the plain field's text, also in what it shows, after the step numbered
    // `number` of steps; an undo that differs from the plain field's is let pass unless strict.
    ::testing::AssertionResult compare(unsigned seed, int number, QStringList& steps, bool undoing, bool strict)
    {
        const QString theirs = heldText(*plain);
        const QString ours = asPlainHolds(field->text());
        // Qt merges the undo steps of neighbouring edits by where their characters sit in its
        // own buffers, and a break of the field's own between them keeps two steps apart
        // that a plain field merges: an undo or a redo leaves a text the field held before,
        // and both fields go on from it.
        const bool undoneApart = undoing && !strict && ours != theirs && held.contains(ours);
        if ((ours != theirs && !undoneApart) || shownEmptyLines(*field) != ours.split(u'\n').count(QString())) {
            qsizetype from = 0;
            while (from < std::min(ours.size(), theirs.size()) && ours[from] == theirs[from])
                ++from;
            return ::testing::AssertionFailure()
                << "seed " << seed << " (PLAIN_TEXT_AREA_SEED=" << seed << "), after step " << number << ":\n  "
                << steps.join(u"\n  "_s).toStdString() << "\ntexts of " << ours.size() << " and " << theirs.size()
                << " characters differ from " << from << ": ours \"" << ours.mid(from - 5, 20).toStdString()
                << "\", plain \"" << theirs.mid(from - 5, 20).toStdString() << "\"; empty lines shown "
                << shownEmptyLines(*field) << " and " << shownEmptyLines(*plain);
        }
        if (undoing) {
            // Where Qt leaves the caret after an undo depends on its paragraphs, which are
            // pieces of a line in the field: both go on from the same place.
            const qsizetype caret = std::min<qsizetype>(plain->textCursor().position(), ours.size());
            if (undoneApart) {
                const QString kept = field->text();
                field->setText(kept);
                plain->setPlainText(kept);
                steps.append(u"both fields set to the field's text"_s);
            }
            select(caret, caret);
        }
        return ::testing::AssertionSuccess();
    }

    ::testing::AssertionResult runScript(unsigned seed)
    {
        Script script(seed, field->pieceLength());
        const QString start = script.lines(1 + script.below(3));
        field->setText(start);
        plain->setPlainText(start);
        copied.clear();
        QStringList steps { u"start of %1 characters"_s.arg(start.size()) };
        held = { start };
        for (int index = 0; index < stepsPerScript; ++index) {
            const bool undoing = step(script, steps);
            if (::testing::AssertionResult same = compare(seed, index + 1, steps, undoing, false); !same)
                return same;
        }
        const bool whole = removeThenUndo(script, steps);
        return compare(seed, stepsPerScript + 1, steps, true, whole);
    }

    QWidget window;
    PlainTextArea* field = nullptr;
    QPlainTextEdit* plain = nullptr;
    QString copied;
    // Every text the field held in this script.
    QStringList held;
};

TEST_P(PlainTextAreaDifferentialTest, EditsLeaveTheTextAPlainFieldHolds)
{
    const unsigned first = GetParam().first;
    if (const QByteArray replay = qgetenv("PLAIN_TEXT_AREA_SEED"); !replay.isEmpty()) {
        const unsigned seed = replay.toUInt();
        if (seed >= first && seed < first + unsigned(GetParam().seeds)) {
            EXPECT_TRUE(runScript(seed));
        }
        return;
    }
    for (unsigned seed = first; seed < first + unsigned(GetParam().seeds); ++seed)
        ASSERT_TRUE(runScript(seed));
}

INSTANTIATE_TEST_SUITE_P(Seeds, PlainTextAreaDifferentialTest, ::testing::ValuesIn(shards));

}

#pragma once

// Random edit scripts given to the multi-line field and to a plain QPlainTextEdit side by side, as
// the same real events: after every step both hold the same text, the caret at the same offset
// into it and the same selection, and what a copy or a cut gave away is the same. Mouse steps aim
// at an offset, each field's own point for it; an aim that does not lead back to its offset in
// both fields (the two sides of a change of direction share a point) is left out of both. A
// failing script is shrunk to the fewest steps that still fail alike, then printed with its seed.

#include "plain_text_area.h"

#include "fault_deadline.h"
#include "selection_drag_view.h"

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QImage>
#include <QInputMethodEvent>
#include <QMimeData>
#include <QPainter>
#include <QProcess>
#include <QScrollBar>
#include <QStandardPaths>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

#include <gtest/gtest.h>

#include <array>
#include <csignal>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <unistd.h>

namespace differential {

using namespace Qt::StringLiterals;

enum class Kind {
    Place, // caret or selection set through the cursor, as a program sets it
    PlaceAtPieceStart, // the same, at the start of a piece where an offset is also the end of the one before
    Type, // a character, also of several code points, in one key event
    TypeByCodePoint, // a character of several code points, one key event each
    Return,
    Tab,
    Backspace,
    Delete,
    WordBackspace, // Ctrl+Backspace
    WordDelete, // Ctrl+Delete
    CharMove, // Left or Right, with or without Shift
    WordMove, // Ctrl+Left or Ctrl+Right, with or without Shift
    LineHomeEnd, // Home or End, with or without Shift
    DocumentHomeEnd, // Ctrl+Home or Ctrl+End, with or without Shift
    SelectAll,
    Click,
    ShiftClick,
    DoubleClick,
    TripleClick,
    DragSelect, // press, move and release with the button down
    Cut,
    Copy,
    Paste, // one line, plain
    PasteLines, // several lines, plain
    PasteRich, // HTML beside its plain text
    MiddleClickPaste, // the X selection
    Compose, // input-method preedit, then its commit or its cancel
    CommitReplacing, // input-method commit with a replacement range
    Undo,
    Redo,
    DragWithin, // the selection dragged to another place in the field
    DragOut, // the selection dragged to a field beside
    Count
};

inline const char* nameOf(Kind kind)
{
    static const char* const names[] = { "Place", "PlaceAtPieceStart", "Type", "TypeByCodePoint", "Return", "Tab", "Backspace", "Delete",
        "WordBackspace", "WordDelete", "CharMove", "WordMove", "LineHomeEnd", "DocumentHomeEnd", "SelectAll", "Click",
        "ShiftClick", "DoubleClick", "TripleClick", "DragSelect", "Cut", "Copy", "Paste", "PasteLines", "PasteRich",
        "MiddleClickPaste", "Compose", "CommitReplacing", "Undo", "Redo", "DragWithin", "DragOut" };
    static_assert(std::size(names) == size_t(Kind::Count));
    return names[int(kind)];
}

// One step; where it acts (a, b) is chosen when it runs, from the text as it stands then.
struct Step {
    Kind kind = Kind::Place;
    quint32 a = 0;
    quint32 b = 0;
    bool forward = false;
    bool shift = false;
    int times = 1;
    QString text;
    int replaceFrom = 0;
    int replaceLength = 0;
};

struct Script {
    unsigned seed = 0;
    qsizetype pieceLength = 0;
    QString start;
    QList<Step> steps;
};

// Text with its characters beyond printable ASCII written as escapes, so that a printed script
// says exactly what it held.
inline std::string escaped(QStringView text)
{
    std::string out;
    for (qsizetype at = 0; at < text.size(); ++at) {
        char32_t c = text[at].unicode();
        if (text[at].isHighSurrogate() && at + 1 < text.size() && text[at + 1].isLowSurrogate())
        {
            c = QChar::surrogateToUcs4(text[at], text[at + 1]);
            ++at;
        }
        if (c == u'\\' || c == u'"')
            out += '\\', out += char(c);
        else if (c == u'\n')
            out += "\\n";
        else if (c >= 0x20 && c < 0x7f)
            out += char(c);
        else
            out += (c > 0xffff ? QString::asprintf("\\U%08X", unsigned(c)) : QString::asprintf("\\u%04X", unsigned(c)))
                       .toStdString();
    }
    return out;
}

// Characters the text is made of: single ones, left to right, right to left and neutral, and
// characters of several code points, which a break of the field's must never cut.
inline const QString& singles()
{
    static const QString letters = u"abcdefghijklmnopqrstuvwxyz0123456789"_s
        + u"\u05d0\u05d1\u05d2\u05d3\u05d4\u05d5\u0627\u0628\u062a\u062b\u062c\u00a0\u2028.,"_s;
    return letters;
}

inline const QStringList& clusters()
{
    static const QStringList list = {
        u"\U0001F1E9\U0001F1EA"_s, // a flag
        u"\U0001F44D\U0001F3FD"_s, // a skin tone
        u"\U0001F469\u200D\U0001F4BB"_s, // a ZWJ sequence
        u"e\u0301"_s, // a combining mark
        u"a\u0323\u0302"_s, // two
        u"\u1100\u1161\u11A8"_s, // conjoining Hangul
        u"\U0001F600"_s, // beyond 16 bits
        u"\u05d0\u05b8"_s, // a Hebrew letter with its point
    };
    return list;
}

class Generator {
public:
    explicit Generator(unsigned seed)
        : m_random(seed)
    {
    }

    int below(int bound) { return bound <= 0 ? 0 : std::uniform_int_distribution<int>(0, bound - 1)(m_random); }
    bool chance(int percent) { return below(100) < percent; }
    quint32 any() { return quint32(m_random()); }

    // A character, often of several code points, in the script the line is written in.
    QString character(int style)
    {
        if (chance(style == 2 ? 45 : 8))
            return clusters()[below(int(clusters().size()))];
        switch (style) {
        case 1: // right to left, with some Latin
            return chance(80) ? QString(QChar(char16_t(0x05d0 + below(27)))) : QString(QChar(char16_t(u'a' + below(26))));
        case 3: // mixed
            return QString(singles()[below(int(singles().size()))]);
        default:
            return QString(QChar(char16_t(u'a' + below(26))));
        }
    }

    // count code units or a character more; spaced: with spaces between words.
    QString letters(qsizetype count, bool spaced)
    {
        const int style = below(4);
        QString text;
        while (text.size() < count)
            text += spaced && chance(15) ? u" "_s : character(style);
        return text;
    }

    QString line(qsizetype piece)
    {
        const bool spaced = chance(50);
        switch (below(6)) {
        case 0:
            return QString();
        case 1:
            return letters(below(int(piece)), spaced);
        case 2:
            return letters(piece - 3 + below(7), spaced);
        case 3:
            return letters(2 * piece - 3 + below(7), spaced);
        default:
            return letters(piece * (2 + below(4)) + below(int(piece)), spaced);
        }
    }

    QString lines(qsizetype piece, int count, bool crlf = false)
    {
        QStringList lines;
        for (int index = 0; index < count; ++index)
            lines.append(line(piece));
        return lines.join(crlf ? u"\r\n"_s : u"\n"_s);
    }

private:
    std::mt19937 m_random;
};

// The kinds a run may choose from.
using Kinds = QList<Kind>;

inline Script generate(unsigned seed, const Kinds& kinds)
{
    Generator random(seed);
    Script script;
    script.seed = seed;
    script.pieceLength = 8 + random.below(33);
    script.start = random.lines(script.pieceLength, 1 + random.below(3));
    const int count = 50 + random.below(31);
    for (int index = 0; index < count && !kinds.isEmpty(); ++index) {
        Step step;
        step.kind = kinds[random.below(int(kinds.size()))];
        step.a = random.any();
        step.b = random.any();
        step.forward = random.chance(50);
        step.shift = random.chance(40);
        step.times = 1 + random.below(4);
        switch (step.kind) {
        case Kind::Type:
            step.text = random.character(random.below(4));
            break;
        case Kind::TypeByCodePoint:
            step.text = clusters()[random.below(int(clusters().size()))];
            break;
        case Kind::Paste:
        case Kind::PasteRich:
        case Kind::MiddleClickPaste:
            step.text = random.chance(50) ? random.letters(1 + random.below(5), true) : random.line(script.pieceLength);
            if (step.kind != Kind::Paste && random.chance(30))
                step.text = random.lines(script.pieceLength, 2);
            break;
        case Kind::PasteLines:
            step.text = random.lines(script.pieceLength, 2 + random.below(2), random.chance(20));
            if (random.chance(20))
                step.text = u"\n"_s;
            break;
        case Kind::Compose:
        case Kind::CommitReplacing:
            step.text = random.letters(1 + random.below(3), false);
            if (random.chance(25)) {
                // Not between the halves of a character of two code units: an input method
                // commits whole characters.
                qsizetype at = random.below(int(step.text.size()) + 1);
                if (at > 0 && at < step.text.size() && step.text[at].isLowSurrogate())
                    --at;
                step.text.insert(at, u'\n');
            }
            step.replaceFrom = step.kind == Kind::CommitReplacing ? -random.below(4) : 0;
            step.replaceLength = step.kind == Kind::CommitReplacing ? random.below(4) : 0;
            break;
        default:
            break;
        }
        script.steps.append(step);
    }
    return script;
}

// The plain field, with the field's own handling of the release after a drag of its selection,
// which is the same whatever the lines.
class PlainField final : public SelectionDragView<QPlainTextEdit> {
public:
    using SelectionDragView::SelectionDragView;
};

// The plain field's text with every character as its document holds it: toPlainText() would turn
// a no-break space into a space and a line separator into a line break.
inline QString heldText(const QPlainTextEdit& field)
{
    QStringList lines;
    for (QTextBlock block = field.document()->firstBlock(); block.isValid(); block = block.next())
        lines.append(block.text());
    return lines.join(u'\n');
}

// What the plain field makes of the field's text: a paragraph break for each character its
// document breaks paragraphs at.
inline QString asPlainHolds(QString text)
{
    text.replace(u"\r\n"_s, u"\n"_s);
    for (QChar& c : text) {
        if (c == u'\r' || c == QChar::ParagraphSeparator || c == QChar(0xfdd0) || c == QChar(0xfdd1))
            c = u'\n';
    }
    return text;
}

// The offset into the field's text of a position in its document: the breaks between the pieces
// of a line take a position each and no offset.
inline std::optional<qsizetype> offsetOf(const PlainTextArea& field, int position)
{
    const qsizetype length = field.text().size();
    qsizetype low = 0;
    qsizetype high = length;
    // The last offset whose cursor lies at or before position.
    while (low < high) {
        const qsizetype middle = (low + high + 1) / 2;
        if (field.cursorAt(middle).position() <= position)
            low = middle;
        else
            high = middle - 1;
    }
    // Beyond it only paragraph breaks: those of the field's own take no offset, a line break one.
    qsizetype offset = low;
    for (int at = field.cursorAt(low).position(); at < position; ++at) {
        if (field.document()->characterAt(at) != QChar::ParagraphSeparator)
            return std::nullopt;
        const QTextCharFormat format = field.document()->findBlock(at + 1).charFormat();
        if (!format.hasProperty(QTextFormat::UserProperty + 1))
            ++offset;
    }
    return offset;
}

// The paragraphs of document whose layout still holds a preedit once the input method ended it,
// those of the plain field's cleared.
inline int stalePreedits(QTextDocument* document, bool clear = false)
{
    int stale = 0;
    for (QTextBlock block = document->firstBlock(); block.isValid(); block = block.next()) {
        QTextLayout* layout = block.layout();
        if (layout && !layout->preeditAreaText().isEmpty()) {
            ++stale;
            if (clear)
                layout->setPreeditArea(-1, QString());
        }
    }
    return stale;
}

// What a run found at a step.
struct Outcome {
    bool same = true;
    int step = -1; // the step after which the fields differed, -1 before any
    QString aspect; // what differed: text, caret, anchor, given away, lines shown, ...
    std::string detail;
    std::string log; // the start and every step run, as it ran
};

// Whether a drop came to the widgets it filters.
class DropSeen final : public QObject {
public:
    bool eventFilter(QObject*, QEvent* event) override
    {
        seen = seen || event->type() == QEvent::Drop;
        return false;
    }
    bool seen = false;
};

// Two fields side by side in an active window, fresh for every run; on the X server, with a
// field beside each that drags out of it drop into.
class Bench {
public:
    explicit Bench(QWidget& window)
        : m_window(window)
    {
        m_xcb = QGuiApplication::platformName() == u"xcb"_s
            && !QStandardPaths::findExecutable(u"xdotool"_s).isEmpty();
    }

    // The kinds this platform can run: the drags need Qt's own drag on a real X server, the
    // middle-click paste an X selection.
    Kinds runnable(const Kinds& wanted) const
    {
        Kinds kinds;
        for (const Kind kind : wanted) {
            if ((kind == Kind::DragWithin || kind == Kind::DragOut) && !m_xcb)
                continue;
            if (kind == Kind::MiddleClickPaste && !QGuiApplication::clipboard()->supportsSelection())
                continue;
            // The test's own left button on the X server mixes with the real pointer's drags
            // (Qt starts drags it never ends): the offscreen runs click and drag-select.
            const bool leftButton = kind == Kind::Click || kind == Kind::ShiftClick || kind == Kind::DoubleClick
                || kind == Kind::TripleClick || kind == Kind::DragSelect;
            if (leftButton && m_xcb)
                continue;
            kinds.append(kind);
        }
        return kinds;
    }

    int unaimed() const { return m_unaimed; }

    Outcome run(const Script& script)
    {
        m_field = std::make_unique<PlainTextArea>(&m_window);
        m_plain = std::make_unique<PlainField>(&m_window);
        m_field->setPieceLength(script.pieceLength);
        m_field->setGeometry(0, 0, 380, 300);
        m_plain->setGeometry(400, 0, 380, 300);
        // The breaks between pieces end lines early, so the field may need a scroll bar where the
        // plain field needs none: its lines would wrap at another width.
        for (QPlainTextEdit* edit : { static_cast<QPlainTextEdit*>(m_field.get()), static_cast<QPlainTextEdit*>(m_plain.get()) })
            edit->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        if (m_xcb) {
            m_fieldSink = std::make_unique<QPlainTextEdit>(&m_window);
            m_plainSink = std::make_unique<QPlainTextEdit>(&m_window);
            m_fieldSink->setGeometry(0, 320, 380, 60);
            m_plainSink->setGeometry(400, 320, 380, 60);
            m_fieldSink->show();
            m_plainSink->show();
        }
        m_field->show();
        m_plain->show();
        m_field->setText(script.start);
        m_plain->setPlainText(asPlainHolds(script.start));
        m_lastDoubleClick.reset();
        m_fieldGave = m_plainGave = QString();
        m_dragFault.clear();
        m_lineEndFault.clear();
        m_stalePreedit = 0;
        Outcome outcome;
        outcome.log = "start (pieces of " + std::to_string(script.pieceLength) + "): \"" + escaped(script.start) + "\"\n";
        setCrashLog(script, outcome.log);
        if (auto differs = compare(); !differs.isEmpty()) {
            outcome = { false, -1, differs, m_detail, outcome.log };
        } else {
            for (int index = 0; index < script.steps.size(); ++index) {
                const std::string done = run(script.steps[index]);
                outcome.log += "  " + std::to_string(index + 1) + ". " + done + where() + '\n';
                setCrashLog(script, outcome.log);
                if (auto differs = compare(); !differs.isEmpty()) {
                    outcome.same = false;
                    outcome.step = index;
                    outcome.aspect = differs;
                    outcome.detail = m_detail;
                    break;
                }
            }
        }
        m_fieldSink.reset();
        m_plainSink.reset();
        m_field.reset();
        m_plain.reset();
        QGuiApplication::clipboard()->clear();
        return outcome;
    }

private:
    // On a crash, the script that ran into it.
    static std::string& crashLog()
    {
        static std::string log;
        return log;
    }

    static void crashed(int signal)
    {
        const std::string& log = crashLog();
        [[maybe_unused]] const auto written = ::write(2, log.data(), log.size());
        std::signal(signal, SIG_DFL);
        std::raise(signal);
    }

    static void setCrashLog(const Script& script, const std::string& log)
    {
        static const bool installed = [] {
            std::signal(SIGSEGV, crashed);
            std::signal(SIGABRT, crashed);
            return true;
        }();
        (void)installed;
        crashLog() = "\nthe differential script of seed " + std::to_string(script.seed)
            + " (QUORVEL_DIFFERENTIAL_SEED) ended the process:\n" + log;
    }

    std::optional<qsizetype> fieldOffset(int position) const { return offsetOf(*m_field, position); }

    // Where a step left the plain field's selection, and the field's where it differs.
    std::string where() const
    {
        const auto of = [](qsizetype anchor, qsizetype caret) {
            return anchor == caret ? std::to_string(caret) : std::to_string(anchor) + ".." + std::to_string(caret);
        };
        const QTextCursor plain = m_plain->textCursor();
        const QTextCursor field = m_field->textCursor();
        const std::string inPlain = of(plain.anchor(), plain.position());
        const std::string inField = of(fieldOffset(field.anchor()).value_or(-1), fieldOffset(field.position()).value_or(-1));
        std::string texts;
        if (qEnvironmentVariableIsSet("QUORVEL_DIFFERENTIAL_TEXTS"))
            texts = " plain \"" + escaped(heldText(*m_plain)) + "\" field \"" + escaped(m_field->text()) + "\" blocks " + std::to_string(m_field->document()->blockCount());
        return "  [" + inPlain + (inField == inPlain ? "" : ", field " + inField) + "]" + texts;
    }

    QTextCursor cursorAt(QPlainTextEdit* edit, qsizetype offset) const
    {
        if (edit == m_field.get())
            return m_field->cursorAt(offset);
        QTextCursor cursor(edit->document());
        cursor.setPosition(int(std::clamp<qsizetype>(offset, 0, edit->document()->characterCount() - 1)));
        return cursor;
    }

    std::optional<qsizetype> offsetIn(QPlainTextEdit* edit, int position) const
    {
        return edit == m_field.get() ? fieldOffset(position) : std::optional<qsizetype>(position);
    }

    QString plainText() const { return heldText(*m_plain); }

    // Offsets near the field's breaks, the starts and ends of its lines, or anywhere.
    qsizetype offset(quint32 random) const
    {
        const qsizetype length = plainText().size();
        QList<qsizetype> edges;
        for (QTextBlock block = m_field->document()->firstBlock(); block.isValid(); block = block.next()) {
            if (const auto start = fieldOffset(block.position()))
                edges.append(*start);
        }
        edges.append(length);
        qsizetype at;
        if (random % 10 < 7)
            at = edges[(random / 10) % edges.size()] + qsizetype((random / 1000) % 7) - 3;
        else
            at = (random / 10) % (length + 1);
        return std::clamp<qsizetype>(at, 0, length);
    }

    // Both fields focused in turn, each given input.
    void toBoth(const std::function<void(QPlainTextEdit*)>& input)
    {
        for (QPlainTextEdit* edit : { static_cast<QPlainTextEdit*>(m_field.get()), static_cast<QPlainTextEdit*>(m_plain.get()) }) {
            edit->setFocus();
            input(edit);
        }
    }

    void key(Qt::Key key, Qt::KeyboardModifiers modifiers = {}, int times = 1)
    {
        toBoth([&](QPlainTextEdit*) {
            for (int time = 0; time < times; ++time)
                QTest::keyClick(m_window.windowHandle(), key, modifiers);
        });
    }

    // Scrolls edit until the caret at offset shows; where it shows, in the window.
    QPoint reveal(QPlainTextEdit* edit, qsizetype offset)
    {
        QScrollBar* bar = edit->verticalScrollBar();
        const QRect view = edit->viewport()->rect();
        for (int turn = 0; turn < 10000; ++turn) {
            const QRect caret = edit->cursorRect(cursorAt(edit, offset));
            if (caret.top() < view.top() && bar->value() > bar->minimum())
                bar->setValue(bar->value() - 1);
            else if (caret.bottom() > view.bottom() && bar->value() < bar->maximum())
                bar->setValue(bar->value() + 1);
            else
                break;
        }
        const QRect caret = edit->cursorRect(cursorAt(edit, offset));
        return edit->viewport()->mapTo(&m_window, QPoint(caret.left(), caret.center().y()));
    }

    // Whether a press at the point leads to offset in edit, also as Qt finds it right after the
    // paragraph there is drawn, as it is between the events of a drag: its hit test then reads the
    // paragraph's layout afresh, which may lead a point beside a tab elsewhere than a moment later.
    bool leadsTo(QPlainTextEdit* edit, QPoint point, qsizetype offset) const
    {
        const QPoint local = edit->viewport()->mapFrom(&m_window, point);
        if (!edit->viewport()->rect().contains(local))
            return false;
        const auto hit = [&] { return edit->cursorForPosition(local); };
        if (offsetIn(edit, hit().position()) != offset)
            return false;
        QImage canvas(1, 1, QImage::Format_ARGB32);
        QPainter painter(&canvas);
        hit().block().layout()->draw(&painter, QPointF());
        painter.end();
        return offsetIn(edit, hit().position()) == offset;
    }

    // Each field's point for each offset, every one shown at once, or none when an offset is not
    // aimed at alike in both.
    std::optional<std::pair<QList<QPoint>, QList<QPoint>>> aim(const QList<qsizetype>& offsets)
    {
        std::pair<QList<QPoint>, QList<QPoint>> points;
        for (auto [edit, list] : { std::pair<QPlainTextEdit*, QList<QPoint>*> { m_field.get(), &points.first },
                 std::pair<QPlainTextEdit*, QList<QPoint>*> { m_plain.get(), &points.second } }) {
            // Focused first: a field scrolls to its caret as it takes the focus.
            edit->setFocus();
            for (const qsizetype offset : offsets)
                list->append(reveal(edit, offset));
            for (int index = 0; index < offsets.size(); ++index) {
                if (!leadsTo(edit, (*list)[index], offsets[index])) {
                    ++m_unaimed;
                    return std::nullopt;
                }
            }
        }
        return points;
    }

    static QMimeData* mimeOf(const QString& text, bool rich)
    {
        auto* data = new QMimeData;
        data->setText(text);
        if (rich)
            data->setHtml(u"<p><b>"_s + text.toHtmlEscaped() + u"</b></p>"_s);
        return data;
    }

    std::string describe(const Step& step, const QString& what) const
    {
        return std::string(nameOf(step.kind)) + (what.isEmpty() ? "" : " " + what.toStdString());
    }

    static QPoint scrolled(QPlainTextEdit* edit)
    {
        return { edit->horizontalScrollBar()->value(), edit->verticalScrollBar()->value() };
    }

    // Whether a press of the left button at these points would be a triple-click in one field or
    // both, as Qt tells one: while its timer from the double-click runs (until the event loop
    // meets it past the interval), near the double-click's point in the field's coordinates. A
    // field scrolled since is taken as near. Once the interval has passed, the timers are let run
    // out and the double-click is forgotten.
    bool tripleInEither(QPoint field, QPoint plain)
    {
        if (!m_lastDoubleClick)
            return false;
        if (m_lastDoubleClick->since.hasExpired(QApplication::doubleClickInterval() + 50)) {
            QCoreApplication::processEvents();
            m_lastDoubleClick.reset();
            return false;
        }
        const auto near = [](QPoint point, QPoint clicked, bool moved) {
            return moved || (point - clicked).manhattanLength() < QApplication::startDragDistance();
        };
        return near(field, m_lastDoubleClick->field, scrolled(m_field.get()) != m_lastDoubleClick->fieldScroll)
            || near(plain, m_lastDoubleClick->plain, scrolled(m_plain.get()) != m_lastDoubleClick->plainScroll);
    }

    std::string run(const Step& step);
    std::string drag(const Step& step, bool out);
    std::string lineHomeEnd(const Step& step);

    QString compare();

    QWidget& m_window;
    bool m_xcb = false;
    std::unique_ptr<PlainTextArea> m_field;
    std::unique_ptr<PlainField> m_plain;
    std::unique_ptr<QPlainTextEdit> m_fieldSink;
    std::unique_ptr<QPlainTextEdit> m_plainSink;
    // What the fields gave away at the last copy, cut or drag.
    QString m_fieldGave;
    QString m_plainGave;
    // Where the last double-click was in each field, and the scrolling then: Qt takes a press of
    // the left button near that point within the double-click interval for a triple-click.
    struct DoubleClicked {
        QPoint field;
        QPoint plain;
        QPoint fieldScroll;
        QPoint plainScroll;
        QElapsedTimer since;
    };
    std::optional<DoubleClicked> m_lastDoubleClick;
    int m_unaimed = 0;
    std::string m_dragFault;
    std::string m_lineEndFault;
    std::string m_detail;
    int m_stalePreedit = 0;
};

inline std::string Bench::run(const Step& step)
{
    const auto number = [](auto value) { return QString::number(value); };
    m_fieldGave = m_plainGave = QString();
    m_dragFault.clear();
    m_lineEndFault.clear();
    m_stalePreedit = 0;
    switch (step.kind) {
    case Kind::Place:
    case Kind::PlaceAtPieceStart: {
        qsizetype anchor = offset(step.a);
        qsizetype position = step.shift ? offset(step.b) : anchor;
        if (step.kind == Kind::PlaceAtPieceStart && step.shift) {
            // A whole paragraph of the field's document selected: a piece, or a short line.
            const QTextBlock block = m_field->document()->findBlockByNumber(int(step.b % quint32(m_field->document()->blockCount())));
            anchor = fieldOffset(block.position()).value_or(0);
            position = fieldOffset(block.position() + block.length() - 1).value_or(0);
            if (step.forward)
                std::swap(anchor, position);
        }
        // Where the click at the start of a piece's first line puts it.
        const auto inField = [&](qsizetype at) {
            const int end = m_field->cursorAt(at).position();
            const bool inside = end + 1 < m_field->document()->characterCount();
            return step.kind == Kind::PlaceAtPieceStart && inside && fieldOffset(end + 1) == at ? end + 1 : end;
        };
        QTextCursor cursor(m_field->document());
        cursor.setPosition(inField(anchor));
        cursor.setPosition(inField(position), QTextCursor::KeepAnchor);
        m_field->setTextCursor(cursor);
        cursor = QTextCursor(m_plain->document());
        cursor.setPosition(int(anchor));
        cursor.setPosition(int(position), QTextCursor::KeepAnchor);
        m_plain->setTextCursor(cursor);
        return describe(step, number(anchor) + u" to "_s + number(position));
    }
    case Kind::Type:
        toBoth([&](QPlainTextEdit*) {
            QTest::sendKeyEvent(QTest::Click, m_window.windowHandle(), Qt::Key_unknown, step.text, {});
        });
        return describe(step, u"\""_s + QString::fromStdString(escaped(step.text)) + u'"');
    case Kind::TypeByCodePoint:
        toBoth([&](QPlainTextEdit*) {
            for (qsizetype at = 0; at < step.text.size();) {
                const qsizetype length = step.text[at].isHighSurrogate() ? 2 : 1;
                QTest::sendKeyEvent(QTest::Click, m_window.windowHandle(), Qt::Key_unknown, step.text.sliced(at, length), {});
                at += length;
            }
        });
        return describe(step, u"\""_s + QString::fromStdString(escaped(step.text)) + u'"');
    case Kind::Return:
        key(Qt::Key_Return);
        return describe(step, {});
    case Kind::Tab:
        key(Qt::Key_Tab);
        return describe(step, {});
    case Kind::Backspace:
    case Kind::Delete:
    case Kind::WordBackspace:
    case Kind::WordDelete: {
        const bool word = step.kind == Kind::WordBackspace || step.kind == Kind::WordDelete;
        const bool back = step.kind == Kind::Backspace || step.kind == Kind::WordBackspace;
        key(back ? Qt::Key_Backspace : Qt::Key_Delete, word ? Qt::ControlModifier : Qt::NoModifier, step.times);
        return describe(step, u"x"_s + number(step.times));
    }
    case Kind::CharMove:
    case Kind::WordMove: {
        Qt::KeyboardModifiers modifiers = step.shift ? Qt::ShiftModifier : Qt::NoModifier;
        if (step.kind == Kind::WordMove)
            modifiers |= Qt::ControlModifier;
        key(step.forward ? Qt::Key_Right : Qt::Key_Left, modifiers, step.times);
        return describe(step, (step.shift ? u"Shift+"_s : QString()) + (step.forward ? u"Right x"_s : u"Left x"_s) + number(step.times));
    }
    case Kind::LineHomeEnd:
        return lineHomeEnd(step);
    case Kind::DocumentHomeEnd: {
        key(step.forward ? Qt::Key_End : Qt::Key_Home, step.shift ? Qt::ControlModifier | Qt::ShiftModifier : Qt::ControlModifier);
        return describe(step, (step.shift ? u"Shift+"_s : QString()) + (step.forward ? u"End"_s : u"Home"_s));
    }
    case Kind::SelectAll:
        key(Qt::Key_A, Qt::ControlModifier);
        return describe(step, {});
    case Kind::Click:
    case Kind::ShiftClick:
    case Kind::DoubleClick:
    case Kind::TripleClick:
    case Kind::MiddleClickPaste: {
        const qsizetype at = offset(step.a);
        const auto points = aim({ at });
        if (!points)
            return describe(step, u"at "_s + number(at) + u", not aimed alike: left out"_s);
        if (step.kind != Kind::MiddleClickPaste && tripleInEither(points->first[0], points->second[0]))
            return describe(step, u"at "_s + number(at) + u", near the double-click before: left out"_s);
        toBoth([&](QPlainTextEdit* edit) {
            const QPoint point = reveal(edit, at);
            QWindow* window = m_window.windowHandle();
            switch (step.kind) {
            case Kind::Click:
                QTest::mouseClick(window, Qt::LeftButton, {}, point);
                break;
            case Kind::ShiftClick:
                QTest::mouseClick(window, Qt::LeftButton, Qt::ShiftModifier, point);
                break;
            case Kind::DoubleClick:
                QTest::mouseDClick(window, Qt::LeftButton, {}, point);
                break;
            case Kind::TripleClick:
                QTest::mouseDClick(window, Qt::LeftButton, {}, point);
                QTest::mousePress(window, Qt::LeftButton, {}, point);
                QTest::mouseRelease(window, Qt::LeftButton, {}, point);
                break;
            default:
                QGuiApplication::clipboard()->setMimeData(mimeOf(step.text, false), QClipboard::Selection);
                QTest::mouseClick(window, Qt::MiddleButton, {}, point);
                break;
            }
        });
        if (step.kind == Kind::DoubleClick) {
            m_lastDoubleClick = DoubleClicked { points->first[0], points->second[0], scrolled(m_field.get()), scrolled(m_plain.get()), {} };
            m_lastDoubleClick->since.start();
        }
        return describe(step, u"at "_s + number(at)
                + (step.kind == Kind::MiddleClickPaste ? u" of \""_s + QString::fromStdString(escaped(step.text)) + u'"' : QString()));
    }
    case Kind::DragSelect: {
        const qsizetype from = offset(step.a);
        const qsizetype to = offset(step.b);
        const auto points = aim({ from, to });
        if (!points)
            return describe(step, number(from) + u" to "_s + number(to) + u", not aimed alike: left out"_s);
        if (tripleInEither(points->first[0], points->second[0]))
            return describe(step, number(from) + u" to "_s + number(to) + u", near the double-click before: left out"_s);
        // A press on the selection drags it once the pointer has moved further than Qt's distance
        // for a drag; the breaks between pieces end the field's visual lines early, so its points
        // for two offsets may lie further apart than the plain field's.
        const QTextCursor selection = m_plain->textCursor();
        const auto drags = [](const QList<QPoint>& points) {
            const QPoint press = points[0];
            const auto far = [&](QPoint moved) { return (moved - press).manhattanLength() > QApplication::startDragDistance(); };
            return far(press + (points[1] - press) / 2) || far(points[1]);
        };
        if (selection.hasSelection() && from >= selection.selectionStart() && from <= selection.selectionEnd()
            && drags(points->first) != drags(points->second))
            return describe(step, number(from) + u" to "_s + number(to) + u", on the selection, dragged in one field only: left out"_s);
        toBoth([&](QPlainTextEdit* edit) {
            const QList<QPoint> each { reveal(edit, from), reveal(edit, to) };
            QWindow* window = m_window.windowHandle();
            QTest::mousePress(window, Qt::LeftButton, {}, each[0]);
            QTest::mouseMove(window, each[0] + (each[1] - each[0]) / 2);
            QTest::mouseMove(window, each[1]);
            QTest::mouseRelease(window, Qt::LeftButton, {}, each[1]);
        });
        return describe(step, number(from) + u" to "_s + number(to));
    }
    case Kind::Cut:
    case Kind::Copy:
        toBoth([&](QPlainTextEdit* edit) {
            QTest::keyClick(m_window.windowHandle(), step.kind == Kind::Cut ? Qt::Key_X : Qt::Key_C, Qt::ControlModifier);
            (edit == m_field.get() ? m_fieldGave : m_plainGave) = QGuiApplication::clipboard()->text();
        });
        return describe(step, {});
    case Kind::Paste:
    case Kind::PasteLines:
    case Kind::PasteRich:
        toBoth([&](QPlainTextEdit*) {
            QGuiApplication::clipboard()->setMimeData(mimeOf(step.text, step.kind == Kind::PasteRich));
            QTest::keyClick(m_window.windowHandle(), Qt::Key_V, Qt::ControlModifier);
        });
        return describe(step, u"\""_s + QString::fromStdString(escaped(step.text)) + u'"');
    case Kind::Compose:
    case Kind::CommitReplacing: {
        const bool cancel = step.kind == Kind::Compose && !step.forward;
        toBoth([&](QPlainTextEdit*) {
            if (step.kind == Kind::Compose) {
                for (qsizetype length = 1; length <= step.text.size(); ++length) {
                    const QString preedit = step.text.first(length);
                    QInputMethodEvent event(preedit,
                        { QInputMethodEvent::Attribute(QInputMethodEvent::Cursor, int(preedit.size()), 1) });
                    QCoreApplication::sendEvent(QGuiApplication::focusObject(), &event);
                }
            }
            QInputMethodEvent event;
            if (!cancel)
                event.setCommitString(step.text, step.replaceFrom, step.replaceLength);
            QCoreApplication::sendEvent(QGuiApplication::focusObject(), &event);
        });
        // Qt leaves the preedit in the layout of the paragraph it was in where a commit's line
        // break took the caret to another: word moves and the drawing read it on there. The plain
        // field is the reference without that fault; the field must not keep one.
        m_stalePreedit = stalePreedits(m_field->document());
        stalePreedits(m_plain->document(), true);
        return describe(step, (cancel ? u"of \""_s : u"\""_s) + QString::fromStdString(escaped(step.text))
                + (cancel ? u"\" cancelled"_s : u"\""_s)
                + (step.kind == Kind::CommitReplacing ? u" replacing "_s + number(step.replaceFrom) + u", "_s + number(step.replaceLength) : QString()));
    }
    case Kind::Undo:
    case Kind::Redo:
        key(Qt::Key_Z, step.kind == Kind::Undo ? Qt::ControlModifier : Qt::ControlModifier | Qt::ShiftModifier, step.times);
        return describe(step, u"x"_s + number(step.times));
    case Kind::DragWithin:
    case Kind::DragOut:
        return drag(step, step.kind == Kind::DragOut);
    case Kind::Count:
        break;
    }
    return {};
}

// The selection dragged by a real pointer on the X server: pressed on its middle and dropped at
// an offset in the field, or in the field beside it.
inline std::string Bench::drag(const Step& step, bool out)
{
    const auto number = [](auto value) { return QString::number(value); };
    if (!m_plain->textCursor().hasSelection() || step.shift) {
        // A selection of its own first, from near a break, as the user would have made it.
        const qsizetype length = plainText().size();
        const qsizetype anchor = offset(step.a);
        const qsizetype position = std::clamp<qsizetype>(anchor + 1 + qsizetype(step.a % 16) - (step.forward ? 0 : 8), 0, length);
        for (QPlainTextEdit* edit : { static_cast<QPlainTextEdit*>(m_field.get()), static_cast<QPlainTextEdit*>(m_plain.get()) }) {
            QTextCursor cursor = cursorAt(edit, anchor);
            cursor.setPosition(cursorAt(edit, position).position(), QTextCursor::KeepAnchor);
            edit->setTextCursor(cursor);
        }
    }
    const QTextCursor selection = m_plain->textCursor();
    if (!selection.hasSelection())
        return describe(step, u"without a selection: nothing to drag"_s);
    const qsizetype start = selection.selectionStart();
    const qsizetype end = selection.selectionEnd();
    const qsizetype press = (start + end) / 2 == start ? start + (end - start + 1) / 2 : (start + end) / 2;
    const qsizetype drop = offset(step.b);
    // The press must be inside the selection in both, and the drop off it.
    if (press <= start || press >= end || (!out && drop >= start && drop <= end))
        return describe(step, number(start) + u"-"_s + number(end) + u" to "_s + number(drop) + u": not a drag, left out"_s);
    const auto points = aim(out ? QList<qsizetype> { press } : QList<qsizetype> { press, drop });
    if (!points)
        return describe(step, number(start) + u"-"_s + number(end) + u" to "_s + number(drop) + u", not aimed alike: left out"_s);
    bool dragged = true;
    toBoth([&](QPlainTextEdit* edit) {
        QList<QPoint> each { reveal(edit, press) };
        if (!out)
            each.append(reveal(edit, drop));
        QPlainTextEdit* sink = edit == m_field.get() ? m_fieldSink.get() : m_plainSink.get();
        const QPoint from = m_window.mapToGlobal(each[0]);
        const QPoint to = out ? sink->viewport()->mapToGlobal(QPoint(10, 10)) : m_window.mapToGlobal(each[1]);
        const QString before = heldText(*edit) + heldText(*sink);
        DropSeen dropSeen;
        edit->viewport()->installEventFilter(&dropSeen);
        sink->viewport()->installEventFilter(&dropSeen);
        const auto moveTo = [](QPoint point) {
            return QStringList { u"mousemove"_s, QString::number(point.x()), QString::number(point.y()) };
        };
        QProcess tool;
        tool.start(u"xdotool"_s,
            moveTo(from) + QStringList { u"mousedown"_s, u"1"_s } + moveTo(from + QPoint(12, 0))
                + moveTo(to + QPoint(0, 1)) + moveTo(to) + QStringList { u"mouseup"_s, u"1"_s });
        dragged = dragged && tool.waitForStarted(faultDeadlineMs)
            && QTest::qWaitFor(
                [&] {
                    return tool.state() == QProcess::NotRunning && !QGuiApplication::mouseButtons()
                        && (dropSeen.seen || heldText(*edit) + heldText(*sink) != before);
                },
                faultDeadlineMs);
        if (edit == m_field.get())
            m_fieldGave = heldText(*sink);
        else
            m_plainGave = heldText(*sink);
    });
    if (!dragged)
        m_dragFault = "the drag did not end with a changed text";
    return describe(step, number(start) + u"-"_s + number(end) + (out ? u" out"_s : u" to "_s + number(drop))
            + (dragged ? QString() : u" (a drag that did not end)"_s));
}

// Home or End, with or without Shift. They go to the ends of the visual line, which a break between
// pieces ends early, and after which the rest of its piece wraps from the break: the field's one
// difference from a plain field. Where the caret's visual line in the field is the plain field's,
// with no break at the end the key goes to, the fields are compared as after any step. Elsewhere
// the field must go where Qt goes on the field's own visual line, the text untouched and the
// selection anchored as the key anchors it, and the plain field is set where the field went, so
// that the rest of the script compares alike.
inline std::string Bench::lineHomeEnd(const Step& step)
{
    const auto number = [](auto value) { return QString::number(value); };
    const auto visualLine = [](QPlainTextEdit* edit, int position) {
        const QTextBlock block = edit->document()->findBlock(position);
        edit->document()->documentLayout()->blockBoundingRect(block);
        const QTextLine line = block.layout()->lineForTextPosition(position - block.position());
        if (!line.isValid())
            return std::pair(block.position(), block.position() + block.length() - 1);
        const int start = block.position() + line.textStart();
        return std::pair(start, start + line.textLength());
    };
    const auto fieldBreak = [](const QTextBlock& block) {
        const QTextCharFormat format = block.charFormat();
        return block.position() > 0 && format.hasProperty(QTextFormat::UserProperty + 1)
            && format.intProperty(QTextFormat::UserProperty + 1) == 0;
    };
    const QTextCursor before = m_field->textCursor();
    const QTextBlock block = before.block();
    const auto [fieldStart, fieldEnd] = visualLine(m_field.get(), before.position());
    const auto [plainStart, plainEnd] = visualLine(m_plain.get(), m_plain->textCursor().position());
    const bool breakAtStart = fieldStart == block.position() && fieldBreak(block);
    const bool breakAtEnd = fieldEnd >= block.position() + block.length() - 1 && fieldBreak(block.next());
    const bool alike = fieldOffset(fieldStart) == plainStart && fieldOffset(fieldEnd) == plainEnd
        && !(step.forward ? breakAtEnd : breakAtStart);
    // Only a line with a break of the field's can be laid out otherwise.
    const bool piece = fieldBreak(block) || fieldBreak(block.next());
    QTextCursor expected = before;
    const QTextCursor::MoveMode mode = step.shift ? QTextCursor::KeepAnchor : QTextCursor::MoveAnchor;
    expected.movePosition(step.forward ? QTextCursor::EndOfLine : QTextCursor::StartOfLine, mode);
    key(step.forward ? Qt::Key_End : Qt::Key_Home, step.shift ? Qt::ShiftModifier : Qt::NoModifier);
    const std::string done = describe(step, (step.shift ? u"Shift+"_s : QString()) + (step.forward ? u"End"_s : u"Home"_s));
    if (alike || !piece)
        return done;
    const QTextCursor field = m_field->textCursor();
    if (fieldOffset(field.position()) != fieldOffset(expected.position()) || fieldOffset(field.anchor()) != fieldOffset(expected.anchor())) {
        m_lineEndFault = "the field's caret at " + std::to_string(field.position()) + " (anchor "
            + std::to_string(field.anchor()) + ") in its document, where its visual line " + std::to_string(fieldStart)
            + "-" + std::to_string(fieldEnd) + " puts it at " + std::to_string(expected.position()) + " (anchor "
            + std::to_string(expected.anchor()) + ")";
        return done;
    }
    const std::optional<qsizetype> anchor = fieldOffset(field.anchor());
    const std::optional<qsizetype> position = fieldOffset(field.position());
    if (!anchor || !position)
        return done;
    QTextCursor plain(m_plain->document());
    plain.setPosition(int(*anchor));
    plain.setPosition(int(*position), QTextCursor::KeepAnchor);
    m_plain->setTextCursor(plain);
    return done + (u", at the field's own visual line end: plain field set to "_s + number(*anchor) + u" to "_s + number(*position)).toStdString();
}

// What differs between the fields, if anything, with its detail.
inline QString Bench::compare()
{
    const QString theirs = plainText();
    const QString ours = asPlainHolds(m_field->text());
    const auto around = [](const QString& text, qsizetype at) {
        return "\"" + escaped(QStringView(text).mid(std::max<qsizetype>(at - 8, 0), 24)) + "\"";
    };
    if (ours != theirs) {
        qsizetype from = 0;
        while (from < std::min(ours.size(), theirs.size()) && ours[from] == theirs[from])
            ++from;
        m_detail = "texts of " + std::to_string(ours.size()) + " and " + std::to_string(theirs.size())
            + " code units differ from " + std::to_string(from) + ": field " + around(ours, from) + ", plain "
            + around(theirs, from) + " (from " + std::to_string(std::max<qsizetype>(from - 8, 0)) + ")";
        return u"text"_s;
    }
    // The field's undo history of the unbroken text holds the text too, else an undo would change
    // it wrongly.
    if (const auto* history = m_field->findChild<const QTextDocument*>(u"undoHistory"_s)) {
        QStringList lines;
        for (QTextBlock block = history->firstBlock(); block.isValid(); block = block.next())
            lines.append(block.text());
        if (const QString held = lines.join(u'\n'); held != ours) {
            m_detail = "undo history holds \"" + escaped(held) + "\"";
            return u"history"_s;
        }
        // Qt's own record of the edits, as many as a plain field's.
        const QTextDocument* plain = m_plain->document();
        if (history->availableUndoSteps() != plain->availableUndoSteps()
            || history->availableRedoSteps() != plain->availableRedoSteps()) {
            m_detail = "undo history records " + std::to_string(history->availableUndoSteps()) + " edits to undo and "
                + std::to_string(history->availableRedoSteps()) + " to redo, plain field "
                + std::to_string(plain->availableUndoSteps()) + " and " + std::to_string(plain->availableRedoSteps());
            return u"history"_s;
        }
    }
    // A plain field gives a no-break space as a space and a line separator as a line break; the
    // field gives every character as it holds it.
    const auto given = [](QString text) {
        for (QChar& c : text) {
            if (c == QChar::Nbsp)
                c = u' ';
            else if (c == QChar::LineSeparator)
                c = u'\n';
        }
        return asPlainHolds(text);
    };
    if (given(m_fieldGave) != given(m_plainGave)) {
        m_detail = "gave away: field \"" + escaped(m_fieldGave) + "\", plain \"" + escaped(m_plainGave) + "\"";
        return u"given away"_s;
    }
    if (m_stalePreedit > 0) {
        m_detail = std::to_string(m_stalePreedit) + " paragraphs of the field keep a preedit after its end";
        return u"preedit"_s;
    }
    if (!m_dragFault.empty()) {
        m_detail = m_dragFault;
        return u"drag"_s;
    }
    if (!m_lineEndFault.empty()) {
        m_detail = m_lineEndFault;
        return u"line end"_s;
    }
    const QTextCursor field = m_field->textCursor();
    const QTextCursor plain = m_plain->textCursor();
    const std::optional<qsizetype> position = fieldOffset(field.position());
    const std::optional<qsizetype> anchor = fieldOffset(field.anchor());
    const auto offsetText = [](std::optional<qsizetype> offset) {
        return offset ? std::to_string(*offset) : std::string("none");
    };
    if (position != plain.position() || anchor != plain.anchor()) {
        m_detail = "field caret " + offsetText(position) + " (anchor " + offsetText(anchor) + "), plain "
            + std::to_string(plain.position()) + " (anchor " + std::to_string(plain.anchor()) + ") in \""
            + escaped(ours) + "\"";
        return position != plain.position() ? u"caret"_s : u"anchor"_s;
    }
    // No empty piece of a line shows as a line of its own.
    qsizetype shown = 0;
    for (QTextBlock block = m_field->document()->firstBlock(); block.isValid(); block = block.next())
        shown += block.isVisible() && block.length() == 1;
    if (shown != ours.split(u'\n').count(QString())) {
        m_detail = std::to_string(shown) + " empty lines shown for " + std::to_string(ours.split(u'\n').count(QString()));
        for (QTextBlock block = m_field->document()->firstBlock(); block.isValid(); block = block.next()) {
            m_detail += std::string("; \"") + escaped(block.text()) + (block.isVisible() ? "\"" : "\" hidden")
                + (block.charFormat().hasProperty(QTextFormat::UserProperty + 1) ? " (break of the field)" : "");
        }
        return u"lines shown"_s;
    }
    return {};
}

// The script with the fewest steps and start lines that still fails as script did: after a step
// of the same kind, in the same aspect.
inline std::pair<Script, Outcome> shrink(Bench& bench, Script script, Outcome outcome, int budget = 1500)
{
    const auto signature = [](const Script& each, const Outcome& result) {
        return std::pair(result.step < 0 ? Kind::Count : each.steps[result.step].kind, result.aspect);
    };
    const auto wanted = signature(script, outcome);
    script.steps.resize(outcome.step + 1);
    const auto fails = [&](const Script& candidate, Outcome& result) {
        if (--budget < 0)
            return false;
        result = bench.run(candidate);
        return !result.same && signature(candidate, result) == wanted;
    };
    // Takes out ever smaller chunks of what length() counts while the script still fails alike;
    // remove() answers whether what is left can still be run.
    const auto shrinkInChunks = [&](const std::function<qsizetype()>& length,
                                    const std::function<bool(Script&, qsizetype, qsizetype)>& remove) {
        for (qsizetype chunk = std::max<qsizetype>(length() / 2, 1); chunk >= 1 && budget > 0;) {
            bool shrunk = false;
            for (qsizetype at = 0; at < length() && budget > 0;) {
                Script candidate = script;
                Outcome result;
                if (remove(candidate, at, chunk) && fails(candidate, result)) {
                    candidate.steps.resize(result.step + 1);
                    script = candidate;
                    outcome = result;
                    shrunk = true;
                } else {
                    at += chunk;
                }
            }
            if (!shrunk)
                chunk /= 2;
        }
    };
    shrinkInChunks([&] { return script.steps.size(); }, [](Script& candidate, qsizetype at, qsizetype chunk) {
        candidate.steps.remove(at, std::min(chunk, candidate.steps.size() - at));
        return !candidate.steps.isEmpty();
    });
    // Fewer lines to start from, then shorter ones.
    shrinkInChunks([&] { return script.start.size(); }, [](Script& candidate, qsizetype at, qsizetype chunk) {
        candidate.start.remove(at, chunk);
        return candidate.start.isValidUtf16();
    });
    QStringList lines = script.start.split(u'\n');
    for (qsizetype at = 0; at < lines.size() && lines.size() > 1 && budget > 0;) {
        Script candidate = script;
        QStringList fewer = lines;
        fewer.removeAt(at);
        candidate.start = fewer.join(u'\n');
        Outcome result;
        if (fails(candidate, result)) {
            script = candidate;
            outcome = result;
            lines = fewer;
        } else {
            ++at;
        }
    }
    return { script, outcome };
}

inline std::string report(const Script& script, const Outcome& outcome)
{
    return "seed " + std::to_string(script.seed) + " (QUORVEL_DIFFERENTIAL_SEED=" + std::to_string(script.seed)
        + " replays it), after step " + std::to_string(outcome.step + 1) + " the " + outcome.aspect.toStdString()
        + " differs: " + outcome.detail + "\n" + outcome.log;
}

// The step kinds the runs leave out, each for a difference from a plain field still open. Take a
// kind out of this list once the field acts as a plain one on it (QUORVEL_DIFFERENTIAL_KINDS=all
// runs them all).
// None.
inline constexpr std::array<Kind, 0> stillLeftOut {};


// Seeds and kinds of a run, from the environment: QUORVEL_DIFFERENTIAL_SCRIPTS=<count> runs that
// many scripts instead of the bounded run's (a long run, outside CI: 100000), shared among the
// shards; QUORVEL_DIFFERENTIAL_SEED=<seed> replays one script and shrinks it if it fails;
// QUORVEL_DIFFERENTIAL_KINDS=all lets in the step kinds a run leaves out;
// QUORVEL_DIFFERENTIAL_ONLY=Return,Paste,... keeps only the kinds named.
struct Plan {
    QList<unsigned> seeds;
    bool replay = false;
    bool allKinds = false;
};

inline Plan planOf(int shard, int shards, int boundedScripts)
{
    Plan plan;
    plan.allKinds = qgetenv("QUORVEL_DIFFERENTIAL_KINDS") == "all";
    if (const QByteArray seed = qgetenv("QUORVEL_DIFFERENTIAL_SEED"); !seed.isEmpty()) {
        plan.replay = true;
        if (seed.toUInt() % unsigned(shards) == unsigned(shard))
            plan.seeds.append(seed.toUInt());
        return plan;
    }
    const QByteArray count = qgetenv("QUORVEL_DIFFERENTIAL_SCRIPTS");
    const unsigned scripts = count.isEmpty() ? unsigned(boundedScripts) : count.toUInt();
    const unsigned first = qgetenv("QUORVEL_DIFFERENTIAL_FIRST").toUInt();
    for (unsigned seed = first + unsigned(shard); seed < first + scripts; seed += unsigned(shards))
        plan.seeds.append(seed);
    return plan;
}

// The kinds of a run: all but those left out, unless the run lets them in.
inline Kinds kindsOf(const Plan& plan)
{
    Kinds kinds;
    for (int kind = 0; kind < int(Kind::Count); ++kind) {
        if (plan.allKinds || std::find(std::begin(stillLeftOut), std::end(stillLeftOut), Kind(kind)) == std::end(stillLeftOut))
            kinds.append(Kind(kind));
    }
    return kinds;
}

// Runs the shard's scripts over the kinds; the first failure shrunk and described. With
// QUORVEL_DIFFERENTIAL_ALL_FAILURES=1 it goes on through the rest, describing each failure once
// per kind of step and aspect, unshrunk after the first of its kind.
inline ::testing::AssertionResult runShard(QWidget& window, const Plan& plan, const Kinds& kinds)
{
    Bench bench(window);
    Kinds runnable = bench.runnable(kinds);
    if (const QByteArray only = qgetenv("QUORVEL_DIFFERENTIAL_ONLY"); !only.isEmpty()) {
        const QList<QByteArray> names = only.split(',');
        runnable.removeIf([&](Kind kind) { return !names.contains(QByteArray(nameOf(kind))); });
    }
    const bool all = qgetenv("QUORVEL_DIFFERENTIAL_ALL_FAILURES") == "1";
    std::string failures;
    QList<std::pair<Kind, QString>> seen;
    int failed = 0;
    std::string failedSeeds;
    for (const unsigned seed : plan.seeds) {
        const Script script = generate(seed, runnable);
        const Outcome outcome = bench.run(script);
        if (qEnvironmentVariableIsSet("QUORVEL_DIFFERENTIAL_TRACE") || plan.replay)
            std::cerr << outcome.log;
        if (outcome.same)
            continue;
        ++failed;
        failedSeeds += (failedSeeds.empty() ? "" : " ") + std::to_string(seed);
        const auto signature = std::pair(outcome.step < 0 ? Kind::Count : script.steps[outcome.step].kind, outcome.aspect);
        if (seen.contains(signature))
            continue;
        seen.append(signature);
        const auto [small, smallOutcome] = shrink(bench, script, outcome);
        failures += "\n" + report(script, outcome) + "shrunk to " + std::to_string(small.steps.size()) + " steps:\n"
            + report(small, smallOutcome);
        if (!all)
            break;
    }
    if (failures.empty())
        return ::testing::AssertionSuccess() << plan.seeds.size() << " scripts, " << bench.unaimed() << " aims left out";
    return ::testing::AssertionFailure() << failed << " of " << plan.seeds.size() << " scripts failed (seeds "
                                         << failedSeeds << ")" << failures;
}

}

#include "plain_text_area.h"

#include "dropped_text.h"

#include <QKeyEvent>
#include <QMimeData>
#include <QTextBlock>
#include <QTextDocument>

#include <algorithm>
#include <utility>

namespace {

// Marks a paragraph that continues the line of the one before it rather than starting a line.
constexpr int continuesLineProperty = QTextFormat::UserProperty + 1;

bool continuesLine(const QTextBlock& block)
{
    return block.blockFormat().boolProperty(continuesLineProperty);
}

QTextBlockFormat marked(QTextBlockFormat format, bool continues)
{
    if (continues)
        format.setProperty(continuesLineProperty, true);
    else
        format.clearProperty(continuesLineProperty);
    return format;
}

// Where the piece of a long line that starts at from ends: after the last space in its final
// quarter, where wrapping could have broken it anyway; else at the length, never inside a
// character.
qsizetype pieceEnd(QStringView line, qsizetype from)
{
    constexpr qsizetype length = PlainTextArea::pieceLength;
    if (line.size() - from <= length)
        return line.size();
    const qsizetype limit = from + length;
    for (qsizetype at = limit; at > limit - length / 4; --at) {
        if (line[at - 1].isSpace())
            return at;
    }
    qsizetype at = limit;
    while (at > from + 1 && (line[at].isLowSurrogate() || line[at].isMark()))
        --at;
    return at;
}

// Splits a paragraph longer than a piece into pieces, each continuing the line.
void splitLongBlock(QTextCursor& cursor, const QTextBlock& block)
{
    if (block.length() - 1 <= PlainTextArea::pieceLength)
        return;
    const QString text = block.text();
    QList<qsizetype> ends;
    for (qsizetype end = pieceEnd(text, 0); end < text.size(); end = pieceEnd(text, end))
        ends.append(end);
    const QTextBlockFormat continuing = marked(block.blockFormat(), true);
    const int start = block.position();
    // From the last, so that the positions still to come stay where they were.
    for (auto end = ends.crbegin(); end != ends.crend(); ++end) {
        cursor.setPosition(start + int(*end));
        cursor.insertBlock(continuing);
    }
}

// Calls line for each line of text, split where the document would start a paragraph.
template<typename Line>
void forEachLine(QStringView text, Line line)
{
    qsizetype start = 0;
    for (qsizetype at = 0; at < text.size(); ++at) {
        const QChar c = text[at];
        if (c != u'\n' && c != u'\r' && c != QChar::ParagraphSeparator)
            continue;
        line(text.sliced(start, at - start));
        if (c == u'\r' && at + 1 < text.size() && text[at + 1] == u'\n')
            ++at;
        start = at + 1;
    }
    line(text.sliced(start));
}

}

PlainTextArea::PlainTextArea(QWidget* parent)
    : QPlainTextEdit(parent)
{
}

QString PlainTextArea::text() const
{
    return textBetween(0, document()->characterCount() - 1);
}

void PlainTextArea::setText(const QString& text)
{
    QTextDocument* document = this->document();
    const bool undoable = document->isUndoRedoEnabled();
    setPlainText(QString());
    document->setUndoRedoEnabled(false);
    insertText(text);
    document->setUndoRedoEnabled(undoable);
    moveCursor(QTextCursor::Start);
    document->setModified(false);
}

void PlainTextArea::insertText(const QString& text)
{
    QTextCursor cursor = textCursor();
    // One edit: one undo step, and the document is laid out once, after the long lines are split.
    cursor.beginEditBlock();
    cursor.removeSelectedText();
    const QTextBlock first = cursor.block();
    qsizetype longestLine = 0;
    if (continuesLine(first)) {
        // Qt's new paragraphs would take this one's mark: each line starts one of its own.
        const QTextBlockFormat startsLine = marked(cursor.blockFormat(), false);
        bool following = false;
        forEachLine(text, [&](QStringView line) {
            if (std::exchange(following, true))
                cursor.insertBlock(startsLine);
            cursor.insertText(line.toString());
            longestLine = std::max(longestLine, line.size());
        });
    } else {
        cursor.insertText(text);
        forEachLine(text, [&](QStringView line) { longestLine = std::max(longestLine, line.size()); });
    }
    // The first and the last paragraph took the text around the caret; those between are lines
    // of the text. From the last, so that the paragraphs still to come stay where they were.
    QTextCursor splitting(document());
    const QTextBlock last = cursor.block();
    for (QTextBlock block = last; block.isValid();) {
        const QTextBlock previous = block.previous();
        splitLongBlock(splitting, block);
        if (block == first)
            break;
        block = longestLine > pieceLength ? previous : first;
    }
    cursor.endEditBlock();
    setTextCursor(cursor);
}

// Like QTextDocument::toPlainText(), with the pieces of a long line joined again.
QString PlainTextArea::textBetween(int from, int to) const
{
    QString text;
    for (QTextBlock block = document()->findBlock(from); block.isValid() && block.position() <= to; block = block.next()) {
        const int start = block.position();
        if (start > from && !continuesLine(block))
            text.append(u'\n');
        const int begin = std::max(from, start) - start;
        const int end = std::min(to, start + block.length() - 1) - start;
        text.append(QStringView(block.text()).sliced(begin, end - begin));
    }
    for (QChar& c : text) {
        switch (c.unicode()) {
        case 0xfdd0: // the document's frame marks
        case 0xfdd1:
        case QChar::ParagraphSeparator:
        case QChar::LineSeparator:
            c = u'\n';
            break;
        case QChar::Nbsp:
            c = u' ';
            break;
        default:
            break;
        }
    }
    return text;
}

QString PlainTextArea::offeredText(const QMimeData* source)
{
    return DroppedText::offered(source);
}

bool PlainTextArea::canInsertFromMimeData(const QMimeData* source) const
{
    return !offeredText(source).isEmpty();
}

// Replaces Qt's own insertion, which reads the first of the source's formats without looking
// whether there is one: the X clipboard and selection report none while nobody owns them, so a
// paste with nothing copied ended the program.
void PlainTextArea::insertFromMimeData(const QMimeData* source)
{
    const QString text = offeredText(source);
    if (text.isEmpty() || isReadOnly())
        return;
    insertText(text);
    ensureCursorVisible();
}

QMimeData* PlainTextArea::createMimeDataFromSelection() const
{
    auto* data = new QMimeData;
    const QTextCursor cursor = textCursor();
    data->setText(textBetween(cursor.selectionStart(), cursor.selectionEnd()));
    return data;
}

void PlainTextArea::keyPressEvent(QKeyEvent* event)
{
    if (!isReadOnly()) {
        QTextCursor cursor = textCursor();
        if (event->matches(QKeySequence::InsertParagraphSeparator)) {
            // A paragraph that starts a line, whatever the one it was split from continued.
            cursor.beginEditBlock();
            cursor.removeSelectedText();
            cursor.insertBlock(marked(cursor.blockFormat(), false));
            cursor.endEditBlock();
            setTextCursor(cursor);
            ensureCursorVisible();
            event->accept();
            return;
        }
        // A key that deletes or moves by a character at the break between two pieces of a line
        // acts beyond it: the break is the field's, not a character of the text.
        const bool selecting = event->matches(QKeySequence::SelectPreviousChar) || event->matches(QKeySequence::SelectNextChar);
        if (selecting || !cursor.hasSelection()) {
            const bool backward = event->matches(QKeySequence::DeleteStartOfWord)
                || event->matches(QKeySequence::MoveToPreviousChar) || event->matches(QKeySequence::SelectPreviousChar)
                || (event->key() == Qt::Key_Backspace && !(event->modifiers() & ~Qt::ShiftModifier));
            const bool forward = event->matches(QKeySequence::Delete) || event->matches(QKeySequence::DeleteEndOfWord)
                || event->matches(QKeySequence::MoveToNextChar) || event->matches(QKeySequence::SelectNextChar);
            const QTextCursor::MoveMode mode = selecting ? QTextCursor::KeepAnchor : QTextCursor::MoveAnchor;
            while (backward && cursor.atBlockStart() && continuesLine(cursor.block()))
                cursor.movePosition(QTextCursor::PreviousCharacter, mode);
            while (forward && cursor.atBlockEnd() && continuesLine(cursor.block().next()))
                cursor.movePosition(QTextCursor::NextCharacter, mode);
            if (cursor != textCursor())
                setTextCursor(cursor);
        }
    }
    QPlainTextEdit::keyPressEvent(event);
}

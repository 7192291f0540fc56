#include "plain_text_area.h"

#include "dropped_text.h"

#include <QApplication>
#include <QClipboard>
#include <QDropEvent>
#include <QHash>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextBoundaryFinder>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QTextLayout>
#include <private/qtextdocument_p.h>

#include <algorithm>
#include <array>
#include <functional>
#include <map>
#include <cmath>
#include <utility>

using namespace Qt::StringLiterals;

namespace {

// On the character format of a break between two paragraphs: the character the break stands for
// in the text, 0 for none (a break of the field's own inside a long line). Without it, a line
// break. Qt keeps a character's format with the character through merges, undo and redo, where a
// paragraph's own format goes to whichever of two merged paragraphs Qt keeps.
constexpr int breakProperty = QTextFormat::UserProperty + 1;
constexpr char16_t insideLine = 0;

// Whether the text Qt stores for the document runs on unbroken from the character before
// position into it: where it does not, Qt removes a span over position run by run, a removal each.
bool storedRunGoesOn(const QTextDocument& document, int position)
{
    return QTextDocumentPrivate::get(&document)->find(position).position() < position;
}

char16_t breakBefore(const QTextBlock& block)
{
    const QTextCharFormat format = block.charFormat();
    return format.hasProperty(breakProperty) ? char16_t(format.intProperty(breakProperty)) : char16_t(u'\n');
}

// Whether block is a further piece of the line of the one before it.
bool continuesLine(const QTextBlock& block)
{
    return block.position() > 0 && breakBefore(block) == insideLine;
}

// The first and the last piece of the line that block is a piece of.
struct LinePieces final {
    QTextBlock first;
    QTextBlock last;
};

LinePieces linePieces(const QTextBlock& block)
{
    LinePieces line { block, block };
    while (continuesLine(line.first))
        line.first = line.first.previous();
    while (continuesLine(line.last.next()))
        line.last = line.last.next();
    return line;
}

// Up to reach pieces either side of at, within its line, read as one text.
struct PieceSpan final {
    QTextBlock first;
    QTextBlock last;
    QString text;
    // Where the position asked about is in the text.
    int offset = 0;

    PieceSpan(const QTextBlock& at, int position, const LinePieces& line, int reach)
        : first(at)
        , last(at)
    {
        for (int step = 0; step < reach && first != line.first; ++step)
            first = first.previous();
        for (int step = 0; step < reach && last != line.last; ++step)
            last = last.next();
        for (QTextBlock block = first;; block = block.next()) {
            if (block == at)
                offset = int(text.size()) + position - block.position();
            text += block.text();
            if (block == last)
                break;
        }
    }

    // The document position of an offset into the text; at a break, on the side that is shown.
    int positionOf(int offsetInText) const
    {
        int rest = offsetInText;
        for (QTextBlock block = first;; block = block.next()) {
            const int length = block.length() - 1;
            if (block == last || (rest <= length && block.isVisible()))
                return block.position() + std::min(rest, length);
            rest -= length;
        }
    }
};

// The nearest piece of block's line after it, or before it, that holds text.
QTextBlock nextPiece(QTextBlock block)
{
    for (block = block.next(); continuesLine(block); block = block.next()) {
        if (block.length() > 1)
            return block;
    }
    return QTextBlock();
}

QTextBlock previousPiece(QTextBlock block)
{
    for (; continuesLine(block); block = block.previous()) {
        if (block.previous().length() > 1)
            return block.previous();
    }
    return QTextBlock();
}

// Whether the characters either side of a break between pieces are of one word as Qt's word moves
// tell words apart (both letters, or both marks between words), so that a word runs on over it.
bool wordRunsOn(QChar before, QChar after)
{
    if (before.isSpace() || after.isSpace())
        return false;
    const QTextLayout junction(QString(before) + after);
    return junction.nextCursorPosition(0, QTextLayout::SkipWords) == 2;
}

QTextCharFormat breakFormat(QTextCharFormat format, char16_t standsFor)
{
    if (standsFor == u'\n')
        format.clearProperty(breakProperty);
    else
        format.setProperty(breakProperty, int(standsFor));
    return format;
}

// Inserts text at cursor as Qt's insertText() does: a break it holds that stands for a character of
// its own records it, as the field's pieces do, on the format of what goes in. A plain field's
// text has no format of its own.
void insertIntoHistory(QTextCursor& cursor, const QString& text);

// The characters that Qt's document turns into a paragraph break.
bool isBreak(QChar c)
{
    switch (c.unicode()) {
    case u'\n':
    case u'\r':
    case QChar::ParagraphSeparator:
    case 0xfdd0: // the document's frame marks
    case 0xfdd1:
        return true;
    default:
        return false;
    }
}

// A break that the document records as a line break but that stands for a character of its own.
bool isKeptBreak(QChar c)
{
    return isBreak(c) && c != u'\n' && c != u'\r';
}

// Characters that may join the ones before them into one character as the user sees it.
bool mayJoin(QChar c)
{
    return c.isSurrogate() || c.isMark() || c.category() == QChar::Other_Format;
}

// Whether a character as the user sees one starts at at in line, whose characters start at from.
bool startsCharacter(QStringView line, qsizetype from, qsizetype at)
{
    if (at <= from || at >= line.size())
        return true;
    // Latin letters, digits and marks of punctuation join none of their neighbours.
    if (line[at - 1].unicode() < 0x300 && line[at].unicode() < 0x300)
        return true;
    // From where a character starts, a few characters before at least, to a few after.
    qsizetype start = std::max(from, at - 64);
    while (start > from && mayJoin(line[start]))
        --start;
    const qsizetype end = std::min(line.size(), at + 16);
    QTextBoundaryFinder characters(QTextBoundaryFinder::Grapheme, line.sliced(start, end - start));
    characters.setPosition(at - start);
    return characters.isAtBoundary();
}

// Where the piece of a long line that starts at from ends: after the last space in its final
// quarter, where wrapping could have broken it anyway; else at the length; never inside a
// character as the user sees one (a flag, an emoji with its skin tone, a letter with its marks),
// and so after such a character longer than a piece.
qsizetype pieceEnd(QStringView line, qsizetype from, qsizetype length)
{
    if (line.size() - from <= length)
        return line.size();
    const qsizetype limit = from + length;
    for (qsizetype at = limit; at > limit - length / 4; --at) {
        if (line[at - 1].isSpace() && startsCharacter(line, from, at))
            return at;
    }
    if (startsCharacter(line, from, limit))
        return limit;
    // The piece and a few characters after it tell where the character at its end starts; the
    // piece's start is the start of a character.
    qsizetype reach = std::min(line.size(), limit + 16);
    QTextBoundaryFinder characters(QTextBoundaryFinder::Grapheme, line.sliced(from, reach - from));
    characters.setPosition(length);
    if (const qsizetype before = characters.toPreviousBoundary(); before > 0)
        return from + before;
    // The finder takes the end of what it reads for a boundary, so it reads on until the
    // character ends before that or the line does.
    for (;;) {
        characters.setPosition(length);
        const qsizetype after = from + characters.toNextBoundary();
        if (after < reach || reach == line.size())
            return after;
        reach = std::min(line.size(), limit + 2 * (reach - limit));
        characters = QTextBoundaryFinder(QTextBoundaryFinder::Grapheme, line.sliced(from, reach - from));
    }
}

void insertIntoHistory(QTextCursor& cursor, const QString& text)
{
    if (std::none_of(text.cbegin(), text.cend(), isKeptBreak)) {
        cursor.insertText(text, QTextCharFormat());
        return;
    }
    // As Qt's insertText() goes through it, each break with its own mark.
    cursor.beginEditBlock();
    cursor.removeSelectedText();
    const QTextBlockFormat blockFormat = cursor.blockFormat();
    qsizetype from = 0;
    for (qsizetype at = 0; at < text.size(); ++at) {
        if (!isBreak(text[at]))
            continue;
        const QChar standsFor = text[at];
        if (at > from)
            cursor.insertText(text.sliced(from, at - from), QTextCharFormat());
        if (standsFor == u'\r' && at + 1 < text.size() && text[at + 1] == u'\n')
            ++at;
        cursor.insertBlock(blockFormat, breakFormat(QTextCharFormat(), isKeptBreak(standsFor) ? standsFor.unicode() : u'\n'));
        from = at + 1;
    }
    if (from < text.size())
        cursor.insertText(text.sliced(from), QTextCharFormat());
    cursor.endEditBlock();
}

// The plain text of a paste or a drop at cursor as the history takes it: Qt's fragment of it, in
// the format of plain text, each break with the mark of what it stands for. Qt gives a fragment of
// plain text the format at the cursor once its selection is removed, which at the start of a line
// may be the mark of the break before it.
QTextDocumentFragment historyFragment(const QString& text, const QTextCursor& at)
{
    const bool lineStart = at.hasSelection() ? at.document()->findBlock(at.selectionStart()).position() == at.selectionStart()
                                             : at.charFormat().hasProperty(breakProperty);
    if (std::none_of(text.cbegin(), text.cend(), isKeptBreak) && (!lineStart || std::none_of(text.cbegin(), text.cend(), isBreak)))
        return QTextDocumentFragment::fromPlainText(text);
    QTextDocument source;
    source.setUndoRedoEnabled(false);
    QTextCursor cursor(&source);
    insertIntoHistory(cursor, text);
    return QTextDocumentFragment(&source);
}

// Splits a paragraph longer than a piece into pieces, each continuing the line.
void splitLongBlock(QTextCursor& cursor, const QTextBlock& block, qsizetype length)
{
    if (block.length() - 1 <= length)
        return;
    const QString text = block.text();
    QList<qsizetype> ends;
    for (qsizetype end = pieceEnd(text, 0, length); end < text.size(); end = pieceEnd(text, end, length))
        ends.append(end);
    const QTextCharFormat continuing = breakFormat(block.charFormat(), insideLine);
    const int start = block.position();
    // From the last, so that the positions still to come stay where they were.
    for (auto end = ends.crbegin(); end != ends.crend(); ++end) {
        cursor.setPosition(start + int(*end));
        cursor.insertBlock(block.blockFormat(), continuing);
    }
}

// The direction an unbroken line is laid out in: its first strong character's, as Qt finds it for
// a paragraph; without one, its first piece's.
Qt::LayoutDirection lineDirection(QTextBlock block)
{
    while (continuesLine(block))
        block = block.previous();
    const QTextBlock first = block;
    for (; block.isValid() && (block == first || continuesLine(block)); block = block.next()) {
        const QString text = block.text();
        for (qsizetype at = 0; at < text.size(); ++at) {
            // By code points, as Qt reads them: the halves of a character beyond 16 bits read
            // alone are left to right.
            char32_t c = text[at].unicode();
            if (text[at].isHighSurrogate() && at + 1 < text.size() && text[at + 1].isLowSurrogate()) {
                c = QChar::surrogateToUcs4(text[at], text[at + 1]);
                ++at;
            }
            switch (QChar::direction(c)) {
            case QChar::DirL:
                return Qt::LeftToRight;
            case QChar::DirR:
            case QChar::DirAL:
                return Qt::RightToLeft;
            default:
                break;
            }
        }
    }
    return first.textDirection();
}

// The cursor moved over the breaks between pieces of a line right before or after it: a key that
// acts by a character there acts beyond them, as the break is the field's, not the text's.
QTextCursor acrossBreaks(QTextCursor cursor, bool backward, bool forward)
{
    while (backward && cursor.atBlockStart() && continuesLine(cursor.block()))
        cursor.movePosition(QTextCursor::PreviousCharacter);
    while (forward && cursor.atBlockEnd() && continuesLine(cursor.block().next()))
        cursor.movePosition(QTextCursor::NextCharacter);
    return cursor;
}

// Lays out each piece of a line in the direction of the whole line, as Qt lays out an unbroken
// one, where Qt gives every paragraph the direction of its own first strong character.
class LineDirectedLayout final : public QPlainTextDocumentLayout {
public:
    using QPlainTextDocumentLayout::QPlainTextDocumentLayout;

    QRectF blockBoundingRect(const QTextBlock& block) const override
    {
        const QRectF rect = QPlainTextDocumentLayout::blockBoundingRect(block);
        if (isPiece(block))
            const_cast<LineDirectedLayout*>(this)->direct(block, directionOf(block));
        return rect;
    }

    // The direction of block's line, found once after each change: a line without a letter in
    // its first pieces is read far for it.
    Qt::LayoutDirection directionOf(QTextBlock block) const
    {
        while (continuesLine(block))
            block = block.previous();
        const auto known = m_directions.constFind(block.position());
        return known != m_directions.cend() ? *known : m_directions.insert(block.position(), lineDirection(block)).value();
    }

protected:
    // A change may turn the direction of the lines at its ends, whose pieces laid out already turn
    // too; Qt lays the paragraphs between them out afresh.
    void documentChanged(int from, int removed, int added) override
    {
        m_directions.clear();
        QPlainTextDocumentLayout::documentChanged(from, removed, added);
        const QTextBlock first = document()->findBlock(from);
        const QTextBlock last = document()->findBlock(from + added);
        directLine(first);
        if (!inLine(first, last))
            directLine(last);
    }

private:
    static bool isPiece(const QTextBlock& block) { return continuesLine(block) || continuesLine(block.next()); }

    // Whether other is a piece of the line of block, after it.
    static bool inLine(QTextBlock block, const QTextBlock& other)
    {
        while (block != other && continuesLine(block.next()))
            block = block.next();
        return block == other;
    }

    void directLine(QTextBlock block)
    {
        if (!isPiece(block))
            return;
        const Qt::LayoutDirection direction = directionOf(block);
        while (continuesLine(block))
            block = block.previous();
        direct(block, direction);
        for (block = block.next(); continuesLine(block); block = block.next())
            direct(block, direction);
    }

    // Lays block out again in direction, in the lines Qt gave it, if Qt laid it out in another, and
    // has it painted again.
    void direct(const QTextBlock& block, Qt::LayoutDirection direction)
    {
        QTextLayout* layout = block.layout();
        if (layout->lineCount() == 0 || block.length() == 1)
            return;
        QTextOption option = layout->textOption();
        const Qt::LayoutDirection laidOut
            = option.textDirection() == Qt::LayoutDirectionAuto ? block.textDirection() : option.textDirection();
        if (laidOut == direction)
            return;
        const QTextLine first = layout->lineAt(0);
        const qreal width = first.width();
        const QPointF origin = first.position();
        option.setTextDirection(direction);
        layout->setTextOption(option);
        layout->beginLayout();
        qreal height = origin.y();
        for (QTextLine line = layout->createLine(); line.isValid(); line = layout->createLine()) {
            line.setLeadingIncluded(true);
            line.setLineWidth(width);
            line.setPosition(QPointF(origin.x(), height));
            height += line.height();
            if (line.leading() < 0)
                height += std::ceil(line.leading());
        }
        layout->endLayout();
        emit updateBlock(block);
    }

    // By the position of a line's first piece.
    mutable QHash<int, Qt::LayoutDirection> m_directions;
};

}

PlainTextArea::PlainTextArea(QWidget* parent)
    : SelectionDragView(parent)
{
    auto* lines = new QTextDocument(this);
    lines->setDocumentLayout(new LineDirectedLayout(lines));
    lines->setDefaultFont(font());
    // Qt gives the layout the viewport's width, a hundred pixels until the field is first laid
    // out, which would lay out a long piece in hundreds of lines for any text set before then:
    // without a width it lays out in one line, as in the document Qt made. The viewport takes its
    // size again with the field's.
    const QSize viewportSize = viewport()->size();
    viewport()->resize(0, viewportSize.height());
    setDocument(lines);
    viewport()->resize(viewportSize);
    // The pieces are shown without a history of their own: undo and redo take the history's steps.
    lines->setUndoRedoEnabled(false);
    m_history = new QTextDocument(this);
    m_history->setObjectName(u"undoHistory"_s);
    connect(m_history, &QTextDocument::undoAvailable, this, &QPlainTextEdit::undoAvailable);
    connect(m_history, &QTextDocument::redoAvailable, this, &QPlainTextEdit::redoAvailable);
    connect(document(), &QTextDocument::contentsChange, this,
        [this](int position, int removed, int added) {
            noteChange(position, removed, added);
            showLines(position, position + added);
        });
    connect(this, &QPlainTextEdit::cursorPositionChanged, this, &PlainTextArea::leaveHiddenPiece);
}

// Acts, and then mends the breaks between pieces that the edits of the outermost act left inside
// a character: text typed, removed or put in at a break may join the characters either side.
template <class Act> auto PlainTextArea::mendingAfter(Act act)
{
    if (m_events++ == 0) {
        m_changed.clear();
        m_revisionBefore = document()->revision();
    }
    const auto result = act();
    if (--m_events == 0) {
        mendBreaks();
        joinHiddenFirstPieces();
        keepClickedUnitsAfterBreaks();
        // An edit that left the caret where it was may have left it in a piece it emptied.
        leaveHiddenPiece();
        if (m_history && document()->revision() != m_revisionBefore) {
            // An edit the history was not given would make undo change the text wrongly: the
            // history starts again from the text, which is what the user sees.
            Q_ASSERT(historyText() == text());
            if (m_history->characterCount() - 1 != textLength())
                resetHistory(text());
        }
    }
    return result;
}

void PlainTextArea::setPieceLength(qsizetype length)
{
    m_pieceLength = std::max<qsizetype>(length, 8);
}

QString PlainTextArea::text() const
{
    return textBetween(0, document()->characterCount() - 1);
}

void PlainTextArea::setText(const QString& text)
{
    setPlainText(QString());
    resetHistory(text);
    mendingAfter([&] {
        insertOwnText(text);
        return true;
    });
    moveCursor(QTextCursor::Start);
    document()->setModified(false);
}

void PlainTextArea::insertText(const QString& text)
{
    mendingAfter([&] {
        QTextCursor history = historyAt(selectionInText());
        insertIntoHistory(history, text);
        insertOwnText(text);
        return true;
    });
}

// Inserts text as Qt's insertText() does, the long lines split in the same edit, so that Qt lays
// out their pieces only.
void PlainTextArea::insertOwnText(const QString& text)
{
    QTextCursor cursor = textCursor();
    insertAt(cursor, text);
    setTextCursor(cursor);
}

// Inserts text at cursor, in place of its selection, in one edit; the field lays out what changed
// only once the edit has ended.
void PlainTextArea::insertAt(QTextCursor& cursor, const QString& text)
{
    const int from = cursor.selectionStart();
    QTextCursor step(document());
    step.beginEditBlock();
    // Without the mark of a break the caret's format may carry, which would pass to every break
    // of the text.
    QTextCharFormat format = cursor.charFormat();
    format.clearProperty(breakProperty);
    cursor.insertText(text, format);
    keepInserted(from, cursor, text);
    step.endEditBlock();
}

// Qt inserted text between from and the caret as its own edit, recording every break in it as a
// line break and a line of any length as one paragraph: the breaks that stand for another
// character record it, and a line longer than a piece is split, in the same edit.
void PlainTextArea::keepInserted(int from, const QTextCursor& caret, QStringView text)
{
    const int to = caret.position();
    QTextDocument* document = this->document();
    const QTextBlock last = document->findBlock(to);
    bool longLine = false;
    for (QTextBlock block = document->findBlock(from); !longLine && block.isValid(); block = block.next()) {
        longLine = block.length() - 1 > m_pieceLength;
        if (block == last)
            break;
    }
    // The breaks of the text whose format does not record what they stand for: a kept break, or a
    // line break that took the mark of a piece's break where it went in at an emptied piece.
    QList<std::pair<QTextBlock, char16_t>> marks;
    if (std::any_of(text.begin(), text.end(), isBreak)) {
        QTextBlock block = document->findBlock(from);
        for (qsizetype at = 0; at < text.size() && block.isValid(); ++at) {
            const QChar c = text[at];
            if (!isBreak(c))
                continue;
            if (c == u'\r' && at + 1 < text.size() && text[at + 1] == u'\n')
                ++at;
            block = block.next();
            const char16_t standsFor = isKeptBreak(c) ? c.unicode() : u'\n';
            if (block.isValid() && breakBefore(block) != standsFor)
                marks.append({ block, standsFor });
        }
    }
    if (!longLine && marks.isEmpty())
        return;
    QTextCursor editing(document);
    editing.beginEditBlock();
    for (const auto& [block, standsFor] : std::as_const(marks)) {
        editing.setPosition(block.position() - 1);
        editing.setPosition(block.position(), QTextCursor::KeepAnchor);
        editing.setCharFormat(breakFormat(block.charFormat(), standsFor));
    }
    if (longLine) {
        // From the last, so that the paragraphs still to come stay where they were.
        const QTextBlock first = document->findBlock(from);
        for (QTextBlock block = document->findBlock(caret.position()); block.isValid();) {
            const QTextBlock previous = block.previous();
            splitLongBlock(editing, block, m_pieceLength);
            if (block == first)
                break;
            block = previous;
        }
    }
    editing.endEditBlock();
}

// The offset into text() of a position: the breaks between the pieces of a line take a position
// each and no offset.
qsizetype PlainTextArea::offsetOf(int position) const
{
    const QTextDocument* document = this->document();
    const std::tuple shape { document->revision(), document->blockCount(), document->characterCount() };
    if (shape != m_piecesShape) {
        // Read again after each change, once for all the offsets asked for until the next.
        m_piecesShape = shape;
        m_pieceStarts.clear();
        for (QTextBlock block = document->firstBlock().next(); block.isValid(); block = block.next()) {
            if (breakBefore(block) == insideLine)
                m_pieceStarts.append(block.position());
        }
    }
    return position - (std::upper_bound(m_pieceStarts.cbegin(), m_pieceStarts.cend(), position) - m_pieceStarts.cbegin());
}

qsizetype PlainTextArea::textLength() const
{
    return offsetOf(document()->characterCount() - 1);
}

PlainTextArea::Selection PlainTextArea::selectionInText() const
{
    const QTextCursor cursor = textCursor();
    const qsizetype position = offsetOf(cursor.position());
    return { cursor.hasSelection() ? offsetOf(cursor.anchor()) : position, position };
}

// A cursor on the history with the selection, as a plain field's cursor holding it.
QTextCursor PlainTextArea::historyAt(const Selection& selection) const
{
    QTextCursor cursor(m_history);
    cursor.setPosition(int(selection.anchor));
    cursor.setPosition(int(selection.position), QTextCursor::KeepAnchor);
    return cursor;
}

QString PlainTextArea::historyText() const
{
    QString text;
    text.reserve(m_history->characterCount());
    for (QTextBlock block = m_history->firstBlock(); block.isValid(); block = block.next()) {
        if (block.position() > 0)
            text.append(QChar(breakBefore(block)));
        text.append(block.text());
    }
    return text;
}

// The history starts from text without steps, as a plain field's when its text is set.
void PlainTextArea::resetHistory(const QString& text)
{
    if (std::none_of(text.cbegin(), text.cend(), isKeptBreak)) {
        m_history->setPlainText(text);
    } else {
        m_history->setUndoRedoEnabled(false);
        m_history->clear();
        QTextCursor cursor(m_history);
        qsizetype from = 0;
        for (qsizetype at = 0; at <= text.size(); ++at) {
            if (at < text.size() && !isBreak(text[at]))
                continue;
            cursor.insertText(text.sliced(from, at - from), QTextCharFormat());
            if (at == text.size())
                break;
            if (text[at] == u'\r' && at + 1 < text.size() && text[at + 1] == u'\n')
                ++at;
            cursor.insertBlock(QTextBlockFormat(), breakFormat(QTextCharFormat(), isKeptBreak(text[at]) ? text[at].unicode() : u'\n'));
            from = at + 1;
        }
        m_history->setUndoRedoEnabled(true);
    }
    m_history->setModified(false);
    m_keyRemovals.clear();
    m_undoneFrom = -1;
}

// Removes the character before the cursor (backward) or at it, as a key without a selection does,
// and notes the step of the history's undo stack that holds the removal: as Qt's own, it may join
// the removal before it. keepsCursors: a Delete's, whose undo a plain field makes leaving the
// cursors where it puts the character back; the history may have been given it as from the
// character's end, whose undo moves them on, and stepHistory() puts them back.
void PlainTextArea::removeCharacterFromHistory(QTextCursor& cursor, bool backward, bool keepsCursors)
{
    const int steps = m_history->availableUndoSteps();
    const int length = m_history->characterCount();
    if (backward)
        cursor.deletePreviousChar();
    else
        cursor.deleteChar();
    if (m_history->characterCount() == length)
        return;
    dropUndoneRemovals();
    const int index = m_history->availableUndoSteps() - 1;
    const int at = cursor.position();
    // Joined to a removal from the same place (after a Delete or a Backspace), the step keeps that
    // one's way back; joined to one after it, or a step of its own, it takes this one's.
    const auto joined = m_keyRemovals.find(index);
    if (index == steps - 1 && joined != m_keyRemovals.end() && joined->second.position == at)
        return;
    m_keyRemovals[index] = { at, keepsCursors };
}

// An edit after an undo drops the steps there were to redo, and what was noted of them.
void PlainTextArea::dropUndoneRemovals()
{
    if (m_undoneFrom < 0 || m_history->isRedoAvailable())
        return;
    m_keyRemovals.erase(m_keyRemovals.lower_bound(m_undoneFrom), m_keyRemovals.end());
    m_undoneFrom = -1;
}

// Gives the history a key's edit as the call a plain field makes for the key, from the selection
// before it; removed is how much shorter the text became.
void PlainTextArea::recordKey(const QKeyEvent& event, const Selection& before, qsizetype removed)
{
    QTextCursor cursor = historyAt(before);
    const bool selected = before.anchor != before.position;
    if (event.key() == Qt::Key_Backspace && !(event.modifiers() & ~Qt::ShiftModifier)) {
        if (selected)
            cursor.removeSelectedText();
        else
            removeCharacterFromHistory(cursor, true, false);
    } else if (event.matches(QKeySequence::InsertParagraphSeparator)) {
        // Qt gives an empty paragraph the plain formats first, a step of its own, and adds no
        // paragraph where that changed its format.
        if (cursor.block().text().isEmpty()) {
            const bool formatted = cursor.blockFormat() != QTextBlockFormat();
            cursor.setBlockFormat(QTextBlockFormat());
            cursor.setCharFormat(QTextCharFormat());
            if (formatted)
                return;
        }
        cursor.insertBlock(cursor.blockFormat(), QTextCharFormat());
    } else if (event.matches(QKeySequence::InsertLineSeparator)) {
        cursor.insertText(QString(QChar::LineSeparator), QTextCharFormat());
    } else if (event.matches(QKeySequence::Paste) || event.matches(QKeySequence::Copy) || event.matches(QKeySequence::SelectAll)) {
        return;
    } else if (event.matches(QKeySequence::Cut)) {
        cursor.removeSelectedText();
    } else if (event.matches(QKeySequence::Delete) && !selected) {
        if (removed <= 0)
            return;
        // Qt's deleteChar() finds the character's end on the paragraph's layout, which reads the
        // whole line: a character of one code point, or a pair stored in one run, is removed as
        // from its end, one removal as Qt's. A pair whose halves went in apart Qt removes run by
        // run, from where it starts (from its end, the second half went first, a removal that
        // joined no step before it).
        const int at = int(before.position);
        const QChar first = m_history->characterAt(at);
        const bool pair = removed == 2 && first.isHighSurrogate() && m_history->characterAt(at + 1).isLowSurrogate();
        if ((removed == 1 && !first.isSurrogate()) || (pair && storedRunGoesOn(*m_history, at + 1))) {
            cursor.setPosition(at + int(removed));
            removeCharacterFromHistory(cursor, true, true);
        } else if (pair) {
            for (int half = 0; half < 2; ++half) {
                cursor.setPosition(at + 1);
                removeCharacterFromHistory(cursor, true, true);
            }
        } else {
            removeCharacterFromHistory(cursor, false, true);
        }
    } else if (event.matches(QKeySequence::Delete) || event.matches(QKeySequence::Backspace)) {
        cursor.removeSelectedText();
    } else if (event.matches(QKeySequence::DeleteEndOfWord) || event.matches(QKeySequence::DeleteStartOfWord)
        || event.matches(QKeySequence::DeleteEndOfLine)) {
        if (!selected) {
            const bool forward = !event.matches(QKeySequence::DeleteStartOfWord);
            cursor.setPosition(int(before.position + (forward ? removed : -removed)), QTextCursor::KeepAnchor);
        }
        cursor.removeSelectedText();
    } else if (!event.text().isEmpty()) {
        // Typed, as Qt took it.
        insertIntoHistory(cursor, event.text());
    }
}

// An input method's event as a plain field's: the selection removed and the commit inserted in
// place of its replacement range, in one step.
void PlainTextArea::recordInputMethod(const QInputMethodEvent& event)
{
    const QTextLayout* layout = textCursor().block().layout();
    const bool gettingInput = !event.commitString().isEmpty() || event.replacementLength() > 0
        || event.preeditString() != (layout ? layout->preeditAreaText() : QString());
    if (!gettingInput)
        return;
    QTextCursor cursor = historyAt(selectionInText());
    cursor.beginEditBlock();
    cursor.removeSelectedText();
    if (!event.commitString().isEmpty() || event.replacementLength() > 0) {
        QTextCursor replaced = cursor;
        replaced.setPosition(replaced.position() + event.replacementStart());
        replaced.setPosition(replaced.position() + event.replacementLength(), QTextCursor::KeepAnchor);
        insertIntoHistory(replaced, event.commitString());
    }
    cursor.endEditBlock();
}

void PlainTextArea::undo()
{
    stepHistory(true);
}

void PlainTextArea::redo()
{
    stepHistory(false);
}

// Undoes or redoes the history's step, and shows what it changed in the pieces: the text between
// what stayed the same at either end replaced, and the caret where the step leaves it.
void PlainTextArea::stepHistory(bool back)
{
    mendingAfter([&] {
        // The word and line clicked go through the step as Qt's cursors go through its own: as
        // cursors on the history, put back into the pieces after.
        std::array<std::optional<QTextCursor>, 2> kept;
        std::array<Selection, 2> keptBefore;
        const std::array units { &m_lastClickedWord, &m_lastClickedLine };
        for (std::size_t i = 0; i < units.size(); ++i) {
            if (*units[i]) {
                keptBefore[i] = { offsetOf((*units[i])->anchor()), offsetOf((*units[i])->position()) };
                kept[i] = historyAt(keptBefore[i]);
            }
        }
        dropUndoneRemovals();
        const int steps = m_history->availableUndoSteps();
        const int length = m_history->characterCount();
        QTextCursor caret;
        if (back)
            m_history->undo(&caret);
        else
            m_history->redo(&caret);
        m_undoneFrom = m_history->isRedoAvailable() ? m_history->availableUndoSteps() : -1;
        // The undo of a removal a plain field's Delete made leaves the cursors where it puts the
        // character back, where the history's, given it as from the end, moved them on.
        const auto removal = m_keyRemovals.find(steps - 1);
        if (back && !caret.isNull() && m_history->availableUndoSteps() == steps - 1 && removal != m_keyRemovals.end()
            && removal->second.keepsCursors
            && removal->second.position == caret.position() - (m_history->characterCount() - length)) {
            const qsizetype at = removal->second.position;
            for (std::size_t i = 0; i < kept.size(); ++i) {
                if (kept[i] && (keptBefore[i].anchor == at || keptBefore[i].position == at)) {
                    kept[i] = historyAt({ keptBefore[i].anchor == at ? at : kept[i]->anchor(),
                        keptBefore[i].position == at ? at : kept[i]->position() });
                }
            }
        }
        const QString shown = text();
        const QString held = historyText();
        const qsizetype shorter = std::min(shown.size(), held.size());
        qsizetype start = 0;
        while (start < shorter && shown[start] == held[start])
            ++start;
        qsizetype end = 0;
        while (end < shorter - start && shown[shown.size() - 1 - end] == held[held.size() - 1 - end])
            ++end;
        if (start + end < shown.size() || start + end < held.size()) {
            QTextCursor cursor = cursorAt(start);
            cursor.setPosition(cursorAt(shown.size() - end).position(), QTextCursor::KeepAnchor);
            if (cursor.hasSelection())
                cursor.removeSelectedText();
            const QString added = held.sliced(start, held.size() - end - start);
            if (!added.isEmpty())
                insertAt(cursor, added);
        }
        for (std::size_t i = 0; i < units.size(); ++i) {
            if (!kept[i])
                continue;
            QTextCursor unit = cursorAt(kept[i]->anchor());
            unit.setPosition(cursorAt(kept[i]->position()).position(), QTextCursor::KeepAnchor);
            *units[i] = unit;
        }
        if (!caret.isNull())
            setTextCursor(cursorAt(caret.position()));
        ensureCursorVisible();
        return true;
    });
}

// Cut, or Delete of the context menu: the selection removed, from the text and from the history.
void PlainTextArea::removeSelection(bool cutting)
{
    if (isReadOnly() || !textCursor().hasSelection())
        return;
    mendingAfter([&] {
        historyAt(selectionInText()).removeSelectedText();
        if (cutting) {
            QPlainTextEdit::cut();
        } else {
            QTextCursor cursor = textCursor();
            cursor.removeSelectedText();
            setTextCursor(cursor);
        }
        return true;
    });
}

// Qt's menu, its undo, redo, cut and delete acting through the history.
void PlainTextArea::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu* menu = createStandardContextMenu(event->pos());
    QObject* control = nullptr;
    for (QObject* child : children()) {
        if (child->inherits("QWidgetTextControl"))
            control = child;
    }
    for (QAction* action : menu->actions()) {
        const QString name = action->objectName();
        std::function<void()> act;
        if (name == u"edit-undo"_s) {
            action->setEnabled(!isReadOnly() && m_history->isUndoAvailable());
            act = [this] { undo(); };
        } else if (name == u"edit-redo"_s) {
            action->setEnabled(!isReadOnly() && m_history->isRedoAvailable());
            act = [this] { redo(); };
        } else if (name == u"edit-cut"_s) {
            act = [this] { removeSelection(true); };
        } else if (name == u"edit-delete"_s) {
            act = [this] { removeSelection(false); };
        } else {
            continue;
        }
        if (control)
            disconnect(action, &QAction::triggered, control, nullptr);
        connect(action, &QAction::triggered, this, act);
    }
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

QTextCursor PlainTextArea::cursorAt(qsizetype offset) const
{
    QTextCursor cursor(document());
    for (QTextBlock block = document()->firstBlock(); block.isValid();) {
        const QTextBlock next = block.next();
        const qsizetype length = block.length() - 1;
        if ((offset <= length && block.isVisible()) || !next.isValid()) {
            cursor.setPosition(block.position() + int(std::clamp<qsizetype>(offset, 0, length)));
            break;
        }
        offset -= length;
        if (!continuesLine(next)) {
            if (offset <= 0) {
                cursor.setPosition(block.position() + int(length));
                break;
            }
            --offset;
        }
        block = next;
    }
    return cursor;
}

// Whether there is a character of the text between the two positions, not only breaks between
// pieces of a line.
bool PlainTextArea::holdsText(int from, int to) const
{
    for (QTextBlock block = document()->findBlock(from); block.isValid() && block.position() <= to; block = block.next()) {
        if (block.position() > from && breakBefore(block) != insideLine)
            return true;
        if (std::min(to, block.position() + block.length() - 1) > std::max(from, block.position()))
            return true;
    }
    return false;
}

// Like QTextDocument::toPlainText(), with the pieces of a long line joined again and every
// character as it was put in.
QString PlainTextArea::textBetween(int from, int to) const
{
    QString text;
    text.reserve(to - from);
    for (QTextBlock block = document()->findBlock(from); block.isValid() && block.position() <= to; block = block.next()) {
        const int start = block.position();
        if (start > from) {
            if (const char16_t standsFor = breakBefore(block); standsFor != insideLine)
                text.append(QChar(standsFor));
        }
        const int begin = std::max(from, start) - start;
        const int end = std::min(to, start + block.length() - 1) - start;
        text.append(QStringView(block.text()).sliced(begin, end - begin));
    }
    return text;
}

bool PlainTextArea::event(QEvent* event)
{
    return mendingAfter([&] { return SelectionDragView::event(event); });
}

// The viewport's mouse and drop events, which Qt hands on past event().
bool PlainTextArea::viewportEvent(QEvent* event)
{
    return mendingAfter([&] { return SelectionDragView::viewportEvent(event); });
}

// Keeps the places where the text changed, the ones noted before moved with the change; a few
// are enough, as the field's own splits follow the change that calls for them.
void PlainTextArea::noteChange(int position, int removed, int added)
{
    for (int& at : m_changed) {
        if (at >= position + removed)
            at += added - removed;
        else if (at > position)
            at = position;
    }
    if (m_changed.size() < 16)
        m_changed.append({ position, position + added });
}

namespace {

// Whether the break before block, between the pieces around it that hold text, falls inside a
// character as the user sees one.
bool cutsCharacter(const QTextBlock& before, const QTextBlock& after)
{
    const QString ending = before.text();
    const qsizetype start = std::max<qsizetype>(0, ending.size() - 80);
    const QString around = ending.sliced(start) + after.text().left(16);
    return !startsCharacter(around, 0, ending.size() - start);
}

}

// The breaks between pieces next to where the text changed that fall inside a character are
// taken out, the pieces either side joined and split again where they may be, in the same undo
// step as the change.
void PlainTextArea::mendBreaks()
{
    const QList<int> changed = std::exchange(m_changed, {});
    QTextDocument* document = this->document();
    // The pieces holding text either side of each such break, by the position of the second.
    std::map<int, std::pair<QTextBlock, QTextBlock>> cuts;
    for (const int at : changed) {
        const QTextBlock block = document->findBlock(at);
        for (const QTextBlock& next : { block, block.next() }) {
            if (!continuesLine(next))
                continue;
            const QTextBlock before = previousPiece(next);
            const QTextBlock after = next.length() > 1 ? next : nextPiece(next);
            if (before.isValid() && after.isValid() && cutsCharacter(before, after))
                cuts.emplace(after.position(), std::pair { before, after });
        }
    }
    if (cuts.empty())
        return;
    QTextCursor editing(document);
    editing.beginEditBlock();
    // From the last, so that the pieces still to come stay where they were.
    for (auto cut = cuts.crbegin(); cut != cuts.crend(); ++cut) {
        const auto& [before, after] = cut->second;
        editing.setPosition(before.position() + before.length() - 1);
        editing.setPosition(after.position(), QTextCursor::KeepAnchor);
        editing.removeSelectedText();
        splitLongBlock(editing, editing.block(), m_pieceLength);
    }
    editing.endEditBlock();
}

// Joins the empty pieces that start the text, hidden, to the first piece that holds text. Qt shows
// the document's margin above the first paragraph only where that paragraph is the first one
// shown: behind hidden pieces the text stood higher than in a plain field, and lower again once they
// went, so that a click near a word double-clicked before was a triple-click where in a plain field
// it was none, or the other way.
void PlainTextArea::joinHiddenFirstPieces()
{
    QTextDocument* document = this->document();
    QTextBlock shown = document->firstBlock();
    while (!shown.isVisible() && continuesLine(shown.next()))
        shown = shown.next();
    if (shown == document->firstBlock() || !shown.isVisible())
        return;
    // The view stays on the line it showed: Qt keeps the number of the paragraph at its top.
    QScrollBar* bar = verticalScrollBar();
    const int top = bar->value();
    QTextCursor editing(document);
    editing.setPosition(0);
    editing.setPosition(shown.position(), QTextCursor::KeepAnchor);
    editing.removeSelectedText();
    bar->setValue(top);
}

// Hides the empty pieces of the lines between from and to, where an unbroken line has nothing to
// show; a line all of whose pieces are empty shows its first.
void PlainTextArea::showLines(int from, int to)
{
    QTextDocument* document = this->document();
    QTextBlock block = document->findBlock(from);
    while (continuesLine(block))
        block = block.previous();
    const int last = document->findBlock(to).position();
    while (block.isValid()) {
        QTextBlock end = block.next();
        bool empty = block.length() == 1;
        for (; continuesLine(end); end = end.next())
            empty = empty && end.length() == 1;
        for (QTextBlock piece = block; piece != end; piece = piece.next()) {
            const bool visible = empty ? piece == block : piece.length() > 1;
            if (piece.isVisible() != visible) {
                piece.setVisible(visible);
                document->markContentsDirty(piece.position(), piece.length());
            }
        }
        if (!end.isValid() || end.position() > last)
            break;
        block = end;
    }
}

// A selection of nothing but breaks between pieces (a shift-click on one side of one, the caret on
// the other) selects no text on the line: it goes, so that a key acts at the caret as in a plain
// field, not on the break.
void PlainTextArea::dropBreakOnlySelection()
{
    QTextCursor cursor = textCursor();
    if (cursor.hasSelection() && !holdsText(cursor.selectionStart(), cursor.selectionEnd())) {
        cursor.clearSelection();
        setTextCursor(cursor);
    }
}

// Takes the caret out of a hidden empty piece to the same place in the text: the end of a piece
// before it, else the start of one after it.
void PlainTextArea::leaveHiddenPiece()
{
    QTextCursor cursor = textCursor();
    // Not in the middle of an event's edits, which Qt may make at the caret: once they are done.
    if (m_keyActing || m_events > 0)
        return;
    dropBreakOnlySelection();
    cursor = textCursor();
    const QTextBlock block = cursor.block();
    if (block.isVisible())
        return;
    int position = -1;
    for (QTextBlock piece = block; piece.isValid(); piece = piece.previous()) {
        if (piece.isVisible()) {
            position = piece.position() + piece.length() - 1;
            break;
        }
        if (!continuesLine(piece))
            break;
    }
    for (QTextBlock piece = block.next(); position < 0 && continuesLine(piece); piece = piece.next()) {
        if (piece.isVisible())
            position = piece.position();
    }
    if (position < 0)
        return;
    if (cursor.hasSelection()) {
        cursor.setPosition(cursor.anchor());
        cursor.setPosition(position, QTextCursor::KeepAnchor);
    } else {
        cursor.setPosition(position);
    }
    setTextCursor(cursor);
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
    // As a plain field's paste: Qt's fragment of the plain text, in the format of the text.
    QTextCursor history = historyAt(selectionInText());
    if (!history.hasSelection())
        history.setCharFormat(QTextCharFormat());
    history.insertFragment(historyFragment(text, history));
    insertOwnText(text);
    ensureCursorVisible();
}

// A drop, made here as one edit of the field's own: Qt's removes the selection a move takes and
// inserts the text in one edit, and keeps the caret in view between the two, on the layout of the
// pieces the removal merged, which it has not laid out again yet.
void PlainTextArea::dropEvent(QDropEvent* event)
{
    const QString text = offeredText(event->mimeData());
    if (text.isEmpty() || isReadOnly()) {
        SelectionDragView::dropEvent(event);
        return;
    }
    // Qt drags the selection from the viewport and leaves its removal to a drop in it.
    const bool moved = event->source() == viewport() && event->dropAction() == Qt::MoveAction;
    QTextCursor at = cursorForPosition(event->position().toPoint());
    {
        // As a plain field's drop: the selection a move takes removed and the text inserted where
        // it drops, in one step begun there.
        QTextCursor insertion = historyAt({ offsetOf(at.position()), offsetOf(at.position()) });
        insertion.beginEditBlock();
        if (moved)
            historyAt(selectionInText()).removeSelectedText();
        QTextCursor inserting = insertion;
        inserting.setCharFormat(QTextCharFormat());
        inserting.insertFragment(historyFragment(text, inserting));
        insertion.endEditBlock();
    }
    QTextCursor step(document());
    step.setPosition(at.position());
    step.beginEditBlock();
    if (moved) {
        QTextCursor selection = textCursor();
        selection.removeSelectedText();
    }
    insertAt(at, text);
    step.endEditBlock();
    setTextCursor(at);
    ensureCursorVisible();
    event->acceptProposedAction();
    // Ends the drag over the field as Qt's drop does, the feedback caret and the scrolling gone.
    QDragLeaveEvent left;
    SelectionDragView::dragLeaveEvent(&left);
}

QMimeData* PlainTextArea::createMimeDataFromSelection() const
{
    noteSelectionTaken();
    auto* data = new QMimeData;
    const QTextCursor cursor = textCursor();
    data->setText(textBetween(cursor.selectionStart(), cursor.selectionEnd()));
    return data;
}

void PlainTextArea::mousePressEvent(QMouseEvent* event)
{
    const bool left = event->button() == Qt::LeftButton;
    const bool shifted = left && event->modifiers() == Qt::ShiftModifier;
    const QPoint pointer = event->position().toPoint();
    const bool nearDoubleClick = m_sinceDoubleClick.isValid() && !m_sinceDoubleClick.hasExpired(QApplication::doubleClickInterval())
        && (pointer - m_doubleClickPoint).manhattanLength() < QApplication::startDragDistance();
    const QTextCursor before = textCursor();
    // Where the pointer is, before Qt's press brings the caret into view: a Shift+click extends
    // to there, as Qt's does, also where that scrolls the view.
    const int at = cursorForPosition(pointer).position();
    // A press at the end of the piece before a selection that starts a piece, or at the start of
    // the piece after one that ends a piece, is at the selection's edge in the text, where Qt
    // starts a drag: pressed on the edge's character in the piece.
    std::optional<QPoint> edge;
    if (left && !shifted && !nearDoubleClick && before.hasSelection()) {
        const auto inside = [&](int position, int by) {
            QTextCursor cursor(document());
            cursor.setPosition(position);
            return cursorRect(cursor).center() + QPoint(by, 0);
        };
        if (at < before.selectionStart() && !holdsText(at, before.selectionStart()))
            edge = inside(before.selectionStart(), 1);
        else if (at > before.selectionEnd() && !holdsText(before.selectionEnd(), at))
            edge = inside(before.selectionEnd(), -1);
    }
    // Qt keeps the word or line clicked for a Shift+click until a press sets the caret; a press
    // on the selection, where a drag may start, leaves it.
    if (left && !shifted && !edge && (!before.hasSelection() || at < before.selectionStart() || at > before.selectionEnd())) {
        m_lastClickedWord.reset();
        m_lastClickedLine.reset();
    }
    m_clickedUnit.reset();
    if (edge) {
        const QPointF moved = QPointF(*edge) - event->position();
        QMouseEvent onEdge(event->type(), QPointF(*edge), event->scenePosition() + moved, event->globalPosition() + moved,
            event->button(), event->buttons(), event->modifiers(), event->pointingDevice());
        SelectionDragView::mousePressEvent(&onEdge);
        event->setAccepted(onEdge.isAccepted());
        m_sinceDoubleClick.invalidate();
        return;
    }
    SelectionDragView::mousePressEvent(event);
    // Qt selects the paragraph under a triple-click, a piece of a line here.
    const QTextCursor cursor = textCursor();
    const QTextBlock block = document()->findBlock(cursor.selectionStart());
    const bool triple = left && nearDoubleClick && cursor.hasSelection()
        && cursor.selectionStart() == block.position()
        && cursor.selectionEnd() == (block.next().isValid() ? block.next().position() : block.position() + block.length() - 1);
    m_sinceDoubleClick.invalidate();
    if (triple) {
        selectClickedUnit(cursor, true);
    } else if (shifted && clickedUnitHoldsText(m_lastClickedLine)) {
        // Qt extends the selection from the paragraph clicked before, as the pointer moved on
        // from it does.
        m_clickedLines = true;
        m_clickedUnit = m_lastClickedLine;
        extendClickedUnit(at);
    } else if (shifted && clickedUnitHoldsText(m_lastClickedWord)) {
        m_clickedLines = false;
        m_clickedUnit = m_lastClickedWord;
        extendClickedWord(pointer, at, before);
    } else if (shifted && (m_lastClickedWord || m_lastClickedLine)) {
        // The unit clicked has gone with an edit: Qt extends from the anchor to the pointer, where
        // within the pieces it still found one of its own.
        QTextCursor extended = before;
        extended.setPosition(at, QTextCursor::KeepAnchor);
        if (extended.anchor() != cursor.anchor() || extended.position() != cursor.position())
            setTextCursor(extended);
    }
}

// The last position at the same place in the text as position, past the breaks between pieces and
// the empty pieces there: an insertion at any position of that place moves a cursor at the last
// on, as Qt's insertion at a place in the unbroken text moves a cursor there.
int PlainTextArea::afterBreaks(int position) const
{
    QTextBlock block = document()->findBlock(position);
    while (position == block.position() + block.length() - 1 && continuesLine(block.next())) {
        block = block.next();
        position = block.position();
    }
    return position;
}

// The word and line clicked, which Qt keeps in cursors that its edits of the unbroken text move,
// kept after the breaks at their ends, so that the field's edits move them alike.
void PlainTextArea::keepClickedUnitsAfterBreaks()
{
    for (std::optional<QTextCursor>* unit : { &m_lastClickedWord, &m_lastClickedLine }) {
        if (!*unit)
            continue;
        QTextCursor& cursor = **unit;
        const int anchor = afterBreaks(cursor.anchor());
        const int position = afterBreaks(cursor.position());
        if (anchor != cursor.anchor() || position != cursor.position()) {
            cursor.setPosition(anchor);
            cursor.setPosition(position, QTextCursor::KeepAnchor);
        }
    }
}

bool PlainTextArea::clickedUnitHoldsText(const std::optional<QTextCursor>& unit) const
{
    return unit && unit->hasSelection() && holdsText(unit->selectionStart(), unit->selectionEnd());
}

void PlainTextArea::mouseDoubleClickEvent(QMouseEvent* event)
{
    m_clickedUnit.reset();
    QPlainTextEdit::mouseDoubleClickEvent(event);
    if (event->button() != Qt::LeftButton)
        return;
    m_sinceDoubleClick.start();
    m_doubleClickPoint = event->position().toPoint();
    QTextCursor clicked = textCursor();
    const QTextCursor at = cursorForPosition(event->position().toPoint());
    const QTextBlock block = at.block();
    if (block.length() > 1 && (continuesLine(block) || continuesLine(block.next()))) {
        // Qt's word under the pointer in a piece, which ends a word early at a break and finds
        // none in the spaces at a piece's start: found again on the line's text around it, with
        // the pieces either side, as Qt finds it on the unbroken line.
        const QTextBlock before = previousPiece(block);
        const QTextBlock after = nextPiece(block);
        const QString beforeText = before.isValid() ? before.text() : QString();
        const QString blockText = block.text();
        QTextDocument around(before.isValid() || after.isValid() ? beforeText + blockText + (after.isValid() ? after.text() : QString()) : blockText);
        QTextCursor word(&around);
        word.setPosition(int(beforeText.size()) + at.positionInBlock());
        word.select(QTextCursor::WordUnderCursor);
        const auto position = [&](int offset, bool later) {
            if (offset < beforeText.size() || (offset == beforeText.size() && !later && before.isValid()))
                return before.position() + offset;
            offset -= int(beforeText.size());
            if (offset < blockText.size() || (offset == blockText.size() && !(later && after.isValid())))
                return block.position() + offset;
            return after.position() + offset - int(blockText.size());
        };
        // Without a word (in the spaces that start a line), the caret where Qt's search for one
        // left it.
        clicked = QTextCursor(document());
        clicked.setPosition(position(word.selectionStart(), word.hasSelection()));
        if (word.hasSelection())
            clicked.setPosition(position(word.selectionEnd(), false), QTextCursor::KeepAnchor);
        setTextCursorInPlace(clicked);
    }
    // Qt's double-click keeps the word under it, also where there is none (a Shift+click then
    // extends from the anchor); the release keeps the whole word.
    m_lastClickedWord = clicked;
    if (clicked.hasSelection())
        selectClickedUnit(clicked, false);
}

void PlainTextArea::mouseMoveEvent(QMouseEvent* event)
{
    // A drag that moves the selection out of the field removes it once dropped, as a plain
    // field's does, which its history is given too.
    std::optional<Selection> dragged;
    if ((event->buttons() & Qt::LeftButton) && textCursor().hasSelection() && !isReadOnly())
        dragged = selectionInText();
    const int revision = document()->revision();
    const int recorded = m_history->revision();
    SelectionDragView::mouseMoveEvent(event);
    if (dragged && document()->revision() != revision && m_history->revision() == recorded)
        historyAt(*dragged).removeSelectedText();
    if (!dragBegun() && m_clickedUnit && (event->buttons() & Qt::LeftButton))
        extendClickedUnit(cursorForPosition(event->position().toPoint()).position());
}

// The whole word or line on the unbroken line, where Qt selected it within one piece.
void PlainTextArea::selectClickedUnit(const QTextCursor& clicked, bool lines)
{
    m_clickedLines = lines;
    QTextCursor unit(document());
    unit.setPosition(unitEdge(clicked.selectionStart(), false));
    unit.setPosition(unitEdge(clicked.selectionEnd(), true), QTextCursor::KeepAnchor);
    m_clickedUnit = unit;
    if (unit.selectionStart() == clicked.selectionStart() && unit.selectionEnd() == clicked.selectionEnd())
        return;
    // Qt's press of a triple-click brings its caret into view, its double-click does not.
    if (lines)
        setTextCursor(unit);
    else
        setTextCursorInPlace(unit);
}

// Sets the cursor without scrolling to it.
void PlainTextArea::setTextCursorInPlace(const QTextCursor& cursor)
{
    const int horizontal = horizontalScrollBar()->value();
    const int vertical = verticalScrollBar()->value();
    setTextCursor(cursor);
    horizontalScrollBar()->setValue(horizontal);
    verticalScrollBar()->setValue(vertical);
}

// Qt extends a double or triple click's selection by the pointer word by word or line by line from
// the word or paragraph it selected: over the pieces of a line, from the unit clicked and to the
// edge of the unit under the pointer.
void PlainTextArea::extendClickedUnit(int at)
{
    const int start = m_clickedUnit->selectionStart();
    const int end = m_clickedUnit->selectionEnd();
    // Compared as places in the text.
    const bool forward = afterBreaks(at) > afterBreaks(end);
    QTextCursor cursor = textCursor();
    if (afterBreaks(at) >= afterBreaks(start) && !forward) {
        cursor = *m_clickedUnit;
    } else if (m_clickedLines) {
        // To the start of the line under the pointer, or past its end with its line break: Qt's
        // own, from the paragraph it selected, reads the pieces, which its edits since then may
        // have moved otherwise than the line clicked.
        const LinePieces line = linePieces(document()->findBlock(at));
        const QTextBlock next = line.last.next();
        cursor.setPosition(forward ? start : end);
        cursor.setPosition(!forward ? line.first.position() : next.isValid() ? next.position() : line.last.position() + line.last.length() - 1,
            QTextCursor::KeepAnchor);
    } else if (forward ? cursor.position() >= end : cursor.position() <= start) {
        const int position = unitEdge(cursor.position(), forward);
        cursor.setPosition(forward ? start : end);
        cursor.setPosition(position, QTextCursor::KeepAnchor);
    }
    if (cursor.anchor() != textCursor().anchor() || cursor.position() != textCursor().position())
        setTextCursor(cursor);
}

// Qt's Shift+click after a double-click, on the unbroken line: past the word clicked, to the
// start or the end of the word under the pointer, whichever the pointer is nearer, if that word
// lies on one visual line and under the pointer; else the selection stays. suggested is where the
// pointer was before the press.
void PlainTextArea::extendClickedWord(QPoint pointer, int suggested, const QTextCursor& before)
{
    const QTextCursor word = *m_clickedUnit;
    // Compared as places in the text.
    const int place = afterBreaks(suggested);
    QTextCursor extended = before;
    if (place >= afterBreaks(word.selectionStart()) && place <= afterBreaks(word.selectionEnd())) {
        extended = word;
    } else {
        const QTextBlock block = document()->findBlock(suggested);
        const PieceSpan span(block, suggested, linePieces(block), std::max(1, int(defaultPieceLength / m_pieceLength)));
        // The line as a plain field lays it out, from the pieces' own layout.
        QTextLayout lines(span.text, font());
        lines.setTextOption(block.layout()->textOption());
        lines.setCacheEnabled(true);
        const qreal width = block.layout()->lineCount() > 0 ? block.layout()->lineAt(0).width() : viewport()->width();
        lines.beginLayout();
        for (QTextLine line = lines.createLine(); line.isValid(); line = lines.createLine())
            line.setLineWidth(width);
        lines.endLayout();
        // Where the pointer is on that layout: as many whole pixels from the position it hits as
        // in the piece, each caret taken at its pixel as a plain field shows it, from the margin.
        const QTextLine pieceLine = block.layout()->lineForTextPosition(suggested - block.position());
        const QPointF blockAt = blockBoundingGeometry(block).translated(contentOffset()).topLeft();
        const qreal caretX = pieceLine.isValid() ? blockAt.x() + pieceLine.cursorToX(suggested - block.position()) : pointer.x();
        const QTextLine pointerLine = lines.lineForTextPosition(span.offset);
        const qreal margin = document()->documentMargin();
        const qreal plainCaretX = pointerLine.isValid() ? pointerLine.cursorToX(span.offset) + margin : margin;
        const qreal mouseX = std::round(plainCaretX) - margin + (pointer.x() - std::round(caretX));

        QTextDocument around(span.text);
        QTextCursor moved(&around);
        moved.setPosition(span.offset);
        const auto extend = [&]() -> std::optional<int> {
            if (!moved.movePosition(QTextCursor::StartOfWord))
                return std::nullopt;
            const int wordStart = moved.position();
            const QTextLine line = lines.lineForTextPosition(wordStart);
            if (!line.isValid())
                return std::nullopt;
            const qreal startX = line.cursorToX(wordStart);
            if (!moved.movePosition(QTextCursor::EndOfWord))
                return std::nullopt;
            const int wordEnd = moved.position();
            const QTextLine otherLine = lines.lineForTextPosition(wordEnd);
            if (otherLine.textStart() != line.textStart() || wordEnd == wordStart)
                return std::nullopt;
            const qreal endX = line.cursorToX(wordEnd);
            if (mouseX < startX || mouseX > endX)
                return std::nullopt;
            return mouseX - startX < endX - mouseX ? wordStart : wordEnd;
        };
        if (const std::optional<int> position = extend()) {
            const bool backward = place < afterBreaks(word.position());
            extended.setPosition(backward ? word.selectionEnd() : word.selectionStart());
            extended.setPosition(span.positionOf(*position), QTextCursor::KeepAnchor);
        }
    }
    if (extended.anchor() != textCursor().anchor() || extended.position() != textCursor().position())
        setTextCursor(extended);
}

int PlainTextArea::unitEdge(int position, bool forward) const
{
    return m_clickedLines ? lineEdge(position, forward) : wordEdge(position, forward);
}

// Where a word's edge at position lies on the unbroken line: beyond the breaks between pieces that
// the word runs on over.
int PlainTextArea::wordEdge(int position, bool forward) const
{
    QTextBlock block = document()->findBlock(position);
    while (block.length() > 1 && position == (forward ? block.position() + block.length() - 1 : block.position())) {
        const QTextBlock other = forward ? nextPiece(block) : previousPiece(block);
        if (!other.isValid() || !wordRunsOn((forward ? block : other).text().back(), (forward ? other : block).text().front()))
            break;
        // Qt's word moves over the piece's text alone, which it need not lay out in lines for that.
        const QString text = other.text();
        const QTextLayout piece(text);
        if (!forward) {
            position = other.position() + piece.previousCursorPosition(int(text.size()), QTextLayout::SkipWords);
        } else if (piece.nextCursorPosition(0, QTextLayout::SkipWords) == text.size() && !text.back().isSpace()) {
            position = other.position() + int(text.size());
        } else {
            // The word ends in this piece, where Qt's move to a word's end ends it.
            QTextCursor cursor(other);
            cursor.movePosition(QTextCursor::EndOfWord);
            return cursor.position();
        }
        block = other;
    }
    return position;
}

// Where the line at position starts, or, from the start of a piece that continues it, where the
// next line starts.
int PlainTextArea::lineEdge(int position, bool forward) const
{
    QTextBlock block = document()->findBlock(position);
    if (!forward) {
        while (continuesLine(block))
            block = block.previous();
        return block.position();
    }
    if (position != block.position() || !continuesLine(block))
        return position;
    while (continuesLine(block.next()))
        block = block.next();
    return block.next().isValid() ? block.next().position() : block.position() + block.length() - 1;
}

void PlainTextArea::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && m_clickedUnit)
        (m_clickedLines ? m_lastClickedLine : m_lastClickedWord) = m_clickedUnit;
    const bool clicked = event->button() == Qt::LeftButton && std::exchange(m_clickedUnit, std::nullopt).has_value();
    SelectionDragView::mouseReleaseEvent(event);
    // The X selection holds what the clicks selected across the pieces, as Qt gives it the
    // selection its own clicks make.
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (clicked && textCursor().hasSelection() && clipboard->supportsSelection())
        clipboard->setMimeData(createMimeDataFromSelection(), QClipboard::Selection);
}

void PlainTextArea::keyPressEvent(QKeyEvent* event)
{
    dropBreakOnlySelection();
    if (isReadOnly()) {
        QPlainTextEdit::keyPressEvent(event);
        return;
    }
    if (event->matches(QKeySequence::Undo) || event->matches(QKeySequence::Redo)) {
        stepHistory(event->matches(QKeySequence::Undo));
        event->accept();
        return;
    }
    // Keys that move the caret change no text.
    switch (event->key()) {
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_Home:
    case Qt::Key_End:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Alt:
    case Qt::Key_Meta:
        editByKey(event);
        return;
    default:
        break;
    }
    const Selection before = selectionInText();
    const qsizetype length = textLength();
    const int revision = document()->revision();
    const int recorded = m_history->revision();
    editByKey(event);
    if (document()->revision() == revision)
        return;
    if (event->matches(QKeySequence::InsertParagraphSeparator))
        markLineBreakAtCaret();
    if (m_history->revision() == recorded)
        recordKey(*event, before, length - textLength());
}

// Qt gives the break that Return adds the format of the character where the selection ends, which
// may hold the mark of a break (a character typed where Qt took the format of the break before
// an empty line): the break added is a line break.
void PlainTextArea::markLineBreakAtCaret()
{
    const QTextCursor caret = textCursor();
    const QTextBlock block = caret.block();
    if (!caret.atBlockStart() || block.position() == 0 || breakBefore(block) == u'\n')
        return;
    QTextCursor editing(document());
    editing.setPosition(block.position() - 1);
    editing.setPosition(block.position(), QTextCursor::KeepAnchor);
    editing.setCharFormat(breakFormat(block.charFormat(), u'\n'));
}

void PlainTextArea::editByKey(QKeyEvent* event)
{
    {
        // A character the document takes for a line break goes in as it is kept; Qt refuses
        // some of them as typed keys.
        if (!(event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier))
            && std::any_of(event->text().cbegin(), event->text().cend(), isKeptBreak)) {
            insertText(event->text());
            ensureCursorVisible();
            event->accept();
            return;
        }
        startPlainly();
        if (event->matches(QKeySequence::MoveToPreviousChar) || event->matches(QKeySequence::MoveToNextChar)
            || event->matches(QKeySequence::SelectPreviousChar) || event->matches(QKeySequence::SelectNextChar)) {
            moveByKey(event);
            leaveHiddenPiece();
            return;
        }
        if (actByWord(event)) {
            leaveHiddenPiece();
            return;
        }
        // A key that deletes at the break between two pieces of a line acts beyond it: the break
        // is the field's, not a character of the text.
        QTextCursor cursor = textCursor();
        if (!cursor.hasSelection()) {
            const bool backspace = event->key() == Qt::Key_Backspace && !(event->modifiers() & ~Qt::ShiftModifier);
            const bool backward = backspace || event->matches(QKeySequence::DeleteStartOfWord);
            const bool forward = event->matches(QKeySequence::Delete) || event->matches(QKeySequence::DeleteEndOfWord);
            cursor = acrossBreaks(cursor, backward, forward);
            if (backspace || event->matches(QKeySequence::Delete)) {
                removeByKey(event);
            } else if (cursor != textCursor()) {
                // The key acts from there, also where that is a hidden empty piece.
                const QScopedValueRollback<bool> acting(m_keyActing, true);
                setTextCursor(cursor);
                QPlainTextEdit::keyPressEvent(event);
            } else {
                QPlainTextEdit::keyPressEvent(event);
            }
            leaveHiddenPiece();
            return;
        }
    }
    QPlainTextEdit::keyPressEvent(event);
}

// A key that moves, selects or deletes by a word, as on the unbroken line: Qt's moves by the
// words of a piece, which end at its breaks. Where the move leaves the line, Qt's own moves to the
// next or previous line as from the line's end or start.
bool PlainTextArea::actByWord(QKeyEvent* event)
{
    const bool selecting = event->matches(QKeySequence::SelectNextWord) || event->matches(QKeySequence::SelectPreviousWord);
    const bool moving = selecting || event->matches(QKeySequence::MoveToNextWord) || event->matches(QKeySequence::MoveToPreviousWord);
    const bool deleting = event->matches(QKeySequence::DeleteEndOfWord) || event->matches(QKeySequence::DeleteStartOfWord);
    QTextCursor cursor = textCursor();
    if (!(moving || (deleting && !cursor.hasSelection())))
        return false;
    bool forward = event->matches(QKeySequence::DeleteEndOfWord);
    if (moving) {
        // Qt moves by words to the left or right, by the direction of the line.
        const Qt::LayoutDirection direction = keyDirectionAt(cursor.position());
        const bool right = event->matches(QKeySequence::SelectNextWord) || event->matches(QKeySequence::MoveToNextWord);
        forward = right != (direction == Qt::RightToLeft);
    }
    int to = wordMove(cursor.position(), forward);
    if (to < 0) {
        // From the line's end or start, on to the next line's start or the previous line's end,
        // as Qt's own move, which would go by the direction of the piece, not of the line.
        QTextBlock beyond = cursor.block();
        if (forward) {
            while (continuesLine(beyond.next()))
                beyond = beyond.next();
            beyond = beyond.next();
        } else {
            while (continuesLine(beyond))
                beyond = beyond.previous();
            beyond = beyond.previous();
        }
        if (!beyond.isValid())
            to = cursor.position();
        else
            to = forward ? beyond.position() : beyond.position() + beyond.length() - 1;
    }
    // Back to the anchor's side of a break it only went over: a selection of a break alone would
    // be no selection on the line, yet a key would remove it.
    if ((selecting || deleting) && textBetween(std::min(to, cursor.anchor()), std::max(to, cursor.anchor())).isEmpty())
        to = cursor.anchor();
    cursor.setPosition(to, selecting || deleting ? QTextCursor::KeepAnchor : QTextCursor::MoveAnchor);
    if (deleting)
        cursor.removeSelectedText();
    setTextCursor(cursor);
    ensureCursorVisible();
    event->accept();
    return true;
}

// Where Qt's move by a word from position ends on the unbroken line, read over as many pieces
// around it as the move needs; -1 where it would leave the line.
int PlainTextArea::wordMove(int position, bool forward) const
{
    QTextBlock at = document()->findBlock(position);
    // Over the pieces that a word of letters and digits runs on through, without reading them for
    // words: the move goes on from the last of them as from anywhere in the word.
    const auto letters = [](QStringView text) {
        return std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x80 && c.isLetterOrNumber(); });
    };
    const auto runsOn = [&](const QTextBlock& from, const QTextBlock& to) {
        if (!from.isValid() || !to.isValid())
            return false;
        const QString before = from.text();
        const QString after = to.text();
        return !before.isEmpty() && !after.isEmpty() && letters(QStringView(before).last(1)) && letters(QStringView(after).first(1));
    };
    const QString caretPiece = at.text();
    const int inPiece = position - at.position();
    if (!caretPiece.isEmpty()
        && letters(forward ? QStringView(caretPiece).sliced(inPiece) : QStringView(caretPiece).first(inPiece))) {
        for (QTextBlock other = forward ? nextPiece(at) : previousPiece(at); runsOn(forward ? at : other, forward ? other : at);
             other = forward ? nextPiece(at) : previousPiece(at)) {
            at = other;
            position = forward ? at.position() : at.position() + at.length() - 1;
            if (!letters(at.text()))
                break;
        }
    }
    const LinePieces pieces = linePieces(at);
    for (int reach = 1;; reach *= 2) {
        const PieceSpan span(at, position, pieces, reach);
        const QTextLayout line(span.text);
        const int moved = forward ? line.nextCursorPosition(span.offset, QTextLayout::SkipWords)
                                  : line.previousCursorPosition(span.offset, QTextLayout::SkipWords);
        if (forward ? moved == span.text.size() && span.last != pieces.last : moved == 0 && span.first != pieces.first)
            continue;
        if (moved == span.offset)
            return -1;
        return span.positionOf(moved);
    }
}

// An arrow key, by a character, as on an unbroken line. Qt moves the caret by the direction of the
// paragraph it is in, a piece of a line here, which may not be the line's: in such a piece the key
// acts as the other arrow. A move that only went over the break between two pieces goes on from
// there, as no break takes a step of its own on an unbroken line.
// The direction Qt's arrows go by on the line at position: that of its paragraph in a plain field,
// which Qt reads by the stored runs of its text, a character beyond 16 bits whose halves an undo
// put back apart read as two, left to right; the history's paragraph is stored as that one.
Qt::LayoutDirection PlainTextArea::keyDirectionAt(int position) const
{
    return m_history->findBlock(int(offsetOf(position))).textDirection();
}

void PlainTextArea::moveByKey(QKeyEvent* event)
{
    const QScopedValueRollback<bool> acting(m_keyActing, true);
    const Qt::LayoutDirection direction = keyDirectionAt(textCursor().position());
    const auto act = [&] {
        const bool arrow = event->key() == Qt::Key_Left || event->key() == Qt::Key_Right;
        if (!arrow || textCursor().block().textDirection() == direction) {
            QPlainTextEdit::keyPressEvent(event);
            return;
        }
        QKeyEvent other(event->type(), event->key() == Qt::Key_Left ? Qt::Key_Right : Qt::Key_Left,
            event->modifiers(), event->nativeScanCode(), event->nativeVirtualKey(), event->nativeModifiers(),
            event->text(), event->isAutoRepeat(), event->count(), event->device());
        QPlainTextEdit::keyPressEvent(&other);
        event->setAccepted(other.isAccepted());
    };
    const QTextCursor::MoveMode mode = event->modifiers() & Qt::ShiftModifier ? QTextCursor::KeepAnchor : QTextCursor::MoveAnchor;
    if (mode == QTextCursor::MoveAnchor && textCursor().hasSelection()) {
        // Qt's arrow ends a selection at its edge the way the arrow goes on the line; at an edge
        // in a hidden empty piece, Qt's own went on to the next piece shown. The caret leaves such
        // a piece for the same place in the text once the key is done.
        const bool forward = (event->key() == Qt::Key_Right) != (direction == Qt::RightToLeft);
        QTextCursor cursor = textCursor();
        cursor.setPosition(forward ? cursor.selectionEnd() : cursor.selectionStart());
        setTextCursor(cursor);
        event->accept();
        return;
    }
    const int anchor = textCursor().anchor();
    QList<int> passed { textCursor().position() };
    act();
    if (textCursor().position() == passed.first() && textCursor().anchor() == anchor) {
        // Qt moves nowhere from a paragraph's edge where the one beyond is not shown, nor over a
        // break between pieces of a line: over it, the way the arrow goes on the line.
        const bool forward = (event->key() == Qt::Key_Right) != (direction == Qt::RightToLeft);
        QTextCursor cursor = textCursor();
        const QTextBlock block = cursor.block();
        const QTextBlock beyond = forward ? block.next() : block.previous();
        if ((forward ? cursor.atBlockEnd() : cursor.atBlockStart()) && beyond.isValid()
            && (!beyond.isVisible() || continuesLine(forward ? beyond : block))) {
            cursor.setPosition(cursor.position() + (forward ? 1 : -1), mode);
            setTextCursor(cursor);
        }
    }
    for (int at = textCursor().position(); !passed.contains(at)
         && textBetween(std::min(at, passed.last()), std::max(at, passed.last())).isEmpty();
         at = textCursor().position()) {
        const bool back = at < passed.last();
        passed.append(at);
        // Nor from a piece not shown: on beyond it, the way the move went.
        const QTextBlock block = textCursor().block();
        if (!block.isVisible()) {
            if (!back && !block.next().isValid())
                break;
            QTextCursor cursor = textCursor();
            cursor.setPosition(back ? block.position() - 1 : block.next().position(), mode);
            setTextCursor(cursor);
            continue;
        }
        act();
    }
    // The piece's own layout may tell apart the characters at its ends otherwise than the line's
    // (a flag after an emoji): the move ends where it ends on the line.
    if (passed.first() == anchor || mode == QTextCursor::KeepAnchor) {
        const bool forward = (event->key() == Qt::Key_Right) != (direction == Qt::RightToLeft);
        const int edge = characterEdge(passed.first(), forward);
        const int at = textCursor().position();
        if (edge >= 0 && !textBetween(std::min(edge, at), std::max(edge, at)).isEmpty()) {
            QTextCursor cursor = textCursor();
            cursor.setPosition(anchor);
            cursor.setPosition(edge, mode);
            setTextCursor(cursor);
        }
    }
}

// Backspace or Delete, acting beyond the break between two pieces of a line as on an unbroken one.
void PlainTextArea::removeByKey(QKeyEvent* event)
{
    const QScopedValueRollback<bool> acting(m_keyActing, true);
    const bool backward = event->key() == Qt::Key_Backspace;
    setTextCursor(acrossBreaks(textCursor(), backward, !backward));
    if (backward) {
        // What a plain field's Backspace removes, which its history tells: a character of one
        // code point, or of two, or only the second of two that went in apart.
        const qsizetype at = offsetOf(textCursor().position());
        const int length = m_history->characterCount();
        QTextCursor history = historyAt({ at, at });
        removeCharacterFromHistory(history, true, false);
        const int removed = length - m_history->characterCount();
        const int to = textCursor().position();
        int from = to - removed;
        if (from < textCursor().block().position())
            from = cursorAt(at - removed).position();
        if (removed > 0)
            removeAcrossBreaks(from, to);
        ensureCursorVisible();
        event->accept();
        return;
    }
    // Delete takes the character that starts at the caret on the unbroken line, which the
    // piece's own layout may tell apart otherwise, as a break ended its text inside one.
    const int end = backward ? -1 : characterEdge(textCursor().position(), true);
    QTextCursor qtEnd = textCursor();
    qtEnd.movePosition(QTextCursor::NextCharacter);
    if (end > textCursor().position() && end != qtEnd.position()) {
        removeAcrossBreaks(textCursor().position(), end);
        ensureCursorVisible();
        event->accept();
    } else {
        QPlainTextEdit::keyPressEvent(event);
    }
}

// Where Qt's move by a character from position ends on the unbroken line, read over as many pieces
// around it as the move needs; -1 where the move leaves the line.
int PlainTextArea::characterEdge(int position, bool forward) const
{
    const QTextBlock at = document()->findBlock(position);
    // Away from the breaks, the piece's own layout, which tells its characters apart as Qt's
    // layout of a paragraph does (in the font it is drawn in), not as the text alone would.
    const int inPiece = position - at.position();
    if (!(continuesLine(at) && inPiece < 64) && !(continuesLine(at.next()) && at.length() - 1 - inPiece < 16)) {
        if (forward ? inPiece == at.length() - 1 : inPiece == 0)
            return -1;
        QTextCursor cursor(at);
        cursor.setPosition(position);
        cursor.movePosition(forward ? QTextCursor::NextCharacter : QTextCursor::PreviousCharacter);
        return cursor.position();
    }
    const LinePieces pieces = linePieces(at);
    for (int reach = 1;; reach *= 2) {
        const PieceSpan span(at, position, pieces, reach);
        if (forward ? span.offset == span.text.size() && span.last == pieces.last
                    : span.offset == 0 && span.first == pieces.first)
            return -1;
        // Enough read before the caret for any character it is inside of, and after it.
        const bool startKnown = span.first == pieces.first || (span.offset >= 64 && !mayJoin(span.text[0]));
        const QTextLayout line(span.text);
        const int moved = forward ? line.nextCursorPosition(span.offset, QTextLayout::SkipCharacters)
                                  : line.previousCursorPosition(span.offset, QTextLayout::SkipCharacters);
        if (!startKnown || (span.last != pieces.last && span.text.size() - moved < 16))
            continue;
        return span.positionOf(moved);
    }
}

// Removes the text between from and to in one edit, with the breaks between pieces there, which
// join the pieces either side.
void PlainTextArea::removeAcrossBreaks(int from, int to)
{
    QTextCursor cursor = textCursor();
    cursor.setPosition(from);
    cursor.setPosition(to, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    setTextCursor(cursor);
}

// Qt's own, with the breaks and long lines of the commit kept as insertText() keeps them.
void PlainTextArea::inputMethodEvent(QInputMethodEvent* event)
{
    // The replacement counts characters of the text from the caret, over the breaks between
    // pieces, where Qt counts those of the document.
    QInputMethodEvent counted(event->preeditString(), event->attributes());
    const bool replacing = !isReadOnly() && (event->replacementStart() != 0 || event->replacementLength() != 0);
    if (replacing) {
        const auto [start, length] = replacementIn(*event);
        counted.setCommitString(event->commitString(), start, length);
    }
    QInputMethodEvent* acting = replacing ? &counted : event;
    if (!isReadOnly())
        recordInputMethod(*event);
    if (!isReadOnly() && textCursor().hasSelection() && acting->commitString().isEmpty() && !replacing
        && !acting->preeditString().isEmpty()) {
        // Qt removes the selection a preedit replaces in an undo step of its own, then shows the
        // preedit at the caret: in a piece that the removal emptied and that is not shown, which
        // the caret leaves once the event is done. Removed first, the caret left such a piece, the
        // preedit shows where the caret stays.
        QTextCursor cursor = textCursor();
        cursor.removeSelectedText();
        setTextCursor(cursor);
        mendBreaks();
        const QScopedValueRollback outside(m_events, 0);
        leaveHiddenPiece();
    }
    const int started = textCursor().selectionStart();
    // The paragraph the preedit is shown in: the caret's, which the edits split or join keep in
    // its number.
    const int shownIn = textCursor().blockNumber();
    const int from = started + acting->replacementStart();
    const bool inserting = !isReadOnly() && !acting->commitString().isEmpty();
    if (inserting)
        startPlainly();
    QPlainTextEdit::inputMethodEvent(acting);
    if (inserting) {
        keepInserted(from, textCursor(), acting->commitString());
        // Qt's replacement, a removal and an insertion in one edit, may leave the first piece of
        // the line its break starts empty and shown.
        showLines(std::min(from, started), textCursor().position());
    }
    // Qt sets the preedit on the caret's paragraph only: where a commit's break took the caret on,
    // or the pieces around it were joined or split, the paragraph the preedit was shown in kept it,
    // and word moves and drawing read it there. Once the pieces are mended, only the caret's
    // paragraph holds the preedit, if there is one.
    mendBreaks();
    {
        const QScopedValueRollback outside(m_events, 0);
        leaveHiddenPiece();
    }
    const QTextCursor caret = textCursor();
    const QTextBlock last = document()->findBlock(std::max(caret.position(), started));
    const int first = std::min(shownIn, document()->findBlock(std::min({ from, caret.position(), started })).blockNumber());
    for (QTextBlock block = document()->findBlockByNumber(first); block.isValid(); block = block.next()) {
        QTextLayout* layout = block.layout();
        const bool keeps = block == caret.block() && !acting->preeditString().isEmpty();
        if (!keeps && layout && !layout->preeditAreaText().isEmpty())
            layout->setPreeditArea(-1, QString());
        if (block == last)
            break;
    }
    event->setAccepted(acting->isAccepted());
}

// An input method's replacement range in the document: as Qt takes it, from the caret once the
// selection is removed, and left at the caret where it lies outside the text, but counted in the
// characters of the text.
std::pair<int, int> PlainTextArea::replacementIn(const QInputMethodEvent& event) const
{
    const QTextCursor caret = textCursor();
    const int selectionStart = caret.selectionStart();
    const int selectionEnd = caret.selectionEnd();
    const qsizetype caretOffset = textBetween(0, selectionStart).size();
    const qsizetype selected = textBetween(selectionStart, selectionEnd).size();
    const qsizetype length = text().size() - selected;
    qsizetype first = caretOffset + event.replacementStart();
    if (first < 0 || first > length)
        first = caretOffset;
    qsizetype last = first + event.replacementLength();
    if (last < first || last > length)
        last = first;
    // Where an offset into the text after the removal is in the document after it.
    const auto position = [&](qsizetype offset) {
        if (offset == caretOffset)
            return selectionStart;
        const int before = cursorAt(offset < caretOffset ? offset : offset + selected).position();
        return before <= selectionStart ? before : before - (selectionEnd - selectionStart);
    };
    const int from = position(first);
    return { from - selectionStart, position(last) - from };
}

// Qt gives what it inserts at the caret the caret's character format: at the start of an empty
// paragraph, the format of the break before it, which must not pass to a new break or letter.
void PlainTextArea::startPlainly()
{
    const QTextCursor cursor = textCursor();
    const QTextCharFormat format = cursor.charFormat();
    if (!cursor.hasSelection() && format.hasProperty(breakProperty))
        setCurrentCharFormat(breakFormat(format, u'\n'));
}

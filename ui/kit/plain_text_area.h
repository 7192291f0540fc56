#pragma once

#include "selection_drag_view.h"

#include <QElapsedTimer>
#include <QPlainTextEdit>

#include <optional>
#include <tuple>
#include <utility>

class QMimeData;

// The multi-line text field of every form: it takes and gives plain text only, every character
// kept as it came in. A paste, a middle-click paste of the X selection and a drop insert the plain
// text the source offers, and files as their paths; a source with neither (an empty clipboard or
// selection, an image) inserts nothing and a drag of it is refused. A drag of the selection leaves
// the field as the drag left it, as every SelectionDragView. A double or a triple click selects
// the whole word or line under it, as on an unbroken line, and so does the pointer moved on from it.
//
// Qt lays out a paragraph as one piece, in about quadratic time when it has no place to break, and
// again on every key. So a line longer than pieceLength() is shown as several paragraphs; each break
// between paragraphs records on its own character format what it stands for in the text (a line
// break, a paragraph separator, nothing), so text() and what the field gives away join the pieces
// again whatever merges, splits, undoes or redoes them. A break shows as a line ending early, so the
// pieces are long enough for any paragraph of prose to stay whole, and short enough that a key in
// one without a space lays it out again in a few milliseconds. Each piece is laid out in the
// direction of its whole line, as the unbroken line would be. Undo and redo do not act on the pieces:
// the field keeps the unbroken text beside them, given each edit as a plain field makes it, so that
// its steps are a plain field's, and the pieces take what an undo or a redo changed.
// Read and set the text through text() and setText(), not toPlainText() and setPlainText().
class PlainTextArea final : public SelectionDragView<QPlainTextEdit> {
    Q_OBJECT

public:
    static constexpr qsizetype defaultPieceLength = 10000;

    explicit PlainTextArea(QWidget* parent = nullptr);

    // The length of the pieces a long line is shown in, from the next text that goes in.
    qsizetype pieceLength() const { return m_pieceLength; }
    void setPieceLength(qsizetype length);

    // The text as the user put it in.
    QString text() const;
    void setText(const QString& text);
    // Inserts text at the caret, in place of the selection.
    void insertText(const QString& text);
    // A cursor at offset into text().
    QTextCursor cursorAt(qsizetype offset) const;

    // What the field takes from a source, else a null string.
    static QString offeredText(const QMimeData* source);

public slots:
    // Undo and redo by the steps a plain field records, over the text as the user put it in.
    void undo();
    void redo();

protected:
    bool event(QEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    bool canInsertFromMimeData(const QMimeData* source) const override;
    void insertFromMimeData(const QMimeData* source) override;
    void dropEvent(QDropEvent* event) override;
    QMimeData* createMimeDataFromSelection() const override;
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    QString textBetween(int from, int to) const;
    bool holdsText(int from, int to) const;
    void insertOwnText(const QString& text);
    void insertAt(QTextCursor& cursor, const QString& text);
    void keepInserted(int from, const QTextCursor& caret, QStringView text);
    // The caret and the selection as offsets into text().
    struct Selection final {
        qsizetype anchor = 0;
        qsizetype position = 0;
    };
    qsizetype offsetOf(int position) const;
    qsizetype textLength() const;
    Selection selectionInText() const;
    QTextCursor historyAt(const Selection& selection) const;
    QString historyText() const;
    void resetHistory(const QString& text);
    void recordKey(const QKeyEvent& event, const Selection& before, qsizetype removed);
    void recordInputMethod(const QInputMethodEvent& event);
    void stepHistory(bool back);
    void removeSelection(bool cutting);
    void startPlainly();
    std::pair<int, int> replacementIn(const QInputMethodEvent& event) const;
    void showLines(int from, int to);
    void noteChange(int position, int removed, int added);
    template <class Act> auto mendingAfter(Act act);
    void mendBreaks();
    void joinEmptiedFirstPiece();
    void dropBreakOnlySelection();
    void leaveHiddenPiece();
    void editByKey(QKeyEvent* event);
    Qt::LayoutDirection keyDirectionAt(int position) const;
    void moveByKey(QKeyEvent* event);
    bool actByWord(QKeyEvent* event);
    int wordMove(int position, bool forward) const;
    void removeByKey(QKeyEvent* event);
    int characterEdge(int position, bool forward) const;
    void removeAcrossBreaks(int from, int to);
    int wordEdge(int position, bool forward) const;
    int lineEdge(int position, bool forward) const;
    int unitEdge(int position, bool forward) const;
    void selectClickedUnit(const QTextCursor& clicked, bool lines);
    void setTextCursorInPlace(const QTextCursor& cursor);
    void extendClickedUnit(int at);
    void extendClickedWord(QPoint pointer, int suggested, const QTextCursor& before);
    bool clickedUnitHoldsText(const std::optional<QTextCursor>& unit) const;
    int afterBreaks(int position) const;
    void keepClickedUnitsAfterBreaks();

    // Where the edits of the event being handled changed the text, and how deep in events.
    QList<int> m_changed;
    int m_events = 0;
    int m_revisionBefore = 0;
    qsizetype m_pieceLength = defaultPieceLength;
    // The text unbroken, never laid out, given each edit as the call a plain field makes for it, so
    // that its undo history is a plain field's: undo and redo act on it, and the field shows what
    // they changed.
    QTextDocument* m_history = nullptr;
    // Where the pieces that continue a line start, as of the document's revision, block count and
    // length.
    mutable std::tuple<int, int, int> m_piecesShape { -1, -1, -1 };
    mutable QList<int> m_pieceStarts;
    // While a key acts from where the field put the caret for it.
    bool m_keyActing = false;
    // The word or line a double or triple click selected, until the button's release.
    std::optional<QTextCursor> m_clickedUnit;
    bool m_clickedLines = false;
    // The last word and the last line clicked, which a Shift+click extends from: the line while it
    // holds text, else the word.
    std::optional<QTextCursor> m_lastClickedWord;
    std::optional<QTextCursor> m_lastClickedLine;
    // Since the last double-click: a press soon after it that selects a piece is a triple-click.
    QElapsedTimer m_sinceDoubleClick;
    QPoint m_doubleClickPoint;
};

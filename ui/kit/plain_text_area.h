#pragma once

#include <QPlainTextEdit>

class QMimeData;

// The multi-line text field of every form: it takes and gives plain text only. A paste, a
// middle-click paste of the X selection and a drop insert the plain text the source offers, and
// files as their paths; a source with neither (an empty clipboard or selection, an image) inserts
// nothing and a drag of it is refused.
//
// Qt lays out a paragraph as one piece, in about quadratic time when it has no place to break, and
// again on every key. So a line longer than pieceLength is shown as several paragraphs, each
// marked as continuing the one before; text() and what the field gives away join them again.
// Read and set the text through text() and setText(), not toPlainText() and setPlainText().
class PlainTextArea final : public QPlainTextEdit {
    Q_OBJECT

public:
    static constexpr qsizetype pieceLength = 2000;

    explicit PlainTextArea(QWidget* parent = nullptr);

    // The text as the user put it in.
    QString text() const;
    void setText(const QString& text);
    // Inserts text at the caret, in place of the selection.
    void insertText(const QString& text);

    // What the field takes from a source, else a null string.
    static QString offeredText(const QMimeData* source);

protected:
    bool canInsertFromMimeData(const QMimeData* source) const override;
    void insertFromMimeData(const QMimeData* source) override;
    QMimeData* createMimeDataFromSelection() const override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QString textBetween(int from, int to) const;
};

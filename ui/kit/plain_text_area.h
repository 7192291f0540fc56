#pragma once

#include <QPlainTextEdit>

class QMimeData;

// The multi-line text field of every form: it takes and gives plain text only. A paste, a
// middle-click paste of the X selection and a drop insert the plain text the source offers; a
// source that offers none (an empty clipboard or selection, a list of files, an image) inserts
// nothing and a drag of it is refused.
class PlainTextArea final : public QPlainTextEdit {
    Q_OBJECT

public:
    explicit PlainTextArea(QWidget* parent = nullptr);

    // The plain text the source offers itself, else a null string: text is never made up from
    // its other formats (a file's address, an image).
    static QString offeredText(const QMimeData* source);

protected:
    bool canInsertFromMimeData(const QMimeData* source) const override;
    void insertFromMimeData(const QMimeData* source) override;
    QMimeData* createMimeDataFromSelection() const override;
};

#pragma once

#include <QPlainTextEdit>

class QMimeData;

// The multi-line text field of every form: it takes and gives plain text only. A paste, a
// middle-click paste of the X selection and a drop insert the plain text the source offers, and
// files as their paths; a source with neither (an empty clipboard or selection, an image) inserts
// nothing and a drag of it is refused.
class PlainTextArea final : public QPlainTextEdit {
    Q_OBJECT

public:
    explicit PlainTextArea(QWidget* parent = nullptr);

    // What the field takes from a source, else a null string.
    static QString offeredText(const QMimeData* source);

protected:
    bool canInsertFromMimeData(const QMimeData* source) const override;
    void insertFromMimeData(const QMimeData* source) override;
    QMimeData* createMimeDataFromSelection() const override;
};

#include "plain_text_area.h"

#include "dropped_text.h"

#include <QMimeData>
#include <QStringList>
#include <QTextDocumentFragment>
#include <QUrl>

#include <algorithm>

PlainTextArea::PlainTextArea(QWidget* parent)
    : QPlainTextEdit(parent)
{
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
    insertPlainText(text);
    ensureCursorVisible();
}

QMimeData* PlainTextArea::createMimeDataFromSelection() const
{
    auto* data = new QMimeData;
    data->setText(textCursor().selection().toPlainText());
    return data;
}

#include "plain_text_area.h"

#include <QMimeData>
#include <QStringList>
#include <QTextDocumentFragment>

#include <algorithm>

using namespace Qt::StringLiterals;

PlainTextArea::PlainTextArea(QWidget* parent)
    : QPlainTextEdit(parent)
{
}

QString PlainTextArea::offeredText(const QMimeData* source)
{
    if (!source)
        return {};
    // "text/plain" with or without a charset; QMimeData::text() would otherwise fall back to the
    // addresses of a list of files.
    const QStringList formats = source->formats();
    const bool plain = std::any_of(formats.cbegin(), formats.cend(), [](const QString& format) {
        return format.section(u';', 0, 0).trimmed().compare(u"text/plain"_s, Qt::CaseInsensitive) == 0;
    });
    return plain ? source->text() : QString();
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

#include "plain_text_area.h"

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
    if (!source)
        return {};
    // Files stand in a note as their paths, the form a person types and a terminal takes, rather
    // than as the addresses their sources offer as text.
    const QList<QUrl> urls = source->hasUrls() ? source->urls() : QList<QUrl>();
    if (!urls.isEmpty() && std::all_of(urls.cbegin(), urls.cend(), [](const QUrl& url) { return url.isLocalFile(); })) {
        QStringList paths;
        for (const QUrl& url : urls)
            paths.append(url.toLocalFile());
        return paths.join(u'\n');
    }
    // Its plain text in any charset, else the addresses it holds, as for a dragged link.
    return source->text();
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

#include "dropped_text.h"

#include <QDropEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QStringList>
#include <QUrl>

#include <algorithm>
#include <memory>

namespace DroppedText {

QString offered(const QMimeData* source)
{
    if (!source)
        return {};
    // Files stand in a field as their paths, the form a person types and a terminal takes, rather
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

namespace {

// Hands the line edit a drag of files as one of their paths, which its own handling then
// places, accepts and inserts as any dragged text.
class PathDrops final : public QObject {
public:
    explicit PathDrops(QLineEdit& field)
        : QObject(&field)
    {
        field.installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        const QEvent::Type type = event->type();
        if (type != QEvent::DragEnter && type != QEvent::DragMove && type != QEvent::Drop)
            return false;
        auto* drag = static_cast<QDropEvent*>(event);
        const QMimeData* source = drag->mimeData();
        if (!source || !source->hasUrls())
            return false;
        const QString text = offered(source);
        if (text == source->text())
            return false;
        QMimeData paths;
        paths.setText(text);
        std::unique_ptr<QDropEvent> handed;
        if (type == QEvent::DragEnter)
            handed = std::make_unique<QDragEnterEvent>(drag->position().toPoint(), drag->possibleActions(), &paths,
                drag->buttons(), drag->modifiers());
        else if (type == QEvent::DragMove)
            handed = std::make_unique<QDragMoveEvent>(drag->position().toPoint(), drag->possibleActions(), &paths,
                drag->buttons(), drag->modifiers());
        else
            handed = std::make_unique<QDropEvent>(drag->position(), drag->possibleActions(), &paths, drag->buttons(),
                drag->modifiers());
        handed->setAccepted(false);
        static_cast<QLineEdit*>(watched)->event(handed.get());
        drag->setDropAction(handed->dropAction());
        if (type != QEvent::Drop && handed->isAccepted())
            static_cast<QDragMoveEvent*>(drag)->accept(static_cast<QDragMoveEvent*>(handed.get())->answerRect());
        drag->setAccepted(handed->isAccepted());
        return true;
    }
};

}

void takePaths(QLineEdit& field)
{
    new PathDrops(field);
}

}

#pragma once

#include <QApplication>
#include <QDropEvent>
#include <QWindow>

// A drag from another program held over `at` in window, as the platform hands it on: entered,
// moved, then dropped when the widget under the pointer accepted it, else left. True when dropped
// and the drop was taken.
inline bool dragAndDrop(QWindow* window, QPoint at, const QMimeData* data)
{
    QDragEnterEvent enter(at, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window, &enter);
    QDragMoveEvent move(at, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window, &move);
    if (!move.isAccepted() || move.dropAction() == Qt::IgnoreAction) {
        QDragLeaveEvent leave;
        QApplication::sendEvent(window, &leave);
        return false;
    }
    QDropEvent drop(at, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window, &drop);
    return drop.isAccepted();
}

/*
 * Records the window's sizes through an event filter that never consumes events. It keeps the last
 * two sizes in the ordinary state and whether the window system made the latest one. size() uses
 * them to choose the size the window comes back to from maximised or full screen.
 */
#include "ordinary_window_size.h"

#include <QWidget>
#include <QWindowStateChangeEvent>

namespace {

constexpr Qt::WindowStates enlarged = Qt::WindowMaximized | Qt::WindowFullScreen;

}

OrdinaryWindowSize::OrdinaryWindowSize(QWidget& window)
    : QObject(&window)
    , m_window(window)
{
    window.installEventFilter(this);
}

QSize OrdinaryWindowSize::size() const
{
    if (!(m_window.windowState() & enlarged))
        return m_window.size();
    // For example, the user drags the window to 800x600, then the window manager reports 1920x1080
    // while it is still ordinary, so m_before is 800x600. Once the window is maximised with no
    // further resize, this returns 800x600 rather than the normal geometry.
    if (m_latestFromWindowSystem && !m_resizedEnlarged && m_before.isValid())
        return m_before;
    return m_window.normalGeometry().size();
}

bool OrdinaryWindowSize::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == &m_window) {
        if (event->type() == QEvent::Resize) {
            // The widget's size, not the event's: a window system resize may carry an earlier one.
            const QSize size = m_window.size();
            if (m_window.windowState() & enlarged) {
                m_resizedEnlarged = true;
            } else if (size != m_latest) {
                m_before = m_latest;
                m_latest = size;
                m_latestFromWindowSystem = event->spontaneous();
            }
        } else if (event->type() == QEvent::WindowStateChange) {
            const Qt::WindowStates old = static_cast<QWindowStateChangeEvent*>(event)->oldState();
            if (!(old & enlarged) && (m_window.windowState() & enlarged))
                m_resizedEnlarged = false;
        }
    }
    return QObject::eventFilter(watched, event);
}

#pragma once

#include <QByteArray>

class QWindow;

// Brings a shown window to the user through the X window manager, as a pager or a desktop
// launcher asks for it: the window manager switches to the window's desktop or brings the window
// to the current one, and restores it. A launcher's start-up sequence (its DESKTOP_STARTUP_ID) is
// ended, and its time stamps the request. Only on the xcb platform; without a window manager that
// takes such requests, only the start-up sequence ends.
namespace X11Activation {

void present(const QWindow& window, const QByteArray& startupId);

}

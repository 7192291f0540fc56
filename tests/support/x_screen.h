#pragma once

#include "fault_deadline.h"

#include <QDeadlineTimer>
#include <QImage>
#include <QRect>
#include <QString>
#include <QThread>

#include <xcb/xcb.h>

#include <cstdlib>
#include <functional>

// The whole screen of an X server, or a null image when it cannot be read.
inline QImage grabScreen(const QString& display)
{
    xcb_connection_t* connection = xcb_connect(display.toLatin1().constData(), nullptr);
    QImage image;
    if (!xcb_connection_has_error(connection)) {
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
        xcb_get_image_reply_t* reply = xcb_get_image_reply(connection,
            xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, 0, 0, screen->width_in_pixels,
                screen->height_in_pixels, ~0u),
            nullptr);
        if (reply && reply->depth == 24
            && xcb_get_image_data_length(reply) == screen->width_in_pixels * screen->height_in_pixels * 4)
            image = QImage(
                xcb_get_image_data(reply), screen->width_in_pixels, screen->height_in_pixels, QImage::Format_RGB32)
                        .copy();
        std::free(reply);
    }
    xcb_disconnect(connection);
    return image;
}

// A person aims at what the program just put on screen only once it has shown; a press sooner
// falls on nothing. Called once the change shows, so the X server stamps the next press at least
// this long after the change.
inline void aimAtWhatChanged()
{
    QThread::msleep(600);
}

// Pixels that differ between two pictures within a rectangle.
inline int differingPixels(const QImage& one, const QImage& other, const QRect& area)
{
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x)
            count += one.pixel(x, y) != other.pixel(x, y);
    }
    return count;
}

// Waits until the screen, within the area, differs from the picture by more than a text caret's
// blink and then holds still; the screen then, or a null image when that never came or
// `goingOn` (the program still running, say) stopped holding.
inline QImage screenAfterChange(const QString& display, const QImage& before, const QRect& area,
    const std::function<bool()>& goingOn = {})
{
    QDeadlineTimer deadline(faultDeadline);
    QImage last;
    while (!deadline.hasExpired() && (!goingOn || goingOn())) {
        const QImage now = grabScreen(display);
        if (!now.isNull() && differingPixels(before, now, area) > 80) {
            if (!last.isNull() && differingPixels(last, now, area) <= 80)
                return now;
            last = now;
        }
        QThread::msleep(100);
    }
    return {};
}

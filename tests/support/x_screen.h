#pragma once

#include "fault_deadline.h"

#include <QDeadlineTimer>
#include <QImage>
#include <QRect>
#include <QString>
#include <QThread>

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>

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

// Whether the root window of an X server has a property (a window manager's mark).
inline bool rootHasProperty(const QString& display, const char* name)
{
    xcb_connection_t* connection = xcb_connect(display.toLatin1().constData(), nullptr);
    bool has = false;
    if (!xcb_connection_has_error(connection)) {
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
        xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
            connection, xcb_intern_atom(connection, 1, std::uint16_t(std::strlen(name)), name), nullptr);
        if (atom && atom->atom != XCB_ATOM_NONE) {
            xcb_get_property_reply_t* property = xcb_get_property_reply(connection,
                xcb_get_property(connection, 0, root, atom->atom, XCB_GET_PROPERTY_TYPE_ANY, 0, 1), nullptr);
            has = property && xcb_get_property_value_length(property) > 0;
            std::free(property);
        }
        std::free(atom);
    }
    xcb_disconnect(connection);
    return has;
}

// Where the inside of the shown window of that title is on the screen, once a window manager has
// framed it; none before.
inline std::optional<QPoint> framedWindowOrigin(const QString& display, const QString& title)
{
    xcb_connection_t* connection = xcb_connect(display.toLatin1().constData(), nullptr);
    std::optional<QPoint> origin;
    if (!xcb_connection_has_error(connection)) {
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
        const QByteArray wanted = title.toUtf8();
        const std::function<void(xcb_window_t, int)> search = [&](xcb_window_t window, int depth) {
            xcb_query_tree_reply_t* tree
                = xcb_query_tree_reply(connection, xcb_query_tree(connection, window), nullptr);
            if (!tree)
                return;
            const xcb_window_t* children = xcb_query_tree_children(tree);
            for (int index = 0; index < xcb_query_tree_children_length(tree) && !origin; ++index) {
                const xcb_window_t child = children[index];
                xcb_get_window_attributes_reply_t* attributes = xcb_get_window_attributes_reply(
                    connection, xcb_get_window_attributes(connection, child), nullptr);
                const bool viewable = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
                std::free(attributes);
                if (!viewable)
                    continue;
                xcb_get_property_reply_t* name = xcb_get_property_reply(connection,
                    xcb_get_property(connection, 0, child, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, 256),
                    nullptr);
                const bool named = name
                    && QByteArray(
                           static_cast<const char*>(xcb_get_property_value(name)), xcb_get_property_value_length(name))
                        == wanted;
                std::free(name);
                if (named && depth > 0) {
                    xcb_translate_coordinates_reply_t* place = xcb_translate_coordinates_reply(
                        connection, xcb_translate_coordinates(connection, child, root, 0, 0), nullptr);
                    if (place)
                        origin = QPoint(place->dst_x, place->dst_y);
                    std::free(place);
                } else if (depth < 3) {
                    search(child, depth + 1);
                }
            }
            std::free(tree);
        };
        search(root, 0);
    }
    xcb_disconnect(connection);
    return origin;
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

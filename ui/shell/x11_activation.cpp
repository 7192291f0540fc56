#include "x11_activation.h"

#include <QGuiApplication>
#include <QWindow>

#include <xcb/xcb.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

struct FreeReply {
    void operator()(void* reply) const { std::free(reply); }
};
template <class Value> using Reply = std::unique_ptr<Value, FreeReply>;

xcb_atom_t atom(xcb_connection_t* x, const char* name)
{
    const Reply<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(x, xcb_intern_atom(x, 0, std::uint16_t(std::strlen(name)), name), nullptr));
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// The values of a 32-bit property; empty when the window has none or is gone.
template <class Value>
std::vector<Value> property(xcb_connection_t* x, xcb_window_t window, xcb_atom_t name, xcb_atom_t type)
{
    // Taken here: a gone window's error would otherwise reach Qt's event queue as a warning.
    xcb_generic_error_t* error = nullptr;
    const Reply<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(x, xcb_get_property(x, 0, window, name, type, 0, 1024), &error));
    std::free(error);
    if (!reply || reply->format != 32)
        return {};
    const auto* values = static_cast<const Value*>(xcb_get_property_value(reply.get()));
    return std::vector<Value>(values, values + xcb_get_property_value_length(reply.get()) / 4);
}

// What the EWMH window manager running on this screen takes; nothing without one. One that has
// ended can leave its names on the root window; its check window is gone then.
std::vector<xcb_atom_t> managerSupports(xcb_connection_t* x, xcb_window_t root)
{
    const xcb_atom_t check = atom(x, "_NET_SUPPORTING_WM_CHECK");
    const auto named = property<xcb_window_t>(x, root, check, XCB_ATOM_WINDOW);
    if (named.empty() || property<xcb_window_t>(x, named.front(), check, XCB_ATOM_WINDOW) != named)
        return {};
    return property<xcb_atom_t>(x, root, atom(x, "_NET_SUPPORTED"), XCB_ATOM_ATOM);
}

void sendToManager(xcb_connection_t* x, xcb_window_t root, const xcb_client_message_event_t& message)
{
    xcb_send_event(x, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
        reinterpret_cast<const char*>(&message));
}

// Asks the window manager to move the window to the desktop the user is on, where it is on another
// one. Window managers answer an activation of a window on another desktop by marking it only.
void bringToCurrentDesktop(xcb_connection_t* x, xcb_window_t root, xcb_window_t window)
{
    const xcb_atom_t desktop = atom(x, "_NET_WM_DESKTOP");
    const auto current = property<std::uint32_t>(x, root, atom(x, "_NET_CURRENT_DESKTOP"), XCB_ATOM_CARDINAL);
    const auto on = property<std::uint32_t>(x, window, desktop, XCB_ATOM_CARDINAL);
    // On every desktop: 0xFFFFFFFF.
    if (current.empty() || on.empty() || on == current || on.front() == 0xFFFFFFFFu)
        return;
    xcb_client_message_event_t message {};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = desktop;
    message.data.data32[0] = current.front();
    message.data.data32[1] = 2; // source indication: a pager
    sendToManager(x, root, message);
}

// The X server time of the user's action that started the launch, as launchers write it into the
// identifier ("..._TIME<time>"); the current time when it holds none.
xcb_timestamp_t launchTime(const QByteArray& startupId)
{
    const qsizetype marker = startupId.lastIndexOf("_TIME");
    if (marker < 0)
        return XCB_CURRENT_TIME;
    QByteArray digits;
    for (qsizetype index = marker + 5;
         index < startupId.size() && std::isdigit(static_cast<unsigned char>(startupId[index])); ++index)
        digits.append(startupId[index]);
    bool valid = false;
    const qulonglong time = digits.toULongLong(&valid);
    return valid && time <= 0xffffffffULL ? xcb_timestamp_t(time) : xcb_timestamp_t(XCB_CURRENT_TIME);
}

// Asks the window manager to activate the window as a pager does: for the user, so it restores,
// raises and focuses it rather than only marking it as wanting attention.
void requestActivation(xcb_connection_t* x, xcb_window_t root, xcb_window_t window, xcb_timestamp_t time)
{
    xcb_client_message_event_t message {};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = atom(x, "_NET_ACTIVE_WINDOW");
    message.data.data32[0] = 2; // source indication: a pager
    message.data.data32[1] = time;
    sendToManager(x, root, message);
}

// A start-up notification value: quoted, with its quotes and backslashes escaped, when it holds
// one of those or a space.
QByteArray notificationValue(const QByteArray& value)
{
    if (!value.contains(' ') && !value.contains('"') && !value.contains('\\'))
        return value;
    QByteArray quoted("\"");
    for (const char byte : value) {
        if (byte == '"' || byte == '\\')
            quoted.append('\\');
        quoted.append(byte);
    }
    return quoted.append('"');
}

// Ends the launcher's start-up sequence (its busy cursor and task-bar entry): the message goes to
// every client of the root window in pieces of 20 bytes, the first typed as the beginning.
void endStartup(xcb_connection_t* x, xcb_window_t root, const QByteArray& startupId)
{
    const QByteArray text = "remove: ID=" + notificationValue(startupId) + '\0';
    // The message is known by a window of its own, which it needs only while it is sent.
    const xcb_window_t sender = xcb_generate_id(x);
    xcb_create_window(x, XCB_COPY_FROM_PARENT, sender, root, -100, -100, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
        XCB_COPY_FROM_PARENT, 0, nullptr);
    const xcb_atom_t begin = atom(x, "_NET_STARTUP_INFO_BEGIN");
    const xcb_atom_t more = atom(x, "_NET_STARTUP_INFO");
    for (qsizetype sent = 0; sent < text.size(); sent += 20) {
        xcb_client_message_event_t message {};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 8;
        message.window = sender;
        message.type = sent == 0 ? begin : more;
        std::memcpy(
            message.data.data8, text.constData() + sent, std::size_t(std::min<qsizetype>(20, text.size() - sent)));
        xcb_send_event(x, 0, root, XCB_EVENT_MASK_PROPERTY_CHANGE, reinterpret_cast<const char*>(&message));
    }
    xcb_destroy_window(x, sender);
}

}

void X11Activation::present(const QWindow& window, const QByteArray& startupId)
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->connection())
        return;
    xcb_connection_t* x = x11->connection();
    const auto id = xcb_window_t(window.winId());
    // The root of the window's own X screen.
    const Reply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(x, xcb_get_geometry(x, id), nullptr));
    if (!geometry)
        return;
    const std::vector<xcb_atom_t> supported = managerSupports(x, geometry->root);
    const auto supports = [&supported, x](const char* name) {
        return std::find(supported.begin(), supported.end(), atom(x, name)) != supported.end();
    };
    if (supports("_NET_WM_DESKTOP") && supports("_NET_CURRENT_DESKTOP"))
        bringToCurrentDesktop(x, geometry->root, id);
    if (supports("_NET_ACTIVE_WINDOW"))
        requestActivation(x, geometry->root, id, launchTime(startupId));
    if (!startupId.isEmpty())
        endStartup(x, geometry->root, startupId);
    xcb_flush(x);
}

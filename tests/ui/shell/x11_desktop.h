#pragma once

// The private X server as a user's desktop, for the window tests that run on it in their own
// process: a window manager, its desktops, the screen's size, and the requests a pager or a
// launcher sends.

#include "event_waits.h"

#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QWidget>

#ifdef QUORVEL_HAS_XCB
#include <xcb/randr.h>
#include <xcb/xcb.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <vector>

#include <unistd.h>

using namespace Qt::StringLiterals;

// The private X server's display; empty when none could start and the tests run offscreen.
QString privateXDisplay();

// The window manager has put its frame around the window.
inline bool framed(const QWidget& window)
{
    return window.frameGeometry().size() != window.size();
}

// What a window manager does takes a round trip through another process; only a fault waits
// this long.
inline constexpr std::chrono::milliseconds windowManagerLimit = faultDeadline;

#ifdef QUORVEL_HAS_XCB
inline xcb_connection_t* xConnection()
{
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

inline xcb_window_t xRoot()
{
    return xcb_setup_roots_iterator(xcb_get_setup(xConnection())).data->root;
}

inline xcb_atom_t xAtom(const char* name)
{
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        xConnection(), xcb_intern_atom(xConnection(), 0, std::uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return atom;
}

// A window's 32-bit property of one value; none when it has none.
inline std::optional<std::uint32_t> xCardinal(xcb_window_t window, const char* name)
{
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        xConnection(), xcb_get_property(xConnection(), 0, window, xAtom(name), XCB_ATOM_CARDINAL, 0, 1), nullptr);
    std::optional<std::uint32_t> value;
    if (reply && reply->format == 32 && xcb_get_property_value_length(reply) == 4)
        value = *static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
    std::free(reply);
    return value;
}

// The window is mapped and its parents too: on the screen, unless something covers it.
inline bool xViewable(const QWidget& window)
{
    xcb_get_window_attributes_reply_t* reply = xcb_get_window_attributes_reply(
        xConnection(), xcb_get_window_attributes(xConnection(), xcb_window_t(window.winId())), nullptr);
    const bool viewable = reply && reply->map_state == XCB_MAP_STATE_VIEWABLE;
    std::free(reply);
    return viewable;
}

// openbox on the private server while this lives. It ends with its windows given back, and takes
// its properties off the root window, so the tests after it run without a window manager again.
class WindowManager final {
public:
    ~WindowManager()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        m_process.waitForFinished(int(std::chrono::milliseconds(windowManagerLimit).count()));
        // Gone from the server too, which may see the connection close later than the process ends.
        (void)eventually([] { return !redirected(); }, windowManagerLimit);
        // It leaves the desktop it showed for the next one to start on: the next starts on the first.
        xcb_delete_property(xConnection(), xRoot(), xAtom("_NET_CURRENT_DESKTOP"));
        xcb_flush(xConnection());
    }

    static bool available() { return !QStandardPaths::findExecutable(u"openbox"_s).isEmpty(); }

    // False when it did not take the screen over.
    bool start()
    {
        // Until the server has let the last one go, a window would be mapped through that one.
        if (!eventually([] { return !redirected(); }, windowManagerLimit))
            return false;
        m_process.setStandardOutputFile(QProcess::nullDevice());
        m_process.setStandardErrorFile(QProcess::nullDevice());
        const QDeadlineTimer deadline(windowManagerLimit);
        while (!deadline.hasExpired()) {
            m_process.start(u"openbox"_s, {});
            if (!m_process.waitForStarted())
                return false;
            const bool managing = eventually(
                [this] {
                    return m_process.state() != QProcess::Running
                        || (redirected() && ownerProcess() == m_process.processId());
                },
                std::chrono::milliseconds(deadline.remainingTime()));
            if (managing && m_process.state() == QProcess::Running)
                return takesWindows(deadline);
            // A busy server can turn its connection away; it ends, and starts again.
            m_process.waitForFinished();
        }
        return false;
    }

    // Asks it to make the window full screen, as a pager or a task bar does.
    static void requestFullScreen(const QWidget& window) { requestState(window, true, "_NET_WM_STATE_FULLSCREEN"); }

    // Asks it to make a maximised window ordinary again, as its title bar's button does.
    static void requestUnmaximised(const QWidget& window)
    {
        requestState(window, false, "_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ");
    }

    // Asks it to put the window's frame at a place, as the user drags it there.
    static void requestFramePosition(const QWidget& window, QPoint position)
    {
        xcb_client_message_event_t message {};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = xcb_window_t(window.winId());
        message.type = xAtom("_NET_MOVERESIZE_WINDOW");
        // North-west gravity: the place of the frame's corner; x and y given; sent by a pager.
        message.data.data32[0] = XCB_GRAVITY_NORTH_WEST | 1u << 8 | 1u << 9 | 2u << 12;
        message.data.data32[1] = std::uint32_t(position.x());
        message.data.data32[2] = std::uint32_t(position.y());
        sendToRoot(message);
    }

    // Asks it to make a desktop the current one, as a pager does (xdotool set_desktop).
    static void requestDesktop(std::uint32_t desktop)
    {
        xcb_client_message_event_t message {};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = xRoot();
        message.type = xAtom("_NET_CURRENT_DESKTOP");
        message.data.data32[0] = desktop;
        sendToRoot(message);
    }

    // Waits until it has handled every request made on this connection before: it marks the
    // window as kept above others in answer to one made now. False when it did not.
    static bool handledEarlierRequests(const QWidget& window)
    {
        requestState(window, true, "_NET_WM_STATE_ABOVE");
        return eventually(
            [&window] {
                xcb_get_property_reply_t* reply = xcb_get_property_reply(xConnection(),
                    xcb_get_property(
                        xConnection(), 0, xcb_window_t(window.winId()), xAtom("_NET_WM_STATE"), XCB_ATOM_ATOM, 0, 64),
                    nullptr);
                const auto* states = reply ? static_cast<const xcb_atom_t*>(xcb_get_property_value(reply)) : nullptr;
                const int count = reply ? xcb_get_property_value_length(reply) / 4 : 0;
                const bool above = std::find(states, states + count, xAtom("_NET_WM_STATE_ABOVE")) != states + count;
                std::free(reply);
                return above;
            },
            windowManagerLimit);
    }

    // Where its frame around the window is, as the server has it.
    static QPoint framePosition(const QWidget& window)
    {
        xcb_query_tree_reply_t* tree
            = xcb_query_tree_reply(xConnection(), xcb_query_tree(xConnection(), xcb_window_t(window.winId())), nullptr);
        const xcb_window_t frame = tree ? tree->parent : xcb_window_t(XCB_WINDOW_NONE);
        std::free(tree);
        xcb_get_geometry_reply_t* geometry
            = xcb_get_geometry_reply(xConnection(), xcb_get_geometry(xConnection(), frame), nullptr);
        const QPoint position = geometry ? QPoint(geometry->x, geometry->y) : QPoint();
        std::free(geometry);
        return position;
    }

    // The desktop it shows; none without a window manager.
    static std::optional<std::uint32_t> currentDesktop() { return xCardinal(xRoot(), "_NET_CURRENT_DESKTOP"); }

    // The desktop it keeps the window on (all of them: 0xFFFFFFFF); none when it keeps it on none.
    static std::optional<std::uint32_t> desktopOf(const QWidget& window)
    {
        return xCardinal(xcb_window_t(window.winId()), "_NET_WM_DESKTOP");
    }

private:
    static void sendToRoot(const xcb_client_message_event_t& message)
    {
        xcb_send_event(xConnection(), 0, xRoot(),
            XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
            reinterpret_cast<const char*>(&message));
        xcb_flush(xConnection());
    }

    static void requestState(const QWidget& window, bool add, const char* first, const char* second = nullptr)
    {
        xcb_client_message_event_t message {};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = xcb_window_t(window.winId());
        message.type = xAtom("_NET_WM_STATE");
        message.data.data32[0] = add ? 1 : 0;
        message.data.data32[1] = xAtom(first);
        message.data.data32[2] = second ? xAtom(second) : xcb_atom_t(XCB_ATOM_NONE);
        message.data.data32[3] = 2; // sent by a pager, not the application
        sendToRoot(message);
    }

    // Some client manages the root window's children.
    static bool redirected()
    {
        xcb_get_window_attributes_reply_t* reply = xcb_get_window_attributes_reply(
            xConnection(), xcb_get_window_attributes(xConnection(), xRoot()), nullptr);
        const bool held = reply && (reply->all_event_masks & XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT);
        std::free(reply);
        return held;
    }

    // Maps a window of its own until the window manager takes it. A window mapped while it is
    // still starting can go unseen: once this one is taken, so is every window after it. A map
    // not taken in a while is made again, which costs nothing when the first is taken late.
    static bool takesWindows(const QDeadlineTimer& deadline)
    {
        xcb_connection_t* x = xConnection();
        const xcb_window_t probe = xcb_generate_id(x);
        xcb_create_window(x, XCB_COPY_FROM_PARENT, probe, xRoot(), 0, 0, 8, 8, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
            XCB_COPY_FROM_PARENT, 0, nullptr);
        bool taken = false;
        while (!taken && !deadline.hasExpired()) {
            xcb_map_window(x, probe);
            xcb_flush(x);
            taken = eventually([probe] { return hasState(probe); }, std::chrono::seconds(3));
            if (!taken) {
                xcb_unmap_window(x, probe);
                xcb_flush(x);
            }
        }
        xcb_destroy_window(x, probe);
        xcb_flush(x);
        return taken;
    }

    // The window manager has given the window its ICCCM state: it manages it.
    static bool hasState(xcb_window_t window)
    {
        xcb_get_property_reply_t* reply = xcb_get_property_reply(xConnection(),
            xcb_get_property(xConnection(), 0, window, xAtom("WM_STATE"), XCB_GET_PROPERTY_TYPE_ANY, 0, 2), nullptr);
        const bool set = reply && xcb_get_property_value_length(reply) > 0;
        std::free(reply);
        return set;
    }

    // The process of the openbox that has taken the screen over; 0 when none says so.
    static qint64 ownerProcess() { return xCardinal(xRoot(), "_OPENBOX_PID").value_or(0); }

    QProcess m_process;
};

// The screen at another size while this lives, as RandR sets it for a laptop's or a small
// monitor; the server's own size again after. Sizes within the server's own only. A window
// manager running meanwhile keeps the whole screen available (it has no panel), and is to end
// after this: Qt keeps the available area a window manager gave last.
class ScreenSize final {
public:
    ~ScreenSize()
    {
        if (m_changed)
            (void)set(serverSize());
    }

    // False when the server or Qt did not take it.
    bool change(QSize size)
    {
        m_changed = true;
        return set(size);
    }

private:
    static xcb_screen_t* screen() { return xcb_setup_roots_iterator(xcb_get_setup(xConnection())).data; }
    static QSize serverSize() { return QSize(screen()->width_in_pixels, screen()->height_in_pixels); }

    static QSize rootSize()
    {
        xcb_get_geometry_reply_t* reply
            = xcb_get_geometry_reply(xConnection(), xcb_get_geometry(xConnection(), xRoot()), nullptr);
        const QSize size = reply ? QSize(reply->width, reply->height) : QSize();
        std::free(reply);
        return size;
    }

    // The root window at that size, at the server's own pixel density.
    static void setRootSize(QSize size)
    {
        const auto millimetres = [](int pixels, int serverPixels, int serverMillimetres) {
            return std::uint32_t(qint64(pixels) * serverMillimetres / serverPixels);
        };
        std::free(xcb_request_check(xConnection(),
            xcb_randr_set_screen_size_checked(xConnection(), xRoot(), std::uint16_t(size.width()),
                std::uint16_t(size.height()),
                millimetres(size.width(), screen()->width_in_pixels, screen()->width_in_millimeters),
                millimetres(size.height(), screen()->height_in_pixels, screen()->height_in_millimeters))));
    }

    static bool set(QSize size)
    {
        xcb_connection_t* x = xConnection();
        xcb_randr_get_screen_resources_current_reply_t* resources = xcb_randr_get_screen_resources_current_reply(
            x, xcb_randr_get_screen_resources_current(x, xRoot()), nullptr);
        if (!resources || resources->num_crtcs < 1 || resources->num_outputs < 1) {
            std::free(resources);
            return false;
        }
        const xcb_randr_crtc_t crtc = xcb_randr_get_screen_resources_current_crtcs(resources)[0];
        xcb_randr_output_t output = xcb_randr_get_screen_resources_current_outputs(resources)[0];
        // A mode of that size: one the server has, else a new one.
        xcb_randr_mode_t mode = XCB_NONE;
        const xcb_randr_mode_info_t* modes = xcb_randr_get_screen_resources_current_modes(resources);
        for (int index = 0; index < resources->num_modes; ++index) {
            if (modes[index].width == size.width() && modes[index].height == size.height())
                mode = modes[index].id;
        }
        if (mode == XCB_NONE) {
            const QByteArray name = QByteArray::number(size.width()) + 'x' + QByteArray::number(size.height());
            xcb_randr_mode_info_t info {};
            info.width = std::uint16_t(size.width());
            info.height = std::uint16_t(size.height());
            info.htotal = info.width;
            info.vtotal = info.height;
            info.dot_clock = std::uint32_t(60 * size.width() * size.height());
            info.name_len = std::uint16_t(name.size());
            xcb_randr_create_mode_reply_t* made = xcb_randr_create_mode_reply(
                x, xcb_randr_create_mode(x, xRoot(), info, std::uint32_t(name.size()), name.constData()), nullptr);
            mode = made ? made->mode : xcb_randr_mode_t(XCB_NONE);
            std::free(made);
        }
        // The output takes it (one it has already, it keeps).
        std::free(xcb_request_check(x, xcb_randr_add_output_mode_checked(x, output, mode)));
        // The screen holds the output's area at every step: larger first, smaller last.
        setRootSize(rootSize().expandedTo(size));
        xcb_randr_set_crtc_config_reply_t* configured = xcb_randr_set_crtc_config_reply(x,
            xcb_randr_set_crtc_config(x, crtc, XCB_CURRENT_TIME, resources->config_timestamp, 0, 0, mode,
                XCB_RANDR_ROTATION_ROTATE_0, 1, &output),
            nullptr);
        const bool taken = mode != XCB_NONE && configured && configured->status == XCB_RANDR_SET_CONFIG_SUCCESS;
        std::free(configured);
        std::free(resources);
        setRootSize(size);
        xcb_flush(x);
        // Qt follows the server, and the window manager's available area too.
        return taken
            && eventually(
                [size] {
                    const QScreen* screen = QGuiApplication::primaryScreen();
                    return screen->geometry().size() == size && screen->availableGeometry().size() == size;
                },
                windowManagerLimit);
    }

    bool m_changed = false;
};

// A desktop launcher's side of start-up notification, on a connection of its own: it names a
// launch with the server's time, and reads the messages that come to the root window.
class Launcher final {
public:
    Launcher()
        : m_x(xcb_connect(privateXDisplay().toLocal8Bit().constData(), nullptr))
        , m_root(xcb_setup_roots_iterator(xcb_get_setup(m_x)).data->root)
        , m_begin(atom("_NET_STARTUP_INFO_BEGIN"))
        , m_more(atom("_NET_STARTUP_INFO"))
    {
        const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_change_window_attributes(m_x, m_root, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(m_x);
    }
    ~Launcher() { xcb_disconnect(m_x); }

    // An identifier as launchers make it, with the time of the user's action: the server's now.
    QByteArray newLaunch()
    {
        // A property written gives the server's time back in its notification.
        const xcb_window_t stamp = xcb_generate_id(m_x);
        const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_create_window(m_x, XCB_COPY_FROM_PARENT, stamp, m_root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
            XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
        xcb_change_property(m_x, XCB_PROP_MODE_APPEND, stamp, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, 0, nullptr);
        xcb_flush(m_x);
        xcb_timestamp_t time = 0;
        (void)eventually([&] {
            read([&](const xcb_generic_event_t& event) {
                const auto& notify = reinterpret_cast<const xcb_property_notify_event_t&>(event);
                if ((event.response_type & 0x7f) == XCB_PROPERTY_NOTIFY && notify.window == stamp)
                    time = notify.time;
            });
            return time != 0;
        });
        xcb_destroy_window(m_x, stamp);
        xcb_flush(m_x);
        return "quorvel-test-launcher-" + QByteArray::number(::getpid()) + "_TIME" + QByteArray::number(time);
    }

    // Every whole start-up message that has come so far.
    const std::vector<QByteArray>& messages()
    {
        read([](const xcb_generic_event_t&) {});
        return m_messages;
    }

private:
    xcb_atom_t atom(const char* name)
    {
        xcb_intern_atom_reply_t* reply
            = xcb_intern_atom_reply(m_x, xcb_intern_atom(m_x, 0, std::uint16_t(std::strlen(name)), name), nullptr);
        const xcb_atom_t made = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
        return made;
    }

    // Takes the events that have come, putting messages together by their sender's window.
    template <class Other> void read(Other other)
    {
        while (xcb_generic_event_t* event = xcb_poll_for_event(m_x)) {
            const auto& message = reinterpret_cast<const xcb_client_message_event_t&>(*event);
            if ((event->response_type & 0x7f) == XCB_CLIENT_MESSAGE && message.format == 8
                && (message.type == m_begin || message.type == m_more)) {
                QByteArray& text = m_partial[message.window];
                if (message.type == m_begin)
                    text.clear();
                const auto* bytes = reinterpret_cast<const char*>(message.data.data8);
                const qsizetype length = qsizetype(::strnlen(bytes, 20));
                text.append(bytes, length);
                if (length < 20) {
                    m_messages.push_back(text);
                    m_partial.erase(message.window);
                }
            } else {
                other(*event);
            }
            std::free(event);
        }
    }

    xcb_connection_t* m_x;
    xcb_window_t m_root;
    xcb_atom_t m_begin;
    xcb_atom_t m_more;
    std::map<xcb_window_t, QByteArray> m_partial;
    std::vector<QByteArray> m_messages;
};
#endif

// Asks the X window titled <title> to close, as a window manager's close button does: a
// WM_DELETE_WINDOW client message. It waits up to 10 s for exactly one such window, mapped and
// taking WM_DELETE_WINDOW, and ends only once the server has handled the message: a client that
// disconnects right after its request may have it dropped with the connection. Exit status 0 when
// one window was asked.
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

xcb_atom_t atom(xcb_connection_t* connection, const char* name)
{
    xcb_intern_atom_reply_t* reply
        = xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, std::uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t result = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return result;
}

std::string title(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t property, xcb_atom_t type)
{
    xcb_get_property_reply_t* reply
        = xcb_get_property_reply(connection, xcb_get_property(connection, 0, window, property, type, 0, 256), nullptr);
    std::string text;
    if (reply && xcb_get_property_value_length(reply) > 0)
        text.assign(static_cast<const char*>(xcb_get_property_value(reply)), std::size_t(xcb_get_property_value_length(reply)));
    std::free(reply);
    return text;
}

bool takesDelete(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t protocols, xcb_atom_t deleteWindow)
{
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, window, protocols, XCB_ATOM_ATOM, 0, 32), nullptr);
    bool found = false;
    if (reply && reply->format == 32) {
        const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply));
        for (int index = 0; index < xcb_get_property_value_length(reply) / 4; ++index)
            found = found || atoms[index] == deleteWindow;
    }
    std::free(reply);
    return found;
}

bool viewable(xcb_connection_t* connection, xcb_window_t window)
{
    xcb_get_window_attributes_reply_t* reply
        = xcb_get_window_attributes_reply(connection, xcb_get_window_attributes(connection, window), nullptr);
    const bool result = reply && reply->map_state == XCB_MAP_STATE_VIEWABLE;
    std::free(reply);
    return result;
}

void collect(xcb_connection_t* connection, xcb_window_t window, std::vector<xcb_window_t>& windows)
{
    windows.push_back(window);
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(connection, xcb_query_tree(connection, window), nullptr);
    if (!tree)
        return;
    const xcb_window_t* children = xcb_query_tree_children(tree);
    for (int index = 0; index < xcb_query_tree_children_length(tree); ++index)
        collect(connection, children[index], windows);
    std::free(tree);
}

}

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: x11_close_window <title>\n");
        return 2;
    }
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection))
        return 3;
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    const xcb_atom_t netName = atom(connection, "_NET_WM_NAME");
    const xcb_atom_t utf8 = atom(connection, "UTF8_STRING");
    const xcb_atom_t protocols = atom(connection, "WM_PROTOCOLS");
    const xcb_atom_t deleteWindow = atom(connection, "WM_DELETE_WINDOW");
    // The one window with the title, once it is mapped and takes the message.
    std::vector<xcb_window_t> matches;
    for (int round = 0; round < 200; ++round) {
        std::vector<xcb_window_t> windows;
        collect(connection, root, windows);
        matches.clear();
        for (xcb_window_t window : windows) {
            if (title(connection, window, netName, utf8) == argv[1]
                || title(connection, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING) == argv[1])
                matches.push_back(window);
        }
        if (matches.size() == 1 && viewable(connection, matches.front())
            && takesDelete(connection, matches.front(), protocols, deleteWindow))
            break;
        matches.clear();
        const timespec pause { 0, 50'000'000 };
        nanosleep(&pause, nullptr);
    }
    if (matches.size() != 1) {
        xcb_disconnect(connection);
        return 1;
    }
    xcb_client_message_event_t message {};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = matches.front();
    message.type = protocols;
    message.data.data32[0] = deleteWindow;
    message.data.data32[1] = XCB_CURRENT_TIME;
    // Checked: the reply comes after the server has delivered the message.
    xcb_generic_error_t* error = xcb_request_check(connection,
        xcb_send_event_checked(connection, 0, matches.front(), XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&message)));
    const bool sent = error == nullptr;
    std::free(error);
    xcb_disconnect(connection);
    return sent ? 0 : 1;
}

#pragma once

// X11 helpers for the host's tests: a private Xvfb display, and the root-window properties that a
// window manager would set (Xvfb has none).

#include <QByteArray>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>

// An Xvfb server on a display number it chose itself (no race with other test runs).
class VirtualDisplay
{
public:
    explicit VirtualDisplay(const QStringList &options = {})
    {
        if (QStandardPaths::findExecutable("Xvfb").isEmpty())
            return;
        server.start("Xvfb", QStringList{"-displayfd", "1", "-nolisten", "tcp"} + options);
        if (!server.waitForStarted())
            return;
        while (!server.canReadLine())
            if (!server.waitForReadyRead(30000))
                return;
        displayName = ":" + server.readLine().trimmed();
    }
    ~VirtualDisplay()
    {
        server.terminate();
        server.waitForFinished();
    }
    VirtualDisplay(const VirtualDisplay &) = delete;
    VirtualDisplay &operator=(const VirtualDisplay &) = delete;

    // ":N", or empty when Xvfb is missing or did not start.
    QByteArray name() const { return displayName; }

private:
    QProcess server;
    QByteArray displayName;
};

inline xcb_atom_t internAtom(xcb_connection_t *connection, const char *name)
{
    xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t result = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return result;
}

// A round trip: every request before it has been handled.
inline void syncDisplay(xcb_connection_t *connection)
{
    std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
}

inline xcb_window_t rootWindow(xcb_connection_t *connection)
{
    return xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
}

// Marks `window` as the active one, as a window manager does.
inline void setActiveWindow(xcb_connection_t *connection, xcb_window_t window)
{
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, rootWindow(connection),
                        internAtom(connection, "_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW, 32, 1, &window);
    syncDisplay(connection);
}

// The first 32-bit item of a window property; none when absent.
inline std::optional<quint32>
windowProperty32(xcb_connection_t *connection, xcb_window_t window, const char *name, xcb_atom_t type)
{
    xcb_get_property_reply_t *reply = xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, window, internAtom(connection, name), type, 0, 1),
        nullptr);
    std::optional<quint32> value;
    if (reply && reply->format == 32 && xcb_get_property_value_length(reply) >= 4) {
        quint32 item = 0;
        std::memcpy(&item, xcb_get_property_value(reply), sizeof item);
        value = item;
    }
    std::free(reply);
    return value;
}

// A top-level window of the process `pid` (its _NET_WM_PID) that is mapped; XCB_WINDOW_NONE when none.
inline xcb_window_t mappedWindowOf(xcb_connection_t *connection, quint32 pid)
{
    xcb_query_tree_reply_t *tree =
        xcb_query_tree_reply(connection, xcb_query_tree(connection, rootWindow(connection)), nullptr);
    if (!tree)
        return XCB_WINDOW_NONE;
    xcb_window_t found = XCB_WINDOW_NONE;
    const xcb_window_t *children = xcb_query_tree_children(tree);
    for (int i = 0; i < xcb_query_tree_children_length(tree) && found == XCB_WINDOW_NONE; ++i) {
        if (windowProperty32(connection, children[i], "_NET_WM_PID", XCB_ATOM_CARDINAL) != pid)
            continue;
        xcb_get_window_attributes_reply_t *attributes = xcb_get_window_attributes_reply(
            connection, xcb_get_window_attributes(connection, children[i]), nullptr);
        xcb_get_geometry_reply_t *geometry =
            xcb_get_geometry_reply(connection, xcb_get_geometry(connection, children[i]), nullptr);
        // The program's own window, not its 1 × 1 helpers.
        if (attributes && geometry && attributes->map_state == XCB_MAP_STATE_VIEWABLE && geometry->width > 1)
            found = children[i];
        std::free(attributes);
        std::free(geometry);
    }
    std::free(tree);
    return found;
}

// The first window of the process `pid` (its _NET_WM_PID) in the tree under `top`, `top` included;
// XCB_WINDOW_NONE when there is none.
inline xcb_window_t windowOfProcessUnder(xcb_connection_t *connection, xcb_window_t top, quint32 pid)
{
    if (windowProperty32(connection, top, "_NET_WM_PID", XCB_ATOM_CARDINAL) == pid)
        return top;
    xcb_query_tree_reply_t *tree = xcb_query_tree_reply(connection, xcb_query_tree(connection, top), nullptr);
    if (!tree)
        return XCB_WINDOW_NONE;
    xcb_window_t found = XCB_WINDOW_NONE;
    const xcb_window_t *children = xcb_query_tree_children(tree);
    for (int i = 0; i < xcb_query_tree_children_length(tree) && found == XCB_WINDOW_NONE; ++i)
        found = windowOfProcessUnder(connection, children[i], pid);
    std::free(tree);
    return found;
}

// A window of the process `pid` that another client's top-level window holds (as a system tray holds
// its icons); XCB_WINDOW_NONE when there is none.
inline xcb_window_t embeddedWindowOf(xcb_connection_t *connection, quint32 pid)
{
    xcb_query_tree_reply_t *tree =
        xcb_query_tree_reply(connection, xcb_query_tree(connection, rootWindow(connection)), nullptr);
    if (!tree)
        return XCB_WINDOW_NONE;
    xcb_window_t found = XCB_WINDOW_NONE;
    const xcb_window_t *children = xcb_query_tree_children(tree);
    for (int i = 0; i < xcb_query_tree_children_length(tree) && found == XCB_WINDOW_NONE; ++i)
        if (windowProperty32(connection, children[i], "_NET_WM_PID", XCB_ATOM_CARDINAL) != pid)
            found = windowOfProcessUnder(connection, children[i], pid);
    std::free(tree);
    return found;
}

// Whether a window is mapped and its parents are too.
inline bool isViewable(xcb_connection_t *connection, xcb_window_t window)
{
    xcb_get_window_attributes_reply_t *attributes =
        xcb_get_window_attributes_reply(connection, xcb_get_window_attributes(connection, window), nullptr);
    const bool viewable = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
    std::free(attributes);
    return viewable;
}

// The centre of a window, in root-window pixels; none when the window is gone.
inline std::optional<std::pair<int, int>> centreOnRoot(xcb_connection_t *connection, xcb_window_t window)
{
    xcb_get_geometry_reply_t *geometry =
        xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window), nullptr);
    if (!geometry)
        return std::nullopt;
    xcb_translate_coordinates_reply_t *origin = xcb_translate_coordinates_reply(
        connection,
        xcb_translate_coordinates(connection, window, rootWindow(connection), int16_t(geometry->width / 2),
                                  int16_t(geometry->height / 2)),
        nullptr);
    std::free(geometry);
    if (!origin)
        return std::nullopt;
    const std::pair<int, int> centre{origin->dst_x, origin->dst_y};
    std::free(origin);
    return centre;
}

// Asks a window to close as a window manager's close button does (WM_DELETE_WINDOW).
inline void closeLikeAWindowManager(xcb_connection_t *connection, xcb_window_t window)
{
    xcb_client_message_event_t event = {};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = internAtom(connection, "WM_PROTOCOLS");
    event.data.data32[0] = internAtom(connection, "WM_DELETE_WINDOW");
    event.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(connection, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char *>(&event));
    syncDisplay(connection);
}

// Real input through the X server's test extension (xdotool), on the display of DISPLAY.
inline bool xdotool(const QStringList &arguments)
{
    return QProcess::execute("xdotool", arguments) == 0;
}

// A real X11 system tray (Debian's trayer) on the display of DISPLAY, for the life of the object.
class SystemTray
{
public:
    SystemTray()
    {
        if (QStandardPaths::findExecutable("trayer").isEmpty())
            return;
        tray.start("trayer", {"--edge", "top", "--align", "right", "--widthtype", "request", "--height", "32",
                              "--SetDockType", "false", "--SetPartialStrut", "false"});
        tray.waitForStarted();
    }
    ~SystemTray()
    {
        tray.terminate();
        tray.waitForFinished();
    }
    SystemTray(const SystemTray &) = delete;
    SystemTray &operator=(const SystemTray &) = delete;

    bool started() const { return tray.state() == QProcess::Running; }
    quint32 pid() const { return quint32(tray.processId()); }

private:
    QProcess tray;
};

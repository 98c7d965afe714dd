/*
 * Asks an X server which window is active, then for that window's process id or rectangle. Both
 * public functions start with activeWindow(), which hands back the open connection together with
 * the window, so the follow-up requests use the same connection and it closes when they return. A
 * failure at any step becomes no window, 0 or an empty optional.
 */
#include "host/linux/x11_foreground.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace {
struct ConnectionCloser
{
    void operator()(xcb_connection_t *connection) const { xcb_disconnect(connection); }
};
using Connection = std::unique_ptr<xcb_connection_t, ConnectionCloser>;

// xcb allocates replies with malloc, so they are released with free, not delete.
template <typename Reply> using ReplyPtr = std::unique_ptr<Reply, decltype(&std::free)>;

xcb_atom_t atom(xcb_connection_t *connection, const char *name)
{
    // The 1 means only an existing atom is looked up: a name nobody has registered gives none, and
    // property32() then answers 0 without a request.
    const ReplyPtr<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 1, uint16_t(std::strlen(name)), name),
                              nullptr),
        &std::free);
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// The first 32-bit item of a window property of the given type; 0 when absent.
quint32 property32(xcb_connection_t *connection, xcb_window_t window, xcb_atom_t name, xcb_atom_t type)
{
    if (name == XCB_ATOM_NONE)
        return 0;
    const ReplyPtr<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(connection, xcb_get_property(connection, 0, window, name, type, 0, 1),
                               nullptr),
        &std::free);
    // When the property has another type, the server reports its real format but sends no value,
    // so the length must be checked too.
    if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 4)
        return 0;
    quint32 value = 0;
    std::memcpy(&value, xcb_get_property_value(reply.get()), sizeof value);
    return value;
}

// The display's connection and the active window on its screen; no window when there is none.
struct ActiveWindow
{
    Connection connection;
    xcb_window_t root = XCB_WINDOW_NONE;
    xcb_window_t window = XCB_WINDOW_NONE;
};

ActiveWindow activeWindow(const char *display)
{
    ActiveWindow active;
    // The connection is still null here, so callers must test the window before using it.
    if (!display && !std::getenv("DISPLAY"))
        return active;
    int screenNumber = 0;
    // xcb_connect() does not return null on failure but an object in an error state, which still
    // has to be disconnected; hence it is owned before the check.
    active.connection.reset(xcb_connect(display, &screenNumber));
    if (xcb_connection_has_error(active.connection.get()))
        return active;
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(active.connection.get()));
    // The screen number comes from the display name: ":0.1" gives 1, so one step is taken.
    for (int i = 0; i < screenNumber && screens.rem; ++i)
        xcb_screen_next(&screens);
    if (!screens.rem)
        return active;
    active.root = screens.data->root;
    active.window = property32(active.connection.get(), active.root,
                               atom(active.connection.get(), "_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW);
    return active;
}
} // namespace

qint64 activeWindowProcess(const char *display)
{
    const ActiveWindow active = activeWindow(display);
    if (active.window == XCB_WINDOW_NONE)
        return 0;
    return property32(active.connection.get(), active.window, atom(active.connection.get(), "_NET_WM_PID"),
                      XCB_ATOM_CARDINAL);
}

std::optional<QRect> activeWindowGeometry(const char *display)
{
    const ActiveWindow active = activeWindow(display);
    if (active.window == XCB_WINDOW_NONE)
        return std::nullopt;
    xcb_connection_t *connection = active.connection.get();
    // Only the size is used from this reply, as its position is relative to the parent. A window
    // at (4, 24) in a borderless frame at (100, 50) gets (104, 74) from the translation below.
    const ReplyPtr<xcb_get_geometry_reply_t> size(
        xcb_get_geometry_reply(connection, xcb_get_geometry(connection, active.window), nullptr), &std::free);
    // Where its origin is on the root, through any frames a window manager put around it.
    const ReplyPtr<xcb_translate_coordinates_reply_t> origin(
        xcb_translate_coordinates_reply(
            connection, xcb_translate_coordinates(connection, active.window, active.root, 0, 0), nullptr),
        &std::free);
    // The window may close between the lookup and these requests, which leaves a null reply.
    if (!size || !origin)
        return std::nullopt;
    return QRect(origin->dst_x, origin->dst_y, size->width, size->height);
}

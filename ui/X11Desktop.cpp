/*
 * Asks the X server and the window manager about windows over the xcb connection Qt already holds.
 * Reads go through Values32() and Text(), which block until the server replies; changes go out as
 * a replaced property or, through SendToWindowManager(), as a client message, and are flushed at
 * once. Without an X11 connection the public functions answer false or empty, or do nothing, so
 * callers need no platform check. The window passed in must already have its native window, since
 * Id() does not create one.
 */
#include "X11Desktop.h"

#include <QGuiApplication>
#include <QWidget>
#include <cstdint>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace zuv::x11 {

namespace {

// xcb hands out replies allocated with malloc, so they are released with free, on early returns
// too.
template <typename T> using Reply = std::unique_ptr<T, decltype(&std::free)>;

xcb_connection_t* Connection() {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    // The offscreen platform answers too, with no connection.
    return x11 != nullptr ? x11->connection() : nullptr;
}

xcb_window_t Root(xcb_connection_t* connection) {
    return xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
}

// Costs a round trip to the server. The 0 asks it to create a name it does not know yet, so
// XCB_ATOM_NONE comes back only when the request itself fails.
xcb_atom_t Atom(xcb_connection_t* connection, const char* name) {
    const auto cookie =
        xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
    const Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(connection, cookie, nullptr),
                                               &std::free);
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

// A property's 32-bit values, empty when the window has none of that type.
std::vector<std::uint32_t> Values32(xcb_connection_t* connection, xcb_window_t window,
                                    xcb_atom_t property, xcb_atom_t type) {
    // The length counts four-byte units: at most 1024 values are read.
    const auto cookie = xcb_get_property(connection, 0, window, property, type, 0, 1024);
    const Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(connection, cookie, nullptr),
                                                &std::free);
    if (!reply || reply->format != 32 || reply->type != type)
        return {};
    const auto* values = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
    // The reply's length is in bytes: four frame extents take 16 bytes, and 16 / 4 gives 4 values.
    return {values, values + xcb_get_property_value_length(reply.get()) / 4};
}

// The property's text, at most 4096 bytes of it, or an empty string when the window has none of
// that type.
QString Text(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t property,
             xcb_atom_t type) {
    const auto cookie = xcb_get_property(connection, 0, window, property, type, 0, 1024);
    const Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(connection, cookie, nullptr),
                                                &std::free);
    if (!reply || reply->format != 8 || reply->type != type)
        return {};
    return QString::fromUtf8(static_cast<const char*>(xcb_get_property_value(reply.get())),
                             xcb_get_property_value_length(reply.get()));
}

std::optional<QMargins> Extents(xcb_connection_t* connection, xcb_window_t window) {
    const std::vector<std::uint32_t> v =
        Values32(connection, window, Atom(connection, "_NET_FRAME_EXTENTS"), XCB_ATOM_CARDINAL);
    // The property lists left, right, top, bottom, while QMargins takes left, top, right, bottom:
    // 4, 4, 32, 4 becomes QMargins(4, 32, 4, 4).
    if (v.size() != 4)
        return std::nullopt;
    // left, right, top, bottom
    return QMargins(static_cast<int>(v[0]), static_cast<int>(v[2]), static_cast<int>(v[1]),
                    static_cast<int>(v[3]));
}

bool Supported(xcb_connection_t* connection, const char* name) {
    const std::vector<std::uint32_t> atoms =
        Values32(connection, Root(connection), Atom(connection, "_NET_SUPPORTED"), XCB_ATOM_ATOM);
    return std::find(atoms.begin(), atoms.end(), Atom(connection, name)) != atoms.end();
}

// A request to the window manager about `window`, as EWMH sends them: a
// client message to the root.
void SendToWindowManager(xcb_connection_t* connection, xcb_window_t window, const char* type,
                         std::array<std::uint32_t, 5> data) {
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = Atom(connection, type);
    std::copy(data.begin(), data.end(), message.data.data32);
    xcb_send_event(connection, 0, Root(connection),
                   XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char*>(&message));
    // No reply is awaited here, so without the flush the message could sit in xcb's buffer.
    xcb_flush(connection);
}

// internalWinId() is 0 while the widget has no native window; unlike winId(), it does not create
// one.
xcb_window_t Id(const QWidget& window) {
    return static_cast<xcb_window_t>(window.internalWinId());
}

} // namespace

bool Connected() {
    return Connection() != nullptr;
}

// A window manager that follows EWMH announces itself by this property on the root window.
bool WindowManagerRuns() {
    xcb_connection_t* connection = Connection();
    return connection != nullptr &&
           !Values32(connection, Root(connection), Atom(connection, "_NET_SUPPORTING_WM_CHECK"),
                     XCB_ATOM_WINDOW)
                .empty();
}

std::optional<QMargins> FrameExtents(const QWidget& window) {
    xcb_connection_t* connection = Connection();
    if (connection == nullptr)
        return std::nullopt;
    return Extents(connection, Id(window));
}

std::optional<QMargins> AskFrameExtents(const QWidget& window, std::chrono::milliseconds wait) {
    xcb_connection_t* connection = Connection();
    // A window manager that does not list the request would never answer it, and the caller would
    // sit out the whole wait.
    if (connection == nullptr || !Supported(connection, "_NET_REQUEST_FRAME_EXTENTS"))
        return std::nullopt;
    const xcb_window_t id = Id(window);
    SendToWindowManager(connection, id, "_NET_REQUEST_FRAME_EXTENTS", {});
    // The answer is a property the window manager sets, usually within a
    // millisecond; Qt's event loop does not run yet, so it is looked for here.
    const auto deadline = std::chrono::steady_clock::now() + wait;
    // Looks before checking the time, so even a wait of zero gets one look. The calling thread is
    // blocked meanwhile: a wait of 300 ms allows about 150 looks, 2 ms apart.
    for (;;) {
        if (const auto extents = Extents(connection, id))
            return extents;
        if (std::chrono::steady_clock::now() >= deadline)
            return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// Goes through the window manager's client list, so the result is empty when none is published.
QList<QPoint> FrameCornersOfWindowsTitled(const QString& title, const QWidget& except) {
    xcb_connection_t* connection = Connection();
    if (connection == nullptr)
        return {};
    const xcb_window_t root = Root(connection);
    const xcb_atom_t netName = Atom(connection, "_NET_WM_NAME");
    const xcb_atom_t utf8 = Atom(connection, "UTF8_STRING");
    const xcb_window_t own = Id(except);
    QList<QPoint> corners;
    for (const std::uint32_t window :
         Values32(connection, root, Atom(connection, "_NET_CLIENT_LIST"), XCB_ATOM_WINDOW)) {
        if (window == own)
            continue;
        // The UTF-8 title comes first; the older WM_NAME is read only when that one is missing or
        // empty.
        QString name = Text(connection, window, netName, utf8);
        if (name.isEmpty())
            name = Text(connection, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING);
        if (name != title)
            continue;
        // A window manager usually puts a client inside a frame window, so its own position would
        // be relative to that frame; translating its origin gives the place on the root.
        const auto cookie = xcb_translate_coordinates(connection, window, root, 0, 0);
        const Reply<xcb_translate_coordinates_reply_t> at(
            xcb_translate_coordinates_reply(connection, cookie, nullptr), &std::free);
        // The window may have been closed since the list was read.
        if (!at)
            continue;
        const QMargins frame = Extents(connection, window).value_or(QMargins());
        // From the client's origin back to the frame's outer corner: 283, 192 with 4 on the left
        // and 32 on top gives 279, 160. A window without extents counts as frameless.
        corners.append(QPoint(at->dst_x - frame.left(), at->dst_y - frame.top()));
    }
    return corners;
}

void SetMotifHints(const QWidget& window, const std::array<std::uint32_t, 5>& fields) {
    xcb_connection_t* connection = Connection();
    if (connection == nullptr)
        return;
    const xcb_atom_t motif = Atom(connection, "_MOTIF_WM_HINTS");
    if (motif == XCB_ATOM_NONE)
        return;
    // Replaces all five fields at once, including any hints Qt wrote before; the property's type
    // is the same atom as its name.
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, Id(window), motif, motif, 32,
                        fields.size(), fields.data());
    xcb_flush(connection);
}

bool IsShaded(const QWidget& window) {
    xcb_connection_t* connection = Connection();
    if (connection == nullptr)
        return false;
    const std::vector<std::uint32_t> states =
        Values32(connection, Id(window), Atom(connection, "_NET_WM_STATE"), XCB_ATOM_ATOM);
    return std::find(states.begin(), states.end(), Atom(connection, "_NET_WM_STATE_SHADED")) !=
           states.end();
}

void Unshade(const QWidget& window) {
    xcb_connection_t* connection = Connection();
    if (connection == nullptr)
        return;
    constexpr std::uint32_t Remove = 0;
    constexpr std::uint32_t FromAnApplication = 1;
    // In order: the action, the state to remove, no second state, the sender's kind, and an unused
    // zero.
    SendToWindowManager(
        connection, Id(window), "_NET_WM_STATE",
        {Remove, Atom(connection, "_NET_WM_STATE_SHADED"), 0, FromAnApplication, 0});
}

// Takes a raw xcb event and returns the window whose _NET_WM_STATE changed, or nothing for any
// other event. It does not say which state changed: the caller reads that from the window, as
// IsShaded() does.
std::optional<std::uint32_t> WindowWhoseStateChanged(const void* event) {
    const auto* generic = static_cast<const xcb_generic_event_t*>(event);
    // The top bit only marks an event sent by another client, so it is masked off before
    // comparing.
    if ((generic->response_type & 0x7f) != XCB_PROPERTY_NOTIFY)
        return std::nullopt;
    // Looked up once, at the first property event, and kept: a round trip for each such event
    // would be costly.
    static const xcb_atom_t state =
        Connection() != nullptr ? Atom(Connection(), "_NET_WM_STATE") : xcb_atom_t{XCB_ATOM_NONE};
    const auto* notify = static_cast<const xcb_property_notify_event_t*>(event);
    if (state == XCB_ATOM_NONE || notify->atom != state)
        return std::nullopt;
    return notify->window;
}

} // namespace zuv::x11

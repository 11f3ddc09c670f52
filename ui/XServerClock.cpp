/*
 * Gets the X server's time by making the server report a property change and reading the stamp on
 * that report. The constructor prepares the private connection, the hidden window and the
 * property's atom, and now() reuses the three under a lock. MonotonicInputTime() needs no server
 * and reads the local steady clock.
 */
#include "XServerClock.h"

#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace zuv {

namespace {
constexpr char PropertyName[] = "_ZUV_ROBOT_ORA";
} // namespace

XServerClock::XServerClock()
    : connection_(xcb_connect(nullptr, nullptr), &xcb_disconnect) {
    xcb_connection_t* connection = connection_.get();
    // xcb_connect returns an object even on failure, so the error has to be asked for; a throw
    // from here on still disconnects through connection_.
    if (xcb_connection_has_error(connection) != 0)
        throw std::runtime_error("non riesco ad aprire una connessione al server X (DISPLAY) per "
                                 "leggerne l'ora");
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    window_ = xcb_generate_id(connection);
    // Without this mask the server would send no event and now() would wait forever.
    const std::uint32_t propertyChanges = XCB_EVENT_MASK_PROPERTY_CHANGE;
    // Input-only and never mapped: nothing is drawn, no input reaches it.
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, window_, screen->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK,
                      &propertyChanges);
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
        connection,
        xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(PropertyName)),
                        PropertyName),
        nullptr);
    if (atom == nullptr)
        throw std::runtime_error("il server X non risponde alla richiesta della sua ora");
    property_ = atom->atom;
    std::free(atom);
}

XServerClock::~XServerClock() = default;

InputTime XServerClock::now() {
    // Two callers at once could take each other's event.
    const std::lock_guard lock(mutex_);
    xcb_connection_t* connection = connection_.get();
    // Appending nothing changes nothing, yet the server tells of the change,
    // stamped.
    xcb_change_property(connection, XCB_PROP_MODE_APPEND, window_, property_, XCB_ATOM_STRING, 8, 0,
                        nullptr);
    // xcb only queues the request; unsent, it would leave the wait below blocked.
    xcb_flush(connection);
    while (xcb_generic_event_t* event = xcb_wait_for_event(connection)) {
        // The top bit marks events sent by another client, so it is masked off before comparing.
        const bool stamped = (event->response_type & 0x7F) == XCB_PROPERTY_NOTIFY;
        if (stamped)
            last_ = reinterpret_cast<xcb_property_notify_event_t*>(event)->time;
        std::free(event);
        if (stamped)
            break;
    }
    return last_;
}

InputTime MonotonicInputTime() {
    const auto sinceBoot = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
    return static_cast<InputTime>(sinceBoot.count());
}

} // namespace zuv

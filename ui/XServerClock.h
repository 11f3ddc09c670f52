#pragma once

#include "StopLatch.h"

#include <cstdint>
#include <memory>
#include <mutex>

struct xcb_connection_t;

namespace zuv {

// The X server's clock, the one it stamps the operator's presses and keys
// with: a command a script asks for is stamped on it too, so that it takes
// its turn among the presses by when it came, and a stop judges both alike.
// The server is asked through a connection of this clock's own: an empty
// change to a property of a window nobody sees, which the server answers
// with an event carrying its time (a round trip, well under a millisecond
// on this computer).
class XServerClock {
public:
    // Connects to the X server that DISPLAY names. Throws std::runtime_error,
    // with the reason in Italian, when it cannot.
    XServerClock();
    ~XServerClock();
    XServerClock(const XServerClock&) = delete;
    XServerClock& operator=(const XServerClock&) = delete;

    // The server's time now. Should the server have gone, the last time it
    // gave: the program is ending with it.
    InputTime now();

private:
    std::mutex mutex_;
    std::unique_ptr<xcb_connection_t, void (*)(xcb_connection_t*)> connection_;
    std::uint32_t window_ = 0;
    std::uint32_t property_ = 0;
    InputTime last_ = 0;
};

// The clock a Wayland compositor stamps input with: CLOCK_MONOTONIC, in
// milliseconds, as Weston, Mutter, KWin and wlroots do.
InputTime MonotonicInputTime();

} // namespace zuv

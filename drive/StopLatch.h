#pragma once

#include <cstdint>
#include <mutex>
#include <optional>

namespace zuv {

// Times on the window system's clock: milliseconds in 32 bits, as X11 (and
// Wayland) stamp input. The clock wraps after 49.7 days, so two times are
// only ever compared by their signed difference.
using InputTime = std::uint32_t;

// Whether `a` comes after `b`, across the clock's wrap.
constexpr bool InputTimeAfter(InputTime a, InputTime b) noexcept {
    return static_cast<std::int32_t>(a - b) > 0;
}

// The operator's stop, between whoever notices the stop key and the thread
// that plays the commands. A stop is pending from the moment it is asked for
// until the panel has handled every press up to the stop key: meanwhile a
// motion command returns at its next step boundary, and each press made no
// later than the stop key is dropped. Presses made after it play as usual.
//
// Any thread may ask for a stop; one thread (the panel's) tells what it has
// handled. The latch writes nothing anywhere: a stop only ever cuts short.
class StopLatch {
public:
    StopLatch() = default;
    StopLatch(const StopLatch&) = delete;
    StopLatch& operator=(const StopLatch&) = delete;

    // The stop key went down at `at`. A report of a key the panel has already
    // handled (one thread may learn of it later than the other) changes
    // nothing.
    void request(InputTime at);

    // The panel has handled every press up to `at`, which came after every
    // earlier call's: a stop no later than it is over.
    void handledUpTo(InputTime at);

    // A stop is waiting for the panel to reach it: the command now playing
    // ends at its next step boundary, or before its first step.
    bool pending() const;

    // A press made at `at` came no later than a pending stop: it is dropped.
    bool covers(InputTime at) const;

    // A latch nobody can ask to stop, for commands played with no stop key.
    static const StopLatch& never();

private:
    mutable std::mutex mutex_;
    std::optional<InputTime> stop_;
    std::optional<InputTime> handled_;
};

} // namespace zuv

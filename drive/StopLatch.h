#pragma once

#include <chrono>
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
// until the panel has reached the stop key among the presses it handles:
// meanwhile a motion command returns at its next step boundary. Every press
// made no later than the stop key is dropped, also one that reaches the
// panel after the key does (a window manager may hold mouse presses back
// while keys go through); presses made after it play as usual.
//
// Any thread may ask for a stop; one thread (the panel's) tells what it has
// handled. The latch writes nothing anywhere: a stop only ever cuts short.
class StopLatch {
public:
    using Clock = std::chrono::steady_clock;

    // How long a stop's time is kept to judge presses by: far longer than a
    // press can be held back, far shorter than the half of the window
    // system's clock within which two times compare right.
    static constexpr std::chrono::hours Memory{1};

    StopLatch() = default;
    StopLatch(const StopLatch&) = delete;
    StopLatch& operator=(const StopLatch&) = delete;

    // The stop key went down at `at`. A report of a key the panel has already
    // handled (one thread may learn of it later than the other) changes
    // nothing.
    void request(InputTime at, Clock::time_point now = Clock::now());

    // The panel has handled a press made at `at` and let it play, or the
    // stop key itself: a pending stop no later than it is over.
    void handledUpTo(InputTime at);

    // A stop is waiting for the panel to reach it: the command now playing
    // ends at its next step boundary, or before its first step.
    bool pending() const;

    // A press made at `at` came no later than the last stop: it is dropped.
    bool covers(InputTime at, Clock::time_point now = Clock::now()) const;

    // Forgets every stop: they were the panel's that has closed.
    void clear();

    // A latch nobody can ask to stop, for commands played with no stop key.
    static const StopLatch& never();

private:
    mutable std::mutex mutex_;
    std::optional<InputTime> stop_; // the last stop key's time
    Clock::time_point stopNoted_;   // and when it was noted here
    bool pending_ = false;
    std::optional<InputTime> handled_;
};

} // namespace zuv

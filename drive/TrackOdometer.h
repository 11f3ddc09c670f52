#pragma once

#include "ParallelPort.h"

#include <cstdint>

namespace zuv {

// Steps one track has taken in each direction.
struct TrackSteps {
    unsigned forward = 0;
    unsigned backward = 0;

    friend bool operator==(const TrackSteps&, const TrackSteps&) = default;
};

// Counts the steps each track takes, from nothing but the data register's
// values in the order they were written. A motor moves one step when its four
// lines go from one code of the cycle 1001 0101 0110 1010 to a neighbour; which
// neighbour gives the direction, and the two motors face each other, so the
// same order drives the left track forward and the right one backward.
// Everything else moves nothing: the same code again, a jump over a code (the
// rotor could have gone either way, so no direction can be claimed), and any
// change from or to "off" (0000) or a code outside the cycle.
class TrackOdometer {
public:
    // `lines` is what the data register holds before the first value fed.
    explicit TrackOdometer(std::uint8_t lines = 0) noexcept
        : lines_(lines) {}

    void feed(std::uint8_t data) noexcept;
    // Takes the data writes and ignores the control register's.
    void record(const PortEvent& event) noexcept;

    const TrackSteps& left() const noexcept { return left_; }
    const TrackSteps& right() const noexcept { return right_; }

private:
    std::uint8_t lines_;
    TrackSteps left_;
    TrackSteps right_;
};

} // namespace zuv

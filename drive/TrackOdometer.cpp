#include "TrackOdometer.h"

#include "PhaseCycle.h"

namespace zuv {

namespace {

// +1 one step along the cycle, -1 one step against it, 0 no step that can be told.
int CycleStep(std::uint8_t from, std::uint8_t to) {
    const auto a = PhaseCyclePosition(from);
    const auto b = PhaseCyclePosition(to);
    if (!a || !b)
        return 0;
    const int distance = (*b - *a + 4) % 4;
    return distance == 1 ? 1 : distance == 3 ? -1 : 0;
}

void Count(TrackSteps& steps, int step) {
    if (step > 0)
        ++steps.forward;
    else if (step < 0)
        ++steps.backward;
}

} // namespace

void TrackOdometer::feed(std::uint8_t data) noexcept {
    const int leftStep = CycleStep(lines_ & 0x0F, data & 0x0F);
    const int rightStep = CycleStep(lines_ >> 4, data >> 4);
    Count(left_, leftStep);
    // The right motor is mounted facing the left one: the cycle turns it the other way.
    Count(right_, -rightStep);
    lines_ = data;
}

void TrackOdometer::record(const PortEvent& event) noexcept {
    if (event.reg == PortRegister::Data)
        feed(event.value);
}

} // namespace zuv

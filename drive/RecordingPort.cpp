/*
 * Appends every write, stamped from the steady clock, in call order.
 */
#include "RecordingPort.h"

#include <cstdint>

namespace zuv {

void RecordingPort::write(PortRegister reg, std::uint8_t value) {
    events_.push_back({reg, value, std::chrono::steady_clock::now()});
}

} // namespace zuv

#pragma once

#include <chrono>
#include <cstdint>

namespace zuv {

// The two registers of the parallel port that the robot listens to. A backend
// can only be asked to write one of these: there is no way to hand it a raw
// I/O address.
enum class PortRegister { Data, Control };

// One byte that went out on the port, and when.
struct PortEvent {
    PortRegister reg;
    std::uint8_t value;
    std::chrono::steady_clock::time_point at;

    friend bool operator==(const PortEvent&, const PortEvent&) = default;
};

// The narrow seam between the motion logic and whatever carries its writes: a
// real device, the simulator, or a recorder in the tests. Writes must reach the
// port at once and in call order; a backend that cannot deliver one throws.
class ParallelPort {
public:
    ParallelPort() = default;
    ParallelPort(const ParallelPort&) = delete;
    ParallelPort& operator=(const ParallelPort&) = delete;
    virtual ~ParallelPort() = default;

    virtual void write(PortRegister reg, std::uint8_t value) = 0;
};

} // namespace zuv

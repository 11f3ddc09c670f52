#pragma once

#include "ParallelPort.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

namespace zuv {

// A parallel port for a machine without one. It holds what the two registers
// would hold and prints each write as one line, "<ms since start> <port> <value>",
// e.g. "1523.042 0x37A 0x01", flushed at once so a reader sees it as it happens.
class SimulatedPort final : public ParallelPort {
public:
    using Observer = std::function<void(const PortEvent&)>;

    SimulatedPort(std::ostream& trace, std::chrono::steady_clock::time_point origin);

    void write(PortRegister reg, std::uint8_t value) override;

    std::uint8_t data() const noexcept { return data_; }
    std::uint8_t control() const noexcept { return control_; }
    std::chrono::steady_clock::time_point origin() const noexcept { return origin_; }

    // Called after every write, in order, on the writing thread.
    void addObserver(Observer observer);

private:
    std::ostream& trace_;
    std::chrono::steady_clock::time_point origin_;
    // A real port powers up with whatever the lines held; zero is the honest guess.
    std::uint8_t data_ = 0;
    std::uint8_t control_ = 0;
    std::vector<Observer> observers_;
};

// One trace line, without its newline.
std::string FormatTraceLine(const PortEvent& event, std::chrono::steady_clock::time_point origin);

} // namespace zuv

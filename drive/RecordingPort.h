#pragma once

#include "ParallelPort.h"

#include <cstdint>
#include <vector>

namespace zuv {

// Keeps every write with its time, for tests and measurements.
class RecordingPort final : public ParallelPort {
public:
    void write(PortRegister reg, std::uint8_t value) override;

    const std::vector<PortEvent>& events() const noexcept { return events_; }
    void clear() noexcept { events_.clear(); }
    void reserve(std::size_t count) { events_.reserve(count); }

private:
    std::vector<PortEvent> events_;
};

} // namespace zuv

#pragma once

#include "ParallelPort.h"

#include <atomic>
#include <cstdint>
#include <optional>

namespace zuv {

// Passes every write on to the port it wraps, unchanged and at once, and
// remembers the last one that went through, for any thread to read: what a
// script asks when it wants to know where the lines stand.
class LastWritePort final : public ParallelPort {
public:
    explicit LastWritePort(ParallelPort& port) noexcept
        : port_(port) {}

    void write(PortRegister reg, std::uint8_t value) override;

    struct Write {
        PortRegister reg;
        std::uint8_t value;
    };
    // None before the first write that went through.
    std::optional<Write> last() const noexcept;

private:
    ParallelPort& port_;
    // The register in bit 8, the value in bits 0-7, bit 9 once written: one
    // word, so that a reader never sees the register of one write with the
    // value of another.
    std::atomic<std::uint32_t> last_{0};
};

} // namespace zuv

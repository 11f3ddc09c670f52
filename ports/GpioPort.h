#pragma once

#include "ParallelPort.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace zuv {

class GpioChip;

// Eight GPIO lines for D0..D7 and, optionally, a ninth for STROBE (bit 0 of
// the control register; the other control bits have no line), through the
// kernel's GPIO character device and libgpiod: 1.6 or 2.x, whichever
// configure found (see GpioChip), with the same behaviour and messages.
//
// Requesting a line as an output drives it, so nothing is requested at start:
// the constructor only checks that the chip and the lines are there and free.
// The data lines are requested at the first data write, with that write's
// values, and the STROBE line at the first control write. A write that fails
// lets everything go; the next one opens the chip again.
class GpioPort final : public ParallelPort {
public:
    struct Lines {
        std::string chip; // as libgpiod 1.6 looks it up: name, path, number or label
        std::array<unsigned, 8> data;
        std::optional<unsigned> strobe;
    };

    // Throws SystemError, in Italian, naming the chip or line at fault.
    explicit GpioPort(Lines lines);
    ~GpioPort() override;

    // A data write sets the eight lines in one call. A control write sets
    // the STROBE line to bit 0, or does nothing when there is no such line.
    void write(PortRegister reg, std::uint8_t value) override;

private:
    void openAndCheck();
    void releaseLines() noexcept;

    Lines lines_;
    // The open chip and its line requests; none between a failed write and
    // the next one. Declared only, so that only this backend sees libgpiod.
    std::unique_ptr<GpioChip> chip_;
};

} // namespace zuv

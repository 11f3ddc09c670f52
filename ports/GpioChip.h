#pragma once

#include "GpioPort.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace zuv {

// How GpioPort's lines are shown to other programs (gpioinfo).
inline constexpr char GpioConsumer[] = "zuv-robot";

// The part of GpioPort that speaks libgpiod: an open chip and, once written,
// the requests of the port's lines on it. libgpiod 2.x replaced the whole C++
// interface of 1.6, so each version has a file of its own
// (GpioChipLibgpiod1.cpp, GpioChipLibgpiod2.cpp) and configure builds the one
// of the version pkg-config finds. What the port checks and tells the user
// stays in GpioPort.cpp, the same on both.
//
// Failures come out as libgpiod throws them, for GpioPort to explain.
class GpioChip {
public:
    // Opens the chip `lines.chip` names, looked up as libgpiod 1.6 looks it
    // up; requests no line.
    explicit GpioChip(const GpioPort::Lines& lines);
    // The requests go first, then the chip.
    ~GpioChip();
    GpioChip(const GpioChip&) = delete;
    GpioChip& operator=(const GpioChip&) = delete;

    unsigned lineCount() const;

    struct LineUse {
        bool used;
        std::string consumer; // empty when the user gave no name
    };
    LineUse lineUse(unsigned offset) const;

    // Bit i of `value` on data line i. The first call requests the eight lines
    // as outputs at these levels, in one request; the later ones set them.
    void setData(std::uint8_t value);
    // Bit 0 of `value` on the STROBE line, requested likewise at the first
    // call. Only for lines that have one.
    void setStrobe(std::uint8_t value);

private:
    std::array<unsigned, 8> data_;
    std::optional<unsigned> strobe_;
    // libgpiod's chip and requests, of types that differ between 1.6 and 2.x.
    struct Handles;
    std::unique_ptr<Handles> handles_;
};

} // namespace zuv

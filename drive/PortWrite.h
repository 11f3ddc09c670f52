#pragma once

#include "ParallelPort.h"

#include <cstdint>
#include <stdexcept>

namespace zuv {

using PortAddress = std::uint16_t;

inline constexpr PortAddress DataPort = 0x378;    // LPT1 data register: the eight phase lines
inline constexpr PortAddress ControlPort = 0x37A; // LPT1 control register (base + 2)

// The address of a register, as traces and scripts show it.
constexpr PortAddress AddressOf(PortRegister reg) {
    return reg == PortRegister::Data ? DataPort : ControlPort;
}

// Thrown for any address other than DataPort and ControlPort; nothing is written.
class PortAddressError : public std::invalid_argument {
public:
    explicit PortAddressError(PortAddress address);
    PortAddress address() const noexcept { return address_; }

private:
    PortAddress address_;
};

// Writes one byte to DataPort or ControlPort of `port`, at once. The port is
// whatever the program chose at start (a device, the simulator) or a test's
// recorder: it is handed down from the program's entry point, never looked up.
void PortWrite(ParallelPort& port, PortAddress address, std::uint8_t value);

// One motor step: a STROBE pulse (0 then 1), the phase pattern, then the step pause.
void StepMotors(ParallelPort& port, std::uint8_t pattern);

// All motor lines off, with no pause.
void ReleaseMotors(ParallelPort& port);

} // namespace zuv

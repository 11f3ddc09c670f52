#pragma once

#include "ParallelPort.h"

#include <cstdint>
#include <stdexcept>

namespace zuv {

using PortAddress = std::uint16_t;

inline constexpr PortAddress DataPort = 0x378;    // LPT1 data register: the eight phase lines
inline constexpr PortAddress ControlPort = 0x37A; // LPT1 control register (base + 2)
inline constexpr int StepPauseMs = 20;

// Thrown for any address other than DataPort and ControlPort; nothing is written.
class PortAddressError : public std::invalid_argument {
public:
    explicit PortAddressError(PortAddress address);
    PortAddress address() const noexcept { return address_; }

private:
    PortAddress address_;
};

// Makes `port` the one the process writes to, for the lifetime of this object.
// The program binds its backend once at start; tests bind a recorder per case.
// Bindings nest: the previous port comes back when this one ends.
class PortBinding {
public:
    explicit PortBinding(ParallelPort& port) noexcept;
    ~PortBinding();
    PortBinding(const PortBinding&) = delete;
    PortBinding& operator=(const PortBinding&) = delete;

private:
    ParallelPort* previous_;
};

// Writes one byte to DataPort or ControlPort through the bound port, at once.
void PortWrite(PortAddress address, std::uint8_t value);

// One motor step: a STROBE pulse (0 then 1), the phase pattern, then the step pause.
void StepMotors(std::uint8_t pattern);

// All motor lines off, with no pause.
void ReleaseMotors();

} // namespace zuv

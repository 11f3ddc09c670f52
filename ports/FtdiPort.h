#pragma once

#include "ParallelPort.h"

#include <cstdint>
#include <memory>
#include <string>

struct ftdi_context;

namespace zuv {

// An FTDI USB chip (FT232R, FT232H, FT2232) in bit-bang mode, through
// libftdi1: D0..D7 are the chip's ADBUS0..7 (on an FT232R the pins TXD, RXD,
// RTS, CTS, DTR, DSR, DCD, RI). The control register has no pin here, so
// control writes go nowhere.
//
// Bit-bang mode drives all eight pins, so it is switched on at the first data
// write, not at start: the constructor only finds and opens the chip. A write
// that fails closes the chip; the next one opens it again.
class FtdiPort final : public ParallelPort {
public:
    // `description` as ftdi_usb_open_string takes it (i:0x0403:0x6001,
    // s:0x0403:0x6014:SERIAL, d:001/004 ...); empty: the first FT232R, FT232H
    // or FT2232 found. Throws SystemError, in Italian.
    explicit FtdiPort(std::string description);

    void write(PortRegister reg, std::uint8_t value) override;

private:
    struct Closer {
        void operator()(ftdi_context* context) const noexcept;
    };

    void open();

    std::string description_;
    std::unique_ptr<ftdi_context, Closer> context_;
    bool bitBang_ = false;
};

} // namespace zuv

#pragma once

#include "ExclusiveTerminal.h"
#include "ParallelPort.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace zuv {

// The robot's eight lines on an Arduino Uno or Nano running the bridge
// firmware (firmware/), reached through its USB serial device (/dev/ttyACM0,
// /dev/ttyUSB0, /dev/serial/by-id/...). Needs only the dialout group.
//
// Each write is one checked frame, sent without waiting for an answer: a step
// never waits for a round trip through the USB chip. The bridge drives D0..D7
// and STROBE and holds them until the next write, like the port's latch.
class SerialBridgePort final : public ParallelPort {
public:
    // How long the board gets to identify itself after the open. Opening the
    // device resets most boards, and the bootloader then listens for a new
    // program for up to about two seconds before it starts the bridge.
    static constexpr std::chrono::milliseconds IdentificationTimeout{3000};

    // How long one frame may take to leave the computer. A USB serial chip
    // holds bytes for up to 16 ms; a board that stops reading would hold the
    // write, and the panel with it, for ever.
    static constexpr std::chrono::milliseconds WriteTimeout{1000};

    // Opens the device in raw mode at the bridge's speed and waits for the
    // bridge's identification. Writes nothing to the lines. Throws SystemError
    // with a message in Italian that names the device and says what to do when
    // the device is absent or refused, is no serial port (or is the program's
    // own terminal), is held by another program, stays silent, or answers as
    // something other than this bridge. A device that does not answer as the
    // bridge gets its own line settings back.
    explicit SerialBridgePort(std::string devicePath);

    ~SerialBridgePort() override = default;

    // Sends the write's frame and returns once it has left the computer, or
    // fails after WriteTimeout, or at once when the program is to stop. On a
    // failure the device is closed and SystemError thrown; the next write
    // opens it again, identification included, so a board that was unplugged
    // and plugged back in is found again.
    void write(PortRegister reg, std::uint8_t value) override;

    const std::string& path() const noexcept { return path_; }

private:
    void open();

    std::string path_;
    ExclusiveTerminal fd_;
};

// The serial bridge on `device`, as the program's port. Throws as the
// constructor of SerialBridgePort does.
std::unique_ptr<ParallelPort> OpenSerialBridge(const std::string& device);

} // namespace zuv

/*
 * Turns port addresses into register writes and builds the motor sequences from them. Both
 * sequences go through PortWrite, and an exception from the port ends them at that write.
 */
#include "PortWrite.h"

#include "StepPause.h"

#include <cstdint>
#include <cstdio>
#include <string>

namespace zuv {

namespace {

std::string HexAddress(PortAddress address) {
    // Room for 0x, four digits and the terminator: 0xFFFF takes 7 of the 8.
    char text[8];
    std::snprintf(text, sizeof text, "0x%03X", static_cast<unsigned>(address));
    return text;
}

PortRegister RegisterAt(PortAddress address) {
    switch (address) {
    case DataPort:
        return PortRegister::Data;
    case ControlPort:
        return PortRegister::Control;
    default:
        throw PortAddressError(address);
    }
}

} // namespace

PortAddressError::PortAddressError(PortAddress address)
    : std::invalid_argument("scrittura rifiutata all'indirizzo di porta " + HexAddress(address) +
                            ": il robot ascolta solo 0x378 (dati) e 0x37A (controllo)")
    , address_(address) {}

void PortWrite(ParallelPort& port, PortAddress address, std::uint8_t value) {
    port.write(RegisterAt(address), value);
}

void StepMotors(ParallelPort& port, std::uint8_t pattern) {
    PortWrite(port, ControlPort, 0);
    PortWrite(port, ControlPort, 1);
    PortWrite(port, DataPort, pattern);
    PauseAfterStep();
}

// Data is zeroed while STROBE is at 1, the level at which StepMotors writes its pattern too.
void ReleaseMotors(ParallelPort& port) {
    PortWrite(port, ControlPort, 1);
    PortWrite(port, DataPort, 0);
    PortWrite(port, ControlPort, 0);
}

} // namespace zuv

#include "PortWrite.h"

#include "StepPause.h"

#include <cstdio>
#include <string>

namespace zuv {

namespace {

// The process's one port. Set by PortBinding only; never owned here.
ParallelPort* boundPort = nullptr;

std::string HexAddress(PortAddress address) {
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

PortBinding::PortBinding(ParallelPort& port) noexcept
    : previous_(boundPort) {
    boundPort = &port;
}

PortBinding::~PortBinding() {
    boundPort = previous_;
}

void PortWrite(PortAddress address, std::uint8_t value) {
    const PortRegister reg = RegisterAt(address);
    if (boundPort == nullptr)
        throw std::logic_error("nessuna porta parallela collegata: il programma deve sceglierne "
                               "una all'avvio, prima del primo comando");
    boundPort->write(reg, value);
}

void StepMotors(std::uint8_t pattern) {
    PortWrite(ControlPort, 0);
    PortWrite(ControlPort, 1);
    PortWrite(DataPort, pattern);
    PauseAfterStep();
}

void ReleaseMotors() {
    PortWrite(ControlPort, 1);
    PortWrite(DataPort, 0);
    PortWrite(ControlPort, 0);
}

} // namespace zuv

/*
 * Drives the robot's lines through a GPIO chip, turning register writes into line levels.
 * Construction opens the chip and checks that the lines exist and are free, but claims none of
 * them. The first write to a register claims its lines as outputs, and later ones only change
 * their levels. When a write fails, chip and lines are let go together, so the next write that
 * needs the chip opens and checks it again before claiming anything.
 */
#include "GpioPort.h"

#include "DeviceNode.h"
#include "HexText.h"
#include "SystemError.h"

#include <cerrno>
#include <system_error>
#include <vector>

namespace zuv {

namespace {

// How the lines are shown to other programs (gpioinfo).
const char* const Consumer = "zuv-robot";

const char* const GroupAdvice =
    "aggiungi l'utente al gruppo gpio (sudo adduser $USER gpio) e rientra nella sessione";

std::string OpenFailureMessage(const std::string& chip, int error) {
    const std::string failed = "Impossibile aprire il chip GPIO «" + chip +
                               "» (chiave dispositivo) per le linee del robot: ";
    switch (error) {
    // One cure covers these four: the configured name leads to no usable GPIO chip, so the user is
    // told to choose another.
    case ENOENT:
    case ENODEV:
    case ENXIO:
    case ENOTTY:
        return failed + "il chip non esiste; gpiodetect elenca i chip presenti: scrivi in "
                        "dispositivo il nome, il numero o l'etichetta di uno di questi";
    case EACCES:
    case EPERM:
        return failed + "l'utente non ha il permesso di usarlo; " + GroupAdvice;
    default:
        return failed + "errore imprevisto; controlla con gpiodetect che il chip ci sia";
    }
}

// libgpiod reports failed system calls as std::system_error; an exception of another type carries
// no errno and becomes EIO.
int ErrnoOf(const std::exception& e) {
    if (const auto* system = dynamic_cast<const std::system_error*>(&e))
        return system->code().value();
    return EIO;
}

} // namespace

GpioPort::GpioPort(Lines lines)
    : lines_(std::move(lines)) {
    OpenAndCheck();
}

// Leaves chip_ open only when every line passes. A line that fails goes through LetGo first, so
// the test of chip_ in write repeats the whole check.
void GpioPort::OpenAndCheck() {
    RefuseOtherDevice(lines_.chip, DeviceKind::GpioChip,
                      "Impossibile aprire il chip GPIO «" + lines_.chip + "» (chiave dispositivo)",
                      "gpiodetect elenca i chip presenti: scrivi in dispositivo il nome, il numero "
                      "o l'etichetta di uno di questi");
    try {
        chip_.open(lines_.chip, gpiod::chip::OPEN_LOOKUP);
    } catch (const std::system_error& e) {
        throw SystemError(e.code().value(), OpenFailureMessage(lines_.chip, e.code().value()));
    }

    std::vector<unsigned> offsets(lines_.data.begin(), lines_.data.end());
    if (lines_.strobe)
        offsets.push_back(*lines_.strobe);
    const unsigned count = chip_.num_lines();
    for (std::size_t i = 0; i < offsets.size(); ++i) {
        const unsigned offset = offsets[i];
        // The strobe is appended after the eight data lines, so index 8 is the strobe and the
        // index tells which key to name.
        const std::string key = i < 8 ? "linee" : "linea_strobe";
        const std::string name = "la linea " + std::to_string(offset) + " (chiave " + key +
                                 ") del chip GPIO «" + lines_.chip + "»";
        // Offsets start at 0: on a chip with 54 lines, 53 is the last one accepted and 54 is
        // refused.
        if (offset >= count) {
            LetGo();
            throw SystemError(EINVAL, "Impossibile usare " + name + ": il chip ha " +
                                          std::to_string(count) + " linee, da 0 a " +
                                          std::to_string(count - 1) +
                                          "; scegli linee che ci sono (gpioinfo le elenca)");
        }
        std::string user;
        bool used = false;
        try {
            const gpiod::line line = chip_.get_line(offset);
            // A line this object had claimed would show as used too, so the old handles must be
            // released before the check is repeated.
            used = line.is_used();
            user = line.consumer();
        } catch (const std::exception& e) {
            LetGo();
            throw SystemError(ErrnoOf(e), "Impossibile leggere lo stato di " + name +
                                              "; controlla con gpioinfo che il chip risponda");
        }
        if (used) {
            LetGo();
            throw SystemError(EBUSY,
                              "Impossibile usare " + name + ": è già usata da " +
                                  (user.empty() ? "un driver del kernel" : "«" + user + "»") +
                                  "; chiudi il programma che la usa o scegli altre linee");
        }
    }
}

// Puts the object back to holding nothing, so that the tests of chip_, data_ and strobe_ in write
// open and claim afresh.
void GpioPort::LetGo() noexcept {
    // The line handles keep the chip open; all three go together.
    data_ = gpiod::line_bulk();
    strobe_ = gpiod::line();
    chip_.reset();
}

void GpioPort::write(PortRegister reg, std::uint8_t value) {
    // With no strobe line configured, Control writes are dropped before the chip is touched.
    if (reg == PortRegister::Control && !lines_.strobe)
        return;
    try {
        if (!chip_)
            OpenAndCheck();
        if (reg == PortRegister::Data) {
            std::vector<int> values(8);
            // Bit n goes to entry n of lines_.data: 0x99 gives 1,0,0,1,1,0,0,1 for D0 to D7.
            for (unsigned bit = 0; bit < 8; ++bit)
                values[bit] = (value >> bit) & 1;
            if (data_.empty()) {
                gpiod::line_bulk lines = chip_.get_lines({lines_.data.begin(), lines_.data.end()});
                // The claim carries the first levels, so the lines become outputs already holding
                // the pattern. data_ is set only once the claim has succeeded.
                lines.request({Consumer, gpiod::line_request::DIRECTION_OUTPUT, 0}, values);
                data_ = lines;
            } else {
                data_.set_values(values);
            }
        } else {
            if (!strobe_) {
                gpiod::line line = chip_.get_line(*lines_.strobe);
                // Only bit 0 of the Control value reaches the line. If StepMotors makes the first
                // Control write, its 0 claims the line and its 1 goes through set_value.
                line.request({Consumer, gpiod::line_request::DIRECTION_OUTPUT, 0}, value & 1);
                strobe_ = line;
            } else {
                strobe_.set_value(value & 1);
            }
        }
    } catch (const SystemError&) {
        throw; // the chip could not be opened again: already told
    } catch (const std::exception& e) {
        LetGo();
        const std::string what = reg == PortRegister::Data
                                     ? HexByte(value) + " sulle linee dati"
                                     : std::to_string(value & 1) + " sulla linea STROBE";
        const int error = ErrnoOf(e);
        throw SystemError(error,
                          "Scrittura di " + what + " del chip GPIO «" + lines_.chip +
                              "» non riuscita; ripeti il comando; se l'errore si ripete, controlla "
                              "con gpioinfo che nessun altro programma usi le linee");
    }
}

} // namespace zuv

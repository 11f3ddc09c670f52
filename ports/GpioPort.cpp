#include "GpioPort.h"

#include "DeviceNode.h"
#include "HexByte.h"
#include "SystemError.h"

#include <cstdint>
#include <gpiod.hpp>

#include <cerrno>
#include <system_error>
#include <vector>

#if ZUV_LIBGPIOD_2
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#endif

namespace zuv {

struct GpioPort::Handles {
#if ZUV_LIBGPIOD_2
    // libgpiod 2.x: a request is an object of its own, with its own descriptor.
    std::optional<gpiod::chip> chip;
    std::optional<gpiod::line_request> data;
    std::optional<gpiod::line_request> strobe;
#else
    gpiod::chip chip;
    gpiod::line_bulk data;
    gpiod::line strobe;
#endif
};

namespace {

// How the lines are shown to other programs (gpioinfo).
const char* const Consumer = "zuv-robot";

const char* const GroupAdvice =
    "aggiungi l'utente al gruppo gpio (sudo adduser $USER gpio) e rientra nella sessione";

std::string OpenFailureMessage(const std::string& chip, int error) {
    const std::string failed = "Impossibile aprire il chip GPIO «" + chip +
                               "» (chiave dispositivo) per le linee del robot: ";
    switch (error) {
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

int ErrnoOf(const std::exception& e) {
    if (const auto* system = dynamic_cast<const std::system_error*>(&e))
        return system->code().value();
    return EIO;
}

#if ZUV_LIBGPIOD_2
// libgpiod 2.x opens a chip by its path only. The other keys the settings
// allow are looked up here as libgpiod 1.6 did, in its order: a number is
// /dev/gpiochipN; anything else is first a label, then a path if it starts
// with /dev/, then a name under /dev.
std::optional<gpiod::chip> ChipLabelled(const std::string& label) {
    std::vector<std::filesystem::path> chips;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/dev", error))
        if (entry.path().filename().string().starts_with("gpiochip"))
            chips.push_back(entry.path());
    std::sort(chips.begin(), chips.end());
    for (const auto& path : chips) {
        try {
            gpiod::chip chip(path);
            if (chip.get_info().label() == label)
                return chip;
        } catch (const std::exception&) {
            // Not a chip, or not ours to open: not the one looked for.
        }
    }
    return std::nullopt;
}

gpiod::chip OpenChip(const std::string& key) {
    const bool number = !key.empty() && std::all_of(key.begin(), key.end(), [](unsigned char c) {
        return std::isdigit(c) != 0;
    });
    if (number)
        return gpiod::chip("/dev/gpiochip" +
                           std::to_string(std::strtoul(key.c_str(), nullptr, 10)));
    if (auto chip = ChipLabelled(key))
        return std::move(*chip);
    return gpiod::chip(key.starts_with("/dev/") ? key : "/dev/" + key);
}

gpiod::line::values Levels(std::uint8_t value, unsigned count) {
    gpiod::line::values levels;
    for (unsigned bit = 0; bit < count; ++bit)
        levels.push_back((value >> bit) & 1 ? gpiod::line::value::ACTIVE
                                            : gpiod::line::value::INACTIVE);
    return levels;
}

// Output lines at the given first levels, one request.
gpiod::line_request RequestOutputs(gpiod::chip& chip, const gpiod::line::offsets& offsets,
                                   const gpiod::line::values& levels) {
    auto builder = chip.prepare_request();
    builder.set_consumer(Consumer);
    for (std::size_t i = 0; i < offsets.size(); ++i)
        builder.add_line_settings(offsets[i], gpiod::line_settings()
                                                  .set_direction(gpiod::line::direction::OUTPUT)
                                                  .set_output_value(levels[i]));
    return builder.do_request();
}
#endif

} // namespace

GpioPort::GpioPort(Lines lines)
    : lines_(std::move(lines))
    , handles_(std::make_unique<Handles>()) {
    openAndCheck();
}

GpioPort::~GpioPort() = default;

void GpioPort::openAndCheck() {
    RefuseOtherDevice(lines_.chip, DeviceKind::GpioChip,
                      "Impossibile aprire il chip GPIO «" + lines_.chip + "» (chiave dispositivo)",
                      "gpiodetect elenca i chip presenti: scrivi in dispositivo il nome, il numero "
                      "o l'etichetta di uno di questi");
    try {
#if ZUV_LIBGPIOD_2
        handles_->chip.emplace(OpenChip(lines_.chip));
        // libgpiod 1.6 asked the chip for its line count while opening it.
        lineCount_ = handles_->chip->get_info().num_lines();
#else
        handles_->chip.open(lines_.chip, gpiod::chip::OPEN_LOOKUP);
        lineCount_ = handles_->chip.num_lines();
#endif
    } catch (const std::system_error& e) {
        releaseLines();
        throw SystemError(e.code().value(), OpenFailureMessage(lines_.chip, e.code().value()));
    }

    std::vector<unsigned> offsets(lines_.data.begin(), lines_.data.end());
    if (lines_.strobe)
        offsets.push_back(*lines_.strobe);
    const unsigned count = lineCount_;
    for (std::size_t i = 0; i < offsets.size(); ++i) {
        const unsigned offset = offsets[i];
        const std::string key = i < 8 ? "linee" : "linea_strobe";
        const std::string name = "la linea " + std::to_string(offset) + " (chiave " + key +
                                 ") del chip GPIO «" + lines_.chip + "»";
        if (offset >= count) {
            releaseLines();
            throw SystemError(EINVAL, "Impossibile usare " + name + ": il chip ha " +
                                          std::to_string(count) + " linee, da 0 a " +
                                          std::to_string(count - 1) +
                                          "; scegli linee che ci sono (gpioinfo le elenca)");
        }
        std::string user;
        bool used = false;
        try {
#if ZUV_LIBGPIOD_2
            const gpiod::line_info line = handles_->chip->get_line_info(offset);
            used = line.used();
#else
            const gpiod::line line = handles_->chip.get_line(offset);
            used = line.is_used();
#endif
            user = line.consumer();
        } catch (const std::exception& e) {
            releaseLines();
            throw SystemError(ErrnoOf(e), "Impossibile leggere lo stato di " + name +
                                              "; controlla con gpioinfo che il chip risponda");
        }
        if (used) {
            releaseLines();
            throw SystemError(EBUSY,
                              "Impossibile usare " + name + ": è già usata da " +
                                  (user.empty() ? "un driver del kernel" : "«" + user + "»") +
                                  "; chiudi il programma che la usa o scegli altre linee");
        }
    }
}

void GpioPort::releaseLines() noexcept {
    // The line handles keep the chip open; all three go together.
#if ZUV_LIBGPIOD_2
    handles_->data.reset();
    handles_->strobe.reset();
#else
    handles_->data = gpiod::line_bulk();
    handles_->strobe = gpiod::line();
#endif
    handles_->chip.reset();
}

void GpioPort::write(PortRegister reg, std::uint8_t value) {
    if (reg == PortRegister::Control && !lines_.strobe)
        return;
    try {
        if (!handles_->chip)
            openAndCheck();
#if ZUV_LIBGPIOD_2
        if (reg == PortRegister::Data) {
            const gpiod::line::values levels = Levels(value, 8);
            if (!handles_->data)
                handles_->data.emplace(RequestOutputs(
                    *handles_->chip, {lines_.data.begin(), lines_.data.end()}, levels));
            else
                handles_->data->set_values(levels);
        } else {
            const gpiod::line::values levels = Levels(value, 1);
            if (!handles_->strobe)
                handles_->strobe.emplace(RequestOutputs(*handles_->chip, {*lines_.strobe}, levels));
            else
                handles_->strobe->set_values(levels);
        }
#else
        if (reg == PortRegister::Data) {
            std::vector<int> values(8);
            for (unsigned bit = 0; bit < 8; ++bit)
                values[bit] = (value >> bit) & 1;
            if (handles_->data.empty()) {
                gpiod::line_bulk lines =
                    handles_->chip.get_lines({lines_.data.begin(), lines_.data.end()});
                lines.request({Consumer, gpiod::line_request::DIRECTION_OUTPUT, 0}, values);
                handles_->data = lines;
            } else {
                handles_->data.set_values(values);
            }
        } else {
            if (!handles_->strobe) {
                gpiod::line line = handles_->chip.get_line(*lines_.strobe);
                line.request({Consumer, gpiod::line_request::DIRECTION_OUTPUT, 0}, value & 1);
                handles_->strobe = line;
            } else {
                handles_->strobe.set_value(value & 1);
            }
        }
#endif
    } catch (const SystemError&) {
        throw; // the chip could not be opened again: already told
    } catch (const std::exception& e) {
        releaseLines();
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

#include "FtdiPort.h"

#include "HexByte.h"
#include "SystemError.h"

#include <cstdint>
#include <ftdi.h>

#include <array>
#include <cerrno>

namespace zuv {

namespace {

// What is tried, in order, when the settings name no chip: FT232R, FT232H,
// FT2232 (C/D/H: its interface A, ADBUS).
constexpr std::array<const char*, 3> DefaultChips{"i:0x0403:0x6001", "i:0x0403:0x6014",
                                                  "i:0x0403:0x6010"};

// ftdi_usb_open_string's "device not found".
constexpr int NotFound = -3;

const char* const UdevAdvice =
    "installa la regola udev 60-zuv-robot-ftdi.rules in /etc/udev/rules.d (il pacchetto "
    "Debian la installa da sé), poi scollega e ricollega l'adattatore";

// ftdi_usb_open_string's result, as an errno and what to do about it.
std::pair<int, std::string> OpenFailure(int result) {
    switch (result) {
    case NotFound:
        return {ENODEV, "l'adattatore non è collegato o non è un FT232R, FT232H o FT2232; "
                        "collegalo (lsusb deve mostrarlo) o correggi la chiave dispositivo"};
    case -4:
        return {EACCES, "l'utente non ha il permesso di aprirlo; " + std::string(UdevAdvice)};
    case -5:
        // libftdi gives -5 for every refused claim of the USB interface and
        // keeps libusb's reason to itself: another program holding it is the
        // usual one, not the only one.
        return {EIO, "il sistema non ha concesso l'interfaccia USB dell'adattatore "
                     "(libusb_claim_interface non riuscita, senza dire perché): di solito la tiene "
                     "un altro programma o un driver del kernel; chiudi i programmi che potrebbero "
                     "usarlo e, se non basta, scollega e ricollega l'adattatore"};
    case -8:
        return {EACCES, "l'utente non ha il permesso di staccarlo dal driver ftdi_sio; " +
                            std::string(UdevAdvice)};
    case -11:
        return {EINVAL, "la descrizione nella chiave dispositivo non è valida; scrivi per esempio "
                        "i:0x0403:0x6001 o s:0x0403:0x6014:SERIALE"};
    default:
        return {EIO, "l'adattatore non risponde (errore libftdi " + std::to_string(result) +
                         "); scollegalo e ricollegalo"};
    }
}

} // namespace

void FtdiPort::Closer::operator()(ftdi_context* context) const noexcept {
    // Releases the USB interface and sends nothing to the chip, so the pins
    // keep the last byte written.
    ftdi_usb_close(context);
    ftdi_free(context);
}

FtdiPort::FtdiPort(std::string description)
    : description_(std::move(description)) {
    open();
}

void FtdiPort::open() {
    std::unique_ptr<ftdi_context, Closer> context(ftdi_new());
    if (!context)
        throw SystemError(ENOMEM, "Impossibile preparare libftdi per l'adattatore USB del robot: "
                                  "memoria esaurita; chiudi altri programmi e riprova");
    // ftdi_new() leaves no device open, so the closer's ftdi_usb_close has
    // nothing to do until one is.
    int result = NotFound;
    std::string tried = description_;
    if (!description_.empty()) {
        result = ftdi_usb_open_string(context.get(), description_.c_str());
    } else {
        tried = "FT232R, FT232H o FT2232";
        for (const char* chip : DefaultChips) {
            result = ftdi_usb_open_string(context.get(), chip);
            if (result != NotFound)
                break;
        }
    }
    if (result < 0) {
        const auto [error, why] = OpenFailure(result);
        throw SystemError(error, "Impossibile aprire l'adattatore USB FTDI «" + tried +
                                     "» (chiave dispositivo) del robot: " + why);
    }
    context_ = std::move(context);
    bitBang_ = false;
}

void FtdiPort::write(PortRegister reg, std::uint8_t value) {
    if (reg == PortRegister::Control)
        return;
    if (!context_)
        open();
    const char* step = "ftdi_set_bitmode";
    int result = 0;
    if (!bitBang_) {
        result = ftdi_set_bitmode(context_.get(), 0xFF, BITMODE_BITBANG);
        bitBang_ = result >= 0;
    }
    if (result >= 0) {
        step = "ftdi_write_data";
        const unsigned char byte = value;
        result = ftdi_write_data(context_.get(), &byte, 1);
        if (result == 0)
            result = -1;
    }
    if (result < 0) {
        context_.reset();
        throw SystemError(EIO, "Scrittura di " + HexByte(value) +
                                   " sull'adattatore USB FTDI del robot non riuscita (" + step +
                                   "); controlla che sia collegato e ripeti il comando: il "
                                   "programma lo riapre da sé");
    }
}

} // namespace zuv

#include "ParportDevice.h"

#include "AsciiText.h"
#include "ConfigFolder.h"
#include "DeviceNode.h"
#include "HexByte.h"
#include "InterruptedCalls.h"
#include "SystemError.h"

#include <cstdint>
#include <linux/parport.h>
#include <linux/ppdev.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <fcntl.h>
#include <optional>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace zuv {

namespace {

// 0x378 as the kernel prints it in /proc: in decimal.
constexpr unsigned long RobotPortBase = 888;

const char* const FallbackDevice = "/dev/parport0";

// What to do when the port stops answering while the program runs.
const char* const RetryAdvice =
    "ripeti il comando; se l'errore si ripete, chiudi gli altri programmi che usano la porta "
    "e controlla che i moduli parport_pc e ppdev siano caricati (sudo modprobe parport_pc ppdev)";

// The first number of a base-addr file: "888\t1912\n" holds the base and, for
// ports with extended registers, the ECP base after it.
std::optional<unsigned long> ReadBaseAddress(const std::string& file) {
    const FileDescriptor fd(
        RetryInterrupted([&] { return ::open(file.c_str(), O_RDONLY | O_CLOEXEC); }));
    if (!fd.valid())
        return std::nullopt;
    char text[64];
    const ssize_t length =
        RetryInterrupted([&] { return ::read(fd.get(), text, sizeof text - 1); });
    if (length <= 0)
        return std::nullopt;

    const char* begin = text;
    const char* const end = text + length;
    while (begin != end && (*begin == ' ' || *begin == '\t'))
        ++begin;
    unsigned long base = 0;
    if (std::from_chars(begin, end, base).ec != std::errc())
        return std::nullopt;
    return base;
}

std::string OpenFailureMessage(const std::string& path, int error) {
    const std::string failed = "Impossibile aprire " + path + ", la porta parallela del robot: ";
    switch (error) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
        return failed +
               "il dispositivo non esiste, perché il driver della porta parallela non è "
               "caricato o la porta non c'è; carica i moduli parport_pc e ppdev (sudo modprobe "
               "parport_pc ppdev)";
    case EACCES:
    case EPERM:
        return failed +
               "l'utente non ha il permesso di usarla; aggiungi l'utente al gruppo lp (sudo "
               "adduser $USER lp) e rientra nella sessione";
    case EBUSY:
        return failed + "la porta è occupata da un altro programma; chiudi il programma che tiene "
                        "occupata la porta";
    default:
        return failed +
               "errore imprevisto; controlla che sia il dispositivo della porta parallela e che "
               "i moduli parport_pc e ppdev siano caricati (sudo modprobe parport_pc ppdev)";
    }
}

std::string RegisterName(PortRegister reg) {
    return reg == PortRegister::Data ? "nel registro dati (0x378)"
                                     : "nel registro di controllo (0x37A)";
}

// The ioctl's errno, or 0 when it went through.
int Ioctl(int fd, unsigned long request, void* argument = nullptr) {
    return RetryInterrupted([&] { return ::ioctl(fd, request, argument); }) < 0 ? errno : 0;
}

// Holds the advisory lock on the device node that the copies of this program
// take turns on; released when it goes.
class ExclusiveDeviceLock {
public:
    explicit ExclusiveDeviceLock(int fd)
        : fd_(fd) {
        error_ = RetryInterrupted([this] { return ::flock(fd_, LOCK_EX); }) < 0 ? errno : 0;
    }
    ExclusiveDeviceLock(const ExclusiveDeviceLock&) = delete;
    ExclusiveDeviceLock& operator=(const ExclusiveDeviceLock&) = delete;
    ~ExclusiveDeviceLock() {
        if (error_ == 0)
            ::flock(fd_, LOCK_UN);
    }
    int error() const noexcept { return error_; }

private:
    int fd_;
    int error_ = 0;
};

} // namespace

ParportDevice ParportDevice::open() {
    return ParportDevice(LocateRobotPort());
}

ParportDevice::ParportDevice(std::string devicePath)
    : path_(std::move(devicePath)) {
    // Only the open: ppdev defers even registering with the port until the
    // first PPCLAIM, so no register changes before the first command. PPEXCL is
    // left out on purpose: it would lock every other program out of the port.
    // The open is for writing, so what the path is comes first.
    RefuseOtherDevice(path_, DeviceKind::Parport,
                      "Impossibile aprire " + path_ + ", la porta parallela del robot",
                      "scrivi in dispositivo il nodo ppdev della porta, per esempio /dev/parport0 "
                      "(ls /dev/parport* li elenca; ci sono solo con i moduli parport_pc e ppdev "
                      "caricati)");
    const int fd = RetryInterrupted([this] { return ::open(path_.c_str(), O_RDWR | O_CLOEXEC); });
    if (fd < 0) {
        const int error = errno;
        throw SystemError(error, OpenFailureMessage(path_, error));
    }
    fd_ = FileDescriptor(fd);
}

ParportDevice::ParportDevice(ParportDevice&& other) noexcept
    : ParallelPort()
    , path_(std::move(other.path_))
    , fd_(std::move(other.fd_)) {}

ParportDevice& ParportDevice::operator=(ParportDevice&& other) noexcept {
    path_ = std::move(other.path_);
    fd_ = std::move(other.fd_);
    return *this;
}

void ParportDevice::write(PortRegister reg, std::uint8_t value) {
    const std::string what = HexByte(value) + " " + RegisterName(reg);

    // The port is held only for this one write, so that two copies of the
    // program, or a printer driver, can share it. The kernel's claim is not
    // free of side effects: parport_claim() calls restore_state(), which writes
    // the control register with this client's saved copy (0x0C, i.e. INIT and
    // SELECT set, STROBE clear, on our very first claim; afterwards whatever we
    // last wrote) and, on ports that have one, the ECP mode register; ppdev then
    // writes it once more, with the ACK-interrupt enable bit (0x10) set when the
    // port has an interrupt. So with one copy running, a claim never moves
    // STROBE, the one control line the robot listens to, and no claim touches
    // the data register. Bit 5 of control, the data-direction bit, is clear in
    // that saved state, so the data lines are outputs; parport_pc masks our own
    // control writes to the four line bits (keeping only the interrupt enable),
    // so bit 5 stays clear and no PPDATADIR or PPSETMODE is needed. Staying in
    // the default compatibility mode is also what lets close() write nothing.
    //
    // Two copies must not meet inside PPCLAIM, though: ppdev runs every ioctl
    // of every device under one mutex, and a PPCLAIM that finds the port taken
    // sleeps holding it, so the holder's PPRELEASE waits for ever (until a
    // signal). The kernel test showed two panels stuck that way. So the copies
    // take turns on an advisory lock of the device node first, and PPCLAIM
    // never has to wait for one of them.
    const ExclusiveDeviceLock lock(fd_.get());
    if (lock.error() != 0)
        throw SystemError(lock.error(), "Impossibile prendere la porta parallela " + path_ +
                                            " per scrivere " + what + " (flock); " + RetryAdvice);
    if (const int error = Ioctl(fd_.get(), PPCLAIM))
        throw SystemError(error, "Impossibile prendere la porta parallela " + path_ +
                                     " per scrivere " + what + " (PPCLAIM); " + RetryAdvice);

    unsigned char byte = value;
    // PPWCONTROL hands the byte to parport_pc_write_control(), which writes the
    // register bits as given: the hardware's inversion of STROBE, AUTOFD and
    // SELECT on the connector is neither undone nor applied, exactly as with a
    // direct write to 0x37A. So the STROBE pulse of 0 then 1 reaches the pin
    // exactly as it would through an I/O-port write.
    const unsigned long request = reg == PortRegister::Data ? PPWDATA : PPWCONTROL;
    const int writeError = Ioctl(fd_.get(), request, &byte);
    // Released even after a failed write: a port left claimed would make every
    // later claim of ours fail and block every other user.
    const int releaseError = Ioctl(fd_.get(), PPRELEASE);

    if (writeError != 0)
        throw SystemError(writeError, "Scrittura di " + what + " della porta parallela " + path_ +
                                          " non riuscita (" +
                                          (reg == PortRegister::Data ? "PPWDATA" : "PPWCONTROL") +
                                          "); " + RetryAdvice);
    if (releaseError != 0)
        throw SystemError(releaseError, "Impossibile rilasciare la porta parallela " + path_ +
                                            " dopo aver scritto " + what + " (PPRELEASE); " +
                                            RetryAdvice);
}

std::string LocateRobotPort() {
    // Ports are numbered from 0 and there are at most PARPORT_MAX of them, so
    // asking for each by name needs no directory walk; the "default" entry
    // beside them is not a port.
    std::vector<std::pair<std::string, unsigned long>> listed;
    for (int number = 0; number < PARPORT_MAX; ++number) {
        const std::string name = "parport" + std::to_string(number);
        if (const auto base = ReadBaseAddress("/proc/sys/dev/parport/" + name + "/base-addr")) {
            if (*base == RobotPortBase)
                return "/dev/" + name;
            listed.emplace_back(name, *base);
        }
    }
    if (listed.empty())
        return FallbackDevice;
    // The only port there is: a PCI Express card, whose base is never 0x378.
    if (listed.size() == 1)
        return "/dev/" + listed.front().first;
    throw AmbiguousRobotPort(listed);
}

namespace {

std::string AmbiguityMessage(const std::vector<std::pair<std::string, unsigned long>>& ports) {
    std::vector<std::string> listed;
    for (const auto& [name, base] : ports) {
        char address[16];
        std::snprintf(address, sizeof address, "0x%lX", base);
        listed.push_back("/dev/" + name + " (indirizzo " + address + ")");
    }
    return "Il robot va sulla porta parallela all'indirizzo 0x378, che qui non c'è; ci sono invece "
           "più porte, e non si può indovinare a quale sia collegato: " +
           Joined(listed) + ". Indicare quella del robot nel file di impostazioni " +
           SettingsFileInMessages() +
           ", sezione [porta], con tipo=parallela e "
           "dispositivo=/dev/parportN";
}

} // namespace

AmbiguousRobotPort::AmbiguousRobotPort(
    const std::vector<std::pair<std::string, unsigned long>>& ports)
    : std::runtime_error(AmbiguityMessage(ports)) {}

} // namespace zuv

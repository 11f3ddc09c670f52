#include "SerialBridgePort.h"

#include "BridgeProtocol.h"
#include "DeviceNode.h"
#include "ExclusiveTerminal.h"
#include "HexByte.h"
#include "InterruptedCalls.h"
#include "SystemError.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <string_view>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace zuv {

namespace {

using Clock = std::chrono::steady_clock;

// Until the bridge answers, the question is asked again this often: the first
// ones may land in the bootloader, which either ignores them or gives up
// waiting for a program and starts the bridge sooner.
constexpr std::chrono::milliseconds IdentifyInterval{250};

// Longest answer quoted back in a message.
constexpr std::size_t QuotedAnswerLength = 40;

const char* const FirmwareAdvice =
    "carica il firmware del ponte sulla scheda con avrdude, come spiega il manuale "
    "(man zuv-robot, \"Il ponte seriale\")";

std::string Describe(const std::string& path) {
    return path + ", il ponte seriale (Arduino) del robot";
}

std::string OpenFailureMessage(const std::string& path, int error) {
    const std::string failed = "Impossibile aprire " + Describe(path) + ": ";
    switch (error) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
        return failed + "il dispositivo non esiste; collega la scheda con il cavo USB e "
                        "controlla il nome del dispositivo (ls /dev/ttyACM* /dev/ttyUSB* "
                        "/dev/serial/by-id/)";
    case EACCES:
    case EPERM:
        return failed + "l'utente non ha il permesso di usarlo; aggiungi l'utente al gruppo "
                        "dialout (sudo adduser $USER dialout) e rientra nella sessione";
    case EBUSY:
        return failed + "è occupato da un altro programma; chiudi il programma che lo usa "
                        "(un'altra copia di zuv-robot, o il monitor seriale dell'IDE di Arduino)";
    case ENOTTY:
    case EINVAL:
    case EISDIR:
        return failed + "non è una porta seriale; indica il dispositivo seriale della scheda "
                        "(/dev/ttyACM0, /dev/ttyUSB0 o il suo nome in /dev/serial/by-id/)";
    default:
        return failed + "errore imprevisto; scollega e ricollega la scheda e riprova";
    }
}

// Raw 8N1 at the bridge's speed, no flow control, no modem lines, reads that
// never block (poll says when there is something). `settings` are the line's
// own, as found.
int MakeRaw(int fd, termios settings) {
    ::cfmakeraw(&settings);
    settings.c_cflag |= CLOCAL | CREAD;
    settings.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS | CSTOPB);
    settings.c_cc[VMIN] = 0;
    settings.c_cc[VTIME] = 0;
    static_assert(BRIDGE_BAUD == 115200UL, "the termios speed below must match the bridge's");
    if (::cfsetispeed(&settings, B115200) < 0 || ::cfsetospeed(&settings, B115200) < 0)
        return errno;
    if (RetryInterrupted([&] { return ::tcsetattr(fd, TCSANOW, &settings); }) < 0)
        return errno;
    // Whatever the board said before we listened (a reset's greeting, the
    // bootloader) is not an answer to us.
    if (RetryInterrupted([&] { return ::tcflush(fd, TCIOFLUSH); }) < 0)
        return errno;
    return 0;
}

// How often the output queue is looked at while a frame is on its way out:
// a small part of the 350 us the frame takes on the wire at 115200 baud.
constexpr std::chrono::microseconds DrainPoll{100};

// 0 once the line takes more bytes; ETIMEDOUT at the deadline; EINTR once the
// program is to stop; else the errno of a failed call.
int AwaitRoom(int fd, Clock::time_point deadline) {
    while (true) {
        if (ShutdownSignals::stopRequested())
            return EINTR;
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return ETIMEDOUT;
        pollfd writable{fd, POLLOUT, 0};
        const int ready = ::poll(&writable, 1, static_cast<int>(left));
        if (ready < 0 && errno != EINTR)
            return errno;
        if (ready > 0 && (writable.revents & POLLOUT) == 0)
            return EIO; // hung up or failed, and the write would only say so
        if (ready > 0)
            return 0;
    }
}

// 0 once the kernel's output queue is empty, i.e. the frame has left the
// computer (what tcdrain waits for, but with a deadline: tcdrain waits for
// ever on a board that stopped reading); errors as AwaitRoom.
int AwaitDrained(int fd, Clock::time_point deadline) {
    while (true) {
        int queued = 0;
        if (::ioctl(fd, TIOCOUTQ, &queued) < 0 && errno != EINTR)
            return errno;
        if (queued == 0)
            return 0;
        if (ShutdownSignals::stopRequested())
            return EINTR;
        if (Clock::now() >= deadline)
            return ETIMEDOUT;
        std::this_thread::sleep_for(DrainPoll);
    }
}

// Sends the whole frame and waits until it has left the computer, within
// SerialBridgePort::WriteTimeout; 0 or errno (ETIMEDOUT when the line took
// no more, EINTR when the program was asked to stop meanwhile). The
// descriptor does not block.
int SendFrame(int fd, std::uint8_t kind, std::uint8_t value) {
    std::uint8_t frame[BRIDGE_FRAME_LENGTH];
    BridgeEncodeFrame(kind, value, frame);
    const Clock::time_point deadline = Clock::now() + SerialBridgePort::WriteTimeout;
    std::size_t sent = 0;
    while (sent < sizeof frame) {
        const ssize_t count = ::write(fd, frame + sent, sizeof frame - sent);
        if (count > 0) {
            sent += static_cast<std::size_t>(count);
            continue;
        }
        if (count == 0)
            return EIO;
        if (errno != EAGAIN && errno != EINTR)
            return errno;
        if (const int error = AwaitRoom(fd, deadline))
            return error;
    }
    return AwaitDrained(fd, deadline);
}

std::string Printable(const std::string& text) {
    std::string shown;
    for (char c : text.substr(0, QuotedAnswerLength)) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7F) {
            shown += c;
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned>(byte));
            shown += escaped;
        }
    }
    return shown + (text.size() > QuotedAnswerLength ? "..." : "");
}

// What came back while we waited for the identification.
struct Answer {
    std::optional<int> version; // the bridge's protocol version, once seen
    std::string other;          // anything else, for the message
};

// Reads whole lines until the identification or the deadline, asking again
// every IdentifyInterval. 0 or the errno of a failed call.
int AwaitIdentification(int fd, Answer& answer) {
    const std::string prefix = BRIDGE_IDENT_PREFIX;
    const Clock::time_point deadline = Clock::now() + SerialBridgePort::IdentificationTimeout;
    Clock::time_point nextQuestion = Clock::now();
    std::string line;
    while (true) {
        // Nobody waits for the answer any more.
        if (ShutdownSignals::stopRequested())
            return EINTR;
        const Clock::time_point now = Clock::now();
        if (now >= deadline)
            return 0;
        if (now >= nextQuestion) {
            if (const int error = SendFrame(fd, BRIDGE_KIND_IDENTIFY, BRIDGE_PROTOCOL_VERSION))
                return error;
            nextQuestion = now + IdentifyInterval;
        }
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(
            std::min(nextQuestion, deadline) - Clock::now());
        pollfd readable{fd, POLLIN, 0};
        const int ready = ::poll(&readable, 1, static_cast<int>(std::max<long>(wait.count(), 0)));
        if (ready < 0 && errno != EINTR)
            return errno;
        if (ready <= 0)
            continue;
        char buffer[64];
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        if (count < 0)
            return errno;
        if (count == 0 && (readable.revents & (POLLHUP | POLLERR)))
            return EIO;
        for (ssize_t i = 0; i < count; ++i) {
            if (buffer[i] != '\n') {
                line += buffer[i];
                if (line.size() <= 256)
                    continue;
            }
            // A sketch's println ends its lines with \r\n.
            std::string_view text = line;
            if (text.ends_with('\r'))
                text.remove_suffix(1);
            if (text.starts_with(prefix)) {
                int version = 0;
                bool digits = text.size() > prefix.size();
                for (std::size_t at = prefix.size(); at < text.size() && digits; ++at) {
                    digits = text[at] >= '0' && text[at] <= '9' && version < 1000;
                    version = version * 10 + (text[at] - '0');
                }
                if (digits) {
                    answer.version = version;
                    if (version == BRIDGE_PROTOCOL_VERSION)
                        return 0;
                }
            } else if (!line.empty() && answer.other.empty()) {
                answer.other = line;
            }
            line.clear();
        }
        if (!line.empty() && answer.other.empty() &&
            !line.starts_with(prefix.substr(0, line.size())))
            answer.other = line;
    }
}

} // namespace

SerialBridgePort::SerialBridgePort(std::string devicePath)
    : path_(std::move(devicePath)) {
    open();
}

namespace {

// Puts back the line's own settings, as found before the open, unless the
// bridge answered: a device that turned out to be something else (a modem,
// another board, a terminal) is left as it was.
class LineSettingsKeeper {
public:
    LineSettingsKeeper(int fd, const termios& original)
        : fd_(fd)
        , original_(original) {}
    LineSettingsKeeper(const LineSettingsKeeper&) = delete;
    LineSettingsKeeper& operator=(const LineSettingsKeeper&) = delete;
    ~LineSettingsKeeper() {
        if (fd_ < 0)
            return;
        // Questions not yet sent are not sent after all.
        ::tcflush(fd_, TCOFLUSH);
        ::tcsetattr(fd_, TCSANOW, &original_);
    }
    void keepOurs() noexcept { fd_ = -1; }

private:
    int fd_;
    termios original_;
};

} // namespace

void SerialBridgePort::open() {
    // The open is for writing, and what makes the line raw would change a
    // terminal's settings: what the path is comes first.
    RefuseOtherDevice(path_, DeviceKind::SerialTty, "Impossibile aprire " + Describe(path_),
                      "indica il dispositivo seriale della scheda (/dev/ttyACM0, /dev/ttyUSB0 o "
                      "il suo nome in /dev/serial/by-id/)");
    // O_NONBLOCK so that the open does not wait for a carrier the board never
    // raises, and so that no write waits longer than WriteTimeout.
    ExclusiveTerminal fd(FileDescriptor(RetryInterrupted(
        [&] { return ::open(path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK); })));
    if (!fd.valid()) {
        const int error = errno;
        throw SystemError(error, OpenFailureMessage(path_, error));
    }
    // One program at a time on the line, before anything is changed on it:
    // two programs' frames would interleave into patterns neither writes.
    // The lock keeps out copies of this program (root included); TIOCEXCL
    // any other program's open.
    if (RetryInterrupted([&] { return ::flock(fd.get(), LOCK_EX | LOCK_NB); }) < 0) {
        const int error = errno == EWOULDBLOCK ? EBUSY : errno;
        throw SystemError(error, OpenFailureMessage(path_, error));
    }
    termios original{};
    if (RetryInterrupted([&] { return ::tcgetattr(fd.get(), &original); }) < 0) {
        const int error = errno;
        throw SystemError(error, OpenFailureMessage(path_, error));
    }
    if (const int error = fd.makeExclusive())
        throw SystemError(error, OpenFailureMessage(path_, error));
    LineSettingsKeeper keeper(fd.get(), original);
    if (const int error = MakeRaw(fd.get(), original))
        throw SystemError(error, OpenFailureMessage(path_, error));

    Answer answer;
    if (const int error = AwaitIdentification(fd.get(), answer))
        throw SystemError(error, "Impossibile parlare con " + Describe(path_) +
                                     " mentre si attendeva la sua risposta; scollega e "
                                     "ricollega la scheda e riprova");
    if (answer.version == BRIDGE_PROTOCOL_VERSION) {
        keeper.keepOurs();
        fd_ = std::move(fd);
        return;
    }
    const std::string seconds = std::to_string(IdentificationTimeout.count() / 1000);
    if (answer.version)
        throw SystemError(EPROTO, "Il firmware su " + Describe(path_) + " parla la versione " +
                                      std::to_string(*answer.version) +
                                      " del protocollo, questo programma la " +
                                      std::to_string(BRIDGE_PROTOCOL_VERSION) + "; " +
                                      FirmwareAdvice + ", quello fornito con il programma");
    if (!answer.other.empty())
        throw SystemError(EPROTO, "Il dispositivo " + path_ + " ha risposto \"" +
                                      Printable(answer.other) +
                                      "\" invece di presentarsi come il ponte seriale del "
                                      "robot: è un'altra scheda o un altro firmware; controlla "
                                      "il nome del dispositivo, oppure " +
                                      FirmwareAdvice);
    throw SystemError(ETIMEDOUT, "Il dispositivo " + path_ + " non ha risposto entro " + seconds +
                                     " secondi: sulla scheda non c'è il ponte seriale del robot, "
                                     "o non è la porta della scheda; controlla il nome del "
                                     "dispositivo, oppure " +
                                     FirmwareAdvice);
}

void SerialBridgePort::write(PortRegister reg, std::uint8_t value) {
    if (!fd_.valid())
        open();
    const bool data = reg == PortRegister::Data;
    if (const int error =
            SendFrame(fd_.get(), data ? BRIDGE_KIND_DATA : BRIDGE_KIND_CONTROL, value)) {
        // Nothing half-sent may reach a board that comes back, and a close
        // must not wait for output that will never drain.
        ::tcflush(fd_.get(), TCOFLUSH);
        fd_.reset();
        const std::string why =
            error == ETIMEDOUT
                ? ": la scheda non ha preso i dati entro " + std::to_string(WriteTimeout.count()) +
                      " ms, come se non leggesse più; premi il tasto di reset della scheda o "
                      "scollegala e ricollegala, e ripeti il comando"
                : "; controlla il cavo USB e ripeti il comando";
        throw SystemError(error, "Scrittura di " + HexByte(value) +
                                     (data ? " nel registro dati" : " nel registro di controllo") +
                                     " sul " + Describe(path_) + " non riuscita" + why +
                                     ": il dispositivo verrà riaperto");
    }
}

std::unique_ptr<ParallelPort> OpenSerialBridge(const std::string& device) {
    return std::make_unique<SerialBridgePort>(device);
}

} // namespace zuv

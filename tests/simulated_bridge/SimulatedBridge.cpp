// An Arduino Uno with the bridge firmware, on simavr: the very .elf of the
// build runs on a simulated ATmega328P at 16 MHz, its USART is joined to a
// pseudo-terminal that the program opens like the real board's device, and
// every change of the robot's lines is logged with its simulated and wall
// time. Simulated time is held to wall time, so the program's own timing
// (its step pauses, its wait for the identification) meets the board as it
// would meet a real one.
//
// Usage: simulated_bridge FIRMWARE.elf LOG [--link PATH] [--silent]
//                         [--corrupt N:MASK] [--drop N]
//   prints the pseudo-terminal's path on standard output, then runs until
//   SIGINT or SIGTERM.
//   --link PATH     also makes PATH a symbolic link to it (like /dev/serial/by-id)
//   --silent        the board never answers: its USART output is thrown away
//   --corrupt N:MASK, --drop N
//                   damage the Nth byte (from 0) that reaches the board,
//                   counted from the header of the first data-register frame
//
// LOG lines, each with the CPU cycle and CLOCK_MONOTONIC nanoseconds:
//   dir CYCLE WALL_NS PORT DDR      a port's direction register changed
//   pin CYCLE WALL_NS LINE VALUE    LINE is D0..D7 or STROBE
//   rx CYCLE WALL_NS 0xNN           a byte entered the board's USART
//   drop|corrupt CYCLE WALL_NS 0xNN a byte the line lost or damaged
//   tx CYCLE WALL_NS 0xNN           a byte the board sent
#include "BridgeProtocol.h"

#include <avr_extint.h>
#include <avr_ioport.h>
#include <avr_uart.h>
#include <sim_avr.h>
#include <sim_elf.h>
#include <sim_irq.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr std::uint64_t ClockHz = 16000000;
// One byte on the wire at the bridge's speed, 8N1: ten bit times.
constexpr std::uint64_t CyclesPerByte = ClockHz * 10 / BRIDGE_BAUD;
// The simulation runs at most this many cycles between looks at the
// pseudo-terminal; it stops sooner when the next byte is due on the wire. A
// byte from the host never waits for a slice to end: the wait for wall time
// ends when it arrives.
constexpr std::uint64_t SliceCycles = ClockHz / 1000; // 1 ms

volatile std::sig_atomic_t stopRequested = 0;

void RequestStop(int) {
    stopRequested = 1;
}

std::uint64_t WallNs() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000000000u +
           static_cast<std::uint64_t>(now.tv_nsec);
}

struct Bridge {
    avr_t* avr = nullptr;
    std::FILE* log = nullptr;
    bool silent = false;
    bool receiverFull = false;
    std::vector<std::uint8_t> toHost;

    void line(const char* kind, const char* what) const {
        std::fprintf(log, "%s %llu %llu %s\n", kind, static_cast<unsigned long long>(avr->cycle),
                     static_cast<unsigned long long>(WallNs()), what);
    }
    void byteLine(const char* kind, std::uint8_t byte) const {
        char text[8];
        std::snprintf(text, sizeof text, "0x%02X", byte);
        line(kind, text);
    }
};

struct Line {
    Bridge* bridge;
    const char* name;
    int value; // the port register's reset value: 0
};

void OnPin(avr_irq_t*, std::uint32_t value, void* param) {
    auto* pin = static_cast<Line*>(param);
    const int bit = value ? 1 : 0;
    if (bit == pin->value)
        return;
    pin->value = bit;
    char text[32];
    std::snprintf(text, sizeof text, "%s %d", pin->name, bit);
    pin->bridge->line("pin", text);
}

void OnDirection(avr_irq_t* irq, std::uint32_t value, void* param) {
    auto* bridge = static_cast<Bridge*>(param);
    char text[32];
    std::snprintf(text, sizeof text, "%s 0x%02X", irq->name ? irq->name : "?", value & 0xFF);
    bridge->line("dir", text);
}

void OnTransmit(avr_irq_t*, std::uint32_t value, void* param) {
    auto* bridge = static_cast<Bridge*>(param);
    bridge->byteLine("tx", static_cast<std::uint8_t>(value));
    if (!bridge->silent)
        bridge->toHost.push_back(static_cast<std::uint8_t>(value));
}

void OnReceiverFull(avr_irq_t*, std::uint32_t, void* param) {
    static_cast<Bridge*>(param)->receiverFull = true;
}

void OnReceiverReady(avr_irq_t*, std::uint32_t, void* param) {
    static_cast<Bridge*>(param)->receiverFull = false;
}

// simavr's messages go to standard error: standard output carries the path.
void LogToStandardError(avr_t*, const int level, const char* format, va_list arguments) {
    if (level <= LOG_WARNING)
        std::vfprintf(stderr, format, arguments);
}

// Time is ours to keep (see the main loop), never simavr's own usleep.
void NoSleep(avr_t*, avr_cycle_count_t) {}

[[noreturn]] void Fail(const std::string& message) {
    std::fprintf(stderr, "simulated_bridge: %s\n", message.c_str());
    std::exit(2);
}

long ParseNumber(const char* text) {
    char* end = nullptr;
    const long value = std::strtol(text, &end, 0);
    if (end == text || *end != '\0' || value < 0)
        Fail(std::string("numero non valido: ") + text);
    return value;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3)
        Fail("uso: simulated_bridge FIRMWARE.elf LOG [--link PERCORSO] [--silent] "
             "[--corrupt N:MASCHERA] [--drop N]");
    const char* firmwarePath = argv[1];
    const char* logPath = argv[2];
    std::string linkPath;
    Bridge bridge;
    long corruptAt = -1, dropAt = -1;
    unsigned corruptMask = 0;
    for (int i = 3; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--silent") {
            bridge.silent = true;
        } else if (option == "--link" && i + 1 < argc) {
            linkPath = argv[++i];
        } else if (option == "--drop" && i + 1 < argc) {
            dropAt = ParseNumber(argv[++i]);
        } else if (option == "--corrupt" && i + 1 < argc) {
            std::string spec = argv[++i];
            const auto colon = spec.find(':');
            if (colon == std::string::npos)
                Fail("--corrupt vuole N:MASCHERA");
            corruptAt = ParseNumber(spec.substr(0, colon).c_str());
            corruptMask = static_cast<unsigned>(ParseNumber(spec.substr(colon + 1).c_str()));
        } else {
            Fail("opzione sconosciuta: " + option);
        }
    }

    bridge.log = std::fopen(logPath, "w");
    if (bridge.log == nullptr)
        Fail(std::string("impossibile scrivere ") + logPath + ": " + std::strerror(errno));
    std::setvbuf(bridge.log, nullptr, _IOLBF, 0);

    avr_global_logger_set(LogToStandardError);
    elf_firmware_t firmware{};
    if (elf_read_firmware(firmwarePath, &firmware) != 0)
        Fail(std::string("impossibile leggere il firmware ") + firmwarePath);
    avr_t* avr = avr_make_mcu_by_name("atmega328p");
    if (avr == nullptr)
        Fail("simavr non conosce l'atmega328p");
    avr_init(avr);
    avr->frequency = ClockHz;
    avr->sleep = NoSleep;
    avr_load_firmware(avr, &firmware);
    // D0 and D1 sit on the pins of INT0 and INT1. The firmware never enables
    // those interrupts, but simavr would poll a low pin every few cycles for
    // them and spend a core doing it.
    avr_extint_set_strict_lvl_trig(avr, 0, 0);
    avr_extint_set_strict_lvl_trig(avr, 1, 0);
    bridge.avr = avr;

    // The terminal line: the board's side is the master, the program opens
    // the slave. We hold the slave open too, so that the master never sees a
    // hang-up between two programs, and keep it raw so that nothing echoes.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || ::grantpt(master) < 0 || ::unlockpt(master) < 0)
        Fail(std::string("pseudo-terminale non disponibile: ") + std::strerror(errno));
    const std::string slavePath = ::ptsname(master);
    const int slave = ::open(slavePath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios raw{};
    if (slave < 0 || ::tcgetattr(slave, &raw) < 0)
        Fail("impossibile aprire " + slavePath);
    ::cfmakeraw(&raw);
    ::tcsetattr(slave, TCSANOW, &raw);
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    if (!linkPath.empty()) {
        ::unlink(linkPath.c_str());
        if (::symlink(slavePath.c_str(), linkPath.c_str()) < 0)
            Fail("impossibile creare il collegamento " + linkPath);
    }

    // The robot's lines: D0..D5 on PD2..PD7, D6, D7 on PB0, PB1, STROBE on PB2.
    static const struct {
        char port;
        int bit;
        const char* name;
    } wiring[] = {{'D', 2, "D0"}, {'D', 3, "D1"}, {'D', 4, "D2"}, {'D', 5, "D3"},    {'D', 6, "D4"},
                  {'D', 7, "D5"}, {'B', 0, "D6"}, {'B', 1, "D7"}, {'B', 2, "STROBE"}};
    static Line lines[std::size(wiring)];
    for (std::size_t i = 0; i < std::size(wiring); ++i) {
        lines[i] = Line{&bridge, wiring[i].name, 0};
        avr_irq_register_notify(
            avr_io_getirq(avr, AVR_IOCTL_IOPORT_GETIRQ(wiring[i].port), wiring[i].bit), OnPin,
            &lines[i]);
    }
    for (char port : {'B', 'D'})
        avr_irq_register_notify(
            avr_io_getirq(avr, AVR_IOCTL_IOPORT_GETIRQ(port), IOPORT_IRQ_DIRECTION_ALL),
            OnDirection, &bridge);

    std::uint32_t flags = 0;
    avr_ioctl(avr, AVR_IOCTL_UART_GET_FLAGS('0'), &flags);
    flags &= ~static_cast<std::uint32_t>(AVR_UART_FLAG_STDIO | AVR_UART_FLAG_POLL_SLEEP);
    avr_ioctl(avr, AVR_IOCTL_UART_SET_FLAGS('0'), &flags);
    avr_irq_t* uartInput = avr_io_getirq(avr, AVR_IOCTL_UART_GETIRQ('0'), UART_IRQ_INPUT);
    avr_irq_register_notify(avr_io_getirq(avr, AVR_IOCTL_UART_GETIRQ('0'), UART_IRQ_OUTPUT),
                            OnTransmit, &bridge);
    avr_irq_register_notify(avr_io_getirq(avr, AVR_IOCTL_UART_GETIRQ('0'), UART_IRQ_OUT_XOFF),
                            OnReceiverFull, &bridge);
    avr_irq_register_notify(avr_io_getirq(avr, AVR_IOCTL_UART_GETIRQ('0'), UART_IRQ_OUT_XON),
                            OnReceiverReady, &bridge);

    struct sigaction action {};
    action.sa_handler = RequestStop;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
    ::signal(SIGPIPE, SIG_IGN);

    std::printf("%s\n", slavePath.c_str());
    std::fflush(stdout);

    std::deque<std::uint8_t> fromHost;
    std::uint64_t nextByteCycle = 0;
    long dataIndex = -1; // counts bytes from the first data-register header
    const std::uint64_t start = WallNs();
    while (!stopRequested) {
        // The wire: one byte every ten bit times, into the USART.
        if (!fromHost.empty() && avr->cycle >= nextByteCycle && !bridge.receiverFull) {
            std::uint8_t byte = fromHost.front();
            fromHost.pop_front();
            nextByteCycle = avr->cycle + CyclesPerByte;
            if (dataIndex < 0 && byte == (BRIDGE_HEADER_FLAG | BRIDGE_KIND_DATA))
                dataIndex = 0;
            else if (dataIndex >= 0)
                ++dataIndex;
            if (dataIndex >= 0 && dataIndex == dropAt) {
                bridge.byteLine("drop", byte);
            } else {
                if (dataIndex >= 0 && dataIndex == corruptAt) {
                    bridge.byteLine("corrupt", byte);
                    byte = static_cast<std::uint8_t>(byte ^ corruptMask);
                }
                bridge.byteLine("rx", byte);
                avr_raise_irq(uartInput, byte);
            }
        }

        avr_cycle_count_t sliceEnd = avr->cycle + SliceCycles;
        if (!fromHost.empty() && nextByteCycle > avr->cycle)
            sliceEnd = std::min<avr_cycle_count_t>(sliceEnd, nextByteCycle);
        else if (!fromHost.empty())
            sliceEnd = avr->cycle + 1;
        while (avr->cycle < sliceEnd) {
            const int state = avr_run(avr);
            if (state == cpu_Done || state == cpu_Crashed)
                Fail("il firmware si è fermato (stato " + std::to_string(state) + ")");
        }

        if (!bridge.toHost.empty()) {
            const ssize_t written = ::write(master, bridge.toHost.data(), bridge.toHost.size());
            if (written > 0)
                bridge.toHost.erase(bridge.toHost.begin(), bridge.toHost.begin() + written);
        }

        // Hold simulated time to wall time; wait for the host meanwhile.
        const std::uint64_t simulatedNs = avr->cycle * 1000000000u / ClockHz;
        const std::uint64_t elapsedNs = WallNs() - start;
        timespec wait{0, 0};
        if (simulatedNs > elapsedNs)
            wait.tv_nsec =
                static_cast<long>(std::min<std::uint64_t>(simulatedNs - elapsedNs, 999999999));
        pollfd readable{master, POLLIN, 0};
        if (::ppoll(&readable, 1, &wait, nullptr) > 0 && (readable.revents & POLLIN)) {
            std::uint8_t buffer[256];
            const ssize_t count = ::read(master, buffer, sizeof buffer);
            for (ssize_t i = 0; i < count; ++i)
                fromHost.push_back(buffer[i]);
        }
    }

    if (!linkPath.empty())
        ::unlink(linkPath.c_str());
    ::close(slave);
    ::close(master);
    std::fclose(bridge.log);
    return 0;
}

#pragma once

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

namespace zuv::testing {

// One line of the simulated board's log (see SimulatedBridge.cpp).
struct BoardEvent {
    std::string kind; // dir, pin, rx, tx, drop, corrupt
    std::uint64_t cycle = 0;
    std::uint64_t wallNs = 0; // CLOCK_MONOTONIC, comparable with std::chrono::steady_clock
    std::string subject;      // dir: the port; pin: D0..D7 or STROBE; else the byte "0xNN"
    unsigned value = 0;       // dir: the register; pin: 0 or 1; else the byte
};

// The robot's nine lines after a burst of pin changes has settled.
struct LineState {
    std::uint8_t data = 0;
    int strobe = 0;
    std::uint64_t cycle = 0; // of the burst's first change
    std::uint64_t wallNs = 0;
    std::string text() const; // "99/1": data in hex, STROBE
};

// Changes closer together than this many cycles are one burst: the eight data
// lines sit on two ports of the ATmega328P and move a few cycles apart.
inline constexpr std::uint64_t BurstCycles = 8;

// The firmware on simavr behind a pseudo-terminal, as a child process. Ends it
// (the board unplugged) when destroyed or on stop().
class SimulatedBoard {
public:
    // Starts simulated_bridge with the given extra options and waits for its
    // pseudo-terminal. Throws std::runtime_error naming what failed.
    explicit SimulatedBoard(const std::vector<std::string>& options = {});
    ~SimulatedBoard();
    SimulatedBoard(const SimulatedBoard&) = delete;
    SimulatedBoard& operator=(const SimulatedBoard&) = delete;

    const std::string& device() const noexcept { return device_; }
    const std::string& logPath() const noexcept { return logPath_; }

    std::vector<BoardEvent> events() const;

    // Waits until nothing new has reached the log for `quietMs` of wall time.
    void settle(int quietMs = 60) const;

    // Waits until `count` bytes in all have come down the line to the board
    // (taken or lost on the way), then settles: a busy machine may hold the
    // simulation back for longer than any quiet spell. Throws
    // std::runtime_error when they have not come within ten seconds.
    void awaitLineBytes(std::size_t count) const;

    void stop();

private:
    pid_t pid_ = -1;
    std::string logPath_;
    std::string device_;
};

// The events in a log of simulated_bridge, as far as it is written.
std::vector<BoardEvent> ReadBoardLog(const std::string& path);

// The settled states of the lines in `events`, from the state `from`; one
// entry for each burst of pin changes.
std::vector<LineState> SettledStates(const std::vector<BoardEvent>& events, LineState from = {});

// How many bytes came down the line to the board, taken or lost.
std::size_t LineBytes(const std::vector<BoardEvent>& events);

// The bytes of a kind (rx, tx) in order.
std::vector<std::uint8_t> Bytes(const std::vector<BoardEvent>& events, const std::string& kind);

} // namespace zuv::testing

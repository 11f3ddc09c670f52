#pragma once

#include "StopLatch.h"

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace zuv {

// How a command asked on the bus ended.
enum class ScriptedOutcome {
    Played,     // every step written
    Stopped,    // dropped or cut short by a stop (Esc, Ferma)
    Closed,     // the panel was closing
    PortFailed, // the port refused a write; the detail says why
};

// A command a script asked for, waiting for its turn.
struct ScriptedCommand {
    std::size_t row; // in ScriptableCommands
    // When it arrived, on the window system's clock, to take its turn among
    // the operator's presses and to be judged by a stop.
    InputTime arrived;
    // Told once, on the panel's thread or the bus's, how it ended.
    std::function<void(ScriptedOutcome, const std::string& detail)> done;
};

// The commands scripts have asked for and the panel has not yet played, in
// arrival order, between the thread that hears the bus and the panel's.
// Bounded: a flood of calls is refused beyond Limit, never kept.
class ScriptedCommandQueue {
public:
    // About eight seconds of motion: a script that keeps more waiting is
    // running far ahead of the robot.
    static constexpr std::size_t Limit = 100;

    enum class Admission { Accepted, Full, Closed };

    // `wake` is called, on the pushing thread and outside the lock, after
    // each command accepted.
    explicit ScriptedCommandQueue(std::function<void()> wake);
    ScriptedCommandQueue(const ScriptedCommandQueue&) = delete;
    ScriptedCommandQueue& operator=(const ScriptedCommandQueue&) = delete;

    // Takes `command` at the back, unless Limit are waiting or the queue is
    // closed; a refused command is left with the caller, not told.
    Admission push(ScriptedCommand&& command);

    // The first command, if it arrived before `at`; with no time, the first
    // command whatever its time.
    std::optional<ScriptedCommand> popArrivedBefore(std::optional<InputTime> at);

    // The first command's arrival, if one waits.
    std::optional<InputTime> firstArrival() const;

    // How many wait.
    std::size_t waiting() const;

    // Takes out every command that arrived no later than `at`: a stop's.
    std::vector<ScriptedCommand> takeArrivedNoLaterThan(InputTime at);

    // Refuses every command from now on and hands back those waiting.
    std::vector<ScriptedCommand> close();

private:
    std::function<void()> wake_;
    mutable std::mutex mutex_;
    std::deque<ScriptedCommand> waiting_;
    bool closed_ = false;
};

// Tells each of `commands` that it ended with `outcome`.
void Finish(std::vector<ScriptedCommand>& commands, ScriptedOutcome outcome);

} // namespace zuv

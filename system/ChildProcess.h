#pragma once

#include <chrono>
#include <string>
#include <sys/types.h>
#include <vector>

namespace zuv {

// How a child is started.
struct ChildSpec {
    // argv[0] is a path, or a name looked up in PATH before the child is made.
    std::vector<std::string> argv;
    // The child's whole environment, NAME=value each.
    std::vector<std::string> environment;
    // Where its standard output and error go; -1 leaves the parent's. Its
    // standard input is always /dev/null.
    int output = -1;
    // Descriptors it receives, as 3, 4, ... in this order; every other
    // descriptor of the parent is closed in the child, however high.
    std::vector<int> passed;
};

// How a stop ended.
enum class StopOutcome {
    Ended,      // it had ended already, or ended once asked (SIGTERM)
    Killed,     // it did not end in time and was killed (SIGKILL)
    Unkillable, // not even SIGKILL ended it in time (a process stuck in the kernel)
};

// A program run by this one. It never outlives the parent (it is sent
// SIGTERM when the parent dies, however the parent dies), it has a process
// group of its own (a Ctrl-C on the terminal reaches the parent alone, which
// stops its children in its own order), and it starts with every signal at
// its default action and unblocked. Move-only; a child still running when
// its object goes is stopped, within a bounded time.
class ChildProcess {
public:
    ChildProcess() noexcept = default;
    // Starts it. Throws SystemError when it cannot be made or its program
    // cannot be run (missing, not executable): the error is known here, not
    // later from an exit code.
    explicit ChildProcess(const ChildSpec& spec);
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();

    pid_t pid() const noexcept { return pid_; }
    // Whether it was started and has not been found ended yet.
    bool running() const noexcept { return pid_ > 0; }
    // Whether it has ended; reaps it when it has. Never blocks.
    bool ended();
    // Its wait status (waitpid), once it has ended.
    int status() const noexcept { return status_; }

    // SIGTERM, then up to `grace` for it to end, then SIGKILL and a little
    // more. `hurry` (a descriptor, or -1): when it becomes readable, the
    // grace is cut short and the child killed at once (a second Ctrl-C).
    StopOutcome stop(std::chrono::milliseconds grace, int hurry = -1);

private:
    bool waitFor(std::chrono::milliseconds time, int hurry);
    void forget() noexcept;

    pid_t pid_ = -1;
    int status_ = 0;
};

// This process's environment with the variables named in `unset` taken out
// and the NAME=value assignments of `set` put in their place.
std::vector<std::string> EnvironmentWith(const std::vector<std::string>& set,
                                         const std::vector<std::string>& unset = {});

// "è uscito con il codice 3", "è stato fermato dal segnale SIGKILL".
std::string DescribeExit(int status);

// The shell's way of giving a wait status as an exit code: the code, or
// 128 plus the signal's number.
int ExitCodeOf(int status) noexcept;

} // namespace zuv

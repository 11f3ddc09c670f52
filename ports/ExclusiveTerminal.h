#pragma once

#include "FileDescriptor.h"

namespace zuv {

// An open terminal line that may be in exclusive mode (TIOCEXCL), where every
// further open of the line fails with EBUSY for every program but root's.
// The mode belongs to the line, not to the descriptor, and outlives the close:
// on a pseudo-terminal whose other end stays open (a simulated board, socat)
// it would refuse every later start of an ordinary user's program. So the
// line is given back (TIOCNXCL) before each close, and at exit() for a line
// still open then: Qt ends the program that way when its X server goes away,
// past the objects that own the descriptors. Move-only; closes itself.
class ExclusiveTerminal {
public:
    ExclusiveTerminal() noexcept = default;
    explicit ExclusiveTerminal(FileDescriptor fd) noexcept
        : fd_(std::move(fd)) {}
    ExclusiveTerminal(ExclusiveTerminal&& other) noexcept;
    ExclusiveTerminal& operator=(ExclusiveTerminal&& other) noexcept;
    ExclusiveTerminal(const ExclusiveTerminal&) = delete;
    ExclusiveTerminal& operator=(const ExclusiveTerminal&) = delete;
    ~ExclusiveTerminal() { reset(); }

    // Puts the line in exclusive mode; 0 or the errno of the call.
    int makeExclusive() noexcept;

    int get() const noexcept { return fd_.get(); }
    bool valid() const noexcept { return fd_.valid(); }

    // Gives the line back to other programs, then closes it.
    void reset() noexcept;

private:
    FileDescriptor fd_;
    bool exclusive_ = false;
};

} // namespace zuv

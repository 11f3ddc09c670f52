#include "ExclusiveTerminal.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <sys/ioctl.h>
#include <utility>
#include <vector>

namespace zuv {

namespace {

// The lines in exclusive mode right now, for exit() to give back. One table
// for the process: exit() reaches no object that could hold it.
class ExclusiveLines {
public:
    static ExclusiveLines& instance() {
        static ExclusiveLines lines;
        static std::once_flag registered;
        std::call_once(registered, [] { std::atexit([] { instance().releaseAll(); }); });
        return lines;
    }

    void add(int fd) {
        const std::lock_guard lock(mutex_);
        fds_.push_back(fd);
    }

    void remove(int fd) {
        const std::lock_guard lock(mutex_);
        fds_.erase(std::remove(fds_.begin(), fds_.end(), fd), fds_.end());
    }

private:
    void releaseAll() {
        const std::lock_guard lock(mutex_);
        for (const int fd : fds_)
            ::ioctl(fd, TIOCNXCL);
        fds_.clear();
    }

    std::mutex mutex_;
    std::vector<int> fds_;
};

} // namespace

ExclusiveTerminal::ExclusiveTerminal(ExclusiveTerminal&& other) noexcept
    : fd_(std::move(other.fd_))
    , exclusive_(std::exchange(other.exclusive_, false)) {}

ExclusiveTerminal& ExclusiveTerminal::operator=(ExclusiveTerminal&& other) noexcept {
    if (this != &other) {
        reset();
        fd_ = std::move(other.fd_);
        exclusive_ = std::exchange(other.exclusive_, false);
    }
    return *this;
}

int ExclusiveTerminal::makeExclusive() noexcept {
    if (exclusive_)
        return 0;
    // Listed before the mode is set: an exit() in between finds the line
    // listed and gives it back, whether or not the call got through.
    try {
        ExclusiveLines::instance().add(fd_.get());
    } catch (const std::exception&) {
        return ENOMEM;
    }
    if (::ioctl(fd_.get(), TIOCEXCL) < 0) {
        const int error = errno;
        ExclusiveLines::instance().remove(fd_.get());
        return error;
    }
    exclusive_ = true;
    return 0;
}

void ExclusiveTerminal::reset() noexcept {
    if (exclusive_) {
        ::ioctl(fd_.get(), TIOCNXCL);
        ExclusiveLines::instance().remove(fd_.get());
        exclusive_ = false;
    }
    fd_.reset();
}

} // namespace zuv

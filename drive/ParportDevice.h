#pragma once

#include "ParallelPort.h"

#include <cstdint>
#include <string>

namespace zuv {

// The robot's real port, through Linux's user-space parallel port driver
// (ppdev, /dev/parportN). It needs no root and no ioperm: membership of the
// group that owns the device node (lp on Debian) is enough.
//
// Opening touches no register. Every write takes the port from the kernel,
// writes one register and gives the port back, so another program (or a second
// copy of this one) can use the same port between our writes, and closing
// writes nothing.
class ParportDevice final : public ParallelPort {
public:
    // Opens the device of the port at I/O base 0x378 (see LocateRobotPort).
    // Throws std::system_error with the errno of the failed open and a message,
    // in Italian, that names the device, says why and what to do.
    static ParportDevice Open();

    // Opens the given ppdev node, e.g. "/dev/parport1". Throws as Open() does.
    explicit ParportDevice(std::string devicePath);

    ParportDevice(ParportDevice&& other) noexcept;
    ParportDevice& operator=(ParportDevice&& other) noexcept;
    ~ParportDevice() override = default;

    // Claims the port, writes `value` to the register, releases the port. Copies
    // of this program take turns through an advisory lock (flock) on the device
    // node first, so that none of them ever waits inside PPCLAIM.
    // Throws std::system_error if any of these steps fails; the port is given back
    // whenever it was taken, so the next write starts afresh.
    void write(PortRegister reg, std::uint8_t value) override;

    const std::string& path() const noexcept { return path_; }

private:
    // Owns one file descriptor and closes it; -1 means none.
    class FileDescriptor {
    public:
        FileDescriptor() noexcept = default;
        explicit FileDescriptor(int fd) noexcept
            : fd_(fd) {}
        FileDescriptor(FileDescriptor&& other) noexcept;
        FileDescriptor& operator=(FileDescriptor&& other) noexcept;
        FileDescriptor(const FileDescriptor&) = delete;
        FileDescriptor& operator=(const FileDescriptor&) = delete;
        ~FileDescriptor();

        int get() const noexcept { return fd_; }

    private:
        int fd_ = -1;
    };

    std::string path_;
    FileDescriptor fd_;
};

// The ppdev node of the port whose I/O base is 0x378: /dev/parportN for the N
// whose /proc/sys/dev/parport/parportN/base-addr starts with 888. Falls back to
// /dev/parport0, the usual home of that port, when /proc cannot be read or lists
// no such port; opening it then says what is missing.
std::string LocateRobotPort();

} // namespace zuv

/*
 * Builds one X authority record in memory, then writes it in a single call to a file it has just
 * created. The cookie is drawn first, so a failure there leaves no file behind.
 */
#include "XAuthority.h"

#include "FileDescriptor.h"
#include "InterruptedCalls.h"
#include "SystemError.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

namespace zuv {

void WriteXAuthority(const std::string& path) {
    unsigned char cookie[16];
    if (RetryInterrupted([&] { return ::getrandom(cookie, sizeof cookie, 0); }) !=
        static_cast<ssize_t>(sizeof cookie))
        throw SystemError(errno, "impossibile generare il cookie del server X");
    // Each number is two bytes, high byte first: the name's length, 18, goes out as 00 12. The
    // whole record is 44 bytes.
    std::string record;
    const auto put16 = [&record](std::size_t value) {
        record += static_cast<char>((value >> 8) & 0xFF);
        record += static_cast<char>(value & 0xFF);
    };
    const std::string name = "MIT-MAGIC-COOKIE-1";
    put16(0xFFFF); // any address
    put16(0);
    put16(0); // any display
    put16(name.size());
    record += name;
    put16(sizeof cookie);
    record.append(reinterpret_cast<const char*>(cookie), sizeof cookie);
    // O_EXCL fails on an existing path, so the cookie never lands in a file with other
    // permissions.
    const FileDescriptor fd(RetryInterrupted(
        [&] { return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600); }));
    if (!fd.valid())
        throw SystemError(errno, "impossibile creare " + path);
    const ssize_t wrote =
        RetryInterrupted([&] { return ::write(fd.get(), record.data(), record.size()); });
    if (wrote != static_cast<ssize_t>(record.size()))
        throw SystemError(wrote < 0 ? errno : ENOSPC, "impossibile scrivere " + path);
}

} // namespace zuv

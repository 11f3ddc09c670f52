/*
 * Turns partial socket reads and writes into whole ones: the loops go on until every byte has
 * passed or the stream gives up.
 */
#include "ByteStream.h"

#include "InterruptedCalls.h"

#include <cerrno>
#include <sys/socket.h>

namespace zuv {

bool ByteStream::readExactly(char* data, std::size_t size) {
    while (size > 0) {
        const std::size_t got = readSome(data, size);
        if (got == 0)
            return false;
        data += got;
        size -= got;
    }
    return true;
}

bool ByteStream::readExactly(std::string& text, std::size_t size) {
    // On failure the string keeps its full size, with zeros where nothing arrived.
    text.assign(size, '\0');
    return readExactly(text.data(), size);
}

std::size_t SocketStream::readSome(char* data, std::size_t size) {
    const ssize_t got = RetryInterrupted([&] { return ::recv(fd_, data, size, 0); });
    return got > 0 ? static_cast<std::size_t>(got) : 0;
}

bool SocketStream::writeAll(const char* data, std::size_t size) {
    while (size > 0) {
        // MSG_NOSIGNAL makes a closed peer an error here; otherwise SIGPIPE would by default end
        // the process.
        const ssize_t sent =
            RetryInterrupted([&] { return ::send(fd_, data, size, MSG_NOSIGNAL); });
        if (sent <= 0)
            return false;
        data += sent;
        size -= static_cast<std::size_t>(sent);
    }
    return true;
}

} // namespace zuv

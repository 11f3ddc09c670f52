#pragma once

#include <cstddef>
#include <string>

namespace zuv {

// One side of a conversation through the door, whatever carries it: a
// socket, TLS over it, WebSocket frames inside that. Blocking; a stream that
// fails or ends stays so.
class ByteStream {
public:
    virtual ~ByteStream() = default;

    // Up to `size` bytes into `data`, waiting for at least one; 0 once the
    // other side has gone or the stream failed.
    virtual std::size_t readSome(char* data, std::size_t size) = 0;
    // All of it, or false once the other side has gone.
    virtual bool writeAll(const char* data, std::size_t size) = 0;
    // Whether bytes already received wait inside the stream, so that a poll
    // on its descriptor would not tell of them.
    virtual bool buffered() const = 0;
    // The socket underneath, to poll.
    virtual int fd() const = 0;

    bool writeAll(const std::string& text) { return writeAll(text.data(), text.size()); }
    // Exactly `size` bytes, or false.
    bool readExactly(char* data, std::size_t size);
    // Exactly `size` bytes as a string, or nothing.
    bool readExactly(std::string& text, std::size_t size);
};

// A plain socket (the Unix socket of the door and of Xvnc).
class SocketStream final : public ByteStream {
public:
    explicit SocketStream(int fd) noexcept
        : fd_(fd) {}
    std::size_t readSome(char* data, std::size_t size) override;
    bool writeAll(const char* data, std::size_t size) override;
    using ByteStream::writeAll;
    bool buffered() const override { return false; }
    int fd() const override { return fd_; }

private:
    int fd_;
};

} // namespace zuv

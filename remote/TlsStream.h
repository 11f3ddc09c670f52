#pragma once

#include "ByteStream.h"

#include <openssl/ssl.h>

#include <memory>

namespace zuv {

// TLS over a connected socket, the server's side. Blocking: the door's
// watchdog ends a connection that takes too long by shutting its socket.
class TlsStream final : public ByteStream {
public:
    TlsStream(SSL_CTX* context, int fd);

    // The handshake; false when the other side gave up, spoke no TLS, or
    // offered nothing this side accepts.
    bool accept();

    std::size_t readSome(char* data, std::size_t size) override;
    bool writeAll(const char* data, std::size_t size) override;
    using ByteStream::writeAll;
    bool buffered() const override;
    int fd() const override { return fd_; }

private:
    std::unique_ptr<SSL, decltype(&SSL_free)> ssl_;
    int fd_;
    bool failed_ = false;
};

} // namespace zuv

#include "TlsStream.h"

#include <openssl/err.h>

#include <climits>

namespace zuv {

TlsStream::TlsStream(SSL_CTX* context, int fd)
    : ssl_(SSL_new(context), &SSL_free)
    , fd_(fd) {
    failed_ = !ssl_ || SSL_set_fd(ssl_.get(), fd) != 1;
}

bool TlsStream::accept() {
    if (failed_)
        return false;
    failed_ = SSL_accept(ssl_.get()) != 1;
    // What went wrong is the stranger's business, not the operator's.
    ERR_clear_error();
    return !failed_;
}

std::size_t TlsStream::readSome(char* data, std::size_t size) {
    if (failed_ || size == 0)
        return 0;
    const int got =
        SSL_read(ssl_.get(), data, static_cast<int>(std::min<std::size_t>(size, INT_MAX)));
    if (got > 0)
        return static_cast<std::size_t>(got);
    failed_ = true;
    ERR_clear_error();
    return 0;
}

bool TlsStream::writeAll(const char* data, std::size_t size) {
    while (!failed_ && size > 0) {
        const int sent =
            SSL_write(ssl_.get(), data, static_cast<int>(std::min<std::size_t>(size, INT_MAX)));
        if (sent <= 0) {
            failed_ = true;
            ERR_clear_error();
            break;
        }
        data += sent;
        size -= static_cast<std::size_t>(sent);
    }
    return !failed_;
}

bool TlsStream::buffered() const {
    return !failed_ && SSL_pending(ssl_.get()) > 0;
}

} // namespace zuv

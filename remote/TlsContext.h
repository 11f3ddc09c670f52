#pragma once

#include <openssl/ssl.h>

#include <memory>
#include <string>

namespace zuv {

// Where a certificate and its key come from, and what to tell the operator
// when they will not do.
struct TlsFiles {
    std::string certificate;
    std::string key;
    std::string mend; // "Toglierli entrambi..." or "Correggere certificato=..."
};

// The door's TLS: a certificate (with the chain behind it, if any) and its
// private key, read once and checked as a pair before anything is
// announced; TLS 1.2 and 1.3 only, forward-secret ciphers only, no
// renegotiation, no compression, no resumption.
class TlsContext {
public:
    // Throws StartRefusal, saying which file and why: missing, a folder, not
    // PEM, a key others may read (see ReadPrivateFile), a key under a
    // passphrase, a key that is not the certificate's.
    explicit TlsContext(const TlsFiles& files);

    SSL_CTX* get() const noexcept { return context_.get(); }
    // The certificate's SHA-256, as browsers show it (AB:CD:...).
    const std::string& fingerprint() const noexcept { return fingerprint_; }
    // Empty, or a warning worth printing (the certificate has expired).
    const std::string& warning() const noexcept { return warning_; }

private:
    std::shared_ptr<SSL_CTX> context_;
    std::string fingerprint_;
    std::string warning_;
};

} // namespace zuv

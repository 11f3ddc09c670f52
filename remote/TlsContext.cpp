#include "TlsContext.h"

#include "FileDescriptor.h"
#include "InterruptedCalls.h"
#include "PrivateFile.h"
#include "StartRefusal.h"
#include "SystemError.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zuv {

namespace {

// A chain of certificates is a few kilobytes; a key less.
constexpr std::size_t LargestCertificate = 1 << 20;
constexpr std::size_t LargestKey = 64 << 10;

std::string ReadCertificateFile(const std::string& path, const std::string& mend) {
    FileDescriptor fd(RetryInterrupted(
        [&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY); }));
    if (!fd.valid()) {
        if (errno == ENOENT)
            throw StartRefusal("il certificato TLS " + path + " non c'è. " + mend);
        throw SystemError(errno, "impossibile aprire il certificato TLS " + path + ". " + mend);
    }
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode))
        throw StartRefusal("il certificato TLS " + path + " non è un file normale" +
                           (S_ISDIR(status.st_mode) ? " (è una cartella)" : "") + ". " + mend);
    std::string text;
    char buffer[4096];
    while (text.size() <= LargestCertificate) {
        const ssize_t got =
            RetryInterrupted([&] { return ::read(fd.get(), buffer, sizeof buffer); });
        if (got < 0)
            throw SystemError(errno, "impossibile leggere il certificato TLS " + path);
        if (got == 0)
            return text;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    throw StartRefusal("il certificato TLS " + path + " è troppo grande per esserlo. " + mend);
}

using Bio = std::unique_ptr<BIO, decltype(&BIO_free)>;

Bio MemoryOf(const std::string& text) {
    return Bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())), &BIO_free);
}

// No passphrase is ever typed at start: the program runs without a person.
int NoPassphrase(char*, int, int, void*) {
    return 0;
}

std::string Hex(const unsigned char* bytes, unsigned size) {
    std::string text;
    for (unsigned i = 0; i < size; ++i) {
        char pair[4];
        std::snprintf(pair, sizeof pair, i + 1 < size ? "%02X:" : "%02X", bytes[i]);
        text += pair;
    }
    return text;
}

} // namespace

TlsContext::TlsContext(const TlsFiles& files) {
    const std::string certificateText = ReadCertificateFile(files.certificate, files.mend);
    const std::string keyText =
        ReadPrivateFile(files.key, {"la chiave TLS", LargestKey, files.mend});

    context_.reset(SSL_CTX_new(TLS_server_method()), &SSL_CTX_free);
    if (!context_)
        throw StartRefusal("la libreria OpenSSL non ha preparato il TLS (memoria esaurita?)");
    SSL_CTX* context = context_.get();
    SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
    // TLS 1.2: ECDHE only (forward secrecy), AEAD only. TLS 1.3's suites
    // are all of that already.
    SSL_CTX_set_cipher_list(context, "ECDHE+AESGCM:ECDHE+CHACHA20");
    SSL_CTX_set_options(context, SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_COMPRESSION |
                                     SSL_OP_CIPHER_SERVER_PREFERENCE | SSL_OP_NO_TICKET);
    SSL_CTX_set_session_cache_mode(context, SSL_SESS_CACHE_OFF);
    // An idle connection keeps no buffers.
    SSL_CTX_set_mode(context, SSL_MODE_RELEASE_BUFFERS);

    Bio certificates = MemoryOf(certificateText);
    X509* leaf = PEM_read_bio_X509(certificates.get(), nullptr, NoPassphrase, nullptr);
    if (leaf == nullptr)
        throw StartRefusal("il certificato TLS " + files.certificate +
                           " non è un certificato PEM (-----BEGIN CERTIFICATE-----). " +
                           files.mend);
    const bool used = SSL_CTX_use_certificate(context, leaf) == 1;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned digestSize = 0;
    X509_digest(leaf, EVP_sha256(), digest, &digestSize);
    fingerprint_ = Hex(digest, digestSize);
    if (X509_cmp_current_time(X509_get0_notAfter(leaf)) < 0)
        warning_ = "il certificato TLS " + files.certificate +
                   " è scaduto: i browser lo rifiutano. " + files.mend;
    X509_free(leaf);
    if (!used)
        throw StartRefusal("il certificato TLS " + files.certificate +
                           " ha una chiave che OpenSSL non accetta (troppo debole?). " +
                           files.mend);
    // The rest of the file, if anything: the chain up to an authority.
    while (X509* link = PEM_read_bio_X509(certificates.get(), nullptr, NoPassphrase, nullptr))
        SSL_CTX_add0_chain_cert(context, link);
    ERR_clear_error();

    Bio keyBio = MemoryOf(keyText);
    EVP_PKEY* key = PEM_read_bio_PrivateKey(keyBio.get(), nullptr, NoPassphrase, nullptr);
    ERR_clear_error();
    if (key == nullptr)
        throw StartRefusal(
            "la chiave TLS " + files.key +
            (keyText.find("ENCRYPTED") != std::string::npos
                 ? " è protetta da una passphrase, che nessuno può scrivere all'avvio: "
                   "toglierla con  openssl pkey -in CHIAVE -out CHIAVE-SENZA  . "
                 : " non è una chiave privata PEM (-----BEGIN PRIVATE KEY-----). ") +
            files.mend);
    const bool keyUsed = SSL_CTX_use_PrivateKey(context, key) == 1;
    EVP_PKEY_free(key);
    if (!keyUsed || SSL_CTX_check_private_key(context) != 1) {
        ERR_clear_error();
        throw StartRefusal("la chiave TLS " + files.key + " non è quella del certificato " +
                           files.certificate + ": nessun browser potrebbe collegarsi. " +
                           files.mend);
    }
}

} // namespace zuv

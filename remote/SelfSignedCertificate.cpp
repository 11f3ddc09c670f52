/*
 * Makes a key and a certificate signed with it when neither exists, and leaves an existing pair
 * alone. EnsureSelfSignedCertificate creates the folder, locks it and looks for both files before
 * it calls Make. Make builds both texts in memory, then hands them to Publish, which puts each
 * file in place by renaming. Failed reports OpenSSL's failures as StartRefusal, while failed
 * system calls leave as SystemError.
 */
#include "SelfSignedCertificate.h"

#include "FileDescriptor.h"
#include "InterruptedCalls.h"
#include "StartRefusal.h"
#include "SystemError.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zuv {

namespace {

// 3650 days of 86400 seconds, 315360000 in all, which fits even a 32-bit long.
constexpr long TenYears = 3650L * 24 * 60 * 60;

template <typename T, void (*Free)(T*)> struct Freer {
    void operator()(T* p) const { Free(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Freer<EVP_PKEY, EVP_PKEY_free>>;
using Certificate = std::unique_ptr<X509, Freer<X509, X509_free>>;
using Extension = std::unique_ptr<X509_EXTENSION, Freer<X509_EXTENSION, X509_EXTENSION_free>>;
using Memory = std::unique_ptr<BIO, Freer<BIO, BIO_free_all>>;

// Empties OpenSSL's error queue for this thread, so that a later call is not blamed for errors
// left here.
[[noreturn]] void Failed(const std::string& what) {
    ERR_clear_error();
    throw StartRefusal("la libreria OpenSSL non è riuscita a " + what +
                       " per il certificato TLS firmato da sé");
}

// lstat does not follow links, so a link whose target is missing still counts as present and is
// not replaced.
bool Exists(const std::string& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0;
}

void AddExtension(X509* certificate, int nid, const std::string& value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    // The same certificate is given as issuer and subject, since it signs itself.
    X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
    Extension extension(X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str()));
    // X509_add_ext adds a copy, so `extension` still frees its own.
    if (!extension || X509_add_ext(certificate, extension.get(), -1) != 1)
        Failed("scrivere un'estensione");
}

std::string Pem(const std::function<int(BIO*)>& write) {
    Memory memory(BIO_new(BIO_s_mem()));
    if (!memory || write(memory.get()) != 1)
        Failed("scrivere il PEM");
    // `data` points into the BIO's own buffer, so the text is copied out before `memory` frees it.
    char* data = nullptr;
    const long size = BIO_get_mem_data(memory.get(), &data);
    return std::string(data, static_cast<std::size_t>(size));
}

// Writes `text` to a new file beside `path` and renames it into place.
void Publish(const std::string& path, const std::string& text, mode_t mode) {
    // In the same folder, so the rename stays within one file system and replaces the name in one
    // step. mkostemp needs the six X at the end and creates the file for its owner alone.
    std::string temporary = path + ".nuovo-XXXXXX";
    FileDescriptor fd(::mkostemp(temporary.data(), O_CLOEXEC));
    if (!fd.valid())
        throw SystemError(errno, "impossibile scrivere nella cartella di " + path);
    std::size_t done = 0;
    int error = 0;
    while (done < text.size() && error == 0) {
        const ssize_t wrote = RetryInterrupted(
            [&] { return ::write(fd.get(), text.data() + done, text.size() - done); });
        // A short write goes on from `done`. A write of zero bytes is treated as a full disk,
        // otherwise the loop could run forever.
        if (wrote > 0)
            done += static_cast<std::size_t>(wrote);
        else
            error = wrote < 0 ? errno : ENOSPC;
    }
    // Mode and contents are settled before the rename, so the final name never shows a
    // half-written file. The chain stops at the first failure, and errno is that call's.
    if (error == 0 && (::fchmod(fd.get(), mode) != 0 || ::fsync(fd.get()) != 0 ||
                       ::rename(temporary.c_str(), path.c_str()) != 0))
        error = errno;
    if (error != 0) {
        ::unlink(temporary.c_str());
        throw SystemError(error, "impossibile scrivere " + path);
    }
}

void Make(const SelfSignedFiles& files, const std::string& host) {
    Key key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    if (!key)
        Failed("creare la chiave");
    Certificate certificate(X509_new());
    if (!certificate)
        Failed("creare il certificato");
    X509* x = certificate.get();
    // The field counts from zero: 2 means version 3, the one that allows extensions.
    X509_set_version(x, 2);
    unsigned char serial[16];
    if (RAND_bytes(serial, sizeof serial) != 1)
        Failed("scegliere il numero di serie");
    serial[0] &= 0x7F; // a positive number
    BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(number, X509_get_serialNumber(x));
    BN_free(number);
    // An hour back, for a clock a little behind on another computer.
    X509_gmtime_adj(X509_getm_notBefore(x), -3600);
    X509_gmtime_adj(X509_getm_notAfter(x), TenYears);
    X509_NAME* name = X509_get_subject_name(x);
    const std::string common = host + " (zuv-robot-remoto)";
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(common.c_str()), -1, -1, 0);
    // Copies the name as it stands, so the CN must already be in it.
    X509_set_issuer_name(x, name);
    X509_set_pubkey(x, key.get());
    AddExtension(x, NID_basic_constraints, "critical,CA:FALSE");
    AddExtension(x, NID_key_usage, "critical,digitalSignature");
    AddExtension(x, NID_ext_key_usage, "serverAuth");
    AddExtension(x, NID_subject_alt_name, "DNS:" + host + ",DNS:localhost,IP:127.0.0.1,IP:::1");
    // Signing comes last because the signature covers all the fields set above; a later change
    // would make it invalid.
    if (X509_sign(x, key.get(), EVP_sha256()) == 0)
        Failed("firmare il certificato");

    // Both texts are ready before the first file is written, so a failure in OpenSSL leaves the
    // folder without new files. No cipher is given: the key is stored unencrypted, readable by its
    // owner alone.
    const std::string keyPem = Pem([&](BIO* bio) {
        return PEM_write_bio_PrivateKey(bio, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    });
    const std::string certificatePem = Pem([&](BIO* bio) { return PEM_write_bio_X509(bio, x); });
    // The key first: a certificate is never there without its key.
    Publish(files.key, keyPem, 0600);
    Publish(files.certificate, certificatePem, 0644);
}

} // namespace

bool EnsureSelfSignedCertificate(const SelfSignedFiles& files, const std::string& hostName) {
    // Creates only the last folder of the path, so its parent must exist. A plain file of that
    // name also gives EEXIST, and the open with O_DIRECTORY then refuses it.
    if (::mkdir(files.folder.c_str(), 0700) != 0 && errno != EEXIST)
        throw SystemError(errno, "impossibile creare la cartella " + files.folder);
    const FileDescriptor folder(RetryInterrupted(
        [&] { return ::open(files.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
    if (!folder.valid())
        throw SystemError(errno, "impossibile aprire la cartella " + files.folder);
    // Released when the descriptor closes.
    if (RetryInterrupted([&] { return ::flock(folder.get(), LOCK_EX); }) != 0)
        throw SystemError(errno, "impossibile riservare la cartella " + files.folder);
    // Looked up only under the lock: a second launcher starting at the same moment waits, then
    // finds the finished pair and returns false.
    const bool certificate = Exists(files.certificate);
    const bool key = Exists(files.key);
    if (certificate && key)
        return false;
    // Making a new pair here would overwrite the file that is present, so the start is refused. A
    // stop between Make's two Publish calls leaves the key alone and leads here.
    if (certificate != key)
        throw StartRefusal("c'è " +
                           (certificate ? "il certificato TLS " + files.certificate +
                                              " senza la sua chiave " + files.key
                                        : "la chiave TLS " + files.key +
                                              " senza il suo certificato " + files.certificate) +
                           ". Togliere anche l'altro file: al prossimo avvio ne viene creato un "
                           "paio nuovo.");
    Make(files, hostName);
    return true;
}

} // namespace zuv

/*
 * Makes, stores, reads and checks the scrypt record of the panel's password. Setting one goes from
 * PasswordProblem to PasswordRecord, which draws a salt and derives the key, and then to
 * WritePasswordFile. Starting up goes through LoadPasswordFile, which reads the private file,
 * parses the record and tries the empty password against it. A login calls PasswordMatches, which
 * repeats the derivation with the stored parameters. Derive serves both sides, so a record keeps
 * working if the default costs change.
 */
#include "RemotePassword.h"

#include "Base64.h"
#include "FileDescriptor.h"
#include "InterruptedCalls.h"
#include "PrivateFile.h"
#include "StartRefusal.h"
#include "SystemError.h"

#include <cstdint>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <fcntl.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace zuv {

namespace {

constexpr std::string_view Tag = "zuv-robot-remoto";
constexpr std::string_view Scheme = "scrypt";
// 16 MiB and some 50 ms on a PC, about a second on the smallest Raspberry
// Pi: slow for a guesser with a stolen file, bearable for one login.
constexpr std::uint64_t DefaultCost = 1 << 14;
constexpr std::uint32_t DefaultBlockSize = 8;
constexpr std::uint32_t DefaultParallel = 1;
constexpr std::size_t SaltBytes = 16;
constexpr std::size_t KeyBytes = 32;
// What a file may ask of one check, so that a doctored file cannot make
// each login take the machine's memory.
constexpr std::uint64_t LargestWork = 64ULL << 20;
// The line is under 150 bytes; anything much larger is another file.
constexpr std::size_t LargestFile = 1024;

// Counts UTF-8 characters by skipping continuation bytes, those of the form 10xxxxxx: "è" is two
// bytes but counts as one.
std::size_t Characters(std::string_view text) {
    std::size_t count = 0;
    for (unsigned char c : text)
        count += (c & 0xC0) != 0x80;
    return count;
}

std::string Derive(std::string_view password, const PasswordHash& hash) {
    // A new record has no key yet and gets KeyBytes; a check asks for as many bytes as the stored
    // key has, so that the two can be compared.
    std::string key(hash.key.empty() ? KeyBytes : hash.key.size(), '\0');
    // The cost is 64 bits wide, so the whole product is too. The defaults give 128 * 16384 * 8 * 1
    // = 16 MiB. The result is passed to OpenSSL as its memory limit, with 1 MiB added because
    // scrypt needs some buffers beside its main table; with no margin the call would fail.
    const std::uint64_t work = 128 * hash.cost * hash.blockSize * hash.parallel;
    if (EVP_PBE_scrypt(password.data(), password.size(),
                       reinterpret_cast<const unsigned char*>(hash.salt.data()), hash.salt.size(),
                       hash.cost, hash.blockSize, hash.parallel, work + (1 << 20),
                       reinterpret_cast<unsigned char*>(key.data()), key.size()) != 1)
        throw StartRefusal("la libreria OpenSSL non ha calcolato la chiave della password "
                           "(memoria esaurita?)");
    return key;
}

std::string Malformed(const std::string& path, const std::string& why) {
    return "il file della password " + path + " " + why + ". " + SetPasswordHowTo();
}

template <typename Number> bool ReadNumber(const std::string& text, Number& value) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The number must fill the whole field, so "16384x" is refused, as is a value too large for
    // its type.
    return error == std::errc() && end == text.data() + text.size();
}

void MakeFolders(const std::string& folder) {
    if (folder.empty())
        return;
    struct stat status {};
    if (::stat(folder.c_str(), &status) == 0)
        return;
    // Parents are made first: for /a/b this goes back to /a, then to the empty text, which ends
    // the recursion.
    MakeFolders(folder.substr(0, folder.rfind('/')));
    // EEXIST is accepted because another process may have made the folder since the stat above.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        throw SystemError(errno, "impossibile creare la cartella " + folder);
}

} // namespace

std::string SetPasswordHowTo() {
    return "Impostare una password (almeno " + std::to_string(ShortestPassword) +
           " caratteri) con:\n  zuv-robot-remoto --imposta-password\npoi avviare di nuovo "
           "zuv-robot-remoto.";
}

std::string PasswordProblem(std::string_view password) {
    if (password.empty())
        return "la password è vuota";
    for (unsigned char c : password)
        if (c < 0x20 || c == 0x7F)
            return "la password contiene un carattere di controllo (a capo, tabulazione...)";
    // The lower limit counts characters and the upper one bytes, so twelve accented letters are
    // long enough although they take 24 bytes.
    if (Characters(password) < ShortestPassword)
        return "la password è troppo corta: servono almeno " + std::to_string(ShortestPassword) +
               " caratteri (ne ha " + std::to_string(Characters(password)) + ")";
    if (password.size() > LongestPassword)
        return "la password è troppo lunga: al più " + std::to_string(LongestPassword) + " byte";
    return {};
}

std::string PasswordRecord(std::string_view password) {
    PasswordHash hash{
        DefaultCost, DefaultBlockSize, DefaultParallel, std::string(SaltBytes, '\0'), {}};
    // The salt must be filled before Derive runs, since the key depends on it. A failure here has
    // to stop everything, or the record would be made with the zero bytes the salt starts with.
    if (RAND_bytes(reinterpret_cast<unsigned char*>(hash.salt.data()),
                   static_cast<int>(hash.salt.size())) != 1)
        throw StartRefusal("la libreria OpenSSL non ha dato byte casuali per il sale della "
                           "password");
    hash.key = Derive(password, hash);
    std::ostringstream line;
    line << Tag << ' ' << Scheme << ' ' << hash.cost << ' ' << hash.blockSize << ' '
         << hash.parallel << ' ' << Base64Encode(hash.salt) << ' ' << Base64Encode(hash.key)
         << '\n';
    return line.str();
}

PasswordHash ParsePasswordRecord(std::string_view text, const std::string& path) {
    if (text.empty())
        throw StartRefusal(Malformed(path, "è vuoto"));
    // vncpasswd writes 8 bytes (16 with a password for viewing only), the
    // password under a fixed DES key, at most 8 characters of it. Ours is
    // one line of printable ASCII.
    for (unsigned char c : text)
        if ((c < 0x20 && c != '\n') || c > 0x7E)
            throw StartRefusal(Malformed(
                path, text.size() == 8 || text.size() == 16
                          ? "sembra fatto da vncpasswd: quelle password contano solo 8 caratteri "
                            "e non valgono più"
                          : "non è un file di testo"));
    std::string line(text);
    // One final newline, as PasswordRecord writes it, is taken off; any other newline means a
    // second line.
    if (!line.empty() && line.back() == '\n')
        line.pop_back();
    if (line.find('\n') != std::string::npos)
        throw StartRefusal(Malformed(path, "ha più di una riga"));
    std::istringstream fields(line);
    std::vector<std::string> words;
    for (std::string word; fields >> word;)
        words.push_back(word);
    // The seven words are the tag, the scheme, three numbers, the salt and the key. The tag is
    // checked before the scheme, so that a foreign file and an unknown method get different
    // messages.
    if (words.size() != 7 || words[0] != Tag)
        throw StartRefusal(Malformed(path, "non è un file di password di zuv-robot-remoto"));
    if (words[1] != Scheme)
        throw StartRefusal(
            Malformed(path, "usa il metodo «" + words[1] + "», che questa versione non conosce"));
    PasswordHash hash;
    const auto salt = Base64Decode(words[5]);
    const auto key = Base64Decode(words[6]);
    // A power of two has a single bit set, so 16384 & 16383 is 0 while 16385 & 16384 is not. Each
    // number has its own range, and their product is limited as well: N 65536 with r 8 and p 1
    // needs exactly 64 MiB and passes, while N 131072 needs 128 MiB and is refused. The separate
    // ranges are tested first and keep the product far from overflowing.
    if (!ReadNumber(words[2], hash.cost) || !ReadNumber(words[3], hash.blockSize) ||
        !ReadNumber(words[4], hash.parallel) || hash.cost < 1024 || hash.cost > (1 << 20) ||
        (hash.cost & (hash.cost - 1)) != 0 || hash.blockSize < 1 || hash.blockSize > 32 ||
        hash.parallel < 1 || hash.parallel > 4 ||
        128 * hash.cost * hash.blockSize * hash.parallel > LargestWork || !salt ||
        salt->size() < 16 || salt->size() > 64 || !key || key->size() < 16 || key->size() > 64)
        throw StartRefusal(Malformed(path, "ha parametri fuori misura o rovinati"));
    hash.salt = *salt;
    hash.key = *key;
    return hash;
}

PasswordHash LoadPasswordFile(const std::string& path) {
    const std::string text =
        ReadPrivateFile(path, {"il file della password", LargestFile,
                               "Senza password chiunque raggiunga il computer potrebbe muovere "
                               "il robot, e il pannello non viene messo in rete.\n" +
                                   SetPasswordHowTo()});
    const PasswordHash hash = ParsePasswordRecord(text, path);
    // A hash does not show what it was made from, so the empty password is tried like any other.
    // This costs one full derivation at each start.
    if (PasswordMatches(hash, ""))
        throw StartRefusal(Malformed(path, "contiene la password vuota: chiunque entrerebbe"));
    return hash;
}

bool PasswordMatches(const PasswordHash& hash, std::string_view password) {
    const std::string key = Derive(password, hash);
    // The lengths differ only when the hash holds no key: Derive then gives 32 bytes against none,
    // and nothing matches. The test also keeps the comparison below within both buffers.
    return key.size() == hash.key.size() &&
           CRYPTO_memcmp(key.data(), hash.key.data(), key.size()) == 0;
}

void WritePasswordFile(const std::string& path, const std::string& record) {
    const std::string folder = path.substr(0, path.rfind('/'));
    MakeFolders(folder);
    // The temporary file lies in the same folder as the final one, because rename replaces a file
    // in one step only within one file system. mkostemp puts the chosen name in place of the X's,
    // and the later calls use that name.
    std::string temporary = path + ".nuovo-XXXXXX";
    FileDescriptor fd(::mkostemp(temporary.data(), O_CLOEXEC));
    if (!fd.valid())
        throw SystemError(errno, "impossibile scrivere nella cartella " + folder);
    std::size_t done = 0;
    while (done < record.size()) {
        const ssize_t wrote = RetryInterrupted(
            [&] { return ::write(fd.get(), record.data() + done, record.size() - done); });
        if (wrote <= 0) {
            // A write that returns 0 does not set errno, so a full disk is reported instead of a
            // stale error.
            const int error = wrote < 0 ? errno : ENOSPC;
            ::unlink(temporary.c_str());
            throw SystemError(error, "impossibile scrivere " + temporary);
        }
        done += static_cast<std::size_t>(wrote);
    }
    // The order matters: mode and contents are settled and flushed to disk before the rename gives
    // them the real name. If any step up to the rename fails, the old password file is still there
    // untouched.
    if (::fchmod(fd.get(), 0600) != 0 || ::fsync(fd.get()) != 0 ||
        ::rename(temporary.c_str(), path.c_str()) != 0) {
        // errno is saved first because unlink may change it.
        const int error = errno;
        ::unlink(temporary.c_str());
        throw SystemError(error, "impossibile mettere la password in " + path);
    }
}

} // namespace zuv

/*
 * Reads a small secret file into memory after checking that nobody else can have a hand in it. The
 * file is opened once, and its type, owner, mode and size are checked on that descriptor before
 * the first byte is read. Conditions the user can mend throw StartRefusal, while failed system
 * calls throw SystemError with their errno. The rule supplies the size limit and the words for the
 * messages.
 */
#include "PrivateFile.h"

#include "FileDescriptor.h"
#include "InterruptedCalls.h"
#include "StartRefusal.h"
#include "SystemError.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zuv {

std::string ModeText(unsigned mode) {
    char text[8];
    // The mask drops the file type bits: 0100644 becomes "0644", with setuid, setgid and sticky
    // bits kept.
    std::snprintf(text, sizeof text, "%04o", mode & 07777);
    return text;
}

std::string ReadPrivateFile(const std::string& path, const PrivateFileRule& rule) {
    // Not blocking: a FIFO put in its place must not hold the start up.
    FileDescriptor fd(RetryInterrupted(
        [&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY); }));
    if (!fd.valid()) {
        if (errno == ENOENT)
            throw StartRefusal(rule.what + " " + path + " non c'è. " + rule.missingHowTo);
        throw SystemError(errno, "impossibile aprire " + rule.what + " " + path +
                                     ": controllare i permessi della cartella e del file");
    }
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0)
        throw SystemError(errno, "impossibile leggere " + rule.what + " " + path);
    if (!S_ISREG(status.st_mode))
        throw StartRefusal(
            rule.what + " " + path + " non è un file normale (" +
            (S_ISDIR(status.st_mode) ? "è una cartella" : "è un dispositivo o un socket") + "). " +
            rule.missingHowTo);
    // Any permission bit for group or others is enough to refuse: 0640 & 077 leaves 040, while
    // 0600 and 0400 leave 0.
    if (status.st_uid != ::getuid() || (status.st_mode & 077) != 0)
        throw StartRefusal(rule.what + " " + path + " ha i permessi " + ModeText(status.st_mode) +
                           (status.st_uid != ::getuid()
                                ? " ed è dell'utente " + std::to_string(status.st_uid) +
                                      ", non di questo (" + std::to_string(::getuid()) + ")"
                                : "") +
                           ": altri utenti potrebbero leggerlo o cambiarlo. Renderlo solo "
                           "dell'utente con:\n  chown $(id -u) " +
                           path + " && chmod 600 " + path);
    if (static_cast<unsigned long long>(status.st_size) > rule.largest)
        throw StartRefusal(rule.what + " " + path + " è di " + std::to_string(status.st_size) +
                           " byte: troppo grande per essere quello giusto (al più " +
                           std::to_string(rule.largest) + "). " + rule.missingHowTo);
    std::string text;
    char buffer[4096];
    // The size seen by fstat may be out of date by now, so the limit is applied again to the bytes
    // read. A file of exactly the largest size still passes: the loop runs once more and meets the
    // end. One byte over leaves the loop and is refused.
    while (text.size() <= rule.largest) {
        const ssize_t got =
            RetryInterrupted([&] { return ::read(fd.get(), buffer, sizeof buffer); });
        if (got < 0)
            throw SystemError(errno, "impossibile leggere " + rule.what + " " + path);
        if (got == 0)
            return text;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    throw StartRefusal(rule.what + " " + path + " è cresciuto mentre veniva letto: " +
                       "è troppo grande per essere quello giusto. " + rule.missingHowTo);
}

} // namespace zuv

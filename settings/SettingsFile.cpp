#include "SettingsFile.h"

#include "AsciiText.h"
#include "ConfigFolder.h"
#include "FileDescriptor.h"
#include "InterruptedCalls.h"
#include "SettingsError.h"
#include "SystemError.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace zuv {

namespace {

// Each folder on the way to `file`, from the root down, and the file itself.
std::vector<std::string> Prefixes(const std::string& file) {
    std::vector<std::string> prefixes;
    for (auto slash = file.find('/', 1); slash != std::string::npos;
         slash = file.find('/', slash + 1))
        prefixes.push_back(file.substr(0, slash));
    prefixes.push_back(file);
    return prefixes;
}

// A symbolic link on the way to `file` that leads nowhere, or empty. Only
// the part of the path that is there is looked at: below a folder that does
// not exist, nothing does.
std::string DanglingLinkOn(const std::string& file) {
    for (const std::string& prefix : Prefixes(file)) {
        struct stat status {};
        if (::lstat(prefix.c_str(), &status) != 0)
            return {};
        if (S_ISLNK(status.st_mode) && ::stat(prefix.c_str(), &status) != 0)
            return prefix;
    }
    return {};
}

// The first thing on the way to `file` that stat() refuses with `error`, and
// the folder just above it.
std::pair<std::string, std::string> FirstRefused(const std::string& file, int error) {
    std::string above = "/";
    for (const std::string& prefix : Prefixes(file)) {
        struct stat status {};
        if (::stat(prefix.c_str(), &status) != 0 && errno == error)
            return {prefix, above};
        above = prefix;
    }
    return {file, above};
}

// Why a settings file that may be there cannot be looked at, and what to do.
[[noreturn]] void Unreachable(const SettingsSection& section, const std::string& file, int error) {
    std::string why;
    switch (error) {
    case EACCES: {
        const std::string folder = FirstRefused(file, EACCES).second;
        why = "la cartella " + folder +
              " non si lascia attraversare dall'utente, e il file non si può vedere; dai "
              "all'utente il permesso di entrarci (chmod u+rx " +
              folder + ") o togli il file";
        break;
    }
    case ENOENT:
        why = "il collegamento simbolico " + DanglingLinkOn(file) +
              " porta a qualcosa che non c'è; correggilo o toglilo";
        break;
    case ELOOP:
        why = "i collegamenti simbolici sul percorso del file girano in tondo; correggili o "
              "togli il file";
        break;
    case ENOTDIR:
        why = FirstRefused(file, ENOTDIR).second +
              " sul percorso del file non è una cartella; toglilo o correggi il percorso";
        break;
    default:
        why = "il file non si può esaminare; controlla il percorso e i permessi delle cartelle";
        break;
    }
    throw SettingsError(section, file, 0, "", why + " [" + ErrnoName(error) + "]");
}

// The text of a settings file that is there: a regular file no larger than
// MaxSettingsFileSize, read whole.
std::string ReadSettingsFile(const SettingsSection& section, const std::string& file,
                             const struct stat& status) {
    const SettingsError unreadable(section, file, 0, "",
                                   "il file non si può leggere; controlla che sia un file "
                                   "leggibile dall'utente (chmod 644) o toglilo");
    const auto tooLarge = [&](off_t size) {
        return SettingsError(section, file, 0, "",
                             "il file è di " + std::to_string(size) +
                                 " byte, troppi per un file di impostazioni (che ne ha poche "
                                 "centinaia; al massimo " +
                                 std::to_string(MaxSettingsFileSize / 1024) +
                                 " KiB): controlla che sia il file giusto o toglilo");
    };
    if (!S_ISREG(status.st_mode))
        throw unreadable;
    if (status.st_size > MaxSettingsFileSize)
        throw tooLarge(status.st_size);
    // Non-blocking, so that a FIFO put there since the look never holds the
    // start-up; the descriptor's own look decides.
    const FileDescriptor fd(RetryInterrupted(
        [&] { return ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK); }));
    struct stat opened {};
    if (!fd.valid() || ::fstat(fd.get(), &opened) != 0 || !S_ISREG(opened.st_mode))
        throw unreadable;
    std::string text(static_cast<std::size_t>(MaxSettingsFileSize) + 1, '\0');
    std::size_t length = 0;
    while (length < text.size()) {
        const ssize_t count = RetryInterrupted(
            [&] { return ::read(fd.get(), text.data() + length, text.size() - length); });
        if (count < 0)
            throw unreadable;
        if (count == 0)
            break;
        length += static_cast<std::size_t>(count);
    }
    // It grew while it was read.
    if (length > static_cast<std::size_t>(MaxSettingsFileSize))
        throw tooLarge(static_cast<off_t>(length));
    text.resize(length);
    return text;
}

} // namespace

std::optional<SettingsFile> ReadFirstSettingsFile(const SettingsSection& section) {
    for (const std::string& file : SettingsFileCandidates()) {
        struct stat status {};
        if (::stat(file.c_str(), &status) != 0) {
            const int error = errno;
            // Only a file that is not there at all is no file.
            if (error == ENOENT && DanglingLinkOn(file).empty())
                continue;
            Unreachable(section, file, error);
        }
        return SettingsFile{file, ReadSettingsFile(section, file, status)};
    }
    return std::nullopt;
}

std::string SettingsFileAdvice() {
    const std::vector<std::string> candidates = SettingsFileCandidates();
    std::string advice = "Per usare un'altra porta (gpio, ftdi, seriale) il programma cerca il "
                         "file di impostazioni in: " +
                         Joined(candidates) + ".";
    // A file one folder too high is the usual slip.
    const std::string inItsFolder =
        "/" + std::string(ConfigFolderName) + "/" + std::string(SettingsFileName);
    for (const std::string& file : candidates) {
        const std::string misplaced =
            file.substr(0, file.size() - inItsFolder.size()) + "/" + std::string(SettingsFileName);
        struct stat status {};
        if (::stat(misplaced.c_str(), &status) == 0)
            advice += " Il file " + misplaced + " non viene letto: spostalo in " + file + ".";
    }
    return advice;
}

} // namespace zuv

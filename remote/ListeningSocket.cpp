/*
 * Opens the sockets the door listens on, one by IP address and port, one by path, and returns them
 * already listening. What the user can mend in the settings is thrown as a StartRefusal that names
 * the setting to change; other failures become a SystemError with the system's error code.
 */
#include "ListeningSocket.h"

#include "ConfigFolder.h"
#include "StartRefusal.h"
#include "SystemError.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

namespace zuv {

namespace {

// Connections waiting for the door to take them.
constexpr int Backlog = 64;

std::string Where(const std::string& settingsFile) {
    return "nella sezione [remoto] di " + SettingsFileInMessages(settingsFile);
}

} // namespace

// `port` must fit in 16 bits, since the casts below keep only the low ones: 65616 would become 80.
FileDescriptor ListenOnTcp(const std::string& address, unsigned port,
                           const std::string& settingsFile) {
    sockaddr_storage storage{};
    socklen_t length = 0;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
    // Both views share one zeroed storage large enough for either family. inet_pton takes numeric
    // addresses only, so a name such as "localhost" ends in the refusal below. The family is set
    // once the text has parsed, and later picks the kind of socket.
    if (::inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(static_cast<std::uint16_t>(port));
        length = sizeof *v4;
    } else if (::inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(static_cast<std::uint16_t>(port));
        length = sizeof *v6;
    } else {
        throw StartRefusal("«" + address + "» non è un indirizzo IP; correggere indirizzo= " +
                           Where(settingsFile) + ".");
    }
    FileDescriptor fd(::socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.valid())
        throw SystemError(errno, "impossibile creare il socket per " + address);
    // A restart finds the port free at once, not after the last connection's
    // TIME_WAIT; a port another program listens on is still refused.
    const int yes = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    // An IPv6 address has colons of its own, so it gets brackets: "::1" with port 8080 reads
    // "[::1]:8080".
    const std::string endpoint = (storage.ss_family == AF_INET6 ? "[" + address + "]" : address) +
                                 ":" + std::to_string(port);
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&storage), length) != 0) {
        // Saved at once, because building the messages may change errno.
        const int error = errno;
        switch (error) {
        case EADDRINUSE:
            throw StartRefusal("la porta " + std::to_string(port) + " su " + address +
                               " è già usata da un altro programma (lo mostra  ss -ltnp "
                               "'sport = :" +
                               std::to_string(port) +
                               "'  ). Fermarlo, o scegliere un'altra porta "
                               "con porta= " +
                               Where(settingsFile) + ".");
        case EADDRNOTAVAIL:
            throw StartRefusal("questo computer non ha l'indirizzo " + address +
                               " (i suoi sono elencati da  ip -brief address  ). Correggere "
                               "indirizzo= " +
                               Where(settingsFile) +
                               ", o toglierlo per restare su questo computer.");
        case EACCES:
            throw StartRefusal("la porta " + std::to_string(port) +
                               " è riservata agli amministratori (quelle sotto 1024 lo sono). "
                               "Scegliere una porta da 1024 in su con porta= " +
                               Where(settingsFile) + ".");
        default:
            throw SystemError(error, "impossibile aprire la porta " + endpoint);
        }
    }
    if (::listen(fd.get(), Backlog) != 0)
        throw SystemError(errno, "impossibile ascoltare su " + endpoint);
    return fd;
}

// Nothing may exist at `path` yet: bind creates the socket's file and fails when one is there,
// even if it was left by an earlier run.
FileDescriptor ListenOnUnixSocket(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Equal length is refused too, as the terminating zero needs a byte: where the field has 108
    // bytes, 107 is the longest path.
    if (path.size() >= sizeof address.sun_path)
        throw SystemError(ENAMETOOLONG, "il percorso del socket " + path + " è troppo lungo");
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    FileDescriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.valid())
        throw SystemError(errno, "impossibile creare il socket " + path);
    // Made 0600 from the start: no moment when others could connect.
    const mode_t before = ::umask(0177);
    const int bound = ::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
    // Kept before other calls can change errno; it means something only when bind failed.
    const int error = errno;
    ::umask(before);
    if (bound != 0)
        throw SystemError(error, "impossibile creare il socket " + path);
    if (::listen(fd.get(), Backlog) != 0)
        throw SystemError(errno, "impossibile ascoltare sul socket " + path);
    return fd;
}

} // namespace zuv

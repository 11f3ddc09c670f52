/*
 * Names the client behind a connected socket. ClientName asks the kernel for the peer's address;
 * for a Unix socket it adds the peer's credentials, and for a remote address the text is enough.
 * For a loopback peer it also takes the connection's local end, writes both ends as the kernel's
 * socket table does, and looks for the row of the client's own socket to learn its user. Addresses
 * pass through Unmapped first, so that an IPv4 client is treated alike whether the listening
 * socket is IPv4 or IPv6.
 */
#include "PeerIdentity.h"

#include "FileDescriptor.h"
#include "InterruptedCalls.h"

#include <arpa/inet.h>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <sstream>
#include <unistd.h>
#include <vector>

namespace zuv {

namespace {

// An IPv4 address seen through an IPv6 socket, made IPv4 again.
sockaddr_storage Unmapped(const sockaddr_storage& address) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&address);
    if (address.ss_family != AF_INET6 || !IN6_IS_ADDR_V4MAPPED(&v6->sin6_addr))
        return address;
    sockaddr_storage plain{};
    auto* v4 = reinterpret_cast<sockaddr_in*>(&plain);
    v4->sin_family = AF_INET;
    v4->sin_port = v6->sin6_port;
    // In ::ffff:a.b.c.d the IPv4 address is the last 4 of the 16 bytes. It is already in network
    // order, like the port, so both are copied without conversion.
    std::memcpy(&v4->sin_addr, v6->sin6_addr.s6_addr + 12, 4);
    return plain;
}

bool IsLoopback(const sockaddr_storage& address) {
    if (address.ss_family == AF_INET)
        return (ntohl(reinterpret_cast<const sockaddr_in*>(&address)->sin_addr.s_addr) >> 24) ==
               127;
    return address.ss_family == AF_INET6 &&
           IN6_IS_ADDR_LOOPBACK(&reinterpret_cast<const sockaddr_in6*>(&address)->sin6_addr);
}

// The kernel's text for an endpoint in /proc/net/tcp*: each 32-bit word of
// the address as the machine holds it, in hex, then the port.
std::string TableEndpoint(const sockaddr_storage& address) {
    std::string text;
    const unsigned char* bytes = nullptr;
    std::size_t size = 0;
    unsigned port = 0;
    if (address.ss_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(&address);
        bytes = reinterpret_cast<const unsigned char*>(&v4->sin_addr);
        size = 4;
        port = ntohs(v4->sin_port);
    } else {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&address);
        bytes = v6->sin6_addr.s6_addr;
        size = 16;
        port = ntohs(v6->sin6_port);
    }
    for (std::size_t at = 0; at < size; at += 4) {
        std::uint32_t word = 0;
        std::memcpy(&word, bytes + at, 4);
        char hex[9];
        std::snprintf(hex, sizeof hex, "%08X", word);
        text += hex;
    }
    char hexPort[6];
    std::snprintf(hexPort, sizeof hexPort, ":%04X", port);
    return text + hexPort;
}

std::string ReadSmallFile(const char* path) {
    FileDescriptor fd(RetryInterrupted([&] { return ::open(path, O_RDONLY | O_CLOEXEC); }));
    std::string text;
    char buffer[8192];
    // Files under /proc report no useful size, so this reads until the end, up to about 4 MiB. A
    // file that cannot be opened gives an empty text, and a failed read gives what came before it;
    // the search then simply finds less.
    while (fd.valid() && text.size() < (4 << 20)) {
        const ssize_t got =
            RetryInterrupted([&] { return ::read(fd.get(), buffer, sizeof buffer); });
        if (got <= 0)
            break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    return text;
}

} // namespace

std::string AddressText(const sockaddr_storage& address) {
    const sockaddr_storage plain = Unmapped(address);
    char text[INET6_ADDRSTRLEN] = "?";
    if (plain.ss_family == AF_INET)
        ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&plain)->sin_addr, text,
                    sizeof text);
    else if (plain.ss_family == AF_INET6)
        ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(&plain)->sin6_addr, text,
                    sizeof text);
    return text;
}

std::optional<uid_t> OwnerInSocketTable(std::string_view table, const sockaddr_storage& peer,
                                        const sockaddr_storage& local) {
    const std::string peerText = TableEndpoint(peer);
    const std::string localText = TableEndpoint(local);
    std::istringstream lines{std::string(table)};
    std::string line;
    std::getline(lines, line); // the heading
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::vector<std::string> words;
        // The first eight fields are enough: field 1 is the socket's local end, field 2 its remote
        // end and field 7 the user's number.
        for (std::string word; words.size() < 8 && fields >> word;)
            words.push_back(word);
        // On one machine both ends of the connection have a row. Matching the peer as the local
        // end picks the client's socket; with the two swapped it would be the door's own, and its
        // owner would be reported instead.
        if (words.size() == 8 && words[1] == peerText && words[2] == localText) {
            try {
                return static_cast<uid_t>(std::stoul(words[7]));
            } catch (const std::exception&) {
                return std::nullopt;
            }
        }
    }
    return std::nullopt;
}

std::string ClientName(int connection) {
    sockaddr_storage peer{};
    socklen_t size = sizeof peer;
    // Connections whose peer can no longer be read all share the name "?".
    if (::getpeername(connection, reinterpret_cast<sockaddr*>(&peer), &size) != 0)
        return "?";
    if (peer.ss_family == AF_UNIX) {
        ucred credentials{};
        socklen_t length = sizeof credentials;
        if (::getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0)
            return "socket locale, utente " + std::to_string(credentials.uid);
        return "socket locale";
    }
    const std::string address = AddressText(peer);
    if (!IsLoopback(Unmapped(peer)))
        return address;
    sockaddr_storage local{};
    size = sizeof local;
    ::getsockname(connection, reinterpret_cast<sockaddr*>(&local), &size);
    const sockaddr_storage peerPlain = Unmapped(peer);
    const sockaddr_storage localPlain = Unmapped(local);
    // The table follows the unmapped family: a client that reached an IPv6 socket over IPv4 is
    // searched for among the IPv4 sockets.
    const char* table = peerPlain.ss_family == AF_INET ? "/proc/net/tcp" : "/proc/net/tcp6";
    const auto owner = OwnerInSocketTable(ReadSmallFile(table), peerPlain, localPlain);
    // With no owner found the name still differs from a bare address, and all such clients on that
    // address are counted together.
    return address + ", utente " + (owner ? std::to_string(*owner) : std::string("?"));
}

} // namespace zuv

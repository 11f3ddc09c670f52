#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <sys/types.h>

namespace zuv {

// The client at the other end of an accepted connection, as the door counts
// it for its limits and its back-off, and names it in its messages: its
// address ("192.168.1.7", "fd00::7"; an IPv4 address seen through IPv6 as
// itself). On the loopback every local user and every ssh tunnel has the
// same address, so there the user who owns the other end is added
// ("127.0.0.1, utente 1000"): a second local user who guesses waits alone.
// On the door's Unix socket, the user's number.
std::string ClientName(int connection);

// The address of a socket address, as text; an IPv4-mapped IPv6 address as
// the IPv4 one.
std::string AddressText(const sockaddr_storage& address);

// The user owning the socket whose local end is `peer` and remote end is
// `local`, found in a table in the form of /proc/net/tcp or /proc/net/tcp6.
std::optional<uid_t> OwnerInSocketTable(std::string_view table, const sockaddr_storage& peer,
                                        const sockaddr_storage& local);

} // namespace zuv

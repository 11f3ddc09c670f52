#pragma once

#include "FileDescriptor.h"

#include <string>

namespace zuv {

// The door's TCP socket, bound and listening on `address` (an IP address,
// as [remoto] indirizzo= checked it) and `port`. Made before anything is
// started or announced: when the port is taken, the address is not this
// computer's, or the port is one only root may open, it throws StartRefusal
// saying so and what to write in `settingsFile` instead.
FileDescriptor ListenOnTcp(const std::string& address, unsigned port,
                           const std::string& settingsFile);

// A Unix socket at `path`, reachable by the user alone (0600, in a folder
// of the user's). Throws SystemError.
FileDescriptor ListenOnUnixSocket(const std::string& path);

} // namespace zuv

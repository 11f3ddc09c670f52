#pragma once

#include <string>
#include <vector>

namespace zuv {

// What the launcher says once the door is open: where to point the browser,
// the certificate's fingerprint to compare, the way in for a VNC viewer, and
// how to open the door to the network when it is on the loopback only.
struct AnnouncementFacts {
    bool simulator = false;
    std::string address; // indirizzo=
    unsigned port = 0;
    std::vector<std::string> hosts; // the names or addresses to open, see AnnouncedHosts
    std::string fingerprint;
    std::string viewerSocket;
    std::string hostName;
    std::string settingsFile; // empty without one
};

std::string AnnouncementText(const AnnouncementFacts& facts);

// Where a browser reaches a door listening on `address`: that address, or,
// on every address (0.0.0.0, ::), the computer's name and then each of its
// addresses of that family (`interfaces`) but the loopback's and IPv6's
// link-local ones.
std::vector<std::string> AnnouncedHosts(const std::string& address, const std::string& hostName,
                                        const std::vector<std::string>& interfaces);

// This computer's addresses of the family of `address` (getifaddrs).
std::vector<std::string> InterfaceAddresses(const std::string& address);

// This computer's name ("localhost" when it has none).
std::string HostName();

} // namespace zuv

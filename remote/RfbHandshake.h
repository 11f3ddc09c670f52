#pragma once

#include "ByteStream.h"

#include <optional>
#include <string>

namespace zuv {

// The door speaks RFB's opening to each viewer itself, up to the password:
// version 3.8 (3.7 taken too), security type VeNCrypt with the Plain
// subtype alone, which carries a user name and a password of any length
// (inside TLS, or over the user's own Unix socket). noVNC asks for both;
// the user name is not checked.
struct ViewerCredentials {
    std::string user;
    std::string password;
    int minor = 8; // the RFB 3.x version the viewer chose
};

// The longest user name and password a viewer may send.
inline constexpr std::size_t LongestViewerUser = 255;
inline constexpr std::size_t LongestViewerPassword = 1024;

// Reads the viewer's side up to its credentials; nothing when the viewer
// goes, speaks another protocol, offers nothing the door speaks, or sends
// lengths beyond the limits.
std::optional<ViewerCredentials> ReadViewerCredentials(ByteStream& viewer);

// Tells the viewer the outcome (RFB's SecurityResult): 0 lets it on to its
// ClientInit; a refusal carries `reason`, which noVNC shows, with 3.8.
bool SendSecurityResult(ByteStream& viewer, const ViewerCredentials& credentials, bool accepted,
                        const std::string& reason);

// Passes Xvnc's own opening on its private socket, where it asks for no
// password (only the user reaches that socket, and only the door uses it).
// Every length Xvnc sends is bounded before it is read. Returns an empty
// string once the stream stands where the viewer's ClientInit goes, else
// what went wrong, in Italian.
std::string PassXvncOpening(ByteStream& xvnc);

} // namespace zuv

#pragma once

#include "RemoteSettings.h"

#include <string>
#include <string_view>

namespace zuv {

// The password's file in the user's folder of the program.
inline constexpr std::string_view PasswordFileName = "remoto.passwd";

// The files zuv-robot-remoto keeps in the user's configuration folder
// (~/.config/zuv-robot): the password and, when the settings file names
// none, the certificate made on first start.
struct RemoteFiles {
    std::string folder;
    std::string password;
    std::string certificate;
    std::string key;
    bool madeCertificate = true; // false: certificato= and chiave= name them
    std::string settingsFile;    // where [remoto] was read, empty without one
};

// The files under $XDG_CONFIG_HOME/zuv-robot (or ~/.config/zuv-robot), the
// certificate and key the settings name taking the place of the made ones.
// Throws StartRefusal when neither variable names a folder.
RemoteFiles RemoteFilesFor(const RemoteSettings& settings);

} // namespace zuv

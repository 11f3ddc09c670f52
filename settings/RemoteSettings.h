#pragma once

#include "SettingsError.h"

#include <string>
#include <string_view>

namespace zuv {

// Where zuv-robot-remoto serves the panel, from the [remoto] section of the
// same settings file that chooses the port. Without the section, or without
// a file, the browser's door opens on the loopback only.
struct RemoteSettings {
    std::string file;                  // empty when there is no settings file
    std::string address = "127.0.0.1"; // indirizzo=: where the browser's door listens
    unsigned webPort = 6080;           // porta=: its TCP port (https)
    std::string certificate;           // certificato=: PEM; empty: one made on first start
    std::string key;                   // chiave=: its private key, PEM
};

// Reads the [remoto] section of a settings file's text; other sections are
// left to their readers. `file` only names it in errors and in the result.
// Throws SettingsError.
RemoteSettings ParseRemoteSettings(std::string_view text, const std::string& file);

// The first settings file that exists, its [remoto] section read; with none,
// the defaults. Throws SettingsError as LoadRobotPortSettings does.
RemoteSettings LoadRemoteSettings();

// Whether `address` is one of the loopback's (127.0.0.0/8, ::1, localhost).
bool IsLoopbackAddress(std::string_view address);

} // namespace zuv

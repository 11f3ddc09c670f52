#pragma once

#include "RemoteSettings.h"

namespace zuv {

// What zuv-robot-remoto is asked to serve.
struct RemoteOptions {
    bool simulator = false; // zuv-robot-sim instead of zuv-robot
};

// Serves the panel to browsers: a private Xvnc that only the user's Unix
// socket reaches, the door in front of it (TLS, noVNC's files, the
// password), and the panel's program on that X server. Everything that can
// be refused is checked before anything is started or announced; a signal
// during the start stops it before the panel starts. Returns the exit code:
// the panel's (128 and the signal's number when a signal ended it, said on
// standard error), or 1 when something could not start or a helper
// stopped (said on standard error, in Italian).
int RunRemoteSession(const RemoteOptions& options, const RemoteSettings& settings);

} // namespace zuv

#pragma once

#include "DoorLimits.h"
#include "FileDescriptor.h"
#include "RemotePassword.h"
#include "TlsContext.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace zuv {

class DoorRegistry;

// What every connection of the door needs.
struct DoorContext {
    std::shared_ptr<const TlsContext> tls;
    PasswordHash password;
    std::string xvncSocket;
    std::string webRoot;
    DoorLimits limits;
    // One password check at a time: each takes 16 MiB for a moment.
    std::mutex checking;
};

// One connection through the door, from its first byte to its end, on the
// calling thread: over TLS, noVNC's files and then the WebSocket (`web`),
// or RFB directly (the Unix socket); the password; Xvnc; then the bytes both
// ways, the viewer's cut at its messages' edges. Leaves the registry before
// it returns; `client` is closed by the caller afterwards.
void ServeConnection(DoorContext& context, DoorRegistry& registry, std::uint64_t ticket,
                     FileDescriptor& client, const std::string& name, bool web);

} // namespace zuv

#pragma once

#include "DoorLimits.h"
#include "FileDescriptor.h"
#include "RemotePassword.h"
#include "TlsContext.h"

#include <memory>
#include <string>
#include <thread>

namespace zuv {

struct DoorShared;

// What the door is made of: its two listening sockets, already bound (the
// browsers' TCP port, over TLS; a Unix socket of the user's for a VNC viewer
// through ssh), the TLS identity, the password's hash, and Xvnc's private
// socket behind it.
struct DoorSetup {
    FileDescriptor web;
    FileDescriptor viewers;
    std::shared_ptr<const TlsContext> tls;
    PasswordHash password;
    std::string xvncSocket;
    std::string webRoot = "/usr/share/novnc";
    DoorLimits limits;
};

// The one way in to the panel from elsewhere. Browsers get noVNC's files
// and, through a WebSocket from the door's own page, the panel; every viewer
// proves the password to the door before one byte reaches Xvnc. Each
// connection has a thread of its own; a watchdog ends those that stay too
// long short of the password. Wrong passwords make their client (not
// everybody) wait. A viewer lost while it holds a mouse button has the
// button let go off the panel's buttons, on its own connection to Xvnc.
class Door {
public:
    explicit Door(DoorSetup setup);
    ~Door();
    Door(const Door&) = delete;
    Door& operator=(const Door&) = delete;

    // Starts taking connections (they wait in the sockets' queues until then).
    void open();
    // Closes the door: the listening sockets first, then every connection,
    // each lost viewer's button let go; waits a bounded time for them.
    void close();

private:
    void acceptLoop();

    std::shared_ptr<DoorShared> shared_;
    FileDescriptor web_;
    FileDescriptor viewers_;
    FileDescriptor wakeRead_;
    FileDescriptor wakeWrite_;
    std::thread acceptor_;
};

} // namespace zuv

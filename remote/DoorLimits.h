#pragma once

#include <chrono>
#include <cstddef>

namespace zuv {

// What the door grants each connection before it has the password, and how
// many of them at once: a stranger's half-open connections cost a bounded
// amount of memory and go away, and the operator still gets in.
struct DoorLimits {
    // From the connection to a whole first request, TLS included.
    std::chrono::seconds handshake{10};
    // Between two requests on one connection (the page's files).
    std::chrono::seconds betweenRequests{5};
    // From the WebSocket's opening to the password: a person types it.
    std::chrono::seconds credentials{120};
    // For Xvnc to take a viewer on its private socket.
    std::chrono::seconds xvnc{10};
    // Connections at once, in all; when they are all taken, a new one
    // pushes out the oldest one that has not logged in, of the client that
    // holds the most.
    std::size_t connections = 128;
    // Connections at once from one client (a browser opens six or so for
    // the page's files and keeps them a while; a few browsers may share an
    // address).
    std::size_t perClient = 32;
    // Viewers logged in at once.
    std::size_t viewers = 8;
};

} // namespace zuv

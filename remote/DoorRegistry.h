#pragma once

#include "DoorLimits.h"
#include "LoginBackoff.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace zuv {

// Where a connection stands.
enum class DoorStage {
    Handshake,   // TLS and the first request
    Page,        // between requests for the page's files
    Credentials, // the viewer's opening, up to its password
    Checking,    // its password being checked, or Xvnc taking it
    Viewer,      // in: no time limit
};

// The door's book of connections, shared by its threads: what each may
// still take, the limits on how many, the back-off of each client. Ending a
// connection here shuts its sockets down (shutdown(2)), which wakes its
// thread wherever it waits; the thread then closes them, after it has left
// the book, so that a descriptor number is never shut once reused.
class DoorRegistry {
public:
    using Clock = std::chrono::steady_clock;

    explicit DoorRegistry(const DoorLimits& limits);

    // A new connection from `client` on socket `fd`. Its ticket, or nothing
    // when the door is closing or the client holds its share already. When
    // every place is taken, the oldest connection short of the password, of
    // the client that holds the most, is ended to make room; when none is
    // short of it, nothing.
    std::optional<std::uint64_t> admit(const std::string& client, int fd, Clock::time_point now);
    // The connection moves on to `stage`, which it must leave by `deadline`.
    void enter(std::uint64_t ticket, DoorStage stage, Clock::time_point deadline);
    // Its socket to Xvnc, shut down with it.
    void setXvnc(std::uint64_t ticket, int fd);
    // Makes it a viewer unless the viewers are all there.
    bool becomeViewer(std::uint64_t ticket);
    // It has ended and its thread is about to close its sockets.
    void leave(std::uint64_t ticket);

    // Ends the connections whose deadline has passed; how many.
    int expire(Clock::time_point now);
    // The time of the next deadline, for the watchdog's sleep.
    std::optional<Clock::time_point> nextDeadline() const;
    // Takes no more connections and ends every one: the viewers' sockets
    // first (`alsoXvnc` false: each viewer's thread still lets go of its
    // buttons on its socket to Xvnc), or all.
    void endAll(bool alsoXvnc);
    // Waits until every connection has left, up to `time`; whether they have.
    bool waitAllGone(Clock::duration time);

    std::size_t size() const;
    std::size_t viewers() const;

    // Wrong-password bookkeeping for `client`, see LoginBackoff.
    Clock::duration waitFor(const std::string& client, Clock::time_point now) const;
    unsigned failed(const std::string& client, Clock::time_point now);
    void succeeded(const std::string& client);

private:
    struct Entry {
        std::string client;
        int fd = -1;
        int xvnc = -1;
        DoorStage stage = DoorStage::Handshake;
        Clock::time_point admitted;
        Clock::time_point deadline;
        bool ended = false;
    };
    void end(Entry& entry, bool alsoXvnc);
    std::size_t countOf(const std::string& client) const;

    DoorLimits limits_;
    mutable std::mutex mutex_;
    std::condition_variable gone_;
    std::map<std::uint64_t, Entry> entries_;
    LoginBackoff backoff_;
    std::uint64_t next_ = 1;
    bool closing_ = false;
};

} // namespace zuv

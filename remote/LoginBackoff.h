#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <string>

namespace zuv {

// The wait a viewer is given after wrong passwords, kept for each client
// (its address; on the loopback, its address and user): a stranger who
// guesses waits longer at each wrong guess, and nobody else waits for him.
// Not thread-safe: the door guards it.
class LoginBackoff {
public:
    using Clock = std::chrono::steady_clock;

    // How long `client` must still wait before its password is checked
    // again; zero when it may try now.
    Clock::duration waitFor(const std::string& client, Clock::time_point now) const;
    // A wrong password from `client`; returns how many in a row.
    unsigned failed(const std::string& client, Clock::time_point now);
    // The right one: `client` starts afresh.
    void succeeded(const std::string& client);

    std::size_t clients() const noexcept { return entries_.size(); }

private:
    struct Entry {
        unsigned failures = 0;
        Clock::time_point last;
        Clock::time_point until;
    };
    void forgetOld(Clock::time_point now);

    std::map<std::string, Entry> entries_;
};

// The wait after `failures` wrong passwords in a row: none after the first
// two (a typo, then a second look), then 2 s, doubling, up to 5 minutes.
LoginBackoff::Clock::duration BackoffAfter(unsigned failures);

// A client quiet this long is forgotten, and the most clients remembered.
inline constexpr std::chrono::hours BackoffMemory{1};
inline constexpr std::size_t MostBackoffClients = 4096;

} // namespace zuv

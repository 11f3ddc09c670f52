/*
 * Turns a run of wrong guesses into a waiting time and remembers it in one map keyed by client. A
 * caller asks waitFor before checking a password, then reports the result through failed or
 * succeeded. Each failure first prunes the map, then stores the moment until which the client is
 * held off. The caller passes the time in.
 */
#include "LoginBackoff.h"

#include <algorithm>

namespace zuv {

namespace {

constexpr unsigned FreeTries = 2;
constexpr auto FirstWait = std::chrono::seconds(2);
constexpr auto LongestWait = std::chrono::minutes(5);

} // namespace

LoginBackoff::Clock::duration BackoffAfter(unsigned failures) {
    using Duration = LoginBackoff::Clock::duration;
    if (failures <= FreeTries)
        return Duration::zero();
    // The third failure gives 0 doublings and 2 s, the fourth 4 s, the tenth 256 s; the eleventh
    // would give 512 s and is cut to 300. The cap of 16 keeps the shift in range however high the
    // count goes.
    const unsigned doublings = std::min(failures - FreeTries - 1, 16U);
    return std::min<Duration>(FirstWait * (1LL << doublings), LongestWait);
}

LoginBackoff::Clock::duration LoginBackoff::waitFor(const std::string& client,
                                                    Clock::time_point now) const {
    const auto found = entries_.find(client);
    if (found == entries_.end() || found->second.until <= now)
        return Clock::duration::zero();
    return found->second.until - now;
}

unsigned LoginBackoff::failed(const std::string& client, Clock::time_point now) {
    // Pruning comes before the insertion below, so the map has room for a new client and never
    // holds more than MostBackoffClients.
    forgetOld(now);
    Entry& entry = entries_[client];
    if (entry.failures > 0 && now - entry.last > BackoffMemory)
        entry.failures = 0;
    ++entry.failures;
    entry.last = now;
    entry.until = now + BackoffAfter(entry.failures);
    return entry.failures;
}

void LoginBackoff::succeeded(const std::string& client) {
    entries_.erase(client);
}

void LoginBackoff::forgetOld(Clock::time_point now) {
    std::erase_if(entries_, [now](const auto& item) {
        return now - item.second.last > BackoffMemory && item.second.until <= now;
    });
    // Many addresses at once (a flood from a whole subnet): the ones whose
    // wait is over go first, the oldest first.
    while (entries_.size() >= MostBackoffClients) {
        auto oldest =
            std::min_element(entries_.begin(), entries_.end(), [now](const auto& a, const auto& b) {
                const bool aWaits = a.second.until > now;
                const bool bWaits = b.second.until > now;
                // Clients no longer waiting sort before those still waiting, so a flood cannot
                // easily push out a running wait.
                return aWaits != bWaits ? !aWaits : a.second.last < b.second.last;
            });
        entries_.erase(oldest);
    }
}

} // namespace zuv

/*
 * Keeps one entry per connection under a single mutex, with its sockets, stage and deadline. admit
 * creates the entry, the connection's thread moves it on through enter and becomeViewer, and leave
 * erases it. Ending a connection only marks the entry and shuts the sockets down; the entry stays
 * until its own thread leaves, so counts of open connections skip the ended ones.
 */
#include "DoorRegistry.h"

#include <algorithm>
#include <cstdint>
#include <sys/socket.h>

namespace zuv {

namespace {

// The stages from which a connection may be pushed out. Checking is not among them, although its
// password has not been accepted yet.
bool ShortOfPassword(DoorStage stage) {
    return stage == DoorStage::Handshake || stage == DoorStage::Page ||
           stage == DoorStage::Credentials;
}

} // namespace

DoorRegistry::DoorRegistry(const DoorLimits& limits)
    : limits_(limits) {}

// Takes no lock: the caller must hold `mutex_`, which is not recursive. Logged-in viewers count
// too, ended connections do not.
std::size_t DoorRegistry::countOf(const std::string& client) const {
    return static_cast<std::size_t>(
        std::count_if(entries_.begin(), entries_.end(), [&](const auto& item) {
            return !item.second.ended && item.second.client == client;
        }));
}

// The caller holds `mutex_`. May be called twice for one entry: the client's socket is shut once,
// while a later call can still shut the one to Xvnc.
void DoorRegistry::end(Entry& entry, bool alsoXvnc) {
    if (!entry.ended)
        ::shutdown(entry.fd, SHUT_RDWR);
    entry.ended = true;
    if (alsoXvnc && entry.xvnc >= 0)
        ::shutdown(entry.xvnc, SHUT_RDWR);
}

std::optional<std::uint64_t> DoorRegistry::admit(const std::string& client, int fd,
                                                 Clock::time_point now) {
    const std::lock_guard lock(mutex_);
    if (closing_ || countOf(client) >= limits_.perClient)
        return std::nullopt;
    const std::size_t open = static_cast<std::size_t>(std::count_if(
        entries_.begin(), entries_.end(), [](const auto& item) { return !item.second.ended; }));
    // Example: with every place taken, a client with 5 connections loses its oldest pending one
    // before a client with 3 does. On equal counts the older connection goes, whichever client it
    // belongs to.
    if (open >= limits_.connections) {
        Entry* victim = nullptr;
        std::size_t victimCount = 0;
        for (auto& [ticket, entry] : entries_) {
            if (entry.ended || !ShortOfPassword(entry.stage))
                continue;
            const std::size_t count = countOf(entry.client);
            if (victim == nullptr || count > victimCount ||
                (count == victimCount && entry.admitted < victim->admitted)) {
                victim = &entry;
                victimCount = count;
            }
        }
        if (victim == nullptr)
            return std::nullopt;
        // Marking it ended frees its place at once, though its thread may still be running;
        // `entries_` can thus briefly hold more than `limits_.connections`.
        end(*victim, true);
    }
    const std::uint64_t ticket = next_++;
    Entry& entry = entries_[ticket];
    entry.client = client;
    entry.fd = fd;
    entry.admitted = now;
    entry.deadline = now + limits_.handshake;
    return ticket;
}

// A ticket that is not in the book is ignored, and moving an ended connection on does not revive
// it.
void DoorRegistry::enter(std::uint64_t ticket, DoorStage stage, Clock::time_point deadline) {
    const std::lock_guard lock(mutex_);
    if (const auto found = entries_.find(ticket); found != entries_.end()) {
        found->second.stage = stage;
        found->second.deadline = deadline;
    }
}

void DoorRegistry::setXvnc(std::uint64_t ticket, int fd) {
    const std::lock_guard lock(mutex_);
    if (const auto found = entries_.find(ticket); found != entries_.end()) {
        found->second.xvnc = fd;
        // The connection was ended before its Xvnc socket was known here, so nothing else would
        // wake a thread waiting on it.
        if (found->second.ended && fd >= 0)
            ::shutdown(fd, SHUT_RDWR);
    }
}

bool DoorRegistry::becomeViewer(std::uint64_t ticket) {
    const std::lock_guard lock(mutex_);
    const auto found = entries_.find(ticket);
    const auto viewers = std::count_if(entries_.begin(), entries_.end(), [](const auto& item) {
        return !item.second.ended && item.second.stage == DoorStage::Viewer;
    });
    // Counting and taking the place happen under one lock, so two connections cannot both get the
    // last one.
    if (found == entries_.end() || found->second.ended ||
        static_cast<std::size_t>(viewers) >= limits_.viewers)
        return false;
    found->second.stage = DoorStage::Viewer;
    // Expire never reaches this time, and nextDeadline passes over it.
    found->second.deadline = Clock::time_point::max();
    return true;
}

void DoorRegistry::leave(std::uint64_t ticket) {
    {
        const std::lock_guard lock(mutex_);
        entries_.erase(ticket);
    }
    gone_.notify_all();
}

int DoorRegistry::expire(Clock::time_point now) {
    const std::lock_guard lock(mutex_);
    int ended = 0;
    for (auto& [ticket, entry] : entries_)
        if (!entry.ended && entry.deadline <= now) {
            end(entry, true);
            ++ended;
        }
    return ended;
}

std::optional<DoorRegistry::Clock::time_point> DoorRegistry::nextDeadline() const {
    const std::lock_guard lock(mutex_);
    std::optional<Clock::time_point> next;
    for (const auto& [ticket, entry] : entries_)
        if (!entry.ended && entry.deadline != Clock::time_point::max() &&
            (!next || entry.deadline < *next))
            next = entry.deadline;
    return next;
}

void DoorRegistry::endAll(bool alsoXvnc) {
    const std::lock_guard lock(mutex_);
    // Set under the same lock as admit's test, so no connection slips in after the loop below;
    // nothing sets it back.
    closing_ = true;
    for (auto& [ticket, entry] : entries_) {
        // An entry already ended matters only to a call with `alsoXvnc`, which then shuts the Xvnc
        // socket that an earlier call left open.
        if (entry.ended && !alsoXvnc)
            continue;
        end(entry, alsoXvnc);
    }
}

bool DoorRegistry::waitAllGone(Clock::duration time) {
    std::unique_lock lock(mutex_);
    // The mutex is released while waiting, so leave can erase entries. An empty book returns at
    // once, and false means that time ran out.
    return gone_.wait_for(lock, time, [this] { return entries_.empty(); });
}

std::size_t DoorRegistry::size() const {
    const std::lock_guard lock(mutex_);
    // Counts ended connections whose threads have not left yet, unlike viewers().
    return entries_.size();
}

std::size_t DoorRegistry::viewers() const {
    const std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(
        std::count_if(entries_.begin(), entries_.end(), [](const auto& item) {
            return !item.second.ended && item.second.stage == DoorStage::Viewer;
        }));
}

DoorRegistry::Clock::duration DoorRegistry::waitFor(const std::string& client,
                                                    Clock::time_point now) const {
    // `backoff_` is shared by all the connection threads and is guarded by the same mutex as the
    // entries.
    const std::lock_guard lock(mutex_);
    return backoff_.waitFor(client, now);
}

unsigned DoorRegistry::failed(const std::string& client, Clock::time_point now) {
    const std::lock_guard lock(mutex_);
    return backoff_.failed(client, now);
}

void DoorRegistry::succeeded(const std::string& client) {
    const std::lock_guard lock(mutex_);
    backoff_.succeeded(client);
}

} // namespace zuv

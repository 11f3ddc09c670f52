/*
 * Holds script commands between the thread that hears them and the one that plays them, first in,
 * first out, with mutex_ guarding the list and the closed flag. push() adds at the back and wakes
 * the player, which takes from the front. A stop or a close removes commands in bulk and hands
 * them to the caller, who answers them through Finish once the lock is released.
 */
#include "ScriptedCommandQueue.h"

#include <iterator>
#include <utility>

namespace zuv {

ScriptedCommandQueue::ScriptedCommandQueue(std::function<void()> wake)
    : wake_(std::move(wake)) {}

// Moves from `command` only when it accepts it; on Full or Closed the caller's command is left
// whole.
ScriptedCommandQueue::Admission ScriptedCommandQueue::push(ScriptedCommand&& command) {
    {
        const std::lock_guard lock(mutex_);
        if (closed_)
            return Admission::Closed;
        if (waiting_.size() >= Limit)
            return Admission::Full;
        waiting_.push_back(std::move(command));
    }
    // Called after the lock is released, on the pushing thread, so that wake_ may itself use the
    // queue without blocking on mutex_.
    if (wake_)
        wake_();
    return Admission::Accepted;
}

std::optional<ScriptedCommand> ScriptedCommandQueue::popArrivedBefore(std::optional<InputTime> at) {
    const std::lock_guard lock(mutex_);
    // Without `at` the first command goes whatever its stamp. With `at` 5000 a front stamped 4999
    // is taken, while one stamped 5000 stays.
    if (waiting_.empty() || (at && !InputTimeAfter(*at, waiting_.front().arrived)))
        return std::nullopt;
    ScriptedCommand first = std::move(waiting_.front());
    waiting_.pop_front();
    return first;
}

std::optional<InputTime> ScriptedCommandQueue::firstArrival() const {
    const std::lock_guard lock(mutex_);
    if (waiting_.empty())
        return std::nullopt;
    // True only for this moment: another thread may take that command as soon as the lock is gone.
    return waiting_.front().arrived;
}

std::size_t ScriptedCommandQueue::waiting() const {
    const std::lock_guard lock(mutex_);
    return waiting_.size();
}

std::vector<ScriptedCommand> ScriptedCommandQueue::takeArrivedNoLaterThan(InputTime at) {
    const std::lock_guard lock(mutex_);
    // Arrivals are stamped in arrival order: those covered are a prefix.
    auto end = waiting_.begin();
    // The limit is included, unlike in popArrivedBefore: with `at` 5000, stamps 4998 and 5000 are
    // taken and 5001 ends the walk.
    while (end != waiting_.end() && !InputTimeAfter(end->arrived, at))
        ++end;
    std::vector<ScriptedCommand> taken(std::make_move_iterator(waiting_.begin()),
                                       std::make_move_iterator(end));
    waiting_.erase(waiting_.begin(), end);
    return taken;
}

// Closing and emptying happen under one lock, so a concurrent push either lands in the returned
// list or gets Closed, and no command is left behind unanswered. The queue does not open again.
std::vector<ScriptedCommand> ScriptedCommandQueue::close() {
    const std::lock_guard lock(mutex_);
    closed_ = true;
    std::vector<ScriptedCommand> taken(std::make_move_iterator(waiting_.begin()),
                                       std::make_move_iterator(waiting_.end()));
    waiting_.clear();
    return taken;
}

// Runs each `done` on the calling thread, skipping empty ones. The list is cleared afterwards so
// that a second call cannot answer the same command twice.
void Finish(std::vector<ScriptedCommand>& commands, ScriptedOutcome outcome) {
    for (ScriptedCommand& command : commands)
        if (command.done)
            command.done(outcome, {});
    commands.clear();
}

} // namespace zuv

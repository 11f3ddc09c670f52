#include "StopLatch.h"

namespace zuv {

void StopLatch::request(InputTime at, Clock::time_point now) {
    const std::lock_guard lock(mutex_);
    // The panel meets keys in the order the window system stamps them: a key
    // no later than the last press it handled has had its turn already.
    // After weeks without a press the wrap can make a new key look old; then
    // nothing is playing, and the panel meets the key itself in its turn.
    if (handled_ && !InputTimeAfter(at, *handled_))
        return;
    if (!stop_ || now - stopNoted_ >= Memory || InputTimeAfter(at, *stop_)) {
        stop_ = at;
        stopNoted_ = now;
    }
    pending_ = true;
}

void StopLatch::handledUpTo(InputTime at) {
    const std::lock_guard lock(mutex_);
    // Taken as it comes, not as the larger: after weeks without a press the
    // last one handled may look later than a new one across the wrap, and a
    // stale mark must never hide a new stop.
    handled_ = at;
    if (pending_ && !InputTimeAfter(*stop_, at))
        pending_ = false;
}

bool StopLatch::pending() const {
    const std::lock_guard lock(mutex_);
    return pending_;
}

bool StopLatch::covers(InputTime at, Clock::time_point now) const {
    const std::lock_guard lock(mutex_);
    return stop_ && now - stopNoted_ < Memory && !InputTimeAfter(at, *stop_);
}

void StopLatch::clear() {
    const std::lock_guard lock(mutex_);
    stop_.reset();
    pending_ = false;
    handled_.reset();
}

const StopLatch& StopLatch::never() {
    static const StopLatch latch;
    return latch;
}

} // namespace zuv

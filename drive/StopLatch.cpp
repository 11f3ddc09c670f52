#include "StopLatch.h"

namespace zuv {

void StopLatch::request(InputTime at) {
    const std::lock_guard lock(mutex_);
    // The panel handles presses in the order the window system stamps them:
    // a key no later than the last one it handled has had its turn already.
    // After weeks without a press the wrap can make a new key look old; then
    // nothing is playing, and the panel meets the key itself in its turn.
    if (handled_ && !InputTimeAfter(at, *handled_))
        return;
    if (!stop_ || InputTimeAfter(at, *stop_))
        stop_ = at;
}

void StopLatch::handledUpTo(InputTime at) {
    const std::lock_guard lock(mutex_);
    // Taken as it comes, not as the larger: after weeks without a press the
    // last one handled may look later than a new one across the wrap, and a
    // stale mark must never hide a new stop.
    handled_ = at;
    if (stop_ && !InputTimeAfter(*stop_, at))
        stop_.reset();
}

bool StopLatch::pending() const {
    const std::lock_guard lock(mutex_);
    return stop_.has_value();
}

bool StopLatch::covers(InputTime at) const {
    const std::lock_guard lock(mutex_);
    return stop_ && !InputTimeAfter(at, *stop_);
}

const StopLatch& StopLatch::never() {
    static const StopLatch latch;
    return latch;
}

} // namespace zuv

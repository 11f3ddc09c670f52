#pragma once

#include "EscapeKeyWatcher.h"
#include "StopLatch.h"

#include <memory>
#include <optional>

class QEvent;
class QObject;

namespace zuv {

// Esc in one of the program's own windows (the panel, the simulator's
// monitor) stops the robot, wherever the keyboard focus is in them: the
// command that is playing ends at its next step boundary and every press
// made before the Esc, mouse or keyboard, is dropped; presses made after it
// play as usual. A stop writes nothing of its own.
//
// On X11 a watcher on a connection of its own hears the Esc at once, while
// the panel's thread is still busy (EscapeKeyWatcher). Elsewhere (Wayland)
// only the panel's thread sees the Esc, in its turn: it then drops nothing
// that was queued before it, and stops nothing.
//
// Dialogs keep Esc for closing themselves.
class EscapeStop {
public:
    // Starts the watcher where the application runs on X11; where it cannot
    // start, says so on standard error and goes on without it.
    EscapeStop();
    EscapeStop(const EscapeStop&) = delete;
    EscapeStop& operator=(const EscapeStop&) = delete;

    // What the commands ask between their steps, and what the watcher tells.
    StopLatch& latch() noexcept { return latch_; }

    // For each of the operator's presses (mouse button, key, accelerator) on
    // its way to `receiver`, in the order they arrive: whether to drop it.
    // An Esc in one of the program's windows is the stop and is dropped too.
    bool drops(QObject& receiver, QEvent& event);

    // The time of the press last looked at by `drops`: the one being
    // delivered while a button's handler runs. None where the window system
    // gave none.
    std::optional<InputTime> lastPressTime() const noexcept { return lastPress_; }

    // For each window shown or given a new native window: from now on an
    // Esc in it is heard at once, if it is one of the program's own.
    void windowShown(QObject& receiver);

    // Whether the watcher runs: Esc then stops even a queued series.
    bool hearsEscAtOnce() const noexcept { return watcher_ != nullptr; }

    // The watcher's kernel thread id, for its scheduling; none without it.
    std::optional<pid_t> watcherThread() const noexcept {
        return watcher_ ? std::optional<pid_t>(watcher_->threadId()) : std::nullopt;
    }

private:
    StopLatch latch_;
    std::unique_ptr<EscapeKeyWatcher> watcher_;
    // When the key an accelerator comes from went down: Qt's accelerator
    // event carries no time of its own.
    std::optional<InputTime> lastKey_;
    std::optional<InputTime> lastPress_;
};

} // namespace zuv

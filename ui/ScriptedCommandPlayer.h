#pragma once

#include "ScriptedCommandQueue.h"
#include "StopLatch.h"

#include <QObject>

#include <optional>

class TForm1;

namespace zuv {

// Plays the commands scripts ask for on the panel's thread, through the
// handlers of the panel's own buttons, one after another and among the
// operator's presses by when each came: a press plays, before itself, the
// commands that came before it, and the commands wait for the presses that
// came before them. A stop drops the commands it covers, as it drops
// presses, and cuts the one playing short at its next step boundary.
class ScriptedCommandPlayer : public QObject {
    Q_OBJECT

public:
    ScriptedCommandPlayer(TForm1& form, StopLatch& latch, QObject* parent = nullptr);
    // Those still waiting are told the panel has closed.
    ~ScriptedCommandPlayer() override;

    // Where scripts' commands wait; any thread may push.
    ScriptedCommandQueue& queue() noexcept { return queue_; }

    // Before the handler of a press made at `at` (none: no time known):
    // plays every waiting command that came before it.
    void playArrivedBefore(std::optional<InputTime> at);

    // Any thread: a stop was asked at `at` without a key (Ferma). The panel
    // meets it in its turn, as it meets an Esc, and the commands and presses
    // after it play again.
    void stopAsked(InputTime at);

    // The panel is closing: no command plays any more, those waiting and
    // those asked from now on are told so.
    void close();

private:
    void playWaiting();
    void playOne(ScriptedCommand&& command);
    // Not now: a command is playing (an error box of its may be up) or a
    // dialog holds the panel. Tried again a moment later.
    bool mustWait() const;
    void tryAgainSoon();

    TForm1& form_;
    StopLatch& latch_;
    ScriptedCommandQueue queue_;
    bool playing_ = false;
    bool draining_ = false;
    bool retryPending_ = false;
};

} // namespace zuv

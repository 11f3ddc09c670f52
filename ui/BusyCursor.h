#pragma once

#include "StepPause.h"

#include <QObject>
#include <QTimer>
#include <QWidget>

#include <chrono>

namespace zuv {

// Shows that the robot is busy and that presses wait their turn: from the
// start of a command until the commands queued behind it have played too,
// the pointer over the program's windows is the busy cursor (an arrow with a
// watch: presses are still taken, and play in order). Once no command has
// started for a moment, every control has its own cursor again.
//
// The cursor is the X server's to draw: nothing of the window is repainted
// while commands play.
class BusyCursor : public QObject {
    Q_OBJECT

public:
    // Watches `window` (the panel) to have the cursor's picture ready
    // before the first command.
    explicit BusyCursor(QWidget* window);
    ~BusyCursor() override;

    // A command is about to play.
    void commandStarts();
    // It has returned; the next one may follow at once.
    void commandEnded();

    bool shown() const noexcept { return shown_; }

    // Longer than a step's pause with its likely overshoot: a command queued
    // behind the last one has started before this has passed.
    static constexpr std::chrono::milliseconds QuietBeforeIdle{2 * StepPauseMs + 5};

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void hide();

    QTimer idle_;
    bool shown_ = false;
    bool ready_ = false;
};

} // namespace zuv

#pragma once

#include "PortWrite.h"

#include <QTimer>
#include <QWidget>

#include <chrono>

namespace zuv {

// Holds a window's repaints back while the robot is being driven and lets
// them through once it has been quiet for a while. A repaint between two
// queued commands (the raster engine, the image upload, a round trip to the
// display server) is spent before the next command's first write; drawn
// afterwards, it costs the robot nothing. Only the pixels wait: the widgets'
// state follows every change.
//
// A child of the window: it goes with it.
class RepaintWhenQuiet : public QObject {
public:
    // Longer than a step's pause with any likely overshoot: a command queued
    // behind the last one has started before this has passed.
    static constexpr std::chrono::milliseconds Quiet{2 * StepPauseMs + 10};

    explicit RepaintWhenQuiet(QWidget& window)
        : QObject(&window)
        , window_(window) {
        timer_.setSingleShot(true);
        timer_.setInterval(Quiet);
        connect(&timer_, &QTimer::timeout, this, [this] { window_.setUpdatesEnabled(true); });
    }

    // The robot is busy: the window's picture waits until Quiet after the
    // last call.
    void noteActivity() {
        if (window_.isVisible() && window_.updatesEnabled())
            window_.setUpdatesEnabled(false);
        timer_.start();
    }

private:
    QWidget& window_;
    QTimer timer_;
};

} // namespace zuv

#pragma once

#include "PortWrite.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <vector>

namespace zuv {

// Holds a window's repaints and relayouts back while the robot is being
// driven and lets them through once it has been quiet for a while. A repaint
// or a relayout between two queued commands (the raster engine, the image
// upload, a round trip to the display server; a label's new text measured
// again, word wrap and all) is spent before the next command's first write;
// done afterwards, it costs the robot nothing. Only the pixels and the
// geometry wait: the widgets' state follows every change.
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
        connect(&timer_, &QTimer::timeout, this, &RepaintWhenQuiet::release);
        // A layout acts on its widget's LayoutRequest before any filter on the
        // widget itself is asked: only the application's filters come first.
        QCoreApplication::instance()->installEventFilter(this);
    }

    // The robot is busy: the window's picture and layout wait until Quiet
    // after the last call.
    void noteActivity() {
        if (window_.isVisible() && window_.updatesEnabled()) {
            window_.setUpdatesEnabled(false);
            holding_ = true;
        }
        timer_.start();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (!holding_ || event->type() != QEvent::LayoutRequest || !watched->isWidgetType())
            return false;
        auto* widget = static_cast<QWidget*>(watched);
        if (widget->window() != &window_)
            return false;
        if (std::find(held_.begin(), held_.end(), widget) == held_.end())
            held_.emplace_back(widget);
        return true;
    }

private:
    void release() {
        holding_ = false;
        // Asked again in the order they came: an inner layout's answer may
        // change what the outer one has to do, as it would have.
        for (const QPointer<QWidget>& widget : held_)
            if (widget != nullptr)
                QCoreApplication::postEvent(widget, new QEvent(QEvent::LayoutRequest));
        held_.clear();
        window_.setUpdatesEnabled(true);
    }

    QWidget& window_;
    QTimer timer_;
    bool holding_ = false;
    std::vector<QPointer<QWidget>> held_;
};

} // namespace zuv

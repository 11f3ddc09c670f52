#pragma once

#include "FloorTrail.h"
#include "ParallelPort.h"
#include "PortWrite.h"
#include "RegisterValues.h"
#include "SignalHistory.h"
#include "StepPause.h"

#include <QTimer>
#include <QWidget>

#include <array>
#include <chrono>

class QBoxLayout;
class QLabel;

namespace zuv {

class FloorView;
class SignalLamp;
class TimingDiagram;

// A window onto the simulated parallel port: a lamp per data line and one for
// STROBE, what each register last got (in hex and binary), the steps each
// track has taken, the robot on the floor where those steps take it, and a
// timing diagram of the last two seconds of writes. Narrow, the floor and the
// diagram stand one above the other; with room, side by side. Smaller than
// all of it needs, the window scrolls.
//
// Feed it every write with record(), e.g. as an observer of SimulatedPort.
//
// What it shows catches up with the writes once the port has been quiet for
// a little longer than a step's pause: between commands queued behind one
// another the window is not drawn (each drawing would come before the next
// command's first write, several milliseconds now and then), and at the end
// of the queue all of it is, the timing diagram with every step. Windows drew
// its windows that way too, only once no input was waiting.
class PortMonitor : public QWidget {
    Q_OBJECT

public:
    // `initial`: what the registers hold before the first write recorded.
    explicit PortMonitor(RegisterValues initial = {}, QWidget* parent = nullptr);

    // Takes one write. Callable from any thread: off the window's own thread
    // the write is queued to it, in order.
    void record(const PortEvent& event);

    // Shows how the steps are scheduled (`summary`), with `detail` when the
    // pointer rests on it.
    void showStepScheduling(const QString& summary, const QString& detail);

    // True while writes are recorded that the window does not show yet.
    bool catchingUp() const { return catchUp_.isActive(); }

    // Longer than a step's pause with its likely overshoot: a command queued
    // behind the last one has started before this has passed.
    static constexpr std::chrono::milliseconds QuietBeforeShowing{2 * StepPauseMs + 5};

    const SignalHistory& history() const noexcept { return history_; }
    const FloorTrail& floor() const noexcept { return floor_; }

    // From this width on, the floor and the diagram stand side by side, if
    // both have the room they need there.
    static constexpr int SideBySideWidth = 760;

    // The smallest window that shows all of it without scrolling, as the
    // current fonts need it, the floor above the diagram.
    QSize wholeSize() const;
    // The window goes no smaller than this; below wholeSize() it scrolls.
    static constexpr QSize SmallestSize{160, 120};

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void showLatest();
    void showRegisters();
    void showPose();

    SignalHistory history_;
    FloorTrail floor_;
    RegisterValues registers_;

    std::array<SignalLamp*, 8> dataLamps_{};
    SignalLamp* strobeLamp_ = nullptr;
    QLabel* dataLabel_ = nullptr;
    QLabel* controlLabel_ = nullptr;
    QLabel* leftSteps_ = nullptr;
    QLabel* rightSteps_ = nullptr;
    TimingDiagram* diagram_ = nullptr;
    FloorView* floorView_ = nullptr;
    QLabel* poseLabel_ = nullptr;
    QLabel* schedulingLabel_ = nullptr;
    QBoxLayout* views_ = nullptr;
    QWidget* content_ = nullptr;
    QTimer catchUp_;
};

} // namespace zuv

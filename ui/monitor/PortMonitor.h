#pragma once

#include "FloorTrail.h"
#include "ParallelPort.h"
#include "RegisterValues.h"
#include "SignalHistory.h"

#include <QWidget>

#include <array>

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
// diagram stand one above the other; with room, side by side.
//
// Feed it every write with record(), e.g. as an observer of SimulatedPort.
class PortMonitor : public QWidget {
    Q_OBJECT

public:
    // `initial`: what the registers hold before the first write recorded.
    explicit PortMonitor(RegisterValues initial = {}, QWidget* parent = nullptr);

    // Takes one write. Callable from any thread: off the window's own thread
    // the write is queued to it, in order.
    void record(const PortEvent& event);

    const SignalHistory& history() const noexcept { return history_; }
    const FloorTrail& floor() const noexcept { return floor_; }

    // From this width on, the floor and the diagram stand side by side.
    static constexpr int SideBySideWidth = 760;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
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
    QBoxLayout* views_ = nullptr;
};

} // namespace zuv

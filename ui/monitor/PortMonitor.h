#pragma once

#include "ParallelPort.h"
#include "RegisterValues.h"
#include "SignalHistory.h"
#include "TrackOdometer.h"

#include <QWidget>

#include <array>

class QLabel;

namespace zuv {

class SignalLamp;
class TimingDiagram;

// A window onto the simulated parallel port: a lamp per data line and one for
// STROBE, what each register last got (in hex and binary), the steps each
// track has taken, and a timing diagram of the last two seconds of writes.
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
    const TrackOdometer& odometer() const noexcept { return odometer_; }

private:
    void showRegisters();

    SignalHistory history_;
    TrackOdometer odometer_;
    RegisterValues registers_;

    std::array<SignalLamp*, 8> dataLamps_{};
    SignalLamp* strobeLamp_ = nullptr;
    QLabel* dataLabel_ = nullptr;
    QLabel* controlLabel_ = nullptr;
    QLabel* leftSteps_ = nullptr;
    QLabel* rightSteps_ = nullptr;
    TimingDiagram* diagram_ = nullptr;
};

} // namespace zuv

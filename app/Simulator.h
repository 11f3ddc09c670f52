#pragma once

#include "PortMonitor.h"
#include "SimulatedPort.h"
#include "SimulatorOptions.h"
#include "StepScheduling.h"
#include "VcdTrace.h"
#include "WholeFlushFile.h"

#include <memory>
#include <optional>
#include <ostream>
#include <string>

namespace zuv {

// What the simulator adds around the panel: the simulated port with its trace
// on standard output, the port monitor window beside the panel, and on request
// a Value Change Dump of every write for a waveform viewer.
//
// The traces are conveniences beside the panel: one that cannot be written any
// more is reported once and stopped, and the robot goes on.
class Simulator {
public:
    Simulator();
    ~Simulator();
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    // Opens what the options ask for and shows the monitor. Returns nothing to
    // go on, or the exit code the program must end with at once, having said
    // why on standard error.
    std::optional<int> configure(const SimulatorOptions& options);

    SimulatedPort& port() noexcept { return port_; }

    // Shows in the monitor how the steps are scheduled, once that is decided.
    void showStepScheduling(const StepScheduling& scheduling);

private:
    void scheduleVcdFlush();
    void flushVcd();
    // Reports, once, that the dump cannot be written, and stops it.
    void stopVcd();
    // Closes the dump with its last timestamp, however the process ends.
    void finishVcd() noexcept;
    static void finishVcdAtExit();

    // Declared before the port so that they outlive every write it observes.
    std::string vcdPath_;
    std::unique_ptr<WholeFlushFile> vcdFile_;
    std::unique_ptr<std::ostream> vcdStream_;
    std::unique_ptr<VcdTrace> vcd_;
    bool vcdFlushPending_ = false;
    SimulatedPort port_;
    std::unique_ptr<PortMonitor> monitor_;
};

} // namespace zuv

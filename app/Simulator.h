#pragma once

#include "PortMonitor.h"
#include "SimulatedPort.h"
#include "VcdTrace.h"

#include <fstream>
#include <memory>
#include <optional>

namespace zuv {

// What the simulator adds around the panel: the simulated port with its trace
// on standard output, the port monitor window beside the panel, and on request
// a Value Change Dump of every write for a waveform viewer.
class Simulator {
public:
    Simulator();
    ~Simulator();
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    // Reads the simulator's own options ("--vcd FILE", "--help") and opens what
    // they ask for. Returns nothing to go on, or the exit code the program must
    // end with at once, having said why on standard error (or printed the help).
    std::optional<int> Configure(int argc, char** argv);

    SimulatedPort& port() noexcept { return port_; }

private:
    void scheduleVcdFlush();

    // Declared before the port so that it outlives every write it observes.
    std::ofstream vcdFile_;
    std::unique_ptr<VcdTrace> vcd_;
    bool vcdFlushPending_ = false;
    SimulatedPort port_;
    std::unique_ptr<PortMonitor> monitor_;
};

} // namespace zuv

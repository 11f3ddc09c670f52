// Plays every motion command and a release on the simulated port, so the
// drive's exact writes and pauses can be watched without a robot.
#include "MotionCommand.h"
#include "PortWrite.h"
#include "ProgramClock.h"
#include "SimulatedPort.h"

#include <iostream>

int main() {
    zuv::SimulatedPort port(std::cout, zuv::ProgramStart());
    zuv::PortBinding binding(port);
    for (std::size_t i = 0; i < zuv::MotionCommandCount; ++i)
        zuv::RunMotionCommand(static_cast<zuv::MotionCommand>(i));
    zuv::ReleaseMotors();
    return 0;
}

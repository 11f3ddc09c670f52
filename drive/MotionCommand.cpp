/*
 * Plays a command's patterns in table order, asking for a stop ahead of each one.
 */
#include "MotionCommand.h"

#include "PortWrite.h"

#include <cstdint>

namespace zuv {

void RunMotionCommand(ParallelPort& port, MotionCommand command, const StopLatch& stop) {
    for (const std::uint8_t pattern : PatternsOf(command)) {
        if (stop.pending())
            return;
        StepMotors(port, pattern);
    }
}

} // namespace zuv

#include "MotionCommand.h"

#include "PortWrite.h"

namespace zuv {

void RunMotionCommand(MotionCommand command) {
    for (const std::uint8_t pattern : PatternsOf(command))
        StepMotors(pattern);
}

} // namespace zuv

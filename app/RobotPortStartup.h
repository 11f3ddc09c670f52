#pragma once

#include "ParallelPort.h"

#include <memory>

namespace zuv {

// Opens the robot's port, as the settings file chooses it or, without one,
// the parallel port, before the panel appears. When the settings cannot be
// used or the port cannot be opened, says which file, key or device, why and
// what to do, on standard error and, where a person sees the windows, in a
// message box, and returns nothing: the program must then end with code 1.
std::unique_ptr<ParallelPort> OpenRobotPortOrExplain();

} // namespace zuv

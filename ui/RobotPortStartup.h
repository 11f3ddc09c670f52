#pragma once

#include "ParportDevice.h"

#include <optional>

namespace zuv {

// Opens the robot's parallel port before the panel appears. When it cannot be
// opened, says which device, why and what to do, on standard error and in a
// message box, and returns nothing: the program must then end with code 1.
std::optional<ParportDevice> OpenRobotPortOrExplain();

} // namespace zuv

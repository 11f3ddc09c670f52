#include "RobotPortStartup.h"

#include "ErrorDisplay.h"

#include <cstdio>
#include <system_error>

namespace zuv {

std::optional<ParportDevice> OpenRobotPortOrExplain() {
    try {
        return ParportDevice::Open();
    } catch (const std::system_error& e) {
        ShowException(e);
        std::fputs("Il programma non parte senza la porta parallela; per provarlo senza robot "
                   "usare zuv-robot-sim.\n",
                   stderr);
        return std::nullopt;
    }
}

} // namespace zuv

#include "RobotPortStartup.h"

#include "ErrorDisplay.h"

#include <stdexcept>

namespace zuv {

std::optional<ParportDevice> OpenRobotPortOrExplain() {
    try {
        return ParportDevice::Open();
    } catch (const std::runtime_error& e) {
        ShowError(ErrorMessageText(QString::fromUtf8(e.what())) +
                  "\nIl programma non parte senza la porta parallela; per provarlo senza robot "
                  "usare zuv-robot-sim.");
        return std::nullopt;
    }
}

} // namespace zuv

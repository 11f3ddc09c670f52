#pragma once

#include <string_view>

namespace zuv {

// One line on standard error, "zuv-robot-remoto: " before it, written at
// once so that lines from the door's connections never mix.
void TellOperator(std::string_view text);

} // namespace zuv

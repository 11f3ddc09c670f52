#pragma once

#include <string>

namespace zuv {

// zuv-robot-remoto --imposta-password: asks for the new password (twice,
// without echo, on a terminal; one line from standard input otherwise, for
// scripts), checks it and writes its hash to `path`, the user's alone.
// Returns the exit code; says on standard error what went wrong.
int SetPasswordCommand(const std::string& path);

} // namespace zuv

#pragma once

#include <QStringList>

namespace zuv {

// zuv-robot-comando: plays on the running panel the commands named on the
// command line or read from a script, and returns the exit code.
int RunCommandTool(const QStringList& arguments);

} // namespace zuv

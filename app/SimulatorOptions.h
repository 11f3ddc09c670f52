#pragma once

#include <optional>
#include <string>
#include <variant>

namespace zuv {

// What the simulator was asked for on its command line.
struct SimulatorOptions {
    // The file for the Value Change Dump, its bytes exactly as given (a Linux
    // file name need not be valid text in any encoding).
    std::optional<std::string> vcdPath;
    bool vcdLinesOnly = false;
};

// Reads the command line before anything graphical exists, so that --help,
// --version and a wrong option work without a display. Returns the options, or
// the exit code the program must end with at once, having printed the help or
// the version on standard output, or said in Italian on standard error what is
// wrong with the command line.
std::variant<SimulatorOptions, int> ParseSimulatorOptions(int argc, const char* const* argv);

} // namespace zuv

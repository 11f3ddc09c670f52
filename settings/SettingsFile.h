#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zuv {

// Below each configuration folder of the XDG base directories.
inline constexpr std::string_view SettingsRelativePath = "zuv-robot/zuv-robot.conf";

// A settings file has a few hundred bytes; anything beyond this is not one.
inline constexpr long MaxSettingsFileSize = 64 * 1024;

// Where the settings file may be, most important first: the user's
// configuration directory, then each of the system's (XDG base directories).
// Unset, empty or relative values fall back as the XDG rules say.
std::vector<std::string> SettingsFileCandidates(const char* xdgConfigHome, const char* home,
                                                const char* xdgConfigDirs);

struct SettingsFile {
    std::string path;
    std::string text;
};

// The first settings file that exists, read whole; nothing when there is
// none. Only a file that is not there is no file: one that is there but
// cannot be looked at or read (a folder on its way that the user may not
// enter, a symbolic link that leads nowhere or in circles, not a regular
// file, larger than MaxSettingsFileSize) throws SettingsError.
std::optional<SettingsFile> ReadFirstSettingsFile();

// Where the settings file is looked for, in Italian, for a message about a
// port that could not be opened without one; names a zuv-robot.conf found
// one folder too high.
std::string SettingsFileAdvice();

} // namespace zuv

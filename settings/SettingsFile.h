#pragma once

#include "SettingsSection.h"

#include <optional>
#include <string>

namespace zuv {

// A settings file has a few hundred bytes; anything beyond this is not one.
inline constexpr long MaxSettingsFileSize = 64 * 1024;

struct SettingsFile {
    std::string path;
    std::string text;
};

// The first settings file that exists (SettingsFileCandidates), read whole;
// nothing when there is none. Only a file that is not there is no file: one
// that is there but cannot be looked at or read (a folder on its way that the
// user may not enter, a symbolic link that leads nowhere or in circles, not a
// regular file, larger than MaxSettingsFileSize) throws SettingsError, in the
// words of `section`, the one about to be read from it.
std::optional<SettingsFile> ReadFirstSettingsFile(const SettingsSection& section);

// Where the settings file is looked for, in Italian, for a message about a
// port that could not be opened without one; names a zuv-robot.conf found
// one folder too high.
std::string SettingsFileAdvice();

} // namespace zuv

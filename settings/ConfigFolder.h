#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zuv {

// The program's folder below each configuration folder of the XDG base
// directories, and the settings file in it.
inline constexpr std::string_view ConfigFolderName = "zuv-robot";
inline constexpr std::string_view SettingsFileName = "zuv-robot.conf";

// The user's folder of the program: $XDG_CONFIG_HOME/zuv-robot, else
// $HOME/.config/zuv-robot; nothing when neither variable holds an absolute
// path. Unset, empty or relative values fall back as the XDG rules say.
std::optional<std::string> UserConfigFolder(const char* xdgConfigHome, const char* home);
// The same from this process's environment.
std::optional<std::string> UserConfigFolder();

// Where the settings file may be, most important first: in the user's folder
// of the program, then below each of the system's configuration folders
// ($XDG_CONFIG_DIRS, else /etc/xdg).
std::vector<std::string> SettingsFileCandidates(const char* xdgConfigHome, const char* home,
                                                const char* xdgConfigDirs);
// The same from this process's environment.
std::vector<std::string> SettingsFileCandidates();

// The user's folder of the program as a message names it: ~ for the home
// folder, as a person types it; ~/.config/zuv-robot where no variable names
// a folder.
std::string UserConfigFolderInMessages();

// The settings file a message tells a person to change: `read`, the one the
// program read, or, when it read none, the user's own, where one would be
// written.
std::string SettingsFileInMessages(const std::string& read = {});

} // namespace zuv

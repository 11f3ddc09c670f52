/*
 * Derives the program's folder and the candidate settings files from the XDG variables and HOME,
 * and words these paths for messages. The overloads with parameters hold the rules and those
 * without read the environment. Paths are only composed here: nothing checks that they exist.
 */
#include "ConfigFolder.h"

#include <cstdlib>

namespace zuv {

namespace {

// Where $XDG_CONFIG_HOME points when it is not set, below $HOME.
constexpr std::string_view HomeConfigFolder = ".config";

// Null and "" both give false, so unset and empty variables take the same fallback.
bool IsAbsolute(const char* value) {
    return value != nullptr && value[0] == '/';
}

std::string InFolder(std::string_view folder, std::string_view name) {
    return std::string(folder) + "/" + std::string(name);
}

// `path` with $HOME written ~ when it lies below it.
std::string WithTilde(const std::string& path) {
    const char* home = std::getenv("HOME");
    if (!IsAbsolute(home))
        return path;
    std::string_view folder = home;
    while (folder.size() > 1 && folder.back() == '/')
        folder.remove_suffix(1);
    // The character after the folder must be a slash: with HOME=/home/user, /home/user2/x stays as
    // it is. A HOME of / alone is not shortened either.
    if (folder.size() <= 1 || !path.starts_with(folder) || path.size() == folder.size() ||
        path[folder.size()] != '/')
        return path;
    std::string_view below = std::string_view(path).substr(folder.size());
    // HOME=/home/user/ yields /home/user//.config/zuv-robot, since InFolder always adds a slash;
    // dropping the extra one gives ~/.config/zuv-robot.
    while (below.starts_with("//"))
        below.remove_prefix(1);
    return "~" + std::string(below);
}

} // namespace

std::optional<std::string> UserConfigFolder(const char* xdgConfigHome, const char* home) {
    if (IsAbsolute(xdgConfigHome))
        return InFolder(xdgConfigHome, ConfigFolderName);
    if (IsAbsolute(home))
        return InFolder(InFolder(home, HomeConfigFolder), ConfigFolderName);
    return std::nullopt;
}

std::optional<std::string> UserConfigFolder() {
    return UserConfigFolder(std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME"));
}

std::vector<std::string> SettingsFileCandidates(const char* xdgConfigHome, const char* home,
                                                const char* xdgConfigDirs) {
    std::vector<std::string> candidates;
    if (const std::optional<std::string> folder = UserConfigFolder(xdgConfigHome, home))
        candidates.push_back(InFolder(*folder, SettingsFileName));

    std::string_view dirs =
        xdgConfigDirs != nullptr && xdgConfigDirs[0] != '\0' ? xdgConfigDirs : "/etc/xdg";
    // Each part between colons is judged alone and keeps its rank: "/a::b:/c" gives candidates
    // below /a and /c, skipping the empty and the relative part. If none is absolute, /etc/xdg is
    // not tried in their place.
    while (true) {
        const auto colon = dirs.find(':');
        const std::string dir(dirs.substr(0, colon));
        if (IsAbsolute(dir.c_str()))
            candidates.push_back(InFolder(InFolder(dir, ConfigFolderName), SettingsFileName));
        if (colon == std::string_view::npos)
            break;
        dirs = dirs.substr(colon + 1);
    }
    return candidates;
}

std::vector<std::string> SettingsFileCandidates() {
    return SettingsFileCandidates(std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME"),
                                  std::getenv("XDG_CONFIG_DIRS"));
}

std::string UserConfigFolderInMessages() {
    if (const std::optional<std::string> folder = UserConfigFolder())
        return WithTilde(*folder);
    return InFolder(InFolder("~", HomeConfigFolder), ConfigFolderName);
}

std::string SettingsFileInMessages(const std::string& read) {
    return read.empty() ? InFolder(UserConfigFolderInMessages(), SettingsFileName) : read;
}

} // namespace zuv

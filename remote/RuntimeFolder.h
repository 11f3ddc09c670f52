#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zuv {

// A folder of the user's alone (0700) for the launcher's sockets and the X
// cookie, under $XDG_RUNTIME_DIR (else /tmp), named after the launcher's
// process: zuv-robot-remoto-PID-XXXXXX. Removed, with the files the
// launcher names, when the object goes.
class RuntimeFolder {
public:
    // `files`: the names the launcher puts in it, the only ones ever
    // removed. Folders of this user left by a launcher that was killed (its
    // process gone, or now another program) go first. Throws SystemError.
    explicit RuntimeFolder(std::vector<std::string> files);
    ~RuntimeFolder();
    RuntimeFolder(const RuntimeFolder&) = delete;
    RuntimeFolder& operator=(const RuntimeFolder&) = delete;

    const std::string& path() const noexcept { return path_; }
    std::string file(std::string_view name) const { return path_ + "/" + std::string(name); }

private:
    std::string path_;
    std::vector<std::string> files_;
};

// Where the folders go: $XDG_RUNTIME_DIR when it is a path, else /tmp.
std::string RuntimeParent();

// Removes, under `parent`, this user's folders named zuv-robot-remoto-PID-*
// whose PID is no launcher's any more, with the files named in `files`; a
// folder with anything else in it is left. Returns how many went.
int RemoveStaleRuntimeFolders(const std::string& parent, const std::vector<std::string>& files);

} // namespace zuv

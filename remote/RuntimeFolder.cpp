/*
 * Gives the launcher a private folder whose name carries its process id, and uses that id at a
 * later start to tell abandoned folders from live ones. The constructor sweeps the parent, then
 * creates its own folder; the destructor removes it. Both removals go through Remove, which
 * touches only the listed file names.
 */
#include "RuntimeFolder.h"

#include "FileDescriptor.h"
#include "InterruptedCalls.h"
#include "SystemError.h"

#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace zuv {

namespace {

constexpr std::string_view Prefix = "zuv-robot-remoto-";
// What the kernel keeps of the launcher's name (15 characters).
constexpr std::string_view LauncherComm = "zuv-robot-remot";

// A process that is gone has no comm file, so the open fails and the answer is no. An id taken
// over by another program fails the comparison instead.
bool IsLauncher(pid_t pid) {
    const std::string path = "/proc/" + std::to_string(pid) + "/comm";
    FileDescriptor fd(RetryInterrupted([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); }));
    if (!fd.valid())
        return false;
    char name[32] = {};
    const ssize_t got = RetryInterrupted([&] { return ::read(fd.get(), name, sizeof name - 1); });
    std::string_view comm(name, got > 0 ? static_cast<std::size_t>(got) : 0);
    if (!comm.empty() && comm.back() == '\n')
        comm.remove_suffix(1);
    return comm == LauncherComm;
}

// Names that are not there are passed over. rmdir refuses a folder that still holds something,
// which is what keeps files not in the list.
void Remove(const std::string& folder, const std::vector<std::string>& files) {
    for (const std::string& name : files)
        ::unlink((folder + "/" + name).c_str());
    ::rmdir(folder.c_str());
}

} // namespace

std::string RuntimeParent() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    return runtime != nullptr && runtime[0] == '/' ? std::string(runtime) : std::string("/tmp");
}

int RemoveStaleRuntimeFolders(const std::string& parent, const std::vector<std::string>& files) {
    const auto close = [](DIR* opened) { ::closedir(opened); };
    std::unique_ptr<DIR, decltype(close)> folder(::opendir(parent.c_str()), close);
    if (!folder)
        return 0;
    // Collected first and removed after the loop, so the directory does not change while readdir
    // walks it.
    std::vector<std::string> stale;
    while (const dirent* entry = ::readdir(folder.get())) {
        const std::string_view name = entry->d_name;
        if (name.substr(0, Prefix.size()) != Prefix)
            continue;
        const std::string_view rest = name.substr(Prefix.size());
        // For zuv-robot-remoto-1234-Ab3dEf the rest is 1234-Ab3dEf, the dash is at 4 and the id is
        // 1234.
        const std::size_t dash = rest.find('-');
        if (dash == 0 || dash == std::string_view::npos)
            continue;
        char* end = nullptr;
        const std::string number(rest.substr(0, dash));
        const long pid = std::strtol(number.c_str(), &end, 10);
        if (*end != '\0' || pid <= 0)
            continue;
        const std::string path = parent + "/" + std::string(name);
        struct stat status {};
        // Not a link, and the user's own: another user's is not ours to touch.
        if (::lstat(path.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) ||
            status.st_uid != ::getuid())
            continue;
        // A folder with this process's own id may belong to a live RuntimeFolder, so it stays.
        if (pid != ::getpid() && !IsLauncher(static_cast<pid_t>(pid)))
            stale.push_back(path);
    }
    int removed = 0;
    for (const std::string& path : stale) {
        Remove(path, files);
        // Counts by looking whether the path is gone, so a folder that rmdir left adds nothing.
        removed += ::access(path.c_str(), F_OK) != 0;
    }
    return removed;
}

RuntimeFolder::RuntimeFolder(std::vector<std::string> files)
    : files_(std::move(files)) {
    const std::string parent = RuntimeParent();
    RemoveStaleRuntimeFolders(parent, files_);
    // mkdtemp replaces the six X in place, so `pattern` holds the real path only after it
    // succeeds.
    std::string pattern =
        parent + "/" + std::string(Prefix) + std::to_string(::getpid()) + "-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr)
        throw SystemError(errno, "impossibile creare una cartella per i socket in " + parent);
    path_ = pattern;
}

RuntimeFolder::~RuntimeFolder() {
    Remove(path_, files_);
}

} // namespace zuv

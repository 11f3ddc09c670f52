#include "ChildProcess.h"

#include "FileDescriptor.h"
#include "InterruptedCalls.h"
#include "SystemError.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace zuv {

namespace {

// How long a killed process may take to go (a process in uninterruptible
// sleep, on a disk or a device, cannot go at once).
constexpr auto KillGrace = std::chrono::seconds(2);
// How often a stop looks whether the child has gone.
constexpr auto StopPoll = std::chrono::milliseconds(10);

bool IsExecutableFile(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

// Where execve finds the program: a name is looked up in the parent's PATH,
// so that the child needs nothing but system calls before it runs it.
std::string ProgramPath(const std::string& name) {
    if (name.find('/') != std::string::npos) {
        if (!IsExecutableFile(name))
            throw SystemError(::access(name.c_str(), F_OK) == 0 ? EACCES : ENOENT,
                              "impossibile eseguire " + name);
        return name;
    }
    const char* path = std::getenv("PATH");
    std::string folders = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= folders.size()) {
        const std::size_t end = std::min(folders.find(':', start), folders.size());
        const std::string folder = folders.substr(start, end - start);
        const std::string candidate = (folder.empty() ? "." : folder) + "/" + name;
        if (IsExecutableFile(candidate))
            return candidate;
        start = end + 1;
    }
    throw SystemError(ENOENT,
                      "impossibile eseguire " + name + ": non è in nessuna cartella di PATH");
}

// Only system calls from here to execve: the parent may have threads, and
// the child has just one of them.
[[noreturn]] void BecomeChild(const char* program, char* const* argv, char* const* envp, int output,
                              const std::vector<int>& passed, int nullInput, int failures,
                              pid_t parent) {
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    // The parent may have died before the line above: nothing would tell us.
    if (::getppid() != parent)
        ::_exit(127);
    ::setpgid(0, 0);
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    // The C library refuses the signals it keeps for its threads (32 and 33),
    // yet an ignored one outlives execve: whoever started us may have
    // ignored it. All zeroes is SIG_DFL with no flags in the kernel's own
    // layout, whatever the architecture orders its fields.
    const unsigned long kernelDefault[8] = {};
    for (int signo = 1; signo < NSIG; ++signo)
        if (signo != SIGKILL && signo != SIGSTOP && ::sigaction(signo, &standard, nullptr) != 0)
            ::syscall(SYS_rt_sigaction, signo, kernelDefault, nullptr, (NSIG - 1) / 8);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);

    const auto fail = [failures] {
        const int error = errno;
        [[maybe_unused]] const ssize_t told = ::write(failures, &error, sizeof error);
        ::_exit(127);
    };
    // The passed descriptors go up out of the way first, then down to 3, 4 ...
    // where one of them may have been.
    int highest = std::max({output, nullInput, failures, 2});
    for (int fd : passed)
        highest = std::max(highest, fd);
    const int above = std::max(highest + 1, 3 + static_cast<int>(passed.size()));
    int moved[64];
    const std::size_t count = std::min<std::size_t>(passed.size(), 64);
    for (std::size_t i = 0; i < count; ++i)
        if ((moved[i] = ::fcntl(passed[i], F_DUPFD, above)) < 0)
            fail();
    if (::dup2(nullInput, STDIN_FILENO) < 0)
        fail();
    if (output >= 0 && (::dup2(output, STDOUT_FILENO) < 0 || ::dup2(output, STDERR_FILENO) < 0))
        fail();
    for (std::size_t i = 0; i < count; ++i)
        if (::dup2(moved[i], 3 + static_cast<int>(i)) < 0)
            fail();
    // Everything else goes at exec, however high its number: the failure
    // pipe must stay open until then to tell a failed exec.
    const unsigned first = 3 + static_cast<unsigned>(count);
    if (::close_range(first, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
        rlimit limit{};
        ::getrlimit(RLIMIT_NOFILE, &limit);
        for (rlim_t fd = first; fd < limit.rlim_cur; ++fd)
            ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
    }
    ::execve(program, argv, envp);
    fail();
    ::_exit(127);
}

} // namespace

ChildProcess::ChildProcess(const ChildSpec& spec) {
    if (spec.argv.empty())
        throw SystemError(EINVAL, "nessun programma da avviare");
    if (spec.passed.size() > 64)
        throw SystemError(EINVAL, "troppi descrittori per " + spec.argv[0]);
    const std::string program = ProgramPath(spec.argv[0]);
    std::vector<char*> argv;
    for (const std::string& arg : spec.argv)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& variable : spec.environment)
        envp.push_back(const_cast<char*>(variable.c_str()));
    envp.push_back(nullptr);

    const FileDescriptor nullInput(
        RetryInterrupted([] { return ::open("/dev/null", O_RDONLY | O_CLOEXEC); }));
    if (!nullInput.valid())
        throw SystemError(errno, "impossibile aprire /dev/null per " + spec.argv[0]);
    int failurePipe[2];
    if (::pipe2(failurePipe, O_CLOEXEC) != 0)
        throw SystemError(errno, "impossibile avviare " + spec.argv[0]);
    FileDescriptor failuresRead(failurePipe[0]);
    FileDescriptor failuresWrite(failurePipe[1]);

    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0)
        throw SystemError(errno, "impossibile avviare " + spec.argv[0]);
    if (pid == 0)
        BecomeChild(program.c_str(), argv.data(), envp.data(), spec.output, spec.passed,
                    nullInput.get(), failuresWrite.get(), parent);
    pid_ = pid;
    failuresWrite.reset();
    int error = 0;
    const ssize_t got =
        RetryInterrupted([&] { return ::read(failuresRead.get(), &error, sizeof error); });
    if (got == static_cast<ssize_t>(sizeof error)) {
        RetryInterrupted([&] { return ::waitpid(pid_, &status_, 0); });
        pid_ = -1;
        throw SystemError(error, "impossibile eseguire " + program);
    }
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1))
    , status_(other.status_) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        if (running())
            stop(std::chrono::seconds(3));
        pid_ = std::exchange(other.pid_, -1);
        status_ = other.status_;
    }
    return *this;
}

ChildProcess::~ChildProcess() {
    if (running())
        stop(std::chrono::seconds(3));
}

bool ChildProcess::ended() {
    if (pid_ <= 0)
        return true;
    int status = 0;
    const pid_t got = RetryInterrupted([&] { return ::waitpid(pid_, &status, WNOHANG); });
    if (got == 0)
        return false;
    if (got == pid_)
        status_ = status;
    // ECHILD: somebody else reaped it; it is gone all the same.
    forget();
    return true;
}

bool ChildProcess::waitFor(std::chrono::milliseconds time, int hurry) {
    const auto deadline = std::chrono::steady_clock::now() + time;
    while (!ended()) {
        const auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::milliseconds::zero())
            return false;
        const auto step = std::min<std::chrono::steady_clock::duration>(left, StopPoll);
        const int milliseconds =
            static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(step).count());
        if (hurry >= 0) {
            pollfd ready{hurry, POLLIN, 0};
            if (::poll(&ready, 1, milliseconds) == 1 && (ready.revents & POLLIN) != 0)
                return ended();
        } else {
            std::this_thread::sleep_for(step);
        }
    }
    return true;
}

StopOutcome ChildProcess::stop(std::chrono::milliseconds grace, int hurry) {
    if (ended())
        return StopOutcome::Ended;
    ::kill(pid_, SIGTERM);
    if (waitFor(grace, hurry))
        return StopOutcome::Ended;
    ::kill(pid_, SIGKILL);
    if (waitFor(std::chrono::duration_cast<std::chrono::milliseconds>(KillGrace), -1))
        return StopOutcome::Killed;
    // Left to init once this process ends; waiting longer would hang the stop.
    forget();
    return StopOutcome::Unkillable;
}

void ChildProcess::forget() noexcept {
    pid_ = -1;
}

std::vector<std::string> EnvironmentWith(const std::vector<std::string>& set,
                                         const std::vector<std::string>& unset) {
    const auto nameOf = [](std::string_view variable) {
        return variable.substr(0, variable.find('='));
    };
    std::vector<std::string> result;
    for (char** variable = environ; variable != nullptr && *variable != nullptr; ++variable) {
        const std::string_view name = nameOf(*variable);
        const auto named = [&](const std::string& other) { return nameOf(other) == name; };
        if (std::none_of(unset.begin(), unset.end(), named) &&
            std::none_of(set.begin(), set.end(), named))
            result.emplace_back(*variable);
    }
    result.insert(result.end(), set.begin(), set.end());
    return result;
}

std::string DescribeExit(int status) {
    if (WIFEXITED(status))
        return "è uscito con il codice " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) {
        const char* name = ::sigabbrev_np(WTERMSIG(status));
        return "è stato fermato dal segnale " +
               (name != nullptr ? "SIG" + std::string(name) : std::to_string(WTERMSIG(status)));
    }
    return "è finito in modo sconosciuto (stato " + std::to_string(status) + ")";
}

int ExitCodeOf(int status) noexcept {
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return 1;
}

} // namespace zuv

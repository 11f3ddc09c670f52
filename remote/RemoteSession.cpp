#include "RemoteSession.h"

#include "Announcement.h"
#include "ChildProcess.h"
#include "Door.h"
#include "FileDescriptor.h"
#include "InterruptedCalls.h"
#include "LauncherMessage.h"
#include "ListeningSocket.h"
#include "RemoteFiles.h"
#include "RemotePassword.h"
#include "RuntimeFolder.h"
#include "SelfSignedCertificate.h"
#include "StartRefusal.h"
#include "SystemError.h"
#include "TlsContext.h"
#include "XAuthority.h"
#include "XvncLog.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zuv {

namespace {

// The X server's screen. The panel always opens where it was designed, its
// corner at 279,160, 610x516 (ui/Finestra.cpp): the screen reaches just past
// it. The simulator's port monitor opens on its right.
constexpr const char* PanelScreen = "889x676";
constexpr const char* SimulatorScreen = "1280x720";

constexpr const char* NoVncFolder = "/usr/share/novnc";
constexpr const char* XvncProgram = "/usr/bin/Xvnc";

// The files the launcher puts in its runtime folder.
constexpr const char* XvncSocketName = "xvnc.sock";
constexpr const char* ViewerSocketName = "visore.sock";
constexpr const char* XAuthorityName = "Xauthority";

// How long Xvnc may take to be ready on a slow Raspberry Pi.
constexpr auto XvncStartTime = std::chrono::seconds(30);
// A stop: the panel ends once its running command is over, well within
// this; Xvnc at once.
constexpr auto PanelStopTime = std::chrono::seconds(5);
constexpr auto XvncStopTime = std::chrono::seconds(3);

constexpr std::array<int, 4> StopSignals{SIGTERM, SIGINT, SIGHUP, SIGQUIT};

// A stop asked during the start: nothing more is started.
struct StartInterrupted {
    int signal;
};

std::string SignalName(int signo) {
    const char* name = ::sigabbrev_np(signo);
    return name != nullptr ? "SIG" + std::string(name) : std::to_string(signo);
}

// The signals the launcher waits for, read one at a time from a descriptor
// that its loops poll beside the rest. Blocked in every thread made after
// it (the door's), so that they all arrive here.
class SignalQueue {
public:
    SignalQueue() {
        sigset_t wanted;
        sigemptyset(&wanted);
        sigaddset(&wanted, SIGCHLD);
        for (int signo : StopSignals)
            sigaddset(&wanted, signo);
        if (::pthread_sigmask(SIG_BLOCK, &wanted, nullptr) != 0)
            throw SystemError(errno, "impossibile attendere i segnali");
        fd_ = FileDescriptor(::signalfd(-1, &wanted, SFD_CLOEXEC | SFD_NONBLOCK));
        sigdelset(&wanted, SIGCHLD);
        stops_ = FileDescriptor(::signalfd(-1, &wanted, SFD_CLOEXEC | SFD_NONBLOCK));
        if (!fd_.valid() || !stops_.valid())
            throw SystemError(errno, "impossibile attendere i segnali");
    }

    // Readable when any of the signals is waiting.
    int fd() const noexcept { return fd_.get(); }
    // Readable when a stop signal is waiting (a child ending is not one).
    int stops() const noexcept { return stops_.get(); }

    // The next signal that arrived, 0 when none is waiting.
    int take() {
        signalfd_siginfo info{};
        const ssize_t got = RetryInterrupted([&] { return ::read(fd_.get(), &info, sizeof info); });
        return got == static_cast<ssize_t>(sizeof info) ? static_cast<int>(info.ssi_signo) : 0;
    }

    // Throws StartInterrupted when a stop was asked; other signals (a child
    // ending) are left for whoever looks after that child.
    void checkpoint() {
        sigset_t pending;
        sigemptyset(&pending);
        ::sigpending(&pending);
        for (int signo : StopSignals)
            if (sigismember(&pending, signo) == 1)
                throw StartInterrupted{signo};
    }

private:
    FileDescriptor fd_;
    FileDescriptor stops_;
};

bool Exists(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0;
}

void RequireTools() {
    const std::pair<std::string, const char*> tools[] = {
        {XvncProgram, "tigervnc-standalone-server"},
        {std::string(NoVncFolder) + "/vnc.html", "novnc"},
    };
    for (const auto& [path, package] : tools)
        if (!Exists(path))
            throw StartRefusal("manca " + path + ": installare il pacchetto " + package +
                               " (sudo apt-get install " + package + ").");
}

std::shared_ptr<const TlsContext> LoadTls(const RemoteFiles& files) {
    if (files.madeCertificate) {
        if (EnsureSelfSignedCertificate({files.folder, files.certificate, files.key}, HostName()))
            TellOperator("creato un certificato TLS firmato da sé in " + files.certificate +
                         " (chiave in " + files.key + ").");
        return std::make_shared<const TlsContext>(
            TlsFiles{files.certificate, files.key,
                     "Toglierli entrambi (rm " + files.certificate + " " + files.key +
                         "): al prossimo avvio ne viene creato un paio nuovo."});
    }
    return std::make_shared<const TlsContext>(TlsFiles{
        files.certificate, files.key,
        "Correggere certificato= e chiave= nella sezione [remoto] di " + files.settingsFile + "."});
}

// The panel's program: installed beside the launcher, else the one on PATH.
std::string PanelProgram(bool simulator) {
    const char* name = simulator ? "zuv-robot-sim" : "zuv-robot";
    char self[4096] = {};
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length > 0) {
        const std::string path(self, static_cast<std::size_t>(length));
        const std::string beside = path.substr(0, path.rfind('/') + 1) + name;
        if (::access(beside.c_str(), X_OK) == 0)
            return beside;
    }
    return name;
}

class RemoteSession {
public:
    RemoteSession(const RemoteOptions& options, const RemoteSettings& settings)
        : options_(options)
        , settings_(settings) {}

    int run() {
        // Everything that can be refused, before anything is started or
        // announced: the password, the tools, the certificate with its key,
        // the port.
        const RemoteFiles files = RemoteFilesFor(settings_);
        const PasswordHash password = LoadPasswordFile(files.password);
        RequireTools();
        const auto tls = LoadTls(files);
        if (!tls->warning().empty())
            TellOperator("attenzione: " + tls->warning());
        FileDescriptor web = ListenOnTcp(settings_.address, settings_.webPort, settings_.file);
        signals_.checkpoint();

        runtime_.emplace(
            std::vector<std::string>{XvncSocketName, ViewerSocketName, XAuthorityName});
        const std::string xauthority = runtime_->file(XAuthorityName);
        WriteXAuthority(xauthority);
        FileDescriptor viewers = ListenOnUnixSocket(runtime_->file(ViewerSocketName));
        const std::string display = startXvnc(xauthority);
        signals_.checkpoint();

        door_.emplace(DoorSetup{std::move(web), std::move(viewers), tls, password,
                                runtime_->file(XvncSocketName), NoVncFolder, DoorLimits{}});
        signals_.checkpoint();
        panel_ = ChildProcess(
            ChildSpec{{PanelProgram(options_.simulator)},
                      EnvironmentWith(
                          {"DISPLAY=" + display, "XAUTHORITY=" + xauthority, "QT_QPA_PLATFORM=xcb"},
                          {"WAYLAND_DISPLAY"}),
                      -1,
                      {}});
        door_->open();
        AnnouncementFacts facts;
        facts.simulator = options_.simulator;
        facts.address = settings_.address;
        facts.port = settings_.webPort;
        facts.hostName = HostName();
        facts.hosts = AnnouncedHosts(settings_.address, facts.hostName,
                                     InterfaceAddresses(settings_.address));
        facts.fingerprint = tls->fingerprint();
        facts.viewerSocket = runtime_->file(ViewerSocketName);
        facts.settingsFile = settings_.file;
        const std::string text = AnnouncementText(facts);
        std::fputs(text.c_str(), stderr);
        return supervise();
    }

    // The door first, so that nobody comes in meanwhile; the panel next, so
    // that it never outlives its X server with a command half played; then
    // the server. Each in a bounded time; a second stop signal cuts the
    // waits short.
    void stopAll() {
        if (door_)
            door_->close();
        const auto stop = [this](ChildProcess& child, const char* name,
                                 std::chrono::milliseconds grace) {
            if (!child.running())
                return;
            switch (child.stop(grace, signals_.stops())) {
            case StopOutcome::Ended:
                break;
            case StopOutcome::Killed:
                TellOperator(std::string(name) + " non si è fermato in tempo: è stato fermato "
                                                 "con SIGKILL.");
                break;
            case StopOutcome::Unkillable:
                TellOperator(std::string(name) + " non si ferma nemmeno con SIGKILL (bloccato "
                                                 "nel kernel?): viene lasciato.");
                break;
            }
        };
        stop(panel_, "il pannello", PanelStopTime);
        stop(xvnc_, "Xvnc", XvncStopTime);
        drainXvnc();
    }

private:
    std::string startXvnc(const std::string& xauthority) {
        int announced[2];
        if (::pipe2(announced, O_CLOEXEC) != 0)
            throw SystemError(errno, "impossibile avviare Xvnc");
        FileDescriptor displayRead(announced[0]);
        FileDescriptor displayWrite(announced[1]);
        int output[2];
        if (::pipe2(output, O_CLOEXEC) != 0)
            throw SystemError(errno, "impossibile avviare Xvnc");
        xvncOutput_ = FileDescriptor(output[0]);
        FileDescriptor outputWrite(output[1]);
        ::fcntl(xvncOutput_.get(), F_SETFL, O_NONBLOCK);
        ::fcntl(displayRead.get(), F_SETFL, O_NONBLOCK);
        // Xvnc's VNC side listens on no TCP port, only on a socket in the
        // user's own folder, which the door alone uses: no password there,
        // the door has checked it. The X side listens on nothing but its
        // local socket, and wants the cookie.
        try {
            xvnc_ = ChildProcess(ChildSpec{{XvncProgram,
                                            "-displayfd",
                                            "3",
                                            "-geometry",
                                            options_.simulator ? SimulatorScreen : PanelScreen,
                                            "-depth",
                                            "24",
                                            "-auth",
                                            xauthority,
                                            "-nolisten",
                                            "tcp",
                                            "-rfbport",
                                            "-1",
                                            "-rfbunixpath",
                                            runtime_->file(XvncSocketName),
                                            "-rfbunixmode",
                                            "0600",
                                            "-SecurityTypes",
                                            "None",
                                            "-AlwaysShared",
                                            "-AcceptSetDesktopSize=0",
                                            "-AcceptCutText=0",
                                            "-SendCutText=0",
                                            "-SetPrimary=0",
                                            "-SendPrimary=0",
                                            "-desktop",
                                            "ZUV Controllo Robot"},
                                           EnvironmentWith({}),
                                           outputWrite.get(),
                                           {displayWrite.get()}});
        } catch (const SystemError& error) {
            throw StartRefusal(std::string(error.what()) +
                               ": reinstallare il pacchetto tigervnc-standalone-server.");
        }
        outputWrite.reset();
        displayWrite.reset();
        std::string number;
        const auto deadline = std::chrono::steady_clock::now() + XvncStartTime;
        while (number.empty() || number.back() != '\n') {
            pollfd ready[3] = {{displayRead.get(), POLLIN, 0},
                               {xvncOutput_.get(), POLLIN, 0},
                               {signals_.fd(), POLLIN, 0}};
            RetryInterrupted([&] { return ::poll(ready, 3, 200); });
            signals_.checkpoint();
            if ((ready[1].revents & (POLLIN | POLLHUP)) != 0)
                forwardXvnc();
            if ((ready[0].revents & (POLLIN | POLLHUP)) != 0) {
                char buffer[16];
                const ssize_t got = ::read(displayRead.get(), buffer, sizeof buffer);
                if (got > 0 && number.size() < 16)
                    number.append(buffer, static_cast<std::size_t>(got));
                else if (got == 0)
                    break;
            }
            if (xvnc_.ended() || std::chrono::steady_clock::now() > deadline)
                break;
        }
        if (number.empty() || number.back() != '\n') {
            const bool ended = xvnc_.ended();
            xvnc_.stop(XvncStopTime);
            drainXvnc();
            throw StartRefusal(
                "Xvnc non è partito" +
                (ended ? " (" + DescribeExit(xvnc_.status()) + ")"
                       : " in " + std::to_string(XvncStartTime.count()) + " secondi") +
                (log_.fatalReason().empty() ? std::string(": vedere i suoi messaggi qui sopra.")
                                            : ": «" + log_.fatalReason() + "»."));
        }
        number.pop_back();
        return ":" + number;
    }

    // Until the panel ends, a signal asks to stop, or Xvnc dies. Xvnc's
    // messages pass through on standard error.
    int supervise() {
        for (;;) {
            pollfd ready[2] = {{signals_.fd(), POLLIN, 0}, {xvncOutput_.get(), POLLIN, 0}};
            RetryInterrupted([&] { return ::poll(ready, xvncOutput_.valid() ? 2 : 1, -1); });
            if ((ready[1].revents & (POLLIN | POLLHUP)) != 0)
                forwardXvnc();
            for (int signo = signals_.take(); signo != 0; signo = signals_.take()) {
                if (signo != SIGCHLD) {
                    TellOperator("ricevuto " + SignalName(signo) + ": il pannello viene chiuso.");
                    stopAll();
                    return panelExit();
                }
                if (panel_.ended()) {
                    stopAll();
                    return panelExit();
                }
                if (xvnc_.ended()) {
                    drainXvnc();
                    TellOperator(
                        "Xvnc si è fermato (" + DescribeExit(xvnc_.status()) +
                        (log_.fatalReason().empty() ? "" : ": «" + log_.fatalReason() + "»") +
                        "); il pannello viene chiuso.");
                    stopAll();
                    return 1;
                }
            }
        }
    }

    int panelExit() const {
        const int status = panel_.status();
        if (WIFSIGNALED(status))
            TellOperator("il pannello " + DescribeExit(status) + ".");
        return ExitCodeOf(status);
    }

    void forwardXvnc() {
        char buffer[4096];
        for (;;) {
            const ssize_t got = ::read(xvncOutput_.get(), buffer, sizeof buffer);
            if (got > 0) {
                for (const std::string& line :
                     log_.feed(std::string_view(buffer, static_cast<std::size_t>(got))))
                    std::fputs(line.c_str(), stderr);
                continue;
            }
            if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
                const std::string rest = log_.rest();
                std::fputs(rest.c_str(), stderr);
                xvncOutput_.reset();
            }
            if (got < 0 && errno == EINTR)
                continue;
            return;
        }
    }

    // What Xvnc said last, before it is gone.
    void drainXvnc() {
        if (xvncOutput_.valid())
            forwardXvnc();
    }

    RemoteOptions options_;
    RemoteSettings settings_;
    SignalQueue signals_;
    std::optional<RuntimeFolder> runtime_;
    FileDescriptor xvncOutput_;
    XvncLog log_;
    ChildProcess xvnc_;
    std::optional<Door> door_;
    ChildProcess panel_;
};

} // namespace

int RunRemoteSession(const RemoteOptions& options, const RemoteSettings& settings) {
    // A viewer gone in the middle of a write is that write's failure, not
    // the launcher's end. The children start with it at its default again.
    std::signal(SIGPIPE, SIG_IGN);
    std::optional<RemoteSession> session;
    try {
        session.emplace(options, settings);
        return session->run();
    } catch (const StartInterrupted& stop) {
        TellOperator("avvio interrotto da " + SignalName(stop.signal) +
                     ": il pannello non è stato avviato.");
        if (session)
            session->stopAll();
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "zuv-robot-remoto non parte: %s\n", e.what());
        if (session)
            session->stopAll();
        return 1;
    }
}

} // namespace zuv

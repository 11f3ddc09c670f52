// What the operator feels of the panel, measured from outside the program on a
// real X server: how long after a click reaches the server the port is
// written, how long after launch the window is on screen, and how much memory
// the running panel keeps; and between commands queued behind one another,
// how long after a command's last data write the next one starts, beside the
// floor a bare step pause sets on this machine; and, beside that, how soon
// after the Esc key goes down (as the X server stamps it) a queued series
// stops. Prints what it measured next to the goal, nothing more: a missed
// goal shows up as missed.
#include "PortWrite.h"
#include "StepPause.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <cstdint>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace {

constexpr const char* WindowTitle = "ZUV Controllo Robot";
constexpr double PressGoalMs = 2.0;
constexpr double StartGoalMs = 300.0;
constexpr double MemoryGoalMb = 60.0;
// The queued-command gap may exceed the bare pause's overshoot by this much (p99).
constexpr double QueuedGapGoalMs = 3.0;
// From the Esc key going down to the last write of the series it stops: at
// most one step, its pause and the write (max).
constexpr double StopGoalMs = zuv::StepPauseMs + 1.0;
constexpr int WritesPerCommand = 12;

double NowMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

[[noreturn]] void Fail(const std::string& what) {
    throw std::runtime_error(what);
}

void CheckSys(bool ok, const char* what) {
    if (!ok)
        throw std::system_error(errno, std::generic_category(), what);
}

struct Rect {
    int x, y, width, height;
};

// The button's rectangle as the form stores it: the bench clicks where the
// operator would, wherever the layout puts it.
Rect WidgetRect(const std::string& uiFile, const std::string& name) {
    std::ifstream in(uiFile);
    if (!in)
        Fail("non riesco a leggere " + uiFile + ": indicare il file Finestra.ui con --ui");
    std::stringstream text;
    text << in.rdbuf();
    const std::string ui = text.str();
    const auto at = ui.find("name=\"" + name + "\"");
    if (at == std::string::npos)
        Fail(uiFile + " non contiene il pulsante " + name);
    const auto field = [&](const char* tag) {
        const std::string open = std::string("<") + tag + ">";
        const auto pos = ui.find(open, at);
        if (pos == std::string::npos)
            Fail(uiFile + ": manca <" + tag + "> per " + name);
        return std::atoi(ui.c_str() + pos + open.size());
    };
    return {field("x"), field("y"), field("width"), field("height")};
}

// Children die with the bench, whatever ends it.
void DieWithParent() {
    prctl(PR_SET_PDEATHSIG, SIGTERM);
}

pid_t Spawn(const std::vector<std::string>& argv, int stdoutFd, int keepFd = -1) {
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const pid_t pid = fork();
    CheckSys(pid >= 0, "fork");
    if (pid == 0) {
        DieWithParent();
        if (stdoutFd >= 0)
            dup2(stdoutFd, STDOUT_FILENO);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDERR_FILENO);
        if (stdoutFd < 0)
            dup2(null, STDOUT_FILENO);
        for (int fd = 3; fd < 256; ++fd)
            if (fd != keepFd)
                close(fd);
        execvp(args[0], args.data());
        _exit(127);
    }
    return pid;
}

void Stop(pid_t pid) {
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    for (int i = 0; i < 300; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

// A private X server, so that the bench never touches a person's desktop.
struct PrivateServer {
    pid_t server = -1;
    std::string name;

    PrivateServer() {
        int fds[2];
        CheckSys(pipe(fds) == 0, "pipe");
        server = Spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0",
                        "1280x1024x24", "-nolisten", "tcp", "-noreset"},
                       -1, fds[1]);
        close(fds[1]);
        std::string number;
        char c = 0;
        pollfd p{fds[0], POLLIN, 0};
        while (poll(&p, 1, 10000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        close(fds[0]);
        if (number.empty())
            Fail("Xvfb non è partito: installarlo con scripts/install-deps, oppure indicare un "
                 "display con --display");
        name = ":" + number;
    }
    ~PrivateServer() { Stop(server); }
    PrivateServer(const PrivateServer&) = delete;
    PrivateServer& operator=(const PrivateServer&) = delete;
};

// A session bus of the bench's own: the panel owns its name there, as on a
// desktop, and never on the caller's bus, where the caller's own panel may
// be answering scripts.
struct PrivateBus {
    pid_t daemon = -1;
    std::string address;

    PrivateBus() {
        int fds[2];
        CheckSys(pipe(fds) == 0, "pipe");
        daemon = Spawn(
            {"dbus-daemon", "--session", "--nofork", "--print-address=" + std::to_string(fds[1])},
            -1, fds[1]);
        close(fds[1]);
        char c = 0;
        pollfd p{fds[0], POLLIN, 0};
        while (poll(&p, 1, 10000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n')
            address += c;
        close(fds[0]);
        if (address.empty())
            Fail("dbus-daemon non è partito: installarlo con scripts/install-deps");
    }
    ~PrivateBus() { Stop(daemon); }
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;
};

std::optional<std::string> WindowName(Display* dpy, Window w) {
    char* name = nullptr;
    if (XFetchName(dpy, w, &name) == 0 || name == nullptr)
        return std::nullopt;
    std::string result(name);
    XFree(name);
    return result;
}

// The operator window inside w (w itself, or the client a window manager's
// frame holds), or None.
Window FindPanel(Display* dpy, Window w, int depth = 0) {
    if (WindowName(dpy, w) == std::string(WindowTitle))
        return w;
    if (depth >= 3)
        return None;
    Window root = None, parent = None, *children = nullptr;
    unsigned count = 0;
    if (XQueryTree(dpy, w, &root, &parent, &children, &count) == 0)
        return None;
    Window found = None;
    for (unsigned i = 0; i < count && found == None; ++i)
        found = FindPanel(dpy, children[i], depth + 1);
    if (children != nullptr)
        XFree(children);
    return found;
}

bool WindowManagerRunning(Display* dpy) {
    const Atom check = XInternAtom(dpy, "_NET_SUPPORTING_WM_CHECK", False);
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    const bool found =
        XGetWindowProperty(dpy, DefaultRootWindow(dpy), check, 0, 1, False, XA_WINDOW, &type,
                           &format, &items, &after, &data) == Success &&
        items == 1;
    if (data != nullptr)
        XFree(data);
    return found;
}

// Windows that come and go during a run (the program's own, its dialogs) may
// be destroyed between the event and the query; that is no error here.
int IgnoreXErrors(Display*, XErrorEvent*) {
    return 0;
}

// The milliseconds stamp of a trace line, "1523.042 0x378 0x99".
double StampMs(const std::string& line) {
    return std::atof(line.c_str());
}

// One running panel with its standard output on a pipe.
struct Panel {
    pid_t pid = -1;
    int trace = -1;
    std::string pending;
    // When the last read of the pipe returned, on this process's clock.
    double lastReadMs = 0;
    // This process's clock less the trace's, at most: the smallest delay
    // seen between a write's stamp and its line arriving.
    double originMs = std::numeric_limits<double>::infinity();

    Panel(const std::string& program) {
        int fds[2];
        CheckSys(pipe(fds) == 0, "pipe");
        pid = Spawn({program}, fds[1]);
        close(fds[1]);
        trace = fds[0];
    }
    ~Panel() {
        Stop(pid);
        if (trace >= 0)
            close(trace);
    }
    Panel(const Panel&) = delete;
    Panel& operator=(const Panel&) = delete;

    // The next whole trace line, or nothing when none comes within timeoutMs.
    std::optional<std::string> nextLine(int timeoutMs) {
        for (;;) {
            const auto end = pending.find('\n');
            if (end != std::string::npos) {
                std::string line = pending.substr(0, end);
                pending.erase(0, end + 1);
                originMs = std::min(originMs, lastReadMs - StampMs(line));
                return line;
            }
            pollfd p{trace, POLLIN, 0};
            if (poll(&p, 1, timeoutMs) <= 0)
                return std::nullopt;
            char buffer[512];
            const ssize_t n = read(trace, buffer, sizeof buffer);
            lastReadMs = NowMs();
            if (n <= 0)
                Fail("il simulatore ha chiuso l'uscita (è terminato?)");
            pending.append(buffer, static_cast<std::size_t>(n));
        }
    }

    // The next whole trace line; blocks until it is there.
    std::string readLine(int timeoutMs = 5000) {
        std::optional<std::string> line = nextLine(timeoutMs);
        if (!line)
            Fail("il simulatore non ha scritto sulla porta entro " + std::to_string(timeoutMs) +
                 " ms dopo il clic");
        return *line;
    }

    // When a write stamped `stampMs` was made, on this process's clock (a
    // little late, never early).
    double madeAtMs(double stampMs) const { return stampMs + originMs; }

    // Resident memory, in MB, from the kernel's own accounting.
    double statusMb(const char* field) const {
        std::ifstream status("/proc/" + std::to_string(pid) + "/status");
        std::string line;
        const std::string key = std::string(field) + ":";
        while (std::getline(status, line))
            if (line.rfind(key, 0) == 0)
                return std::atof(line.c_str() + key.size()) / 1024.0;
        Fail(std::string("/proc/") + std::to_string(pid) + "/status non ha " + field);
    }
};

// Launches the panel and waits for its window to be mapped on screen. Returns
// the client window; startMs gets the time from just before fork to the map.
Window LaunchAndWait(Display* dpy, std::unique_ptr<Panel>& panel, const std::string& program,
                     double& startMs) {
    const Window root = DefaultRootWindow(dpy);
    XSelectInput(dpy, root, SubstructureNotifyMask);
    XSync(dpy, True); // start from a clean queue: only this launch's events count
    const double before = NowMs();
    panel = std::make_unique<Panel>(program);
    const int fd = ConnectionNumber(dpy);
    for (;;) {
        while (XPending(dpy) > 0) {
            XEvent e;
            XNextEvent(dpy, &e);
            // With a window manager the frame holding the client is mapped on
            // the root; without one, the client itself.
            if (e.type == MapNotify && e.xmap.event == root) {
                const Window client = FindPanel(dpy, e.xmap.window);
                if (client != None) {
                    startMs = NowMs() - before;
                    XSelectInput(dpy, root, NoEventMask);
                    return client;
                }
            }
        }
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 10000) <= 0)
            Fail("la finestra \"" + std::string(WindowTitle) +
                 "\" non è comparsa entro 10 s dall'avvio");
    }
}

struct Stats {
    double min, median, p99, max;
};

Stats Summarise(std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    const auto at = [&](double q) {
        return ms[std::min(ms.size() - 1, static_cast<std::size_t>(q * (ms.size() - 1) + 0.5))];
    };
    return {ms.front(), at(0.5), at(0.99), ms.back()};
}

const char* Verdict(bool met) {
    return met ? "met" : "MISSED";
}

// Clicks &Folle `count` times and returns, for each, the time from the
// server having the release to the program's first port write.
Stats MeasureClicks(Display* dpy, Panel& panel, int x, int y, int count, int holdMs) {
    std::vector<double> ms;
    XTestFakeMotionEvent(dpy, -1, x, y, CurrentTime);
    for (int i = 0; i < count; ++i) {
        XTestFakeButtonEvent(dpy, 1, True, CurrentTime);
        if (holdMs > 0) {
            XSync(dpy, False);
            std::this_thread::sleep_for(std::chrono::milliseconds(holdMs));
        }
        XTestFakeButtonEvent(dpy, 1, False, CurrentTime);
        // Returns once the server has handled the events: the click is on
        // its way to the program.
        XSync(dpy, False);
        const double sent = NowMs();
        const std::string first = panel.readLine();
        ms.push_back(NowMs() - sent);
        if (first.find("0x37A 0x01") == std::string::npos)
            Fail("la prima scrittura dopo il clic su &Folle è \"" + first +
                 "\", non 0x37A 0x01: il clic non è arrivato al pulsante giusto");
        panel.readLine();
        panel.readLine();
        // Let the panel go idle, as between two presses of a hand.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    return Summarise(ms);
}

// What the step pause itself costs beyond its 20 ms here: the program's own
// pause, `count` times on a thread of the bench's own, into `ms`.
void MeasureBarePauses(int count, std::vector<double>& ms) {
    for (int i = 0; i < count; ++i) {
        const double before = NowMs();
        zuv::PauseAfterStep();
        ms.push_back(NowMs() - before - zuv::StepPauseMs);
    }
}

// Clicks "&Avanti" `queued` + 1 times, one click every 30 ms: faster than a
// command (80 ms) plays, so from the second click on each waits behind the
// one before, as the quick clicks of an impatient hand do. Returns, for each
// queued command, the time from the previous command's last data write to its
// own first write, less the step pause that has to pass in between.
std::vector<double> MeasureQueuedGaps(Display* dpy, Panel& panel, int x, int y, int queued) {
    XTestFakeMotionEvent(dpy, -1, x, y, CurrentTime);
    for (int i = 0; i <= queued; ++i) {
        XTestFakeButtonEvent(dpy, 1, True, CurrentTime);
        XTestFakeButtonEvent(dpy, 1, False, CurrentTime);
        XSync(dpy, False);
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    std::vector<double> gaps;
    double lastData = 0;
    for (int command = 0; command <= queued; ++command) {
        for (int write = 0; write < WritesPerCommand; ++write) {
            const std::string line = panel.readLine();
            if (write == 0 && command > 0)
                gaps.push_back(StampMs(line) - lastData - zuv::StepPauseMs);
            if (write == WritesPerCommand - 1) {
                if (line.find("0x378 0x5A") == std::string::npos)
                    Fail("l'ultima scrittura di un comando in coda è \"" + line +
                         "\", non 0x378 0x5A: i clic non sono arrivati ad &Avanti");
                lastData = StampMs(line);
            }
        }
    }
    return gaps;
}

// The X server's clock against this process's: one server time and the
// moment of this process's clock it was taken at, within +-errorMs.
struct ServerClock {
    Time serverTime = 0;
    double localMs = 0;
    double errorMs = 0;

    // A server time on this process's clock, across the 32-bit wrap.
    double localOf(Time time) const {
        return localMs + static_cast<double>(static_cast<std::int32_t>(
                             static_cast<std::uint32_t>(time - serverTime)));
    }
};

// Changes a property of a window of the bench's own and reads the time the
// server stamps on the change, between a look at the clock before the request
// and one after the answer; the narrowest of a few tries.
ServerClock ReadServerClock(Display* dpy) {
    const Window probe = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 1, 1, 0, 0, 0);
    XSelectInput(dpy, probe, PropertyChangeMask);
    const Atom name = XInternAtom(dpy, "ZUV_BENCH_CLOCK", False);
    ServerClock best;
    best.errorMs = std::numeric_limits<double>::infinity();
    for (int i = 0; i < 20; ++i) {
        const double before = NowMs();
        XChangeProperty(dpy, probe, name, XA_INTEGER, 32, PropModeReplace, nullptr, 0);
        XEvent e;
        XWindowEvent(dpy, probe, PropertyChangeMask, &e);
        const double after = NowMs();
        if ((after - before) / 2 < best.errorMs)
            best = {e.xproperty.time, (before + after) / 2, (after - before) / 2};
    }
    XDestroyWindow(dpy, probe);
    return best;
}

struct StopTimes {
    std::vector<double> toLastWrite; // Esc to the series' last write
    std::vector<double> toStepEnd;   // Esc to the end of the last step's pause
    int stepsBegunAfter = 0;         // steps whose first write came after the Esc
    int notStopped = 0;              // series that played to their end
};

// `trials` times: clicks "&Avanti" 12 times at once, so that 11 commands wait
// behind the first; once the series is playing, a little later each time so
// that the Esc falls on every part of a step, presses Esc; reads the trace
// until the port is quiet. The Esc's time is the X server's, read from the
// key press as a client selecting the panel's key presses gets it, in whole
// milliseconds: each figure may be up to 1 ms too large, never too small.
StopTimes MeasureStops(Display* dpy, Panel& panel, Window client, int x, int y, int trials) {
    StopTimes times;
    const KeyCode esc = XKeysymToKeycode(dpy, XK_Escape);
    XSelectInput(dpy, client, KeyPressMask);
    XSetInputFocus(dpy, client, RevertToParent, CurrentTime);
    const ServerClock clock = ReadServerClock(dpy);
    std::printf("X server clock read within +-%.3f ms\n", clock.errorMs);
    constexpr int Clicks = 12;
    for (int trial = 0; trial < trials; ++trial) {
        XTestFakeMotionEvent(dpy, -1, x, y, CurrentTime);
        for (int i = 0; i < Clicks; ++i) {
            XTestFakeButtonEvent(dpy, 1, True, CurrentTime);
            XTestFakeButtonEvent(dpy, 1, False, CurrentTime);
        }
        XSync(dpy, False);
        std::vector<std::string> lines{panel.readLine()};
        std::this_thread::sleep_for(
            std::chrono::microseconds((trial * 7919) % (4 * zuv::StepPauseMs * 1000) + 25 * 1000));
        XTestFakeKeyEvent(dpy, esc, True, CurrentTime);
        XTestFakeKeyEvent(dpy, esc, False, CurrentTime);
        XSync(dpy, False);
        XEvent e;
        do
            XWindowEvent(dpy, client, KeyPressMask, &e);
        while (e.xkey.keycode != esc);
        const double escMs = clock.localOf(e.xkey.time);
        while (std::optional<std::string> line = panel.nextLine(300))
            lines.push_back(*line);
        if (lines.size() % 3 != 0)
            Fail("dopo Esc la serie ha " + std::to_string(lines.size()) +
                 " scritture: si è fermata dentro un passo");
        if (lines.size() == Clicks * WritesPerCommand)
            ++times.notStopped;
        double lastData = 0;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const double made = panel.madeAtMs(StampMs(lines[i]));
            if (i % 3 == 0 && made > escMs)
                ++times.stepsBegunAfter;
            if (i % 3 == 2)
                lastData = made;
        }
        times.toLastWrite.push_back(panel.madeAtMs(StampMs(lines.back())) - escMs);
        times.toStepEnd.push_back(lastData + zuv::StepPauseMs - escMs);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return times;
}

struct Options {
    std::string program = ZUV_ROBOT_SIM;
    std::string ui = ZUV_FINESTRA_UI;
    std::string display;
    int presses = 50;
    int starts = 7;
    int queued = 25;
    int stops = 30;
};

Options Parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                Fail("all'opzione " + a + " manca il valore");
            return argv[++i];
        };
        if (a == "--program")
            o.program = value();
        else if (a == "--ui")
            o.ui = value();
        else if (a == "--display")
            o.display = value();
        else if (a == "--presses")
            o.presses = std::atoi(value().c_str());
        else if (a == "--starts")
            o.starts = std::atoi(value().c_str());
        else if (a == "--queued")
            o.queued = std::atoi(value().c_str());
        else if (a == "--stops")
            o.stops = std::atoi(value().c_str());
        else
            Fail("opzione sconosciuta " + a +
                 "; uso: bench_panel_responsiveness [--display :N] [--presses N] "
                 "[--starts N] [--queued N] [--stops N] [--program zuv-robot-sim] "
                 "[--ui Finestra.ui]");
    }
    if (o.presses <= 0 || o.starts <= 0 || o.queued <= 0 || o.stops <= 0)
        Fail("--presses, --starts, --queued e --stops vogliono un numero maggiore di zero");
    return o;
}

int Run(const Options& o) {
    const PrivateBus bus;
    setenv("DBUS_SESSION_BUS_ADDRESS", bus.address.c_str(), 1);
    std::optional<PrivateServer> server;
    pid_t wm = -1;
    std::string displayName = o.display;
    if (displayName.empty()) {
        server.emplace();
        displayName = server->name;
        setenv("DISPLAY", displayName.c_str(), 1);
        // A window manager as on a desktop: its reparenting and focus are part
        // of what the operator waits for.
        wm = Spawn({"openbox", "--sm-disable"}, -1);
    }
    setenv("DISPLAY", displayName.c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    unsetenv("WAYLAND_DISPLAY");

    Display* dpy = XOpenDisplay(displayName.c_str());
    if (dpy == nullptr)
        Fail("non riesco ad aprire il display " + displayName);
    XSetErrorHandler(IgnoreXErrors);
    int ev = 0, er = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(dpy, &ev, &er, &major, &minor))
        Fail("il server X " + displayName + " non ha l'estensione XTest");
    if (wm > 0) {
        const double deadline = NowMs() + 10000;
        while (!WindowManagerRunning(dpy)) {
            if (NowMs() > deadline)
                Fail("openbox non è partito: installarlo con scripts/install-deps");
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    std::printf("panel on X display %s%s, %s\n", displayName.c_str(),
                wm > 0 ? " (Xvfb + openbox)" : "", o.program.c_str());

    // Start to window: each launch a fresh program; the first one pays for
    // cold caches, so it is shown on its own as well.
    std::vector<double> startMs;
    std::unique_ptr<Panel> panel;
    Window client = None;
    for (int i = 0; i < o.starts; ++i) {
        panel.reset();
        double ms = 0;
        client = LaunchAndWait(dpy, panel, o.program, ms);
        startMs.push_back(ms);
    }
    const Stats start = Summarise(startMs);
    std::printf("start to window mapped      n=%-3d first %7.1f  median %7.1f  max %7.1f ms"
                "   goal < %.0f ms (median): %s\n",
                o.starts, startMs.front(), start.median, start.max, StartGoalMs,
                Verdict(start.median < StartGoalMs));

    // Let the window settle (focus, first paint) as it would before anyone
    // reaches for the mouse.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const double rssShown = panel->statusMb("VmRSS");

    const Rect folle = WidgetRect(o.ui, "btnRead");
    int originX = 0, originY = 0;
    Window child = None;
    XTranslateCoordinates(dpy, client, DefaultRootWindow(dpy), 0, 0, &originX, &originY, &child);
    const int x = originX + folle.x + folle.width / 2;
    const int y = originY + folle.y + folle.height / 2;

    // &Folle: three writes and no pause, so the next click never waits behind
    // a running command. First press and release together, as the goal is
    // stated; then held as a hand holds it, which leaves the press's own
    // work (the pressed look) out of the wait that the click starts.
    const Stats press = MeasureClicks(dpy, *panel, x, y, o.presses, 0);
    std::printf("click to first port write   n=%-3d min %7.3f  median %7.3f  p99 %7.3f  max "
                "%7.3f ms   goal < %.0f ms (p99): %s\n",
                o.presses, press.min, press.median, press.p99, press.max, PressGoalMs,
                Verdict(press.p99 < PressGoalMs));
    const Stats held = MeasureClicks(dpy, *panel, x, y, o.presses, 50);
    std::printf("  held 50 ms, release to it n=%-3d min %7.3f  median %7.3f  p99 %7.3f  max "
                "%7.3f ms\n",
                o.presses, held.min, held.median, held.p99, held.max);

    // Commands queued behind one another: the pause after a command's last
    // step is the program's to keep; anything beyond the pause's own
    // overshoot is time the program spent elsewhere before the next command.
    // The bare pauses run meanwhile, as many as the commands' own, so that
    // both meet the same load on the machine.
    const Rect avanti = WidgetRect(o.ui, "ButtonAvanti");
    std::vector<double> bareMs;
    const int pauses = (o.queued + 1) * 4;
    std::thread bareThread(MeasureBarePauses, pauses, std::ref(bareMs));
    const Stats gap =
        Summarise(MeasureQueuedGaps(dpy, *panel, originX + avanti.x + avanti.width / 2,
                                    originY + avanti.y + avanti.height / 2, o.queued));
    bareThread.join();
    const Stats bare = Summarise(bareMs);
    std::printf("bare 20 ms pause, overshoot n=%-3d min %7.3f  median %7.3f  p99 %7.3f  max "
                "%7.3f ms\n",
                pauses, bare.min, bare.median, bare.p99, bare.max);
    std::printf("queued command gap - 20 ms  n=%-3d min %7.3f  median %7.3f  p99 %7.3f  max "
                "%7.3f ms   goal p99 <= bare p99 + %.0f ms: %s\n",
                o.queued, gap.min, gap.median, gap.p99, gap.max, QueuedGapGoalMs,
                Verdict(gap.p99 <= bare.p99 + QueuedGapGoalMs));

    // Esc with commands queued: the series ends at the step boundary that
    // follows the key; the step it came in keeps its pause.
    const StopTimes stops = MeasureStops(dpy, *panel, client, originX + avanti.x + avanti.width / 2,
                                         originY + avanti.y + avanti.height / 2, o.stops);
    const Stats toLast = Summarise(stops.toLastWrite);
    const Stats toEnd = Summarise(stops.toStepEnd);
    std::printf("Esc to the last write       n=%-3d min %7.3f  median %7.3f  p99 %7.3f  max "
                "%7.3f ms   goal <= %.0f ms (max): %s\n",
                o.stops, toLast.min, toLast.median, toLast.p99, toLast.max, StopGoalMs,
                Verdict(toLast.max <= StopGoalMs));
    std::printf("Esc to its step's end       n=%-3d min %7.3f  median %7.3f  p99 %7.3f  max "
                "%7.3f ms   (last pattern + %d ms; steps begun after the Esc: %d; series "
                "played to the end: %d)\n",
                o.stops, toEnd.min, toEnd.median, toEnd.p99, toEnd.max, zuv::StepPauseMs,
                stops.stepsBegunAfter, stops.notStopped);

    const double rssAfter = panel->statusMb("VmRSS");
    const double hwm = panel->statusMb("VmHWM");
    std::printf("resident memory             window up %6.1f MB, after %d commands and %d stops "
                "%6.1f MB, peak %6.1f MB   goal < %.0f MB (peak): %s\n",
                rssShown, 2 * o.presses + o.queued + 1, o.stops, rssAfter, hwm, MemoryGoalMb,
                Verdict(hwm < MemoryGoalMb));

    panel.reset();
    XCloseDisplay(dpy);
    Stop(wm);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    try {
        return Run(Parse(argc, argv));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_panel_responsiveness: %s\n", e.what());
        return 1;
    }
}

// How close the step pause comes to its ideal on this machine: first as it is,
// next to the floor set by a bare sleep; then under a load the bench makes
// itself (two busy threads), three ways side by side in one run: the steps at
// the real-time priority the panel lends them, at normal priority, and a bare
// sleep. Prints what it measured, nothing else.
#include "MotionCommand.h"
#include "PortWrite.h"
#include "RecordingPort.h"
#include "StepPause.h"
#include "StepScheduling.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/utsname.h>

namespace {

using Clock = std::chrono::steady_clock;
using Ms = std::chrono::duration<double, std::milli>;

double At(const std::vector<double>& sorted, double q) {
    return sorted[std::min(sorted.size() - 1,
                           static_cast<std::size_t>(q * (sorted.size() - 1) + 0.5))];
}

void Report(const char* what, std::vector<double> ms, double ideal) {
    std::sort(ms.begin(), ms.end());
    const double min = ms.front(), median = At(ms, 0.5), p99 = At(ms, 0.99), max = ms.back();
    std::printf("%-34s n=%-4zu min %8.3f  median %8.3f  p99 %8.3f  max %8.3f ms\n", what, ms.size(),
                min, median, p99, max);
    std::printf("%-34s        ratio  %8.4f         %8.4f      %8.4f      %8.4f   (ideal %.0f ms)\n",
                "", min / ideal, median / ideal, p99 / ideal, max / ideal, ideal);
}

std::vector<double> BareSleeps(int count) {
    std::vector<double> ms;
    for (int i = 0; i < count; ++i) {
        const auto start = Clock::now();
        std::this_thread::sleep_for(std::chrono::milliseconds(zuv::StepPauseMs));
        ms.push_back(Ms(Clock::now() - start).count());
    }
    return ms;
}

unsigned long CurrentSlackNs() {
    return static_cast<unsigned long>(prctl(PR_GET_TIMERSLACK));
}

std::string FirstLineOf(const char* path, const char* prefix = "") {
    std::ifstream file(path);
    for (std::string line; std::getline(file, line);)
        if (line.rfind(prefix, 0) == 0)
            return line;
    return "?";
}

// One command's four pauses as the motors see them: from each data write to
// the next write, the last one to the command's return.
void CommandPauses(zuv::RecordingPort& port, zuv::MotionCommand command, std::vector<double>& ms) {
    port.clear();
    zuv::RunMotionCommand(port, command);
    const auto end = Clock::now();
    const auto& events = port.events();
    for (std::size_t i = 2; i < events.size(); i += 3)
        ms.push_back(Ms((i + 1 < events.size() ? events[i + 1].at : end) - events[i].at).count());
}

// The processors' time so far, all of it and the part a hypervisor gave to
// other machines (steal), in clock ticks: on a virtual machine a vCPU that is
// not running delays even a real-time wake-up.
std::pair<long long, long long> CpuAndStealTicks() {
    std::ifstream stat("/proc/stat");
    std::string cpu;
    long long total = 0, steal = 0, value = 0;
    stat >> cpu;
    for (int field = 0; field < 8 && stat >> value; ++field) {
        total += value;
        if (field == 7)
            steal = value;
    }
    return {total, steal};
}

long PageFaultsOfThisThread() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_minflt + usage.ru_majflt;
}

struct Overshoots {
    double median, p99, max;
};

Overshoots ReportLoaded(const char* what, std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    const Overshoots o{At(ms, 0.5) - zuv::StepPauseMs, At(ms, 0.99) - zuv::StepPauseMs,
                       ms.back() - zuv::StepPauseMs};
    std::printf("  %-24s n=%-4zu pause median %7.3f  p99 %7.3f  max %7.3f ms   overshoot median "
                "%6.3f  p99 %6.3f  max %6.3f ms\n",
                what, ms.size(), At(ms, 0.5), At(ms, 0.99), ms.back(), o.median, o.p99, o.max);
    return o;
}

// Decides the steps' scheduling as the panel does, rtkit's answer included.
void Decide(zuv::StepScheduling& scheduling) {
    QEventLoop loop;
    QObject::connect(&scheduling, &zuv::StepScheduling::decided, &loop, &QEventLoop::quit);
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    scheduling.start();
    if (scheduling.kind() == zuv::StepSchedulingKind::Undecided)
        loop.exec();
}

void Loaded(int commands) {
    zuv::StepScheduling scheduling;
    Decide(scheduling);
    const bool realtime = scheduling.lender().realtimePriority() > 0;

    std::atomic<bool> busy{true};
    std::vector<std::thread> load;
    for (int i = 0; i < 2; ++i)
        load.emplace_back([&busy] {
            while (busy.load(std::memory_order_relaxed)) {
            }
        });
    const std::string loadBefore = FirstLineOf("/proc/loadavg");
    const auto ticksBefore = CpuAndStealTicks();

    zuv::RecordingPort port;
    port.reserve(12);
    std::vector<double> lentMs, normalMs, bareMs;
    // Grown beforehand: a vector growing in a lent command would count its
    // page faults as the step loop's.
    for (std::vector<double>* ms : {&lentMs, &normalMs, &bareMs})
        ms->reserve(static_cast<std::size_t>(commands) * zuv::StepsPerCommand);
    long lentFaults = 0;
    for (int i = 0; i < commands; ++i) {
        const auto command = static_cast<zuv::MotionCommand>(i % zuv::MotionCommandCount);
        // The three ways take turns, so that each meets the same load.
        if (realtime) {
            const long faults = PageFaultsOfThisThread();
            const zuv::PriorityLender::Loan loan = scheduling.lender().lend();
            CommandPauses(port, command, lentMs);
            if (i > 0)
                lentFaults += PageFaultsOfThisThread() - faults;
        }
        CommandPauses(port, command, normalMs);
        const std::vector<double> bare = BareSleeps(static_cast<int>(zuv::StepsPerCommand));
        bareMs.insert(bareMs.end(), bare.begin(), bare.end());
    }
    const std::string loadAfter = FirstLineOf("/proc/loadavg");
    const auto ticksAfter = CpuAndStealTicks();
    busy = false;
    for (std::thread& t : load)
        t.join();

    std::printf("under load: two busy threads of the bench's own, %d commands each way, taking "
                "turns\n",
                commands);
    std::printf("  load average before: %s\n  load average after:  %s\n", loadBefore.c_str(),
                loadAfter.c_str());
    const long long ticks = ticksAfter.first - ticksBefore.first;
    std::printf("  time stolen by the hypervisor meanwhile: %.1f %%\n",
                ticks > 0 ? 100.0 * static_cast<double>(ticksAfter.second - ticksBefore.second) /
                                static_cast<double>(ticks)
                          : 0.0);
    std::printf("  %s\n", scheduling.line().toUtf8().constData());
    const Overshoots normal = ReportLoaded("normal priority", normalMs);
    ReportLoaded("bare sleep_for(20 ms)", bareMs);
    if (!realtime) {
        std::printf("  real-time: not available here, see the line above\n");
        return;
    }
    const Overshoots lent = ReportLoaded("real-time (lent)", lentMs);
    std::printf("  page faults of the playing thread in lent commands after the first: %ld\n",
                lentFaults);
    std::printf("  goal p99 overshoot <= 0.5 ms: %s (%.3f ms); <= a third of normal priority's "
                "(%.3f ms): %s\n",
                lent.p99 <= 0.5 ? "met" : "NOT met", lent.p99, normal.p99 / 3,
                lent.p99 <= normal.p99 / 3 ? "met" : "NOT met");
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    const int commands = argc > 1 ? std::atoi(argv[1]) : 100; // four steps each
    if (commands <= 0) {
        std::fprintf(stderr, "uso: %s [numero di comandi, predefinito 100]\n", argv[0]);
        return 2;
    }

    utsname system{};
    uname(&system);
    const std::time_t now = std::time(nullptr);
    char date[32];
    std::strftime(date, sizeof date, "%Y-%m-%d %H:%M", std::localtime(&now));
    std::printf("%s, %s %s, %u processors, %s\n", date, system.sysname, system.release,
                std::thread::hardware_concurrency(),
                FirstLineOf("/proc/cpuinfo", "model name").c_str());

    std::printf("bare sleep_for(20 ms), default slack (%lu ns):\n", CurrentSlackNs());
    Report("  bare sleep", BareSleeps(commands * 4), zuv::StepPauseMs);

    zuv::RecordingPort port;
    port.reserve(static_cast<std::size_t>(commands) * 12);
    std::vector<double> commandMs;
    for (int i = 0; i < commands; ++i) {
        const auto start = Clock::now();
        zuv::RunMotionCommand(port, static_cast<zuv::MotionCommand>(i % zuv::MotionCommandCount));
        commandMs.push_back(Ms(Clock::now() - start).count());
    }

    // A step's pause as the motors see it: from its data write to the next write.
    std::vector<double> pauseMs;
    const auto& events = port.events();
    for (std::size_t i = 2; i + 1 < events.size(); i += 3)
        pauseMs.push_back(Ms(events[i + 1].at - events[i].at).count());

    std::printf("drive (slack now %lu ns):\n", CurrentSlackNs());
    Report("  step pause (data write -> next)", pauseMs, zuv::StepPauseMs);
    Report("  whole command", commandMs, 4.0 * zuv::StepPauseMs);

    std::printf("bare sleep_for(20 ms), same tightened slack:\n");
    Report("  bare sleep", BareSleeps(commands * 4), zuv::StepPauseMs);

    Loaded(commands);
    return 0;
}

#include "Simulator.h"

#include "ErrorDisplay.h"
#include "MonitorPlacement.h"
#include "PanelPlacement.h"
#include "ProgramClock.h"
#include "SystemError.h"

#include <QTimer>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sys/stat.h>
#include <unistd.h>

namespace zuv {

namespace {

// The one simulator of the process, for the exit handler.
Simulator* liveSimulator = nullptr;

void ReportOnStandardError(const std::string& why) {
    std::fprintf(stderr, "%s: %s\n", ApplicationTitle().toUtf8().constData(),
                 ErrorMessageText(QString::fromStdString(why)).toUtf8().constData());
}

} // namespace

Simulator::Simulator()
    : port_(std::cout, ProgramStart(), ReportOnStandardError) {
    liveSimulator = this;
    // Qt leaves through exit(1) when the X server goes away, past every
    // destructor on the stack; the dump still gets its closing timestamp.
    static const bool registered = std::atexit(finishVcdAtExit) == 0;
    (void)registered;
}

Simulator::~Simulator() {
    liveSimulator = nullptr;
}

void Simulator::finishVcdAtExit() {
    if (liveSimulator != nullptr)
        liveSimulator->finishVcd();
}

void Simulator::finishVcd() noexcept {
    if (!vcd_)
        return;
    try {
        vcd_->finish();
    } catch (const std::exception&) {
        // On the way out there is no one left to tell; the file holds a whole
        // dump up to the last flush that went through.
    }
}

std::optional<int> Simulator::configure(const SimulatorOptions& options) {
    if (options.vcdPath) {
        vcdPath_ = *options.vcdPath;
        try {
            vcdFile_ = std::make_unique<WholeFlushFile>(vcdPath_);
        } catch (const std::system_error& e) {
            std::fprintf(stderr,
                         "%s: impossibile creare il file di traccia \"%s\" [%s]. Scegliere un "
                         "percorso in una cartella esistente e scrivibile.\n",
                         ApplicationTitle().toUtf8().constData(), vcdPath_.c_str(),
                         ::strerrorname_np(e.code().value()));
            return 1;
        }
        vcdStream_ = std::make_unique<std::ostream>(vcdFile_.get());
        VcdTraceOptions vcdOptions;
        vcdOptions.initial = RegisterValues{port_.data(), port_.control()};
        vcdOptions.vectors = !options.vcdLinesOnly;
        try {
            vcd_ = std::make_unique<VcdTrace>(*vcdStream_, port_.origin(), vcdOptions);
            port_.addObserver(
                [this](const PortEvent& event) {
                    // Gone once a flush between commands has failed.
                    if (!vcd_)
                        return;
                    vcd_->record(event);
                    scheduleVcdFlush();
                },
                [this](const std::string&) { stopVcd(); });
        } catch (const std::exception&) {
            stopVcd();
        }
    }

    monitor_ = std::make_unique<PortMonitor>(RegisterValues{port_.data(), port_.control()});
    // The panel is the program: closing the monitor must not end it, and the
    // monitor never takes the keyboard, neither when it opens nor when its
    // buttons are clicked: the keys drive the robot wherever the operator
    // last clicked.
    monitor_->setAttribute(Qt::WA_QuitOnClose, false);
    monitor_->setAttribute(Qt::WA_ShowWithoutActivating);
    monitor_->setWindowFlag(Qt::WindowDoesNotAcceptFocus);
    port_.addObserver([this](const PortEvent& event) { monitor_->record(event); },
                      ReportOnStandardError);
    ShowBesideThePanel(*monitor_, &PlacedFrame);
    return std::nullopt;
}

void Simulator::showStepScheduling(const StepScheduling& scheduling) {
    QObject::connect(&scheduling, &StepScheduling::decided, monitor_.get(), [this, &scheduling] {
        monitor_->showStepScheduling(scheduling.summary(), scheduling.line());
    });
}

void Simulator::scheduleVcdFlush() {
    // A command blocks the loop until its last pause is over, so a zero timer
    // fires once the whole command has been played: one flush per command.
    if (vcdFlushPending_)
        return;
    vcdFlushPending_ = true;
    QTimer::singleShot(0, [this] {
        vcdFlushPending_ = false;
        flushVcd();
    });
}

void Simulator::flushVcd() {
    if (!vcd_)
        return;
    try {
        vcd_->flush();
    } catch (const std::exception&) {
        stopVcd();
    }
}

void Simulator::stopVcd() {
    if (!vcdFile_)
        return;
    const int error = vcdFile_->error() != 0 ? vcdFile_->error() : EIO;
    const bool empty = vcdFile_->size() == 0;
    // The file refuses every flush from now on, so the trace's own closing
    // cannot add to it: it stays a whole dump up to the last flush.
    vcd_.reset();
    vcdStream_.reset();
    vcdFile_.reset();
    struct stat status {};
    const bool removed = empty && ::stat(vcdPath_.c_str(), &status) == 0 &&
                         S_ISREG(status.st_mode) && ::unlink(vcdPath_.c_str()) == 0;
    const std::string what =
        "Il tracciato VCD \"" + vcdPath_ + "\" si ferma: il file non accetta altri dati (disco " +
        "pieno, limite di dimensione o file non scrivibile). " +
        (removed
             ? std::string("Il file, rimasto vuoto, è stato tolto. ")
             : std::string("Il file resta un VCD valido fino all'ultima scrittura completa. ")) +
        "Il pannello continua senza tracciato; per un tracciato nuovo liberare spazio e "
        "riavviare il programma";
    const QString text = ErrorMessageText(QString::fromUtf8(SystemError(error, what).what()));
    // Shown once the running command is over: a box now would hold it up.
    QTimer::singleShot(0, [text] { ShowError(text); });
}

} // namespace zuv

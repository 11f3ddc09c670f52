#pragma once

#include "EscapeStop.h"
#include "ParallelPort.h"
#include "ShutdownSignals.h"
#include "StepScheduling.h"

#include <QApplication>

class TForm1;

namespace zuv {

class ScriptedCommandPlayer;

// The application object: its event loop, its error display, and the one
// panel it owns while the loop runs.
class PanelApplication : public QApplication {
    Q_OBJECT

public:
    // Without a display to open the window on, says so on standard error and
    // ends the process with exit code 1. The command line is not looked at.
    PanelApplication(int& argc, char** argv);

    // Creates the panel on `port`, shows it, offers it to scripts on the
    // session bus (RobotBus) and runs the loop until the panel closes. An
    // exception escaping any of that is shown once. The exit code is 0.
    int run(ParallelPort& port);

    // The one panel while run() has it open; nullptr before and after.
    TForm1* form1() const noexcept { return form1_; }

    // How the steps are scheduled: decided when run() first starts, said
    // once on standard error.
    const StepScheduling& stepScheduling() const noexcept { return stepScheduling_; }

    // Esc in the program's windows: the latch the panel's commands look at.
    EscapeStop& escapeStop() noexcept { return escapeStop_; }

    bool notify(QObject* receiver, QEvent* event) override;

private:
    // Closes every window and leaves the loop; once.
    void stop();

    // SIGINT, SIGTERM, SIGHUP and SIGQUIT close the panel like any other way
    // of closing it, as soon as the command that is running has finished.
    ShutdownSignals shutdownSignals_;
    StepScheduling stepScheduling_;
    EscapeStop escapeStop_;
    bool stopping_ = false;
    TForm1* form1_ = nullptr;
    ScriptedCommandPlayer* scripts_ = nullptr;
};

} // namespace zuv

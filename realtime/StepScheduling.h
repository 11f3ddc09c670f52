#pragma once

#include "PriorityLender.h"

#include <QObject>
#include <QString>

namespace zuv {

// How the thread that plays the steps is scheduled while a command plays.
enum class StepSchedulingKind {
    Undecided,           // rtkit has not answered yet: normal priority meanwhile
    RealtimeByLimit,     // the user's RLIMIT_RTPRIO allows it (a limits.d group)
    RealtimeByPrivilege, // the process may set any priority (CAP_SYS_NICE, root)
    RealtimeByRtkit,     // rtkit granted it on the system bus
    Normal,              // none of those: the program works the same
};

// Chooses, once, how the steps are timed: real-time where the system allows it,
// first by the process's own right (RLIMIT_RTPRIO, CAP_SYS_NICE), else through
// rtkit, else at normal priority; and tells which, in Italian. The real-time
// priority belongs to a PriorityLender, lent to the thread that plays a command
// for as long as the command plays: between commands that thread draws the
// window and handles events at normal priority, like the X server.
class StepScheduling : public QObject {
    Q_OBJECT

public:
    // The lowest real-time priority: above every ordinary thread (the load a
    // step must not wait for), below every other real-time thread (sound
    // servers, the kernel's interrupt threads), and within rtkit's limit.
    static constexpr int Priority = 1;

    explicit StepScheduling(QObject* parent = nullptr);

    // Sets RLIMIT_RTTIME, then decides: at once when the process may set the
    // priority itself, else once rtkit has answered through the event loop.
    // decided() is emitted then. Later calls do nothing.
    void start();

    StepSchedulingKind kind() const noexcept { return kind_; }
    // One line for standard error, empty while undecided.
    QString line() const;
    // A few words for a status display, e.g. the simulator's monitor.
    QString summary() const;

    PriorityLender& lender() noexcept { return lender_; }

signals:
    void decided();

private:
    void decide(StepSchedulingKind kind, const QString& why = {});

    PriorityLender lender_;
    StepSchedulingKind kind_ = StepSchedulingKind::Undecided;
    bool started_ = false;
    // Why the process could not set the priority itself, and why rtkit did not.
    QString directRefusal_;
    QString rtkitRefusal_;
};

} // namespace zuv

#pragma once

#include "PriorityLender.h"

#include <QObject>
#include <QString>

#include <optional>
#include <sys/types.h>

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
//
// A stop is looked at between two steps, so the thread that hears the
// operator's stop key must be as prompt as the steps: where the steps get
// real-time scheduling, that thread gets it too, by the same right, for good.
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
    // decided() is emitted then. `stopListener`, the kernel thread id of the
    // thread that hears the stop key, if there is one, is made real-time
    // with the lender, and only then. Later calls do nothing.
    void start(std::optional<pid_t> stopListener = std::nullopt);

    StepSchedulingKind kind() const noexcept { return kind_; }
    // Whether the thread that hears the stop key runs in real time.
    bool stopListenerRealtime() const noexcept;
    // One line for standard error, empty while undecided.
    QString line() const;
    // A few words for a status display, e.g. the simulator's monitor.
    QString summary() const;

    PriorityLender& lender() noexcept { return lender_; }

signals:
    void decided();

private:
    void decide(StepSchedulingKind kind, const QString& why = {});
    // The kind decided, once the stop listener has had its share: why it
    // did not get it, when it did not.
    void decideRealtime(StepSchedulingKind kind, const QString& stopListenerRefusal = {});

    PriorityLender lender_;
    StepSchedulingKind kind_ = StepSchedulingKind::Undecided;
    bool started_ = false;
    // Why the process could not set the priority itself, and why rtkit did not.
    QString directRefusal_;
    QString rtkitRefusal_;
    std::optional<pid_t> stopListener_;
    QString stopListenerRefusal_;
};

} // namespace zuv

/*
 * Decides once whether the steps are played in real time, and puts the outcome into Italian.
 * start() caps the real-time run time, checks that the kernel can lend priority, tries the
 * process's own right and only then turns to rtkit, whose answer arrives later through the event
 * loop. Those paths meet in decide(), which stores the kind and emits decided(); the real-time
 * ones go through decideRealtime() first, which settles the stop listener's share. line() and
 * summary() read the stored state.
 */
#include "StepScheduling.h"

#include "RealtimeKitRequest.h"
#include "RealtimeRunTime.h"
#include "RealtimeScheduling.h"

#include <cerrno>
#include <cstring>
#include <sys/resource.h>

namespace zuv {

namespace {

// The soft limit, which is the one the kernel enforces. A failed getrlimit counts as 0, the same
// as having no right.
rlim_t RealtimePriorityLimit() {
    rlimit limit{};
    return ::getrlimit(RLIMIT_RTPRIO, &limit) == 0 ? limit.rlim_cur : 0;
}

// The symbolic name, such as EPERM, which is the same in every locale; a number the C library
// doesn't know gives null and is shown as "errno N".
QString ErrnoName(int error) {
    const char* name = ::strerrorname_np(error);
    return name != nullptr ? QString::fromLatin1(name) : QStringLiteral("errno %1").arg(error);
}

} // namespace

StepScheduling::StepScheduling(QObject* parent)
    : QObject(parent) {}

void StepScheduling::start(std::optional<pid_t> stopListener) {
    if (started_)
        return;
    // Set before anything else: decide() may emit within this call, and a slot that calls start()
    // again must find it already true.
    started_ = true;
    stopListener_ = stopListener;
    // Set before the first real-time instant, and required by rtkit: without
    // it nothing runs in real time.
    if (const int error = CapRealtimeRunTime()) {
        // ERANGE gets a sentence with the shortest limit accepted, divided by 1000 to show it in
        // ms; other errors are shown by name.
        directRefusal_ = error == ERANGE
                             ? QStringLiteral("il limite RLIMIT_RTTIME dell'utente è sotto i %1 ms")
                                   .arg(ShortestRealtimeRunLimit.count() / 1000)
                             : QStringLiteral("il limite RLIMIT_RTTIME non si può impostare [%1]")
                                   .arg(ErrnoName(error));
        decide(StepSchedulingKind::Normal, QStringLiteral("rtkit non è stato chiesto"));
        return;
    }
    // Checked before any priority is set: the real-time priority is the lender's, and without
    // lending it would never reach the thread that plays.
    if (!PriorityLender::kernelLends()) {
        directRefusal_ = QStringLiteral("il kernel non presta priorità (FUTEX_LOCK_PI manca)");
        decide(StepSchedulingKind::Normal, QStringLiteral("rtkit non è stato chiesto"));
        return;
    }
    // When this succeeds decided() is emitted before start() returns, so slots must be connected
    // before the call.
    const int error = lender_.makeRealtime(Priority);
    if (error == 0) {
        // By the same right, which a second thread of the process has as well.
        const int listenerError =
            stopListener_ ? SetRealtimeScheduling(*stopListener_, Priority) : 0;
        // The kernel allows SCHED_RR without privilege up to RLIMIT_RTPRIO, so success above that
        // limit comes from CAP_SYS_NICE: with Priority 1, a limit of 0 gives RealtimeByPrivilege,
        // a limit of 1 RealtimeByLimit. A listener's failure is only reported; the steps stay
        // real-time.
        decideRealtime(
            RealtimePriorityLimit() >= static_cast<rlim_t>(Priority)
                ? StepSchedulingKind::RealtimeByLimit
                : StepSchedulingKind::RealtimeByPrivilege,
            listenerError == 0
                ? QString()
                : QStringLiteral("il kernel lo rifiuta [%1]").arg(ErrnoName(listenerError)));
        return;
    }
    // Kept even if rtkit then says yes; line() shows it only when the outcome is Normal.
    const rlim_t limit = RealtimePriorityLimit();
    directRefusal_ = limit == 0 ? QStringLiteral("il limite RLIMIT_RTPRIO dell'utente è 0")
                                : QStringLiteral("il kernel rifiuta SCHED_RR anche con "
                                                 "RLIMIT_RTPRIO a %1 [%2]")
                                      .arg(limit)
                                      .arg(ErrnoName(error));
    // The lender first: the steps need it more. Each thread is asked for
    // once, here, and keeps its priority: rtkit grants a user only so many.
    QList<pid_t> threads{lender_.threadId()};
    if (stopListener_)
        threads.append(*stopListener_);
    auto* request = new RealtimeKitRequest(threads, Priority, this);
    // Looks at the priority the lender really has instead of relying on the reply, since the kind
    // must describe how the steps will run.
    const auto realtimeByRtkit = [this](const QString& stopListenerRefusal) {
        if (lender_.realtimePriority() > 0)
            decideRealtime(StepSchedulingKind::RealtimeByRtkit, stopListenerRefusal);
        else
            decide(StepSchedulingKind::Normal,
                   QStringLiteral("rtkit ha risposto di sì ma il thread non è in tempo reale"));
    };
    connect(request, &RealtimeKitRequest::granted, this, [request, realtimeByRtkit] {
        // Deferred because the request is still emitting this signal; deleting it here would
        // destroy the sender under its own feet.
        request->deleteLater();
        realtimeByRtkit({});
    });
    connect(request, &RealtimeKitRequest::refused, this,
            [this, request, realtimeByRtkit](int granted, const QString& why) {
                request->deleteLater();
                // The count follows the order of the list, lender first. 0 means the steps were
                // refused, so the reason is theirs; 1 means the lender got its priority and the
                // listener did not, so the reason goes to the listener.
                if (granted == 0)
                    decide(StepSchedulingKind::Normal, why);
                else
                    realtimeByRtkit(why);
            });
    request->start();
}

// Stores both fields before emitting, so a slot that calls line() or summary() sees the final
// state. On the real-time paths `why` is left empty.
void StepScheduling::decide(StepSchedulingKind kind, const QString& why) {
    kind_ = kind;
    rtkitRefusal_ = why;
    emit decided();
}

// The listener's policy is read back only when no refusal is known yet, so a more precise reason
// from the kernel or rtkit is not overwritten. decide() comes last because it emits.
void StepScheduling::decideRealtime(StepSchedulingKind kind, const QString& stopListenerRefusal) {
    stopListenerRefusal_ = stopListenerRefusal;
    // A yes from rtkit is only as good as the policy the thread has now.
    if (stopListener_ && stopListenerRefusal_.isEmpty() && RealtimePriorityOf(*stopListener_) == 0)
        stopListenerRefusal_ = QStringLiteral("ha avuto il sì ma non è in tempo reale");
    decide(kind);
}

// An empty refusal stands for success, which holds only after a real-time decision; without a
// listener the answer is false.
bool StepScheduling::stopListenerRealtime() const noexcept {
    switch (kind_) {
    case StepSchedulingKind::RealtimeByLimit:
    case StepSchedulingKind::RealtimeByPrivilege:
    case StepSchedulingKind::RealtimeByRtkit:
        return stopListener_ && stopListenerRefusal_.isEmpty();
    case StepSchedulingKind::Undecided:
    case StepSchedulingKind::Normal:
        return false;
    }
    return false;
}

QString StepScheduling::line() const {
    const auto realtime = [this](const QString& grantedBy) {
        const QString listener =
            !stopListener_ ? QString()
            : stopListenerRealtime()
                ? QStringLiteral("; anche il thread che ascolta il tasto Esc è in tempo reale")
                : QStringLiteral("; il thread che ascolta il tasto Esc invece resta a priorità "
                                 "normale (%1), e su un computer carico Esc può fermare il robot "
                                 "qualche passo più tardi")
                      .arg(stopListenerRefusal_);
        // The three texts go in with a single arg() call, so a % inside one of them is not taken
        // for a place marker.
        return QStringLiteral("Passi in tempo reale: sì, SCHED_RR con priorità %1 mentre un "
                              "comando è in corso, concessa %2%3.")
            .arg(QString::number(Priority), grantedBy, listener);
    };
    switch (kind_) {
    case StepSchedulingKind::Undecided:
        return {};
    case StepSchedulingKind::RealtimeByLimit:
        // Read again at each call, not remembered from the decision.
        return realtime(QStringLiteral("dal limite RLIMIT_RTPRIO dell'utente (%1)")
                            .arg(RealtimePriorityLimit()));
    case StepSchedulingKind::RealtimeByPrivilege:
        return realtime(QStringLiteral("dal privilegio CAP_SYS_NICE del processo"));
    case StepSchedulingKind::RealtimeByRtkit:
        return realtime(QStringLiteral("da rtkit sul bus di sistema"));
    case StepSchedulingKind::Normal:
        // Both reasons are filled on every path that ends in Normal, including those that never
        // ask rtkit.
        return QStringLiteral("Passi a priorità normale: %1 e %2. Il robot si muove lo stesso, ma "
                              "su un computer carico le pause tra i passi possono allungarsi di "
                              "qualche millisecondo; come concedere il tempo reale: man zuv-robot, "
                              "TEMPO REALE.")
            .arg(directRefusal_, rtkitRefusal_);
    }
    return {};
}

// The waiting text also covers the time before start(), as the kind begins as Undecided.
QString StepScheduling::summary() const {
    switch (kind_) {
    case StepSchedulingKind::Undecided:
        return QStringLiteral("Tempo reale: in attesa di rtkit");
    case StepSchedulingKind::RealtimeByLimit:
        return QStringLiteral("Tempo reale: sì (RLIMIT_RTPRIO), SCHED_RR %1 durante i comandi")
            .arg(Priority);
    case StepSchedulingKind::RealtimeByPrivilege:
        return QStringLiteral("Tempo reale: sì (CAP_SYS_NICE), SCHED_RR %1 durante i comandi")
            .arg(Priority);
    case StepSchedulingKind::RealtimeByRtkit:
        return QStringLiteral("Tempo reale: sì (rtkit), SCHED_RR %1 durante i comandi")
            .arg(Priority);
    case StepSchedulingKind::Normal:
        return QStringLiteral("Tempo reale: no, priorità normale");
    }
    return {};
}

} // namespace zuv

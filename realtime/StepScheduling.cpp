#include "StepScheduling.h"

#include "RealtimeKitRequest.h"
#include "RealtimeRunTime.h"

#include <cerrno>
#include <cstring>
#include <sys/resource.h>

namespace zuv {

namespace {

rlim_t RealtimePriorityLimit() {
    rlimit limit{};
    return ::getrlimit(RLIMIT_RTPRIO, &limit) == 0 ? limit.rlim_cur : 0;
}

QString ErrnoName(int error) {
    const char* name = ::strerrorname_np(error);
    return name != nullptr ? QString::fromLatin1(name) : QStringLiteral("errno %1").arg(error);
}

} // namespace

StepScheduling::StepScheduling(QObject* parent)
    : QObject(parent) {}

void StepScheduling::start() {
    if (started_)
        return;
    started_ = true;
    // Set before the first real-time instant, and required by rtkit: without
    // it nothing runs in real time.
    if (const int error = CapRealtimeRunTime()) {
        directRefusal_ = error == ERANGE
                             ? QStringLiteral("il limite RLIMIT_RTTIME dell'utente è sotto i %1 ms")
                                   .arg(ShortestRealtimeRunLimit.count() / 1000)
                             : QStringLiteral("il limite RLIMIT_RTTIME non si può impostare [%1]")
                                   .arg(ErrnoName(error));
        decide(StepSchedulingKind::Normal, QStringLiteral("rtkit non è stato chiesto"));
        return;
    }
    if (!PriorityLender::kernelLends()) {
        directRefusal_ = QStringLiteral("il kernel non presta priorità (FUTEX_LOCK_PI manca)");
        decide(StepSchedulingKind::Normal, QStringLiteral("rtkit non è stato chiesto"));
        return;
    }
    const int error = lender_.makeRealtime(Priority);
    if (error == 0) {
        decide(RealtimePriorityLimit() >= static_cast<rlim_t>(Priority)
                   ? StepSchedulingKind::RealtimeByLimit
                   : StepSchedulingKind::RealtimeByPrivilege);
        return;
    }
    const rlim_t limit = RealtimePriorityLimit();
    directRefusal_ = limit == 0 ? QStringLiteral("il limite RLIMIT_RTPRIO dell'utente è 0")
                                : QStringLiteral("il kernel rifiuta SCHED_RR anche con "
                                                 "RLIMIT_RTPRIO a %1 [%2]")
                                      .arg(limit)
                                      .arg(ErrnoName(error));
    auto* request = new RealtimeKitRequest(lender_.threadId(), Priority, this);
    connect(request, &RealtimeKitRequest::granted, this, [this, request] {
        request->deleteLater();
        if (lender_.realtimePriority() > 0)
            decide(StepSchedulingKind::RealtimeByRtkit);
        else
            decide(StepSchedulingKind::Normal,
                   QStringLiteral("rtkit ha risposto di sì ma il thread non è in tempo reale"));
    });
    connect(request, &RealtimeKitRequest::refused, this, [this, request](const QString& why) {
        request->deleteLater();
        decide(StepSchedulingKind::Normal, why);
    });
    request->start();
}

void StepScheduling::decide(StepSchedulingKind kind, const QString& why) {
    kind_ = kind;
    rtkitRefusal_ = why;
    emit decided();
}

QString StepScheduling::line() const {
    const QString realtime = QStringLiteral("Passi in tempo reale: sì, SCHED_RR con priorità %1 "
                                            "mentre un comando è in corso, concessa %2.")
                                 .arg(Priority);
    switch (kind_) {
    case StepSchedulingKind::Undecided:
        return {};
    case StepSchedulingKind::RealtimeByLimit:
        return realtime.arg(QStringLiteral("dal limite RLIMIT_RTPRIO dell'utente (%1)")
                                .arg(RealtimePriorityLimit()));
    case StepSchedulingKind::RealtimeByPrivilege:
        return realtime.arg(QStringLiteral("dal privilegio CAP_SYS_NICE del processo"));
    case StepSchedulingKind::RealtimeByRtkit:
        return realtime.arg(QStringLiteral("da rtkit sul bus di sistema"));
    case StepSchedulingKind::Normal:
        return QStringLiteral("Passi a priorità normale: %1 e %2. Il robot si muove lo stesso, ma "
                              "su un computer carico le pause tra i passi possono allungarsi di "
                              "qualche millisecondo; come concedere il tempo reale: man zuv-robot, "
                              "TEMPO REALE.")
            .arg(directRefusal_, rtkitRefusal_);
    }
    return {};
}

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

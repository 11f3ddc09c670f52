#pragma once

#include <QList>
#include <QObject>
#include <QString>

#include <chrono>
#include <sys/types.h>

namespace zuv {

// Asks rtkit (RealtimeKit, on the D-Bus system bus) to put threads of this
// process under real-time scheduling, one after the other and each once,
// without blocking the caller: the answer comes through the event loop, once.
// Before asking it lowers the program's RLIMIT_RTTIME to what rtkit requires,
// if that is less.
class RealtimeKitRequest : public QObject {
    Q_OBJECT

public:
    // How long rtkit may take, started by the bus on demand, before the
    // request counts as refused.
    static constexpr std::chrono::milliseconds ReplyTimeout{5000};

    // `threads` are kernel thread ids, asked for in their order.
    RealtimeKitRequest(QList<pid_t> threads, int priority, QObject* parent = nullptr);

    // Sends the request. Call once, after connecting to the signals.
    void start();

signals:
    // Every thread asked for is real-time.
    void granted();
    // The first `granted` threads are real-time; the next one is not, and
    // those after it were not asked for. `why` is Italian, to complete
    // "... e " in a sentence.
    void refused(int granted, const QString& why);

private:
    void askForThread(int index);

    QList<pid_t> threads_;
    int priority_;
};

// What a D-Bus error from rtkit or from the bus means, in Italian, for the
// sentence that explains a refusal.
QString RealtimeKitRefusal(const QString& errorName);

} // namespace zuv

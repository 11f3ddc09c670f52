#pragma once

#include <QObject>
#include <QString>

#include <chrono>
#include <sys/types.h>

namespace zuv {

// Asks rtkit (RealtimeKit, on the D-Bus system bus) to put one thread of this
// process under real-time scheduling, without blocking the caller: the answer,
// granted() or refused(), comes through the event loop, once. Before asking it
// lowers the program's RLIMIT_RTTIME to what rtkit requires, if that is less.
class RealtimeKitRequest : public QObject {
    Q_OBJECT

public:
    // How long rtkit may take, started by the bus on demand, before the
    // request counts as refused.
    static constexpr std::chrono::milliseconds ReplyTimeout{5000};

    RealtimeKitRequest(pid_t thread, int priority, QObject* parent = nullptr);

    // Sends the request. Call once, after connecting to the signals.
    void start();

signals:
    void granted();
    // `why` is Italian, to complete "... e " in a sentence.
    void refused(const QString& why);

private:
    void askForThread();

    pid_t thread_;
    int priority_;
};

// What a D-Bus error from rtkit or from the bus means, in Italian, for the
// sentence that explains a refusal.
QString RealtimeKitRefusal(const QString& errorName);

} // namespace zuv

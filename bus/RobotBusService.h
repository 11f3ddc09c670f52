#pragma once

#include "BusPortWrite.h"
#include "ScriptedCommandQueue.h"

#include <QDBusContext>
#include <QHash>
#include <QObject>

#include <functional>
#include <optional>

namespace zuv {

// The object scripts talk to, it.zuv.Robot1 (bus/it.zuv.Robot1.xml), on the
// thread that hears the bus: it stamps each call with its arrival, puts the
// command in the queue the panel plays from, and answers once the panel has
// played it. It never writes to the port and never waits for the panel, so
// a flood of calls is refused here while the panel goes on.
class RobotBusService : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_PROPERTY(uint ComandiInAttesa READ waitingCount)
    Q_PROPERTY(zuv::BusPortWrite UltimaScrittura READ lastWrite)

public:
    struct Hooks {
        // Now, on the clock the operator's presses are stamped with.
        std::function<InputTime()> clock;
        // The stop Ferma asks for, made at `at`, as Esc would make it.
        std::function<void(InputTime at)> stop;
        // The last write that reached the port.
        std::function<BusPortWrite()> lastWrite;
    };

    RobotBusService(ScriptedCommandQueue& queue, Hooks hooks);

    uint waitingCount() const;
    BusPortWrite lastWrite() const;

public slots:
    void Avanti();
    void Indietro();
    void Destra();
    void Sinistra();
    void CingoloSinistroAvanti();
    void CingoloSinistroIndietro();
    void CingoloDestroAvanti();
    void CingoloDestroIndietro();
    void Folle();
    void Ferma();

private:
    void ask(const char* method);
    // The bus lets only its own user in; this holds even on a bus set up
    // to let others in.
    bool callerIsThisUser();

    ScriptedCommandQueue& queue_;
    Hooks hooks_;
    // Each caller's connection is looked up once; the map is emptied when it
    // grows, so that callers coming and going cannot grow it.
    QHash<QString, bool> callers_;
    // The last Ferma's time.
    std::optional<InputTime> lastStop_;
};

} // namespace zuv

/*
 * Receives the calls of scripts and turns them into queued commands or an immediate stop. Each
 * movement slot hands its own method name to ask(), which checks the caller, stamps the arrival
 * and queues a command carrying the means to answer later. Ferma bypasses the queue: it runs the
 * stop hook and then answers the waiting commands as stopped. The two paths share lastStop_, which
 * keeps calls heard after a stop from being taken for earlier ones.
 */
#include "RobotBusService.h"

#include "RobotBusNames.h"
#include "ScriptableCommands.h"

#include <QDBusConnection>
#include <QDBusMessage>

#include <unistd.h>

namespace zuv {

namespace {

// The bound on callers_: with 64 entries in it, the next new caller empties the map before being
// added.
constexpr qsizetype CallersRemembered = 64;

// What the caller reads when its command did not play whole.
QString OutcomeText(ScriptedOutcome outcome, const std::string& detail) {
    switch (outcome) {
    case ScriptedOutcome::Played:
        break;
    case ScriptedOutcome::Stopped:
        return QStringLiteral("Comando fermato: l'operatore ha premuto Esc o uno script ha "
                              "chiesto Ferma.");
    case ScriptedOutcome::Closed:
        return QStringLiteral("Il pannello si sta chiudendo (\"esci!\"): il comando non è stato "
                              "eseguito.");
    case ScriptedOutcome::PortFailed:
        return QStringLiteral("La porta non ha accettato la scrittura: %1")
            .arg(QString::fromStdString(detail));
    }
    return {};
}

// Null for Played, which is no error; the reply code in ask() tests for Played first and so never
// reads it.
const char* OutcomeError(ScriptedOutcome outcome) {
    switch (outcome) {
    case ScriptedOutcome::Stopped:
        return RobotBusErrorStopped;
    case ScriptedOutcome::Closed:
        return RobotBusErrorClosed;
    case ScriptedOutcome::PortFailed:
        return RobotBusErrorPort;
    case ScriptedOutcome::Played:
        break;
    }
    return nullptr;
}

} // namespace

RobotBusService::RobotBusService(ScriptedCommandQueue& queue, Hooks hooks)
    : queue_(queue)
    , hooks_(std::move(hooks)) {}

uint RobotBusService::waitingCount() const {
    return static_cast<uint>(queue_.waiting());
}

BusPortWrite RobotBusService::lastWrite() const {
    // Without a hook this reads as (0, 0), the same as no write yet.
    return hooks_.lastWrite ? hooks_.lastWrite() : BusPortWrite{};
}

void RobotBusService::Avanti() {
    ask("Avanti");
}
void RobotBusService::Indietro() {
    ask("Indietro");
}
void RobotBusService::Destra() {
    ask("Destra");
}
void RobotBusService::Sinistra() {
    ask("Sinistra");
}
void RobotBusService::CingoloSinistroAvanti() {
    ask("CingoloSinistroAvanti");
}
void RobotBusService::CingoloSinistroIndietro() {
    ask("CingoloSinistroIndietro");
}
void RobotBusService::CingoloDestroAvanti() {
    ask("CingoloDestroAvanti");
}
void RobotBusService::CingoloDestroIndietro() {
    ask("CingoloDestroIndietro");
}
void RobotBusService::Folle() {
    ask("Folle");
}

// One reading of the clock serves the hook, the queue and lastStop_, so all three agree on what
// the stop covers. With a stop at 5000, waiting commands stamped 5000 or earlier leave the queue,
// and Finish sends each of their callers the Fermato error.
void RobotBusService::Ferma() {
    if (!callerIsThisUser())
        return;
    const InputTime at = hooks_.clock();
    lastStop_ = at;
    if (hooks_.stop)
        hooks_.stop(at);
    std::vector<ScriptedCommand> dropped = queue_.takeArrivedNoLaterThan(at);
    Finish(dropped, ScriptedOutcome::Stopped);
}

void RobotBusService::ask(const char* method) {
    // A refused caller has already been sent its error by the check, so there is nothing more to
    // answer here.
    if (!callerIsThisUser())
        return;
    const std::optional<std::size_t> row = ScriptableCommandByMethod(method);
    if (!row)
        return; // the interface lists only the table's methods
    // Tells QtDBus not to reply when the slot returns. From here on the answer is owed by this
    // code, once per call: by the command's `done` if it is queued, or by the Full and Closed
    // branches below.
    setDelayedReply(true);
    // message() and connection() hold only while the slot runs, so copies go into the lambda,
    // which is called after that and perhaps on another thread.
    const QDBusMessage call = message();
    QDBusConnection bus = connection();
    // If Ferma came at 5000 and the clock still reads 5000, the call is stamped 5001. Another call
    // in the same millisecond gets 5001 too, so the stamps in the queue do not run backwards.
    InputTime arrived = hooks_.clock();
    // A call heard after Ferma comes after it, even within its millisecond:
    // the stop covers only what this thread heard before it.
    if (lastStop_ && !InputTimeAfter(arrived, *lastStop_))
        arrived = *lastStop_ + 1;
    ScriptedCommand command{
        *row, arrived, [call, bus](ScriptedOutcome outcome, const std::string& detail) {
            QDBusConnection replyBus = bus;
            if (outcome == ScriptedOutcome::Played)
                replyBus.send(call.createReply());
            else
                replyBus.send(call.createErrorReply(QString::fromLatin1(OutcomeError(outcome)),
                                                    OutcomeText(outcome, detail)));
        }};
    // A refused push never calls `done`; the command is simply dropped when this function ends, so
    // the two refusals must reply themselves.
    switch (queue_.push(std::move(command))) {
    case ScriptedCommandQueue::Admission::Accepted:
        return;
    case ScriptedCommandQueue::Admission::Full:
        bus.send(call.createErrorReply(
            QString::fromLatin1(RobotBusErrorQueueFull),
            QStringLiteral("Ci sono già %1 comandi in attesa: il comando non è stato accodato. "
                           "Aspettare le risposte dei comandi inviati prima di mandarne altri.")
                .arg(ScriptedCommandQueue::Limit)));
        return;
    case ScriptedCommandQueue::Admission::Closed:
        bus.send(call.createErrorReply(QString::fromLatin1(RobotBusErrorClosed),
                                       OutcomeText(ScriptedOutcome::Closed, {})));
        return;
    }
}

// Asks the bus daemon which Unix user owns the calling connection and compares it with this
// process's effective user. The verdict is kept by the caller's bus name, refusals included. A
// lookup that fails or comes back empty counts as a refusal. On false the error has been sent, and
// the slot must return without doing anything else.
bool RobotBusService::callerIsThisUser() {
    const QString caller = message().service();
    auto known = callers_.constFind(caller);
    bool allowed = false;
    if (known != callers_.constEnd()) {
        allowed = *known;
    } else {
        QDBusMessage ask = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetConnectionUnixUser"));
        ask << caller;
        // This call blocks, so other calls to the service wait until the daemon answers;
        // remembering the verdict keeps that to a caller's first call in the usual case.
        const QDBusMessage answer = connection().call(ask);
        allowed = answer.type() == QDBusMessage::ReplyMessage && !answer.arguments().isEmpty() &&
                  answer.arguments().constFirst().toUInt() == ::geteuid();
        // Forgetting everyone costs only a fresh lookup on their next call; it changes no verdict
        // already reached here.
        if (callers_.size() >= CallersRemembered)
            callers_.clear();
        callers_.insert(caller, allowed);
    }
    if (!allowed)
        sendErrorReply(QString::fromLatin1(RobotBusErrorNotAllowed),
                       QStringLiteral("Il robot si comanda solo dall'utente che ha aperto il "
                                      "pannello."));
    return allowed;
}

} // namespace zuv

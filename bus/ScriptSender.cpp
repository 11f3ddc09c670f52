/*
 * Sends a script's steps to the panel as asynchronous calls and reports one result at the end.
 * start() checks that a panel is there and sends the first calls; after that each reply enters
 * answered(), which notes the first failure, sends what may follow and checks for the end. sent_
 * is both the next step's index and the count of calls made, so sent_ - answers_ is how many are
 * on their way.
 */
#include "ScriptSender.h"

#include "RobotBusNames.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

namespace zuv {

ScriptSender::ScriptSender(const QDBusConnection& bus, std::vector<ScriptStep> steps,
                           QObject* parent)
    : QObject(parent)
    , bus_(bus)
    , steps_(std::move(steps)) {}

void ScriptSender::start() {
    // The connection must already be open, since interface() is null on a closed one. An invalid
    // reply is treated like a missing panel.
    const QDBusReply<bool> running =
        bus_.interface()->isServiceRegistered(QString::fromLatin1(RobotBusName));
    if (!running.isValid() || !running.value()) {
        emit finished(NoPanel,
                      QStringLiteral("nessun pannello del robot risponde sul bus di sessione; "
                                     "avviare zuv-robot, zuv-robot-sim o zuv-robot-remoto in "
                                     "questa sessione"));
        return;
    }
    // With no steps no reply would ever arrive, and replies are what ends a script, so an empty
    // one ends here.
    if (steps_.empty()) {
        emit finished(Played, {});
        return;
    }
    sendWhatMayGo();
}

void ScriptSender::sendWhatMayGo() {
    // For ten plain steps the first pass sends eight, and the other two go out one by one as
    // answers come in. The loop also ends when sendNext() declines.
    while (sent_ - answers_ < std::size_t{InFlight} && sendNext()) {
    }
}

// For "avanti, ferma, destra" the first goes alone, because ferma at index 1 needs answers_ to be
// 1. Once avanti has answered, ferma goes and destra follows it at once, without waiting for
// ferma's reply.
bool ScriptSender::sendNext() {
    if (sent_ >= steps_.size() || exitCode_ != Played)
        return false;
    // A stop in a script stops what comes before it once that has played,
    // not while it is on its way.
    if (std::holds_alternative<ScriptStop>(steps_[sent_]) && answers_ < sent_)
        return false;
    // Copied for the lambda below, since sent_ will have moved on by the time the reply arrives.
    const std::size_t index = sent_++;
    const QDBusMessage call = QDBusMessage::createMethodCall(
        QString::fromLatin1(RobotBusName), QString::fromLatin1(RobotBusPath),
        QString::fromLatin1(RobotBusInterface), MethodOf(steps_[index]));
    const QDBusPendingCall pending =
        bus_.asyncCall(call, static_cast<int>(std::chrono::milliseconds(AnswerTimeout).count()));
    // The sender is the watcher's parent, so watchers still pending are deleted with it; the
    // others delete themselves after their reply.
    auto* watcher = new QDBusPendingCallWatcher(pending, this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, index](QDBusPendingCallWatcher* done) {
                answered(index, done->reply());
                done->deleteLater();
            });
    return true;
}

void ScriptSender::answered(std::size_t index, const QDBusMessage& answer) {
    ++answers_;
    // Only the first error is kept; errors of calls that were already on their way do not replace
    // it.
    if (answer.type() == QDBusMessage::ErrorMessage && exitCode_ == Played) {
        const QString name = answer.errorName();
        // These three names mean that nobody is at the other end. Any other error, a timeout
        // included, gives NotPlayed.
        exitCode_ = name == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown") ||
                            name == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner") ||
                            name == QLatin1String("org.freedesktop.DBus.Error.Disconnected")
                        ? NoPanel
                        : NotPlayed;
        // Errors in the panel's own namespace carry a text meant for the user; for the rest only
        // the error's name is shown.
        const QString why =
            name.startsWith(QLatin1String("it.zuv.Robot1."))
                ? answer.errorMessage()
                : QStringLiteral("il pannello non ha risposto (%1); è ancora aperto?").arg(name);
        message_ = QStringLiteral("«%1» (comando %2 di %3) non eseguito: %4")
                       .arg(WordOf(steps_[index]))
                       .arg(index + 1)
                       .arg(steps_.size())
                       .arg(why);
    }
    sendWhatMayGo();
    // Tested after sending, so a stop that was held back has gone out and counts in sent_. After a
    // failure nothing more is sent, but the end still waits for the calls on their way, which
    // makes `finished` come once and last.
    if (answers_ == sent_ && (sent_ == steps_.size() || exitCode_ != Played))
        emit finished(exitCode_, message_);
}

} // namespace zuv

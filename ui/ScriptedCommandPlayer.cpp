#include "ScriptedCommandPlayer.h"

#include "ErrorDisplay.h"
#include "Finestra.h"
#include "ScriptableCommands.h"

#include <QApplication>
#include <QScopedValueRollback>
#include <QTimer>

#include <chrono>
#include <exception>

namespace zuv {

namespace {
// How soon a command held back by a dialog or an unmet stop is looked at again.
constexpr std::chrono::milliseconds RetryAfter{10};
} // namespace

ScriptedCommandPlayer::ScriptedCommandPlayer(TForm1& form, StopLatch& latch, QObject* parent)
    : QObject(parent)
    , form_(form)
    , latch_(latch)
    , queue_([this] {
        QMetaObject::invokeMethod(this, &ScriptedCommandPlayer::playWaiting, Qt::QueuedConnection);
    }) {}

ScriptedCommandPlayer::~ScriptedCommandPlayer() {
    close();
}

void ScriptedCommandPlayer::playArrivedBefore(std::optional<InputTime> at) {
    if (!at || mustWait())
        return;
    while (std::optional<ScriptedCommand> command = queue_.popArrivedBefore(*at))
        playOne(std::move(*command));
}

void ScriptedCommandPlayer::stopAsked(InputTime at) {
    QMetaObject::invokeMethod(
        this, [this, at] { latch_.handledUpTo(at); }, Qt::QueuedConnection);
}

void ScriptedCommandPlayer::close() {
    std::vector<ScriptedCommand> left = queue_.close();
    Finish(left, ScriptedOutcome::Closed);
}

bool ScriptedCommandPlayer::mustWait() const {
    return playing_ || QApplication::activeModalWidget() != nullptr;
}

void ScriptedCommandPlayer::tryAgainSoon() {
    if (retryPending_)
        return;
    retryPending_ = true;
    QTimer::singleShot(RetryAfter, this, [this] {
        retryPending_ = false;
        playWaiting();
    });
}

void ScriptedCommandPlayer::playWaiting() {
    if (draining_)
        return; // the call below that delivers events is still at work
    if (!queue_.firstArrival())
        return;
    if (mustWait()) {
        tryAgainSoon();
        return;
    }
    {
        // Presses that came before the first command are delivered first:
        // each plays, before itself, the commands that came before it.
        const QScopedValueRollback<bool> draining(draining_, true);
        QCoreApplication::processEvents();
    }
    const std::optional<InputTime> first = queue_.firstArrival();
    if (!first)
        return;
    if (mustWait()) {
        tryAgainSoon();
        return;
    }
    if (latch_.covers(*first)) {
        std::vector<ScriptedCommand> dropped = queue_.takeArrivedNoLaterThan(*first);
        Finish(dropped, ScriptedOutcome::Stopped);
    } else if (latch_.pending()) {
        // A stop made before this command has not been met yet (its Esc is
        // on its way): played now, the command would end before its first
        // step.
        tryAgainSoon();
        return;
    } else if (std::optional<ScriptedCommand> command = queue_.popArrivedBefore(std::nullopt)) {
        playOne(std::move(*command));
    }
    if (queue_.firstArrival())
        QMetaObject::invokeMethod(this, &ScriptedCommandPlayer::playWaiting, Qt::QueuedConnection);
}

void ScriptedCommandPlayer::playOne(ScriptedCommand&& command) {
    if (latch_.covers(command.arrived)) {
        command.done(ScriptedOutcome::Stopped, {});
        return;
    }
    const ScriptableCommand& row = ScriptableCommands[command.row];
    ScriptedOutcome outcome = ScriptedOutcome::Played;
    std::string detail;
    {
        const QScopedValueRollback<bool> playing(playing_, true);
        try {
            form_.runHandlerOf(
                QString::fromLatin1(row.button.data(), static_cast<qsizetype>(row.button.size())));
        } catch (const std::exception& e) {
            outcome = ScriptedOutcome::PortFailed;
            detail = e.what();
            // Shown to the operator as a click's failure is; the script is
            // told as well, and waits for the box like the operator.
            ShowException(e);
        }
    }
    // A stop that came while the command played has cut it short.
    if (outcome == ScriptedOutcome::Played && latch_.pending() && row.steps)
        outcome = ScriptedOutcome::Stopped;
    command.done(outcome, detail);
}

} // namespace zuv

#pragma once

#include "CommandScript.h"

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <chrono>

namespace zuv {

// Plays a script on the running panel: calls its steps' methods in order,
// a few at a time so that the panel always has the next one at hand, and
// ends once each has answered. The first step that did not play ends the
// script: nothing more is sent.
class ScriptSender : public QObject {
    Q_OBJECT

public:
    // The exit codes of zuv-robot-comando.
    enum ExitCode { Played = 0, NotPlayed = 1, BadScript = 2, NoPanel = 3 };

    // How many calls are on their way at once: far below the panel's queue,
    // which other scripts share.
    static constexpr int InFlight = 8;
    // How long one command may take to answer: it waits behind the others
    // and behind an error box the operator has not closed yet.
    static constexpr std::chrono::seconds AnswerTimeout{120};

    ScriptSender(const QDBusConnection& bus, std::vector<ScriptStep> steps,
                 QObject* parent = nullptr);

    // Sends the first calls; `finished` follows, once.
    void start();

signals:
    // `message` is empty when every step played.
    void finished(int exitCode, const QString& message);

private:
    // Keeps up to InFlight calls on their way.
    void sendWhatMayGo();
    // Sends the next step, if it may go now.
    bool sendNext();
    void answered(std::size_t index, const QDBusMessage& answer);

    QDBusConnection bus_;
    std::vector<ScriptStep> steps_;
    std::size_t sent_ = 0;
    std::size_t answers_ = 0;
    int exitCode_ = Played;
    QString message_;
};

} // namespace zuv

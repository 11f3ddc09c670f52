#pragma once

#include "RobotBusService.h"

#include <QString>
#include <QThread>

#include <memory>

namespace zuv {

// The panel on the user's session bus, for as long as this lives: the
// object of RobotBusService on a thread of its own, and the name
// RobotBusService that scripts look for. Where scripts cannot reach it (no
// bus, the name taken by another copy), it says so once on standard error,
// and the panel runs as before.
class RobotBus {
public:
    // `program` begins the message on standard error.
    RobotBus(ScriptedCommandQueue& queue, RobotBusService::Hooks hooks, const QString& program);
    // Gives the name back, takes the object off the bus, ends the thread.
    ~RobotBus();
    RobotBus(const RobotBus&) = delete;
    RobotBus& operator=(const RobotBus&) = delete;

    // Scripts reach this panel.
    bool answers() const noexcept { return ownsName_; }

    // The thread's name, as /proc and ps show it.
    static constexpr char ThreadName[] = "zuv-bus";

private:
    QString connectionName_;
    QThread thread_;
    std::unique_ptr<RobotBusService> service_;
    bool connected_ = false;
    bool ownsName_ = false;
};

} // namespace zuv

#pragma once

#include <QString>

#include <optional>

namespace zuv {

// The user's session bus, where the panel answers scripts: found as libdbus
// finds it (DBUS_SESSION_BUS_ADDRESS, else $XDG_RUNTIME_DIR/bus), but never a
// bus started on demand, and never one reached through the network: the
// robot moves only for the user at this computer.
struct SessionBus {
    std::optional<QString> address;
    // Without an address, why there is none, in Italian, to follow "gli
    // script non possono comandare il pannello: ".
    QString whyNone;
};

SessionBus FindSessionBus();

} // namespace zuv

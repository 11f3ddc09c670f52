#pragma once

#include <QDBusArgument>
#include <QMetaType>

#include <cstdint>

namespace zuv {

// A port write as the bus carries it, (qy): the register's address and the
// byte; (0, 0) for none yet.
struct BusPortWrite {
    std::uint16_t address = 0;
    std::uint8_t value = 0;
};

QDBusArgument& operator<<(QDBusArgument& argument, const BusPortWrite& write);
const QDBusArgument& operator>>(const QDBusArgument& argument, BusPortWrite& write);

// Makes this type and Qt's own D-Bus types known before any connection is
// opened: Qt 6.4 registers its own lazily, from whichever thread comes
// first, and a reply handled meanwhile on another thread is lost ("Trying
// to construct an instance of an invalid type"). Once is enough, more is
// harmless.
void RegisterBusTypes();

} // namespace zuv

Q_DECLARE_METATYPE(zuv::BusPortWrite)

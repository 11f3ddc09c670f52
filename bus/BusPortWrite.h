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

// Makes the type known to Qt's D-Bus marshalling; once is enough, more is harmless.
void RegisterBusPortWrite();

} // namespace zuv

Q_DECLARE_METATYPE(zuv::BusPortWrite)

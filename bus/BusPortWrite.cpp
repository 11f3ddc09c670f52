/*
 * Carries a port write over D-Bus as a structure of one 16-bit and one 8-bit unsigned number,
 * reads it back in the same order, and makes the types the bus code passes around known to Qt.
 */
#include "BusPortWrite.h"

#include <QDBusError>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusSignature>
#include <QDBusUnixFileDescriptor>
#include <QDBusVariant>

namespace zuv {

QDBusArgument& operator<<(QDBusArgument& argument, const BusPortWrite& write) {
    argument.beginStructure();
    // The casts choose the wire types: quint16 goes out as q and uchar as y, which is what the
    // reading operator extracts.
    argument << static_cast<quint16>(write.address) << static_cast<uchar>(write.value);
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, BusPortWrite& write) {
    quint16 address = 0;
    uchar value = 0;
    argument.beginStructure();
    argument >> address >> value;
    argument.endStructure();
    write = {address, value};
    return argument;
}

void RegisterBusTypes() {
    qRegisterMetaType<QDBusArgument>();
    qRegisterMetaType<QDBusError>();
    qRegisterMetaType<QDBusMessage>();
    qRegisterMetaType<QDBusObjectPath>();
    qRegisterMetaType<QDBusSignature>();
    qRegisterMetaType<QDBusUnixFileDescriptor>();
    qRegisterMetaType<QDBusVariant>();
    qRegisterMetaType<QDBusPendingCallWatcher*>();
    // Ties the two operators above to the type; without this QtDBus could not marshal it as a
    // property's value.
    qDBusRegisterMetaType<BusPortWrite>();
}

} // namespace zuv

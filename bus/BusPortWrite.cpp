#include "BusPortWrite.h"

#include <QDBusMetaType>

namespace zuv {

QDBusArgument& operator<<(QDBusArgument& argument, const BusPortWrite& write) {
    argument.beginStructure();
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

void RegisterBusPortWrite() {
    qDBusRegisterMetaType<BusPortWrite>();
}

} // namespace zuv

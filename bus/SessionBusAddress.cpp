#include "SessionBusAddress.h"

#include <QFileInfo>
#include <QStringList>

#include <sys/stat.h>
#include <unistd.h>

namespace zuv {

namespace {

// A Unix socket of this user's: a bus anyone could have put there would be
// no session bus of ours.
bool IsOwnSocket(const QString& path) {
    struct stat status {};
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 && S_ISSOCK(status.st_mode) &&
           status.st_uid == ::geteuid();
}

} // namespace

SessionBus FindSessionBus() {
    const QString given = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
    if (!given.isEmpty()) {
        // Each address of the list is tried in turn: all must be local.
        for (const QString& entry : given.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
            const QString transport = entry.section(QLatin1Char(':'), 0, 0);
            if (transport != QLatin1String("unix"))
                return {std::nullopt,
                        QStringLiteral("il bus di sessione (DBUS_SESSION_BUS_ADDRESS=%1) non è "
                                       "un socket locale (\"%2:\"), e il robot si comanda solo "
                                       "da questo computer; usare un bus \"unix:\"")
                            .arg(given, transport)};
        }
        return {given, {}};
    }
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && IsOwnSocket(runtime + QStringLiteral("/bus")))
        return {QStringLiteral("unix:path=") + runtime + QStringLiteral("/bus"), {}};
    return {std::nullopt,
            QStringLiteral("non c'è un bus di sessione (DBUS_SESSION_BUS_ADDRESS non è impostata "
                           "e XDG_RUNTIME_DIR non ha il socket \"bus\"); avviare il pannello da "
                           "una sessione grafica o con dbus-run-session")};
}

} // namespace zuv

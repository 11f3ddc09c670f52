/*
 * Publishes the robot's service on the session bus and takes it off again. The constructor finds
 * the bus, connects, moves the service to its own thread, exports it and only then asks for the
 * well-known name; at the first step that fails it prints why and returns. What it had reached by
 * then stays in connected_, service_ and ownsName_, which tell the destructor what to undo.
 */
#include "RobotBus.h"

#include "RobotBusAdaptor.h"
#include "RobotBusNames.h"
#include "SessionBusAddress.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusError>

#include <cstdio>

namespace zuv {

namespace {

void SayScriptsCannotReach(const QString& program, const QString& why) {
    std::fprintf(stderr, "%s: gli script non possono comandare il pannello: %s.\n",
                 program.toUtf8().constData(), why.toUtf8().constData());
}

} // namespace

// `queue` is held by reference and must outlive this object. The hooks run on thread_ once the
// service lives there, not on the thread that builds this, so they must be fit to be called from
// it.
RobotBus::RobotBus(ScriptedCommandQueue& queue, RobotBusService::Hooks hooks,
                   const QString& program)
    // A name of its own: Qt shares a connection among all who use its name.
    : connectionName_(QStringLiteral("zuv-robot-pannello-%1").arg(quintptr(this), 0, 16)) {
    const SessionBus session = FindSessionBus();
    if (!session.address) {
        SayScriptsCannotReach(program, session.whyNone);
        return;
    }
    RegisterBusTypes();
    QDBusConnection bus = QDBusConnection::connectToBus(*session.address, connectionName_);
    // Set before the check, so that the destructor drops the connection's name even when the bus
    // did not answer.
    connected_ = true;
    if (!bus.isConnected()) {
        SayScriptsCannotReach(
            program, QStringLiteral("il bus di sessione (%1) non risponde (%2); controllare che "
                                    "la sessione sia ancora aperta")
                         .arg(*session.address, bus.lastError().name()));
        return;
    }
    service_ = std::make_unique<RobotBusService>(queue, std::move(hooks));
    // The adaptor becomes a child of the service, which deletes it. It is made before moveToThread
    // because children move with their parent, and before registerObject because ExportAdaptors
    // publishes the adaptors it finds on the object.
    new RobotBusAdaptor(service_.get());
    thread_.setObjectName(QString::fromLatin1(ThreadName));
    service_->moveToThread(&thread_);
    thread_.start();
    // The object goes up before the name is asked for, so a script that sees the name finds the
    // object already there.
    if (!bus.registerObject(QString::fromLatin1(RobotBusPath), service_.get(),
                            QDBusConnection::ExportAdaptors)) {
        SayScriptsCannotReach(program,
                              QStringLiteral("l'oggetto %1 non si può pubblicare sul "
                                             "bus di sessione (%2)")
                                  .arg(QString::fromLatin1(RobotBusPath), bus.lastError().name()));
        return;
    }
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> named =
        bus.interface()->registerService(QString::fromLatin1(RobotBusName),
                                         QDBusConnectionInterface::DontQueueService,
                                         QDBusConnectionInterface::DontAllowReplacement);
    // With DontQueueService a name held by another copy comes back as a valid reply with another
    // value, not as an error. That is why the messages below tell a valid reply from an invalid
    // one.
    ownsName_ = named.isValid() && named.value() == QDBusConnectionInterface::ServiceRegistered;
    if (ownsName_)
        return;
    if (named.isValid())
        SayScriptsCannotReach(program, QStringLiteral("il nome %1 sul bus di sessione è già di "
                                                      "un'altra copia del pannello, e gli script "
                                                      "comandano quella; questa risponde solo "
                                                      "al mouse e alla tastiera")
                                           .arg(QString::fromLatin1(RobotBusName)));
    else
        SayScriptsCannotReach(program,
                              QStringLiteral("il nome %1 non si può avere sul bus di "
                                             "sessione (%2)")
                                  .arg(QString::fromLatin1(RobotBusName), named.error().name()));
}

// Undoes the constructor backwards: the name first, so that new scripts no longer find this panel,
// then the object, the service, the thread and the connection. It must not run on thread_, because
// both the blocking call and wait() would then wait for themselves.
RobotBus::~RobotBus() {
    if (connected_) {
        // This constructor opens nothing: it looks up the connection already made under that name.
        QDBusConnection bus(connectionName_);
        if (ownsName_ && bus.interface() != nullptr)
            bus.interface()->unregisterService(QString::fromLatin1(RobotBusName));
        if (service_)
            bus.unregisterObject(QString::fromLatin1(RobotBusPath));
    }
    // Deleted on its own thread, where Qt's adaptor expects it, and before
    // the thread ends.
    if (service_ && thread_.isRunning())
        QMetaObject::invokeMethod(
            service_.get(), [this] { service_.reset(); }, Qt::BlockingQueuedConnection);
    // On a thread that was never started, quit() and wait() return at once, so the early returns
    // of the constructor need no case of their own.
    thread_.quit();
    thread_.wait();
    // Finds nothing left to delete when the blocking call above has already destroyed the service.
    service_.reset();
    if (connected_)
        QDBusConnection::disconnectFromBus(connectionName_);
}

} // namespace zuv

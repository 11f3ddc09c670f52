#include "PanelApplication.h"

#include "ErrorDisplay.h"
#include "Finestra.h"
#include "LastWritePort.h"
#include "PortWrite.h"
#include "RobotBus.h"
#include "ScriptedCommandPlayer.h"
#include "XServerClock.h"

#include <QFileInfo>
#include <QScopedValueRollback>
#include <QSocketNotifier>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>

// The panel's pictures live in this static library; make sure they are linked.
static void InitPanelResources() {
    Q_INIT_RESOURCE(resources);
}

namespace zuv {

namespace {

QtMessageHandler previousHandler = nullptr;

bool IsOperatorInput(QEvent::Type type) {
    switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::Shortcut:
    case QEvent::ShortcutOverride:
        return true;
    default:
        return false;
    }
}

// The clock the window system stamps the operator's presses with, for the
// commands scripts ask for: the X server's own where the panel is on X11.
std::function<InputTime()> PressClock() {
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return MonotonicInputTime;
    try {
        auto clock = std::make_shared<XServerClock>();
        return [clock] { return clock->now(); };
    } catch (const std::exception& e) {
        std::fprintf(stderr,
                     "Attenzione: %s. I comandi degli script prendono il loro turno tra i clic "
                     "secondo l'orologio del sistema, che può discordare da quello del server X.\n",
                     e.what());
        return MonotonicInputTime;
    }
}

BusPortWrite ForTheBus(const std::optional<LastWritePort::Write>& write) {
    if (!write)
        return {};
    return {AddressOf(write->reg), write->value};
}

[[noreturn]] void NoDisplay(const char* why) {
    std::fprintf(stderr,
                 "Impossibile aprire la finestra: %s.\n"
                 "Avviare il programma da una sessione grafica (X11 o Wayland), oppure "
                 "impostare QT_QPA_PLATFORM=offscreen per provarlo senza schermo.\n",
                 why);
    std::exit(1);
}

// Set when Qt said it could not find or load the platform plugin it was asked
// for, before it gives up.
bool platformPluginMissing = false;
// Set when the program, not the user, named the platforms Qt tries.
bool platformChosenHere = false;

// Qt ends with qFatal(), an abort and a core dump when its platform plugin
// cannot be loaded or cannot reach a display; turn that into a message and
// exit code 1.
void PlatformFailureHandler(QtMsgType type, const QMessageLogContext& context, const QString& msg) {
    if (type == QtFatalMsg) {
        const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
        if (platformPluginMissing && !platformChosenHere && !platform.isEmpty()) {
            const qsizetype listed = msg.indexOf(QLatin1String("Available platform plugins are:"));
            const QString available =
                listed < 0 ? QString() : msg.mid(listed + 31).trimmed().remove(QLatin1Char('.'));
            const QByteArray why =
                "il modulo grafico \"" + platform +
                "\" chiesto da QT_QPA_PLATFORM non si può caricare (moduli di Qt disponibili: " +
                available.toUtf8() + "); togliere QT_QPA_PLATFORM o indicarne uno disponibile";
            NoDisplay(why.constData());
        }
        NoDisplay("il sistema grafico non risponde (nessun display raggiungibile)");
    }
    if (QByteArrayView(context.category) == "qt.qpa.plugin" &&
        (msg.startsWith(QLatin1String("Could not find the Qt platform plugin")) ||
         msg.startsWith(QLatin1String("Could not load the Qt platform plugin")))) {
        // Said in Italian, with the fix, once Qt gives up.
        platformPluginMissing = true;
        return;
    }
    if (previousHandler != nullptr)
        previousHandler(type, context, msg);
}

// Qt's "vnc" platform serves the panel on every interface with no password:
// anyone on the network could drive the robot. Refused wherever it stands in
// a list of platforms (Qt tries them in order), whatever its options
// ("vnc:size=800x600") and its case.
bool AsksForVncPlatform(const QByteArray& platforms) {
    for (const QByteArray& entry : platforms.split(';'))
        if (entry.split(':').first().trimmed().toLower() == "vnc")
            return true;
    return false;
}

[[noreturn]] void RefuseVncPlatform() {
    std::fprintf(stderr,
                 "Il modulo grafico \"vnc\" di Qt (QT_QPA_PLATFORM) non si può usare: mette il "
                 "pannello in rete su ogni indirizzo senza password, e chiunque lo raggiunga "
                 "potrebbe muovere il robot.\n"
                 "Per comandare il robot da un altro computer usare zuv-robot-remoto (password e "
                 "TLS, dal browser o da un visore VNC), oppure ssh -X; togliere vnc da "
                 "QT_QPA_PLATFORM.\n");
    std::exit(1);
}

// Qt would read options of its own (-platform, -style ...) from the command
// line; the panel behaves the same whatever it is started with, so Qt is shown
// the program's name alone.
int& PrepareDisplay() {
    static int programNameOnly = 1;
    if (AsksForVncPlatform(qgetenv("QT_QPA_PLATFORM")))
        RefuseVncPlatform();
    // The layout is drawn in pixels, as designed, whatever the screen's density
    // and whatever scale the environment asks of every Qt program.
    qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
    for (const char* scale : {"QT_SCALE_FACTOR", "QT_SCREEN_SCALE_FACTORS",
                              "QT_AUTO_SCREEN_SCALE_FACTOR", "QT_USE_PHYSICAL_DPI"})
        qunsetenv(scale);
    // Where an X server is there beside Wayland (Xwayland), the panel goes to
    // it: on X11 its place, its size and its frame without buttons are
    // honoured, which Wayland leaves to the compositor. Wayland stays the
    // fallback, and the user's own choice of platform wins.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && !qEnvironmentVariableIsEmpty("DISPLAY") &&
        !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
        qputenv("QT_QPA_PLATFORM", "xcb;wayland");
        platformChosenHere = true;
    }
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    const bool needsDisplay =
        platform.isEmpty() || platform.startsWith("xcb") || platform.startsWith("wayland");
    if (needsDisplay && qEnvironmentVariableIsEmpty("DISPLAY") &&
        qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        NoDisplay("nessun display grafico (DISPLAY e WAYLAND_DISPLAY non sono impostate)");
    previousHandler = qInstallMessageHandler(PlatformFailureHandler);
    return programNameOnly;
}

} // namespace

PanelApplication::PanelApplication(int& /*argc*/, char** argv)
    : QApplication(PrepareDisplay(), argv) {
    qInstallMessageHandler(previousHandler);
    InitPanelResources();
    auto* notifier = new QSocketNotifier(shutdownSignals_.fd(), QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [this] {
        shutdownSignals_.take();
        stop();
    });
    // Not an error: the program works the same at normal priority.
    connect(&stepScheduling_, &StepScheduling::decided, this,
            [this] { std::fprintf(stderr, "%s\n", stepScheduling_.line().toUtf8().constData()); });
}

int PanelApplication::run(ParallelPort& port) {
    ShowingExceptions([this, &port] {
        // Esc is looked at between steps: where the steps run in real time,
        // the thread that hears it does too, or steps would play after it.
        stepScheduling_.start(escapeStop_.watcherThread());
        // Scripts read the last write back; the port itself gets every
        // write as before, at once.
        LastWritePort watchedPort(port);
        TForm1 form(watchedPort, escapeStop_.latch());
        form.setPriorityLender(&stepScheduling_.lender());
        const QScopedValueRollback<TForm1*> open(form1_, &form);
        ScriptedCommandPlayer scripts(form, escapeStop_.latch());
        form.setBeforeEachPress(
            [this, &scripts] { scripts.playArrivedBefore(escapeStop_.lastPressTime()); });
        const QScopedValueRollback<ScriptedCommandPlayer*> scripted(scripts_, &scripts);
        const RobotBus bus(scripts.queue(),
                           {PressClock(),
                            [this, &scripts](InputTime at) {
                                escapeStop_.latch().request(at);
                                scripts.stopAsked(at);
                            },
                            [&watchedPort] { return ForTheBus(watchedPort.last()); }},
                           QFileInfo(applicationFilePath()).fileName());
        if (form.FotoSfondo->pixmap().isNull())
            std::fprintf(stderr, "Attenzione: la foto del robot non si può decodificare: manca il "
                                 "modulo JPEG di Qt (pacchetto libqt6gui6) o la libreria "
                                 "libjpeg62-turbo. La finestra resta senza foto.\n");
        form.show();
        exec();
    });
    // A stop asked by a signal ended this loop and is served; so are the
    // Esc keys of the panel that has closed.
    shutdownSignals_.clear();
    escapeStop_.latch().clear();
    stopping_ = false;
    return 0;
}

void PanelApplication::stop() {
    if (stopping_)
        return;
    stopping_ = true;
    // Nothing a script asks plays once the panel is on its way out.
    if (scripts_ != nullptr)
        scripts_->close();
    closeAllWindows();
    quit();
}

bool PanelApplication::notify(QObject* receiver, QEvent* event) {
    if (IsOperatorInput(event->type())) {
        // The program is ending: asked from outside (a signal), or the panel
        // has closed ("esci!", the window manager's close). It ends once the
        // running command is over, whatever presses were queued behind it:
        // they would otherwise move the robot for as long as the queue
        // lasts, the last ones with no window left on the screen. The
        // signal pipe's notifier would only be looked at after them.
        if (stopping_ || ShutdownSignals::stopRequested()) {
            stop();
            return true;
        }
        if (escapeStop_.drops(*receiver, *event))
            return true;
    } else if (event->type() == QEvent::Show || event->type() == QEvent::WinIdChange) {
        escapeStop_.windowShown(*receiver);
    }
    // A backstop only: handlers catch their own exceptions where they are bound.
    try {
        const bool handled = QApplication::notify(receiver, event);
        if (event->type() == QEvent::Close && receiver == form1_ && event->isAccepted())
            stop();
        return handled;
    } catch (const std::exception& e) {
        ShowException(e);
        return false;
    }
}

} // namespace zuv

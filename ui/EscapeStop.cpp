#include "EscapeStop.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QWidget>
#include <QWindow>
#include <cstdint>

#include <cstdio>
#include <exception>

namespace zuv {

namespace {

// The window system's time of a press, where it gave one. Qt's own key and
// mouse events built without one (tests, synthesised events) say 0.
std::optional<InputTime> TimeOf(const QEvent& event) {
    switch (event.type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride: {
        const auto stamp = static_cast<const QInputEvent&>(event).timestamp();
        if (stamp == 0)
            return std::nullopt;
        return static_cast<InputTime>(stamp);
    }
    default:
        return std::nullopt;
    }
}

bool IsEscapeKey(const QEvent& event) {
    switch (event.type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
        return static_cast<const QKeyEvent&>(event).key() == Qt::Key_Escape;
    default:
        return false;
    }
}

// One of the program's own windows: a plain window, not a dialog or a popup.
bool IsMainWindow(const QObject& receiver) {
    if (const auto* window = qobject_cast<const QWindow*>(&receiver))
        return window->type() == Qt::Window;
    if (const auto* widget = qobject_cast<const QWidget*>(&receiver))
        return widget->window()->windowType() == Qt::Window;
    return false;
}

} // namespace

EscapeStop::EscapeStop() {
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return;
    try {
        watcher_ = std::make_unique<EscapeKeyWatcher>(latch_);
    } catch (const std::exception& e) {
        std::fprintf(stderr,
                     "Attenzione: %s. Esc ferma il robot solo quando arriva il suo turno, dopo i "
                     "comandi già in coda; per fermarlo subito usare Ctrl-C nel terminale.\n",
                     e.what());
    }
}

bool EscapeStop::drops(QObject& receiver, QEvent& event) {
    std::optional<InputTime> at = TimeOf(event);
    if (event.type() == QEvent::ShortcutOverride || event.type() == QEvent::KeyPress)
        lastKey_ = at;
    else if (event.type() == QEvent::Shortcut)
        at = lastKey_;
    lastPress_ = at;
    const bool stopKey = IsEscapeKey(event) && IsMainWindow(receiver);
    // The stop is the key going down (its release is dropped with it). The
    // watcher has usually told of it long before; where there is none, or it
    // has not yet, this is the same stop.
    if (stopKey && at && event.type() != QEvent::KeyRelease)
        latch_.request(*at);
    const bool drop = stopKey || (at ? latch_.covers(*at) : latch_.pending());
    // A press dropped in the Esc's own millisecond must not end the stop
    // before the Esc itself is met: another may follow in that millisecond.
    if (at && (!drop || stopKey))
        latch_.handledUpTo(*at);
    // Qt asks the focus widget whether it takes a key before it looks the key
    // up among the accelerators: taken here, it reaches neither.
    if (drop && event.type() == QEvent::ShortcutOverride)
        event.accept();
    return drop;
}

void EscapeStop::windowShown(QObject& receiver) {
    if (!watcher_ || !receiver.isWidgetType())
        return;
    auto& widget = static_cast<QWidget&>(receiver);
    if (widget.isWindow() && widget.windowType() == Qt::Window)
        watcher_->watch(static_cast<std::uint32_t>(widget.winId()));
}

} // namespace zuv

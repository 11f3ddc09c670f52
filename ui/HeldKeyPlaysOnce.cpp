#include "HeldKeyPlaysOnce.h"

#include <QKeyEvent>

namespace zuv {

bool HeldKeyPlaysOnce::eventFilter(QObject* watched, QEvent* event) {
    // Qt asks the focus widget and its parents whether they take a key
    // themselves before it looks the key up among the accelerators; taking a
    // repeat here leaves it an ordinary key press that no button acts on.
    if (event->type() == QEvent::ShortcutOverride &&
        static_cast<QKeyEvent*>(event)->isAutoRepeat()) {
        event->accept();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

} // namespace zuv

#include "PanelButton.h"

#include <QKeyEvent>

// QAbstractButton repaints synchronously when it is pressed and again when it
// is released, before it emits clicked(): round trips to the display server
// ahead of the robot's first write. Holding those repaints back turns them into
// ordinary deferred updates: the write comes first, and the window repaints
// once the command has run.
template <typename Action> void PanelButton::withRepaintDeferred(Action&& action) {
    const bool updates = updatesEnabled();
    setUpdatesEnabled(false);
    action();
    setUpdatesEnabled(updates);
}

bool PanelButton::event(QEvent* e) {
    // QAbstractButton answers its mnemonic with animateClick(), which clicks
    // only after 100 ms and swallows any press arriving meanwhile; presses
    // queued behind a running command would be lost. Click straight away.
    if (e->type() == QEvent::Shortcut && isEnabled()) {
        withRepaintDeferred([this] { click(); });
        return true;
    }
    return QPushButton::event(e);
}

void PanelButton::keyPressEvent(QKeyEvent* e) {
    // Outside a dialog QPushButton only takes Enter when it is auto-default,
    // and auto-default buttons may become the window's default button.
    if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) && !e->isAutoRepeat()) {
        withRepaintDeferred([this] { click(); });
        return;
    }
    QPushButton::keyPressEvent(e);
}

void PanelButton::keyReleaseEvent(QKeyEvent* e) {
    withRepaintDeferred([&] { QPushButton::keyReleaseEvent(e); });
}

void PanelButton::mousePressEvent(QMouseEvent* e) {
    withRepaintDeferred([&] { QPushButton::mousePressEvent(e); });
}

void PanelButton::mouseReleaseEvent(QMouseEvent* e) {
    withRepaintDeferred([&] { QPushButton::mouseReleaseEvent(e); });
}

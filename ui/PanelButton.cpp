#include "PanelButton.h"

#include <QKeyEvent>

bool PanelButton::event(QEvent* e) {
    // QAbstractButton answers its mnemonic with animateClick(), which clicks
    // only after 100 ms and swallows any press arriving meanwhile; presses
    // queued behind a running command would be lost. Click straight away.
    if (e->type() == QEvent::Shortcut && isEnabled()) {
        click();
        return true;
    }
    return QPushButton::event(e);
}

void PanelButton::keyPressEvent(QKeyEvent* e) {
    // Outside a dialog QPushButton only takes Enter when it is auto-default,
    // and auto-default buttons may become the window's default button. Space
    // clicks as it goes down too: on its way up, a key the keyboard repeats
    // may look let go to Qt between two repeats.
    switch (e->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        if (!e->isAutoRepeat())
            click();
        return;
    default:
        QPushButton::keyPressEvent(e);
    }
}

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
    // and auto-default buttons may become the window's default button.
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
        if (!e->isAutoRepeat())
            click();
        return;
    }
    QPushButton::keyPressEvent(e);
}

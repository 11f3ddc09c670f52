#include "PanelButton.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QStyleOptionButton>

void PanelButton::initStyleOption(QStyleOptionButton* option) const {
    QPushButton::initStyleOption(option);
    if (hasFocus())
        option->state |= QStyle::State_KeyboardFocusChange;
}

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

void PanelButton::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton || !hitButton(e->position().toPoint())) {
        QPushButton::mousePressEvent(e);
        return;
    }
    held_ = true;
    setDown(true);
    e->accept();
}

void PanelButton::mouseMoveEvent(QMouseEvent* e) {
    if (!held_) {
        QPushButton::mouseMoveEvent(e);
        return;
    }
    // Dragged off, the button comes up; back on, it goes down again.
    setDown(hitButton(e->position().toPoint()));
    e->accept();
}

void PanelButton::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton || !held_) {
        QPushButton::mouseReleaseEvent(e);
        return;
    }
    held_ = false;
    const bool onTheButton = hitButton(e->position().toPoint());
    setDown(false);
    e->accept();
    if (onTheButton)
        click();
}

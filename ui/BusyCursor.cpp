#include "BusyCursor.h"

#include <QCursor>
#include <QEvent>
#include <QGuiApplication>

namespace zuv {

BusyCursor::BusyCursor(QWidget* window)
    : QObject(window) {
    idle_.setSingleShot(true);
    idle_.setInterval(QuietBeforeIdle);
    connect(&idle_, &QTimer::timeout, this, &BusyCursor::hide);
    window->installEventFilter(this);
}

bool BusyCursor::eventFilter(QObject*, QEvent* event) {
    // The window system loads a cursor's picture the first time a window
    // shows it: a couple of milliseconds the first command would otherwise
    // spend before its first write. Shown and taken back at once, as the
    // panel opens.
    if (event->type() == QEvent::Show && !ready_) {
        ready_ = true;
        QGuiApplication::setOverrideCursor(QCursor(Qt::BusyCursor));
        QGuiApplication::restoreOverrideCursor();
    }
    return false;
}

BusyCursor::~BusyCursor() {
    hide();
}

void BusyCursor::commandStarts() {
    idle_.stop();
    if (shown_)
        return;
    shown_ = true;
    QGuiApplication::setOverrideCursor(QCursor(Qt::BusyCursor));
}

void BusyCursor::commandEnded() {
    idle_.start();
}

void BusyCursor::hide() {
    if (!shown_)
        return;
    shown_ = false;
    QGuiApplication::restoreOverrideCursor();
}

} // namespace zuv

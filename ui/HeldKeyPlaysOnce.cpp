#include "HeldKeyPlaysOnce.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QWidget>

#include <algorithm>

namespace zuv {

namespace {

// Whether `key` is the accelerator of a button in the window of `watched`.
bool IsAccelerator(const QKeyEvent& key, QObject* watched) {
    const auto* widget = qobject_cast<QWidget*>(watched);
    if (widget == nullptr)
        return false;
    const QKeySequence pressed(key.keyCombination());
    const QList<QAbstractButton*> buttons = widget->window()->findChildren<QAbstractButton*>();
    return std::any_of(buttons.begin(), buttons.end(), [&](const QAbstractButton* button) {
        return !button->shortcut().isEmpty() &&
               button->shortcut().matches(pressed) == QKeySequence::ExactMatch;
    });
}

} // namespace

HeldKeyPlaysOnce::HeldKeyPlaysOnce(QObject* parent)
    : QObject(parent) {
    QCoreApplication::instance()->installEventFilter(this);
}

bool HeldKeyPlaysOnce::isRepeat(const QKeyEvent& key) const {
    if (key.isAutoRepeat())
        return true;
    // X11 repeats a held key as a release and a press with one timestamp.
    // Qt tells them apart only when the press is already queued as it reads
    // the release; on a busy machine it may not be, and the pair would pass
    // for the key let go and pressed again.
    const auto released = released_.find(key.key());
    return released != released_.end() && key.timestamp() != 0 &&
           released->second == key.timestamp();
}

bool HeldKeyPlaysOnce::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::KeyRelease: {
        const auto* key = static_cast<QKeyEvent*>(event);
        released_[key->key()] = key->timestamp();
        return false;
    }
    case QEvent::ShortcutOverride: {
        // Qt asks the focus widget whether it takes a key itself before it
        // looks the key up among the accelerators: taking a repeat here keeps
        // it from every accelerator.
        const auto* key = static_cast<QKeyEvent*>(event);
        if (isRepeat(*key)) {
            event->accept();
            return true;
        }
        pressedAsAccelerator_[key->key()] = IsAccelerator(*key, watched);
        return false;
    }
    case QEvent::KeyPress: {
        // The repeat was kept from the accelerators above, so it comes to the
        // focus widget as a key: a button would click, a text box would type
        // the accelerator's letter over and over, even once Alt is let go
        // before the letter.
        const auto* key = static_cast<QKeyEvent*>(event);
        return isRepeat(*key) && (qobject_cast<QAbstractButton*>(watched) != nullptr ||
                                  pressedAsAccelerator_[key->key()]);
    }
    default:
        return false;
    }
}

} // namespace zuv

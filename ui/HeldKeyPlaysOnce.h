#pragma once

#include <QObject>

#include <map>

class QKeyEvent;

namespace zuv {

// A key held down plays its command once, like a held mouse button. The
// keyboard's repeats (30 or more a second, each an 80 ms command) would
// otherwise pile up behind the running command and keep the robot moving
// long after the key was let go.
//
// Watches every key of the application while it lives: a repeat reaches no
// accelerator, no button, and no text box when it is an accelerator's key.
// Typing in a text box repeats as usual.
class HeldKeyPlaysOnce : public QObject {
    Q_OBJECT

public:
    explicit HeldKeyPlaysOnce(QObject* parent);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool isRepeat(const QKeyEvent& key) const;

    // When each key was last let go, on the window system's clock.
    std::map<int, unsigned long long> released_;
    // Whether each key, when it last went down, was a button's accelerator.
    std::map<int, bool> pressedAsAccelerator_;
};

} // namespace zuv

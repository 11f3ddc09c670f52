#pragma once

#include <QObject>

namespace zuv {

// A key held down plays its command once, like a held mouse button. The
// keyboard's repeats (30 or more a second, each an 80 ms command) would
// otherwise pile up behind the running command and keep the robot moving
// long after the key was let go.
//
// Installed on a window: its accelerators no longer answer a repeat. Enter
// and Space on a button ignore repeats by themselves. Typing in a text box
// repeats as usual.
class HeldKeyPlaysOnce : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

} // namespace zuv

#include "WindowManagerHints.h"

#include "X11Desktop.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QMetaObject>
#include <QWidget>

namespace zuv {

namespace {

bool OnWayland() {
    return QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

// Qt writes its own Motif hints when it creates the native window (functions
// only, which several window managers read as "draw every button"); they are
// replaced between creation and mapping, where nothing of Qt's touches them.
class FrameHintsOnShow final : public QObject, public QAbstractNativeEventFilter {
    Q_OBJECT

public:
    explicit FrameHintsOnShow(QWidget& window)
        : QObject(&window)
        , window_(window) {
        QCoreApplication::instance()->installNativeEventFilter(this);
    }

    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Show)
            x11::SetMotifHints(window_, FixedCaptionOnly.fields);
        // Some window managers (openbox) keep their minimise button and key
        // whatever the hints say; the panel comes straight back.
        if (event->type() == QEvent::WindowStateChange && window_.isMinimized())
            QMetaObject::invokeMethod(&window_, &QWidget::showNormal, Qt::QueuedConnection);
        return false;
    }

    // No hint takes the shade button away (xfwm4 has one, openbox shades on
    // the title bar's wheel): rolled up, the panel would hide the buttons
    // while the keys still drive the robot. It is rolled down at once.
    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (type != "xcb_generic_event_t" || window_.internalWinId() == 0)
            return false;
        const auto changed = x11::WindowWhoseStateChanged(message);
        if (changed && *changed == window_.internalWinId() && x11::IsShaded(window_))
            x11::Unshade(window_);
        return false;
    }

private:
    QWidget& window_;
};

} // namespace

void KeepFixedCaptionOnlyFrame(QWidget& window) {
    // Qt draws the title bar itself on Wayland, with minimise, maximise and
    // close buttons whatever the window asks, and Wayland has no way back
    // from a minimise: on weston, which has no task bar, the panel was lost
    // for good. There the panel goes without a title bar (weston moves a
    // window dragged with the Super key held).
    if (OnWayland())
        window.setWindowFlag(Qt::FramelessWindowHint);
    window.installEventFilter(new FrameHintsOnShow(window));
    // Now as well, for the frame the window manager is asked about before the
    // window is shown.
    window.winId();
    x11::SetMotifHints(window, FixedCaptionOnly.fields);
}

} // namespace zuv

#include "WindowManagerHints.moc"

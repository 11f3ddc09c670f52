#include "PanelPlacement.h"

#include "X11Desktop.h"

#include <QEvent>
#include <QGuiApplication>
#include <QHash>
#include <QScreen>
#include <QVariant>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <cstdlib>

namespace zuv {

namespace {

// What a frame is taken to be where the window manager does not say before
// the window is mapped: on the generous side, so that the controls stay on
// screen; once it has said, the panel is fitted again.
constexpr QMargins GuessedFrame{4, 32, 4, 4};

// Where the panel's frame was placed, as a QRect.
constexpr char PlacedFrameProperty[] = "placedFrame";

// How long the window manager may take to say what frame it gives the panel.
constexpr std::chrono::milliseconds FrameAnswerWait{300};

// Into [low, high], or low when the range is empty.
int Within(int value, int low, int high) {
    return std::max(low, std::min(value, high));
}

bool Taken(const QList<QPoint>& taken, QPoint corner) {
    return std::any_of(taken.begin(), taken.end(), [&](QPoint other) {
        return std::abs(other.x() - corner.x()) < CascadeStep / 2 &&
               std::abs(other.y() - corner.y()) < CascadeStep / 2;
    });
}

// Fits the panel before it is first shown, and again once its window manager
// has framed it if the frame is not the one it was fitted for.
class Placement final : public QObject {
    Q_OBJECT

public:
    Placement(QWidget& panel, QWidget& picture)
        : QObject(&panel)
        , panel_(panel)
        , picture_(picture) {
        for (QWidget* child : panel.findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            designed_.insert(child, child->geometry());
        // The window manager is asked about a window that exists.
        panel.winId();
        placeBeforeMapping();
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Expose) {
            watched->removeEventFilter(this);
            if (const auto frame = x11::FrameExtents(panel_); frame && *frame != frame_)
                fit(*frame);
        }
        return false;
    }

private:
    void placeBeforeMapping() {
        std::optional<QMargins> frame;
        const bool managed = x11::WindowManagerRuns();
        if (x11::Connected()) {
            frame = managed ? x11::AskFrameExtents(panel_, FrameAnswerWait) : QMargins();
            taken_ = x11::FrameCornersOfWindowsTitled(panel_.windowTitle(), panel_);
        } else if (panel_.windowHandle() != nullptr) {
            // Elsewhere the frame, if any, is Qt's own (Wayland's decorations).
            frame = panel_.windowHandle()->frameMargins();
        }
        fit(frame.value_or(GuessedFrame));
        // Mapped, the frame is known for certain.
        if (managed && panel_.windowHandle() != nullptr)
            panel_.windowHandle()->installEventFilter(this);
    }

    void fit(const QMargins& frame) {
        frame_ = frame;
        const QScreen* screen = QGuiApplication::screenAt(DesignedCorner);
        if (screen == nullptr)
            screen = QGuiApplication::primaryScreen();
        if (screen == nullptr)
            return;
        const PanelFit fit = FitPanelAmong(taken_, screen->availableGeometry(), frame,
                                           DesignedClientSize, designed_.value(&picture_).height());
        apply(fit);
    }

    void apply(const PanelFit& fit) {
        const int cut = fit.pictureRowsCut;
        const QSize client = DesignedClientSize - QSize(0, cut);
        panel_.setFixedSize(client);
        for (auto it = designed_.cbegin(); it != designed_.cend(); ++it) {
            const QRect r = it.value();
            if (it.key() == &picture_)
                it.key()->setGeometry(r.adjusted(0, 0, 0, -cut));
            else
                it.key()->move(r.topLeft() - QPoint(0, cut));
        }
        // The client area's place, from the frame: once the native window
        // exists, Qt reads a move() as the client's place until the window
        // manager has framed it.
        const QRect placed(fit.corner + QPoint(frame_.left(), frame_.top()), client);
        panel_.setGeometry(placed);
        panel_.setProperty(PlacedFrameProperty, placed.marginsAdded(frame_));
    }

    QWidget& panel_;
    QWidget& picture_;
    QHash<QWidget*, QRect> designed_;
    QList<QPoint> taken_;
    QMargins frame_;
};

} // namespace

PanelFit FitPanel(const QRect& available, const QMargins& frame, QPoint wanted, QSize client,
                  int pictureRows) {
    const int width = client.width() + frame.left() + frame.right();
    int height = client.height() + frame.top() + frame.bottom();
    const int cut = std::clamp(height - available.height(), 0, pictureRows);
    height -= cut;
    return {{Within(wanted.x(), available.left(), available.right() + 1 - width),
             Within(wanted.y(), available.top(), available.bottom() + 1 - height)},
            cut};
}

PanelFit FitPanelAmong(const QList<QPoint>& taken, const QRect& available, const QMargins& frame,
                       QSize client, int pictureRows) {
    const PanelFit first = FitPanel(available, frame, DesignedCorner, client, pictureRows);
    if (!Taken(taken, first.corner))
        return first;
    // Enough steps for a row of copies across any screen.
    constexpr int MostSteps = 16;
    for (const int direction : {1, -1}) {
        for (int step = 1; step <= MostSteps; ++step) {
            const QPoint offset(direction * step * CascadeStep, direction * step * CascadeStep);
            const PanelFit next =
                FitPanel(available, frame, first.corner + offset, client, pictureRows);
            if (!Taken(taken, next.corner))
                return next;
        }
    }
    return first;
}

void PlaceOnItsScreen(QWidget& panel, QWidget& picture) {
    new Placement(panel, picture);
}

QRect PlacedFrame(const QWidget& panel) {
    const QVariant placed = panel.property(PlacedFrameProperty);
    return placed.isValid() ? placed.toRect() : panel.frameGeometry();
}

} // namespace zuv

#include "PanelPlacement.moc"

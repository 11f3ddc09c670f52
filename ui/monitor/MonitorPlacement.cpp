#include "MonitorPlacement.h"

#include <QApplication>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <array>
#include <optional>

namespace zuv {

namespace {

// What the operator uses on the panel, in its client area: everything below
// the photograph from the left track's label on, labels and buttons. The
// boxes at the far left do nothing, so a cramped screen may cover them.
constexpr QRect PanelControls(104, 427, 506, 89);

// Where the screen has room, the monitor opens this large, the floor and the
// timing diagram side by side.
constexpr QSize RoomyMonitor(960, 720);

long long Area(const QRect& r) {
    return r.isEmpty() ? 0 : static_cast<long long>(r.width()) * r.height();
}

int ClampTop(int wanted, int height, const QRect& available) {
    return std::max(available.top(), std::min(wanted, available.bottom() + 1 - height));
}

// A frame of `width` against the left or the right screen edge, as tall as
// it may be without reaching the controls; nothing if that is too short.
std::optional<QRect> AtEdge(bool left, int width, const QRect& available,
                            const QRect& panelControls, const QSize& minimum,
                            const QSize& preferred) {
    const int x = left ? available.left() : available.right() + 1 - width;
    const int height = std::min(preferred.height(), available.height());
    QRect frame(x, available.top(), width, height);
    if (frame.intersects(
            panelControls.adjusted(-PlacementGap, -PlacementGap, PlacementGap, PlacementGap))) {
        frame.setBottom(std::min(frame.bottom(), panelControls.top() - PlacementGap - 1));
        if (frame.height() < minimum.height())
            return std::nullopt;
    }
    return frame;
}

} // namespace

QRect PlaceMonitor(const QRect& available, const QRect& panelFrame, const QRect& panelControls,
                   const QSize& minimum, const QSize& preferred) {
    const int height = std::min(preferred.height(), available.height());
    const int top = ClampTop(panelFrame.top(), height, available);

    const int rightRoom = available.right() - panelFrame.right() - PlacementGap;
    if (rightRoom >= minimum.width())
        return {panelFrame.right() + 1 + PlacementGap, top, std::min(preferred.width(), rightRoom),
                height};
    const int leftRoom = panelFrame.left() - PlacementGap - available.left();
    if (leftRoom >= minimum.width()) {
        const int width = std::min(preferred.width(), leftRoom);
        return {panelFrame.left() - PlacementGap - width, top, width, height};
    }

    // No side has room: the narrowest monitor at whichever edge covers less.
    std::optional<QRect> best;
    for (const bool left : {true, false}) {
        const auto frame =
            AtEdge(left, minimum.width(), available, panelControls, minimum, preferred);
        if (frame && (!best || Area(*frame & panelFrame) < Area(*best & panelFrame)))
            best = frame;
    }
    if (best)
        return *best;
    // A screen too small for any of that: at least keep off the controls' strip
    // as far as the monitor's smallest height allows.
    return {available.left(), available.top(), minimum.width(),
            std::min(minimum.height(), available.height())};
}

void ShowBesideThePanel(QWidget& monitor) {
    // The panel is created and shown when the event loop starts.
    QTimer::singleShot(0, &monitor, [&monitor] {
        QWidget* panel = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w != &monitor && w->isVisible())
                panel = w;
        const QScreen* screen = panel != nullptr ? panel->screen() : monitor.screen();
        if (panel != nullptr && screen != nullptr) {
            // pos() is the frame's corner; the frame's size is still unknown.
            const QRect client(panel->pos() + QPoint(FrameAllowance.left(), FrameAllowance.top()),
                               panel->size());
            const QRect panelFrame = client.marginsAdded(FrameAllowance);
            const QRect controls = PanelControls.translated(client.topLeft());
            const QMargins margins = FrameAllowance;
            const QSize grow(margins.left() + margins.right(), margins.top() + margins.bottom());
            const QRect frame = PlaceMonitor(
                screen->availableGeometry(), panelFrame, controls, monitor.minimumSizeHint() + grow,
                RoomyMonitor.expandedTo(monitor.minimumSizeHint()) + grow);
            monitor.resize(frame.size() - grow);
            monitor.move(frame.topLeft());
        }
        monitor.show();
    });
}

} // namespace zuv

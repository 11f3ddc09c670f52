#include "MonitorPlacement.h"

#include "PortMonitor.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QLabel>
#include <QPointer>
#include <QScreen>
#include <QStyle>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <chrono>
#include <optional>
#include <utility>
#include <vector>

namespace zuv {

namespace {

// Where the screen has room, the monitor opens this large, the floor and the
// timing diagram side by side.
constexpr QSize RoomyMonitor(960, 720);

// What a window manager may add at the bottom of a resizable window's frame,
// as a handle to grab it by.
constexpr int ResizeHandle = 6;

// How long the monitor waits for the panel to be on screen before it is
// raised anyway, and how often it looks.
constexpr std::chrono::milliseconds PanelWait{3000};
constexpr std::chrono::milliseconds PanelLook{10};

long long Area(const QRect& r) {
    return r.isEmpty() ? 0 : static_cast<long long>(r.width()) * r.height();
}

int ClampTop(int wanted, int height, const QRect& available) {
    return std::max(available.top(), std::min(wanted, available.bottom() + 1 - height));
}

// A frame of `width` against the left or the right screen edge, as tall as
// it may be without reaching the controls; nothing if that is too short.
std::optional<QRect> AtEdge(bool left, int width, const QRect& available,
                            const QRect& panelControls, const QSize& smallest,
                            const QSize& preferred) {
    const int x = left ? available.left() : available.right() + 1 - width;
    const int height = std::min(preferred.height(), available.height());
    QRect frame(x, available.top(), width, height);
    if (frame.intersects(
            panelControls.adjusted(-PlacementGap, -PlacementGap, PlacementGap, PlacementGap))) {
        frame.setBottom(std::min(frame.bottom(), panelControls.top() - PlacementGap - 1));
        if (frame.height() < smallest.height())
            return std::nullopt;
    }
    return frame;
}

// The panel's labels and buttons, on the screen.
QRect ControlsOf(const QWidget& panel) {
    QRect controls;
    for (const QWidget* child : panel.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        const auto* label = qobject_cast<const QLabel*>(child);
        if (qobject_cast<const QAbstractButton*>(child) != nullptr ||
            (label != nullptr && !label->text().isEmpty()))
            controls |= child->geometry();
    }
    return controls.translated(panel.geometry().topLeft());
}

void PlaceBeside(PortMonitor& monitor, const QWidget& panel, const QRect& panelFrame) {
    const QScreen* screen = panel.screen();
    if (screen == nullptr)
        return;
    const QRect client = panel.geometry();
    // The monitor's frame is not known before it is mapped; the same window
    // manager gives it the panel's borders and title bar, and perhaps a
    // resize handle at the bottom that the fixed panel has not.
    const QMargins frame(client.left() - panelFrame.left(), client.top() - panelFrame.top(),
                         panelFrame.right() - client.right(),
                         std::max(panelFrame.bottom() - client.bottom(), ResizeHandle));
    const QSize grow(frame.left() + frame.right(), frame.top() + frame.bottom());
    const QSize whole = monitor.wholeSize().expandedTo(monitor.minimumSize());
    const int scrollBar =
        monitor.style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, &monitor);
    const QRect placed = PlaceMonitor(screen->availableGeometry(), panelFrame, ControlsOf(panel),
                                      {whole + grow, monitor.minimumSize() + grow,
                                       RoomyMonitor.expandedTo(whole) + grow, scrollBar});
    monitor.resize(placed.size() - grow);
    monitor.move(placed.topLeft());
}

// Opens the monitor as the panel is about to be mapped, placed beside where
// the panel has been placed: mapped first, the monitor leaves the last word
// on the keyboard to the panel even with a window manager that gives it to
// every window it maps (weston's). Once the panel is on screen the monitor
// is raised above it, for where it covers part of the photograph.
class PanelWatch final : public QObject {
    Q_OBJECT

public:
    PanelWatch(PortMonitor& monitor, PanelFrame frameOf)
        : QObject(&monitor)
        , monitor_(monitor)
        , frameOf_(std::move(frameOf)) {
        QCoreApplication::instance()->installEventFilter(this);
        raise_.setInterval(PanelLook);
        connect(&raise_, &QTimer::timeout, this, [this] {
            const bool exposed = panel_ != nullptr && panel_->windowHandle() != nullptr &&
                                 panel_->windowHandle()->isExposed();
            if (!exposed && std::chrono::steady_clock::now() - shown_ < PanelWait)
                return;
            raise_.stop();
            monitor_.raise();
        });
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* widget = qobject_cast<QWidget*>(watched);
        if (event->type() != QEvent::Show || widget == nullptr || widget == &monitor_ ||
            widget->windowType() != Qt::Window)
            return false;
        QCoreApplication::instance()->removeEventFilter(this);
        panel_ = widget;
        PlaceBeside(monitor_, *panel_, frameOf_(*panel_));
        monitor_.show();
        shown_ = std::chrono::steady_clock::now();
        raise_.start();
        return false;
    }

private:
    PortMonitor& monitor_;
    PanelFrame frameOf_;
    QPointer<QWidget> panel_;
    QTimer raise_;
    std::chrono::steady_clock::time_point shown_;
};

} // namespace

QRect PlaceMonitor(const QRect& available, const QRect& panelFrame, const QRect& panelControls,
                   const MonitorSizes& sizes) {
    const int height = std::min(sizes.preferred.height(), available.height());
    const int top = ClampTop(panelFrame.top(), height, available);
    const QSize whole = sizes.whole + QSize(height < sizes.whole.height() ? sizes.scrollBar : 0, 0);
    const int rightRoom = available.right() - panelFrame.right() - PlacementGap;
    const int leftRoom = panelFrame.left() - PlacementGap - available.left();
    const auto right = [&](int width) {
        return QRect(panelFrame.right() + 1 + PlacementGap, top, width, height);
    };
    const auto left = [&](int width) {
        return QRect(panelFrame.left() - PlacementGap - width, top, width, height);
    };
    const int widest = std::max(sizes.preferred.width(), whole.width());
    if (rightRoom >= whole.width())
        return right(std::min(widest, rightRoom));
    if (leftRoom >= whole.width())
        return left(std::min(widest, leftRoom));

    // No side has room for all of it: the place that shows most of it.
    std::vector<QRect> places;
    if (rightRoom >= sizes.smallest.width())
        places.push_back(right(rightRoom));
    if (leftRoom >= sizes.smallest.width())
        places.push_back(left(leftRoom));
    const int edgeWidth = std::min(whole.width(), available.width());
    for (const bool atLeft : {true, false})
        if (const auto frame = AtEdge(atLeft, edgeWidth, available, panelControls, sizes.smallest,
                                      sizes.preferred))
            places.push_back(*frame);
    const auto score = [&](const QRect& r) {
        const long long shown = static_cast<long long>(std::min(r.width(), whole.width())) *
                                std::min(r.height(), whole.height());
        return shown * (r.intersects(panelFrame) ? 4 : 5);
    };
    const auto better = [&](const QRect& a, const QRect& b) {
        const long long sa = score(a), sb = score(b);
        return sa != sb ? sa > sb : Area(a & panelFrame) < Area(b & panelFrame);
    };
    if (!places.empty())
        return *std::min_element(places.begin(), places.end(), better);
    // A screen too small for any of that.
    return {available.topLeft(), sizes.smallest.boundedTo(available.size())};
}

void ShowBesideThePanel(PortMonitor& monitor, PanelFrame frameOf) {
    new PanelWatch(monitor, std::move(frameOf));
}

} // namespace zuv

#include "MonitorPlacement.moc"

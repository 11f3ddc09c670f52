#pragma once

#include <QMargins>
#include <QRect>
#include <QSize>

class QWidget;

namespace zuv {

// What a window manager's frame may add around a window's client area; used
// before the frames are known, so on the generous side.
inline constexpr QMargins FrameAllowance{4, 32, 4, 4};
// The space kept between the panel's frame and the monitor's.
inline constexpr int PlacementGap = 8;

// Where the monitor's frame goes on a screen whose free area is `available`:
// beside the panel's frame (right of it, or else left of it) as wide as the
// room allows up to `preferred`; where neither side has room for `minimum`,
// at a screen edge where it covers the least of the panel, never over
// `panelControls` (the panel's strip of buttons).
QRect PlaceMonitor(const QRect& available, const QRect& panelFrame, const QRect& panelControls,
                   const QSize& minimum, const QSize& preferred);

// Once the event loop runs and the panel (the other visible top-level window)
// is up, places `monitor` with PlaceMonitor on the panel's screen and shows it.
void ShowBesideThePanel(QWidget& monitor);

} // namespace zuv

#pragma once

#include <QRect>
#include <QSize>

#include <functional>

class QWidget;

namespace zuv {

class PortMonitor;

// The space kept between the panel's frame and the monitor's: wider than the
// invisible borders some window managers grab a window by to resize it,
// which metacity shades faintly over what lies under them (14 pixels).
inline constexpr int PlacementGap = 16;

// The monitor's frame at the sizes that matter to its placement.
struct MonitorSizes {
    QSize whole;     // shows all of it without scrolling
    QSize smallest;  // it goes no smaller
    QSize preferred; // it opens no larger
    int scrollBar;   // the width a scroll bar at its side takes
};

// Where the monitor's frame goes on a screen whose free area is `available`.
// Beside the panel's frame (right of it, or else left of it) when a side has
// room for the whole monitor (with a scroll bar where the screen is too short
// for it), as wide as the room allows up to the preferred size. Otherwise
// wherever most of the monitor shows: beside the panel in a narrower column,
// or against a screen edge over part of the panel's photograph, never over
// `panelControls` (the panel's labels and buttons); a place over the panel
// has to show a quarter more to be chosen. The monitor scrolls what does not
// fit, and is never made smaller than the smallest size.
QRect PlaceMonitor(const QRect& available, const QRect& panelFrame, const QRect& panelControls,
                   const MonitorSizes& sizes);

// Where a panel's outer frame stands on the screen.
using PanelFrame = std::function<QRect(const QWidget& panel)>;

// As the panel (the next other top-level window to be shown) is about to be
// mapped, places `monitor` with PlaceMonitor beside the panel's frame, as
// `frameOf` gives it, on the panel's screen, and shows it.
void ShowBesideThePanel(PortMonitor& monitor, PanelFrame frameOf);

} // namespace zuv

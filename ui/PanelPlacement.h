#pragma once

#include <QList>
#include <QMargins>
#include <QPoint>
#include <QRect>
#include <QSize>

class QWidget;

namespace zuv {

// Where the panel was designed to open: the outer corner of its frame.
inline constexpr QPoint DesignedCorner{279, 160};
// The panel's client area as designed.
inline constexpr QSize DesignedClientSize{610, 516};
// How far a second panel opens from one already there: a title bar's height,
// so that the first one's title stays in sight.
inline constexpr int CascadeStep = 32;

// Where the panel's frame goes, and how many rows of its photograph are left
// out so that it fits.
struct PanelFit {
    QPoint corner;
    int pictureRowsCut = 0;

    friend bool operator==(const PanelFit&, const PanelFit&) = default;
};

// The panel on a screen whose free area is `available`, with `frame` around
// its `client` area: at `wanted` wherever the whole frame fits there, moved
// no further than it takes to bring the frame onto the screen otherwise. On a
// screen shorter than the frame, the photograph (`pictureRows` tall) gives up
// as many rows as that takes, and never the controls under it; the frame then
// stands at the top. On a screen narrower than the frame, at its left edge.
PanelFit FitPanel(const QRect& available, const QMargins& frame, QPoint wanted, QSize client,
                  int pictureRows);

// The same, for a panel that opens while other copies of the program have
// theirs at `taken` (outer corners): the first panel's place, stepped
// diagonally (down and right, else up and left) as few times as it takes to
// find a corner no other panel has.
PanelFit FitPanelAmong(const QList<QPoint>& taken, const QRect& available, const QMargins& frame,
                       QSize client, int pictureRows);

// Places `panel`, before it is shown, on the screen it opens on: fitted as
// above, given the frame its window manager says it will give it (and again
// once it has, should that differ), away from any other panel already on that
// screen. Rows of `picture` (a child of `panel`, at the top) are cut evenly
// above and below the robot, and every other child moves up by as many rows.
// Creates the panel's native window: its frame hints must already be set.
void PlaceOnItsScreen(QWidget& panel, QWidget& picture);

// The outer frame of `panel` on the screen as PlaceOnItsScreen placed it. Qt
// learns a frame only once the window is mapped; a window placed beside the
// panel before that asks here. A panel not placed that way: its frameGeometry().
QRect PlacedFrame(const QWidget& panel);

} // namespace zuv

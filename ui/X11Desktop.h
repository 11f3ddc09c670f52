#pragma once

#include <QList>
#include <QMargins>
#include <QPoint>
#include <QString>

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>

class QWidget;

namespace zuv::x11 {

// What the panel asks the X server and its window manager, through the
// connection Qt already has. Off X11 (Wayland, the tests' offscreen
// platform) every question is answered with nothing and every request does
// nothing.

// The program runs on an X server.
bool Connected();

// A window manager runs on the X server (it has announced itself on the root).
bool WindowManagerRuns();

// The frame the window manager puts around `window` (_NET_FRAME_EXTENTS),
// once it has said.
std::optional<QMargins> FrameExtents(const QWidget& window);

// Asks the window manager what frame it would give `window`, not yet mapped,
// and waits up to `wait` for the answer. Nothing when the window manager does
// not offer the question or has not answered in time.
std::optional<QMargins> AskFrameExtents(const QWidget& window, std::chrono::milliseconds wait);

// The outer corners, frame included, of the window manager's other windows
// titled `title`: the panels of other copies of the program.
QList<QPoint> FrameCornersOfWindowsTitled(const QString& title, const QWidget& except);

// Replaces the Motif window-manager hints of `window` with `fields`.
void SetMotifHints(const QWidget& window, const std::array<std::uint32_t, 5>& fields);

// Whether the window manager has rolled `window` up to its title bar.
bool IsShaded(const QWidget& window);

// Asks the window manager to roll `window` down again.
void Unshade(const QWidget& window);

// The window the event is about when it reports a change of one of the window
// manager's state properties (_NET_WM_STATE) on a window; nothing otherwise.
// `event` is an xcb_generic_event_t from Qt's native event filter.
std::optional<std::uint32_t> WindowWhoseStateChanged(const void* event);

} // namespace zuv::x11

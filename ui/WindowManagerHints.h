#pragma once

#include <array>
#include <cstdint>

class QWidget;

namespace zuv {

// The Motif window-manager hints, the one standard way a client asks an X11
// window manager for the frame's buttons and functions: five 32-bit fields,
// flags first.
struct MotifWmHints {
    enum Flag : std::uint32_t { Functions = 1u << 0, Decorations = 1u << 1 };
    enum Function : std::uint32_t {
        FunctionResize = 1u << 1,
        FunctionMove = 1u << 2,
        FunctionMinimize = 1u << 3,
        FunctionMaximize = 1u << 4,
        FunctionClose = 1u << 5,
    };
    enum Decoration : std::uint32_t {
        DecorationBorder = 1u << 1,
        DecorationResizeHandle = 1u << 2,
        DecorationTitle = 1u << 3,
        DecorationMenu = 1u << 4,
        DecorationMinimize = 1u << 5,
        DecorationMaximize = 1u << 6,
    };
    std::array<std::uint32_t, 5> fields;
};

// A fixed frame with a caption and nothing else: it can be moved, but not
// resized, minimised, maximised or closed from the frame, and shows no window
// menu. Closing stays with the program's own button; a window manager's close
// request (session end, a key it binds) is still honoured, as Qt keeps
// WM_DELETE_WINDOW in the window's protocols.
constexpr MotifWmHints FixedCaptionOnly{{
    MotifWmHints::Functions | MotifWmHints::Decorations,
    MotifWmHints::FunctionMove,
    MotifWmHints::DecorationBorder | MotifWmHints::DecorationTitle,
    0,
    0,
}};

// Creates the native window of `window` and gives it the hints above, now and
// each time it is about to be mapped (Qt writes its own then), which is when a
// window manager reads them; and keeps it whole on the screen where a
// window manager offers more than the hints ask: minimised, it comes straight
// back; rolled up to its title bar (shaded), it is rolled down again. The
// hints do nothing outside X11 (the offscreen platform of the tests). On
// Wayland, where the title bar Qt draws itself always has a minimise button
// and nothing brings a minimised window back, the window has no title bar.
void KeepFixedCaptionOnlyFrame(QWidget& window);

} // namespace zuv

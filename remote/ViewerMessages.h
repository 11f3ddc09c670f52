#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zuv {

// What a viewer sends once it is in (RFB's client messages), cut at the
// messages' edges: the door passes Xvnc whole messages only, so that it can
// always add one of its own, and keeps the mouse buttons the viewer holds.
// A message of a kind the door does not know, or longer than any viewer
// sends, ends the viewer's connection.
class ViewerMessages {
public:
    // Adds what arrived; returns the whole messages now complete, to pass
    // on. Throws ViewerMessageError.
    std::string take(std::string_view bytes);

    // The buttons the viewer holds down (RFB's mask: 1 left, 2 middle,
    // 4 right ...; bits 7 and 8 the extended ones), as of its last whole
    // message.
    std::uint16_t buttons() const noexcept { return buttons_; }

private:
    std::string pending_;
    bool initialised_ = false; // ClientInit (one byte) seen
    // Whether its last SetEncodings asked for extended mouse buttons: its
    // pointer events with bit 7 set then carry one more byte (TigerVNC
    // 1.14 and later read it, noVNC 1.5 and later send it).
    bool extendedButtons_ = false;
    std::uint16_t buttons_ = 0;
};

struct ViewerMessageError {
    std::string what; // in Italian, for the launcher's messages
};

// What lets go of `buttons` without a click: the pointer dragged, still
// held, to the screen's corner (0,0), which no button of the panel covers,
// then let go there; a press that ends off its button does nothing, as when
// an operator slides off a button before letting go. Written on the lost
// viewer's own connection to Xvnc, which owns the pointer while a button is
// down.
std::string LetGoMessages(std::uint16_t buttons);

} // namespace zuv

#include "ViewerMessages.h"

#include <cstdint>
#include <optional>

namespace zuv {

namespace {

// Bounds no real viewer comes near.
constexpr std::size_t LongestCutText = 1 << 20;
constexpr std::size_t MostEncodings = 1024;

std::uint32_t Big16(std::string_view bytes, std::size_t at) {
    return (std::uint32_t{static_cast<unsigned char>(bytes[at])} << 8) |
           static_cast<unsigned char>(bytes[at + 1]);
}

std::uint32_t Big32(std::string_view bytes, std::size_t at) {
    return (Big16(bytes, at) << 16) | Big16(bytes, at + 2);
}

// The pseudo-encoding of extended mouse buttons.
constexpr std::uint32_t ExtendedMouseButtons = static_cast<std::uint32_t>(-316);

// The length of the message at the start of `bytes`, once enough of it is
// there to tell; throws for one the door does not pass.
std::optional<std::size_t> MessageLength(std::string_view bytes, bool extendedButtons) {
    const auto need = [&](std::size_t size) -> std::optional<std::size_t> {
        return bytes.size() >= size ? std::optional<std::size_t>(size) : std::nullopt;
    };
    switch (static_cast<unsigned char>(bytes[0])) {
    case 0: // SetPixelFormat
        return 20;
    case 2: { // SetEncodings
        if (!need(4))
            return std::nullopt;
        const std::size_t count = Big16(bytes, 2);
        if (count > MostEncodings)
            throw ViewerMessageError{"un visore ha chiesto troppe codifiche"};
        return 4 + 4 * count;
    }
    case 3: // FramebufferUpdateRequest
        return 10;
    case 4: // KeyEvent
        return 8;
    case 5: // PointerEvent; with bit 7 of the mask, extended, one byte more
        if (!need(2))
            return std::nullopt;
        return extendedButtons && (static_cast<unsigned char>(bytes[1]) & 0x80) != 0 ? 7 : 6;
    case 6: { // ClientCutText; a negative length is the extended clipboard's
        if (!need(8))
            return std::nullopt;
        const auto length = static_cast<std::int32_t>(Big32(bytes, 4));
        const auto size = static_cast<std::size_t>(length < 0 ? -std::int64_t{length} : length);
        if (size > LongestCutText)
            throw ViewerMessageError{"un visore ha mandato un testo troppo lungo"};
        return 8 + size;
    }
    case 150: // EnableContinuousUpdates
        return 10;
    case 248: { // ClientFence
        if (!need(9))
            return std::nullopt;
        const std::size_t size = static_cast<unsigned char>(bytes[8]);
        if (size > 64)
            throw ViewerMessageError{"un visore ha mandato un messaggio troppo lungo"};
        return 9 + size;
    }
    case 250: // xvp
        return 4;
    case 251: { // SetDesktopSize
        if (!need(8))
            return std::nullopt;
        return 8 + 16 * std::size_t{static_cast<unsigned char>(bytes[6])};
    }
    case 255: { // QEMU: extended key event, audio
        if (!need(2))
            return std::nullopt;
        if (bytes[1] == 0)
            return 12;
        if (bytes[1] == 1) {
            if (!need(4))
                return std::nullopt;
            return Big16(bytes, 2) == 2 ? 10 : 4;
        }
        break;
    }
    default:
        break;
    }
    throw ViewerMessageError{"un visore ha mandato un messaggio sconosciuto (tipo " +
                             std::to_string(static_cast<unsigned char>(bytes[0])) + ")"};
}

bool AsksForExtendedButtons(std::string_view encodings) {
    for (std::size_t at = 4; at + 4 <= encodings.size(); at += 4)
        if (Big32(encodings, at) == ExtendedMouseButtons)
            return true;
    return false;
}

std::string PointerEvent(std::uint8_t buttons, std::uint16_t x, std::uint16_t y) {
    return {'\x05',
            static_cast<char>(buttons),
            static_cast<char>(x >> 8),
            static_cast<char>(x & 0xFF),
            static_cast<char>(y >> 8),
            static_cast<char>(y & 0xFF)};
}

} // namespace

std::string ViewerMessages::take(std::string_view bytes) {
    pending_.append(bytes);
    std::string whole;
    std::size_t at = 0;
    if (!initialised_ && !pending_.empty()) {
        initialised_ = true;
        at = 1;
    }
    while (at < pending_.size()) {
        const std::string_view rest = std::string_view(pending_).substr(at);
        const auto length = MessageLength(rest, extendedButtons_);
        if (!length || *length > rest.size())
            break;
        const auto low = static_cast<unsigned char>(rest.size() > 1 ? rest[1] : 0);
        if (rest[0] == 5)
            buttons_ = *length == 7 ? static_cast<std::uint16_t>(
                                          (low & 0x7F) | (static_cast<unsigned char>(rest[6]) << 7))
                                    : low;
        else if (rest[0] == 2)
            extendedButtons_ = AsksForExtendedButtons(rest.substr(0, *length));
        at += *length;
    }
    whole = pending_.substr(0, at);
    pending_.erase(0, at);
    return whole;
}

std::string LetGoMessages(std::uint16_t buttons) {
    if (buttons == 0)
        return {};
    // The plain form, bit 7 clear, which every server reads as 6 bytes;
    // extended buttons held are let go all the same by the last one.
    return PointerEvent(static_cast<std::uint8_t>(buttons & 0x7F), 0, 0) + PointerEvent(0, 0, 0);
}

} // namespace zuv

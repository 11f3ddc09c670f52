#pragma once

#include "ByteStream.h"
#include "HttpRequest.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace zuv {

// Whether a request asks to become a WebSocket.
bool AsksForWebSocket(const HttpRequest& request);

// Sec-WebSocket-Accept for a Sec-WebSocket-Key (RFC 6455, 4.2.2).
std::string WebSocketAcceptKey(std::string_view key);

// The 101 answer that makes the connection a WebSocket, or the status that
// refuses it: 400 for a malformed request, 426 for another version, 403
// when the page that asks is not the door's own (its Origin is not
// https://HOST, HOST being the one the request is for): a page of another
// site open in the operator's browser must not reach the panel.
std::variant<std::string, HttpRefusal> WebSocketUpgrade(const HttpRequest& request);

// One frame, as a browser sends it (masked) and as it arrives unmasked.
struct WebSocketFrame {
    std::uint8_t opcode = 0;
    bool final = true;
    std::string payload;
};

// A frame the door will not take, with the close code that says why.
struct WebSocketError {
    std::uint16_t code;
};

// The largest frame a viewer may send: its messages are a few bytes.
inline constexpr std::size_t LargestViewerFrame = 64 << 10;

// The first frame of `input`, taken off it; nothing while it is not whole.
// Throws WebSocketError for an unmasked frame, reserved bits, an unknown
// opcode, a control frame that is long or fragmented, or a frame longer
// than `largest` (known from its header, before its payload is read).
std::optional<WebSocketFrame> TakeClientFrame(std::string& input, std::size_t largest);

// A frame as the server sends it (not masked).
std::string ServerFrame(std::uint8_t opcode, std::string_view payload);

// The bytes of binary frames, both ways, over another stream (TLS): pings
// are answered, a close is answered and ends it, a frame it will not take
// ends it with the close code that says why. Text frames are refused: the
// panel speaks bytes.
class WebSocketStream final : public ByteStream {
public:
    // `pending`: what was read past the upgrade request already.
    WebSocketStream(ByteStream& carrier, std::string pending);

    std::size_t readSome(char* data, std::size_t size) override;
    bool writeAll(const char* data, std::size_t size) override;
    using ByteStream::writeAll;
    bool buffered() const override;
    int fd() const override { return carrier_.fd(); }

private:
    // Takes whole frames off input_ into payload_, answering the control
    // frames, until one is not whole or the stream has ended.
    void decode();
    void close(std::uint16_t code);

    ByteStream& carrier_;
    std::string input_;
    std::string payload_;
    bool ended_ = false;
};

} // namespace zuv

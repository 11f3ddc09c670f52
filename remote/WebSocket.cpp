#include "WebSocket.h"

#include "AsciiText.h"
#include "Base64.h"

#include <cstdint>
#include <openssl/sha.h>

#include <algorithm>

namespace zuv {

namespace {

constexpr std::uint8_t Continuation = 0;
constexpr std::uint8_t Text = 1;
constexpr std::uint8_t Binary = 2;
constexpr std::uint8_t Close = 8;
constexpr std::uint8_t Ping = 9;
constexpr std::uint8_t Pong = 10;

constexpr std::uint16_t ProtocolError = 1002;
constexpr std::uint16_t Unacceptable = 1003;
constexpr std::uint16_t TooBig = 1009;

// The frame's whole length and where its payload starts, once its header
// is in; nothing before.
struct FrameHeader {
    std::uint64_t payloadSize;
    std::size_t headerSize;
};

std::optional<FrameHeader> ReadHeader(std::string_view input) {
    if (input.size() < 2)
        return std::nullopt;
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(input[i]); };
    std::uint64_t size = byte(1) & 0x7F;
    std::size_t header = 2;
    if (size == 126) {
        if (input.size() < 4)
            return std::nullopt;
        size = (std::uint64_t{byte(2)} << 8) | byte(3);
        header = 4;
    } else if (size == 127) {
        if (input.size() < 10)
            return std::nullopt;
        size = 0;
        for (std::size_t i = 2; i < 10; ++i)
            size = (size << 8) | byte(i);
        header = 10;
    }
    if ((byte(1) & 0x80) != 0)
        header += 4;
    return FrameHeader{size, header};
}

} // namespace

bool AsksForWebSocket(const HttpRequest& request) {
    return request.fieldHas("upgrade", "websocket");
}

std::string WebSocketAcceptKey(std::string_view key) {
    const std::string text = std::string(key) + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
    return Base64Encode(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

std::variant<std::string, HttpRefusal> WebSocketUpgrade(const HttpRequest& request) {
    if (request.method != "GET" || !request.fieldHas("connection", "upgrade"))
        return HttpRefusal{400};
    if (request.field("sec-websocket-version") != "13")
        return HttpRefusal{426};
    const auto key = request.field("sec-websocket-key");
    const auto nonce = key ? Base64Decode(*key) : std::nullopt;
    if (!nonce || nonce->size() != 16)
        return HttpRefusal{400};
    const auto origin = request.field("origin");
    if (!origin || AsciiLower(*origin) != "https://" + AsciiLower(*request.field("host")))
        return HttpRefusal{403};
    std::string answer = "HTTP/1.1 101 Switching Protocols\r\n"
                         "Upgrade: websocket\r\n"
                         "Connection: Upgrade\r\n"
                         "Sec-WebSocket-Accept: " +
                         WebSocketAcceptKey(*key) + "\r\n";
    if (request.fieldHas("sec-websocket-protocol", "binary"))
        answer += "Sec-WebSocket-Protocol: binary\r\n";
    return answer + "\r\n";
}

std::optional<WebSocketFrame> TakeClientFrame(std::string& input, std::size_t largest) {
    const auto header = ReadHeader(input);
    if (!header)
        return std::nullopt;
    const auto first = static_cast<unsigned char>(input[0]);
    const auto second = static_cast<unsigned char>(input[1]);
    WebSocketFrame frame;
    frame.final = (first & 0x80) != 0;
    frame.opcode = first & 0x0F;
    if ((first & 0x70) != 0 || (second & 0x80) == 0)
        throw WebSocketError{ProtocolError};
    const bool control = (frame.opcode & 0x08) != 0;
    if ((frame.opcode > Binary && !control) || frame.opcode > Pong)
        throw WebSocketError{ProtocolError};
    if (control && (!frame.final || header->payloadSize > 125))
        throw WebSocketError{ProtocolError};
    if (header->payloadSize > largest)
        throw WebSocketError{TooBig};
    const std::size_t size = static_cast<std::size_t>(header->payloadSize);
    if (input.size() < header->headerSize + size)
        return std::nullopt;
    const char* mask = input.data() + header->headerSize - 4;
    frame.payload.resize(size);
    for (std::size_t i = 0; i < size; ++i)
        frame.payload[i] = static_cast<char>(input[header->headerSize + i] ^ mask[i % 4]);
    input.erase(0, header->headerSize + size);
    return frame;
}

std::string ServerFrame(std::uint8_t opcode, std::string_view payload) {
    std::string frame;
    frame += static_cast<char>(0x80 | opcode);
    if (payload.size() < 126) {
        frame += static_cast<char>(payload.size());
    } else if (payload.size() <= 0xFFFF) {
        frame += static_cast<char>(126);
        frame += static_cast<char>(payload.size() >> 8);
        frame += static_cast<char>(payload.size() & 0xFF);
    } else {
        frame += static_cast<char>(127);
        for (int shift = 56; shift >= 0; shift -= 8)
            frame +=
                static_cast<char>((static_cast<std::uint64_t>(payload.size()) >> shift) & 0xFF);
    }
    frame += payload;
    return frame;
}

WebSocketStream::WebSocketStream(ByteStream& carrier, std::string pending)
    : carrier_(carrier)
    , input_(std::move(pending)) {}

void WebSocketStream::close(std::uint16_t code) {
    if (ended_)
        return;
    ended_ = true;
    const char payload[2] = {static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
    carrier_.writeAll(ServerFrame(Close, std::string_view(payload, 2)));
}

void WebSocketStream::decode() {
    try {
        while (!ended_) {
            auto frame = TakeClientFrame(input_, LargestViewerFrame);
            if (!frame)
                return;
            switch (frame->opcode) {
            case Continuation:
            case Binary:
                payload_ += frame->payload;
                break;
            case Text:
                close(Unacceptable);
                break;
            case Ping:
                if (!carrier_.writeAll(ServerFrame(Pong, frame->payload)))
                    ended_ = true;
                break;
            case Pong:
                break;
            case Close:
                close(frame->payload.size() >= 2
                          ? static_cast<std::uint16_t>(
                                (static_cast<unsigned char>(frame->payload[0]) << 8) |
                                static_cast<unsigned char>(frame->payload[1]))
                          : 1000);
                break;
            }
        }
    } catch (const WebSocketError& error) {
        close(error.code);
    }
}

std::size_t WebSocketStream::readSome(char* data, std::size_t size) {
    while (payload_.empty()) {
        // The bytes before a close still count.
        decode();
        if (!payload_.empty())
            break;
        if (ended_)
            return 0;
        char buffer[16384];
        const std::size_t got = carrier_.readSome(buffer, sizeof buffer);
        if (got == 0) {
            ended_ = true;
            return 0;
        }
        input_.append(buffer, got);
    }
    const std::size_t taken = std::min(size, payload_.size());
    std::copy_n(payload_.data(), taken, data);
    payload_.erase(0, taken);
    return taken;
}

bool WebSocketStream::writeAll(const char* data, std::size_t size) {
    return !ended_ && carrier_.writeAll(ServerFrame(Binary, std::string_view(data, size)));
}

bool WebSocketStream::buffered() const {
    if (!payload_.empty() || carrier_.buffered())
        return true;
    const auto header = ReadHeader(input_);
    return header && input_.size() >= header->headerSize + header->payloadSize;
}

} // namespace zuv

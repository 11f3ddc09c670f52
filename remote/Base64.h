#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zuv {

// Standard base64 (RFC 4648, with padding), as the password file and the
// WebSocket handshake write it.
std::string Base64Encode(std::string_view bytes);
// The bytes, or nothing when `text` is not base64 (a wrong character, a
// wrong length, padding in the middle).
std::optional<std::string> Base64Decode(std::string_view text);

} // namespace zuv

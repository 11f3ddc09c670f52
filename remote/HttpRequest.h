#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace zuv {

// A request's head, as the door reads it: the method, the target, and the
// header fields, their names in lower case.
struct HttpRequest {
    std::string method;
    std::string target;
    std::vector<std::pair<std::string, std::string>> fields;

    // The field's value; nothing when it is missing.
    std::optional<std::string> field(std::string_view name) const;
    // Whether a comma-separated field holds `token` (case aside).
    bool fieldHas(std::string_view name, std::string_view token) const;
};

// Why a head is turned away: the status to answer with.
struct HttpRefusal {
    int status;
};

// The longest head the door reads; browsers send well under 2 KiB.
inline constexpr std::size_t LongestRequestHead = 8192;

// The head at the start of `bytes`, once it is whole (ended by an empty
// line): the request and how many bytes it took, or a refusal. Nothing while
// it is not whole yet and not too long. The door wants HTTP/1.1, GET or
// HEAD, no body, one Host, and no field given twice that it reads.
std::optional<std::variant<std::pair<HttpRequest, std::size_t>, HttpRefusal>>
ParseRequestHead(std::string_view bytes);

// The status line's words for the statuses the door gives.
std::string_view StatusText(int status);

} // namespace zuv

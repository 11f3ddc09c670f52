/*
 * Turns the bytes at the start of a connection into a request, or into the status to refuse it
 * with. ParseRequestHead keeps no state: the caller appends what it reads and calls again until
 * the answer is not empty, then drops the bytes reported as used. It is strict on purpose of later
 * code, which can rely on lower-case field names, trimmed values and a request without a body.
 */
#include "HttpRequest.h"

#include "AsciiText.h"

#include <algorithm>
#include <cctype>

namespace zuv {

namespace {

// An empty text is no token. The characters are taken as unsigned because isalnum is undefined for
// negative values.
bool IsToken(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) {
        return std::isalnum(c) || std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) !=
                                      std::string_view::npos;
    });
}

// Fields whose one value the door acts on: a second one could say
// something else to someone else.
constexpr std::string_view SingleFields[] = {
    "host",           "origin",           "upgrade", "sec-websocket-key", "sec-websocket-version",
    "content-length", "transfer-encoding"};

} // namespace

// Compares exactly, so `name` must be given in lower case; with repeated fields the first one is
// returned.
std::optional<std::string> HttpRequest::field(std::string_view name) const {
    for (const auto& [key, value] : fields)
        if (key == name)
            return value;
    return std::nullopt;
}

// Looks through every field of that name. For "keep-alive, Upgrade" and the token "upgrade", the
// first item fails, the second is trimmed and lowered, and matches.
bool HttpRequest::fieldHas(std::string_view name, std::string_view token) const {
    for (const auto& [key, value] : fields) {
        if (key != name)
            continue;
        std::string_view rest = value;
        while (!rest.empty()) {
            const std::size_t comma = std::min(rest.find(','), rest.size());
            if (AsciiLower(Trimmed(rest.substr(0, comma))) == AsciiLower(token))
                return true;
            // Drops the item and its comma; for the last item, which has no comma, the bound keeps
            // this within the text.
            rest.remove_prefix(std::min(comma + 1, rest.size()));
        }
    }
    return false;
}

std::optional<std::variant<std::pair<HttpRequest, std::size_t>, HttpRefusal>>
ParseRequestHead(std::string_view bytes) {
    const std::size_t end = bytes.find("\r\n\r\n");
    if (end == std::string_view::npos) {
        if (bytes.size() >= LongestRequestHead)
            return HttpRefusal{431};
        return std::nullopt;
    }
    // The end may arrive in the same read that passes the limit, so a complete head is measured
    // too.
    if (end + 4 > LongestRequestHead)
        return HttpRefusal{431};
    // Keeps the last line's own line break, so each search in the loop finds one.
    std::string_view head = bytes.substr(0, end + 2);
    std::vector<std::string_view> lines;
    while (!head.empty()) {
        const std::size_t lineEnd = head.find("\r\n");
        lines.push_back(head.substr(0, lineEnd));
        head.remove_prefix(lineEnd + 2);
    }
    HttpRequest request;
    {
        // There is at least one line: input of just "\r\n\r\n" gives a single empty one, which has
        // no space and is refused with 400.
        const std::string_view line = lines.front();
        const std::size_t first = line.find(' ');
        const std::size_t second = line.rfind(' ');
        if (first == std::string_view::npos || second == first)
            return HttpRefusal{400};
        request.method = std::string(line.substr(0, first));
        request.target = std::string(line.substr(first + 1, second - first - 1));
        const std::string_view version = line.substr(second + 1);
        // The line was cut at its first and last space, so "GET /a b HTTP/1.1" gives the target
        // "/a b" and is refused here, as is an empty target.
        if (!IsToken(request.method) || request.target.empty() ||
            request.target.find(' ') != std::string::npos)
            return HttpRefusal{400};
        if (version != "HTTP/1.1")
            return HttpRefusal{505};
    }
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::string_view line = lines[i];
        const std::size_t colon = line.find(':');
        // No folded lines (obsolete), no blank in a name.
        if (colon == std::string_view::npos || !IsToken(line.substr(0, colon)))
            return HttpRefusal{400};
        std::string name = AsciiLower(line.substr(0, colon));
        const std::string_view value = Trimmed(line.substr(colon + 1));
        // Stops a lone CR or LF, among other control characters, from being carried in a value; a
        // tab is allowed.
        if (std::any_of(value.begin(), value.end(),
                        [](unsigned char c) { return c < 0x20 && c != '\t'; }))
            return HttpRefusal{400};
        if (std::find(std::begin(SingleFields), std::end(SingleFields), name) !=
                std::end(SingleFields) &&
            request.field(name))
            return HttpRefusal{400};
        request.fields.emplace_back(std::move(name), std::string(value));
    }
    if (!request.field("host"))
        return HttpRefusal{400};
    // Only the head is read here, so a body's bytes would be taken for the next request. A length
    // of exactly "0" passes.
    if (request.field("transfer-encoding") ||
        (request.field("content-length") && *request.field("content-length") != "0"))
        return HttpRefusal{413};
    // Checked after the body, so a POST with content gets 413 and one without gets 405.
    if (request.method != "GET" && request.method != "HEAD")
        return HttpRefusal{405};
    // Counts the blank line too: for "GET / HTTP/1.1", "Host: a" and the empty line, `end` is 23
    // and 27 bytes are used.
    return std::pair{std::move(request), end + 4};
}

std::string_view StatusText(int status) {
    switch (status) {
    case 101:
        return "Switching Protocols";
    case 200:
        return "OK";
    case 302:
        return "Found";
    case 400:
        return "Bad Request";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 413:
        return "Content Too Large";
    case 426:
        return "Upgrade Required";
    case 431:
        return "Request Header Fields Too Large";
    case 503:
        return "Service Unavailable";
    case 505:
        return "HTTP Version Not Supported";
    default:
        return "Error";
    }
}

} // namespace zuv

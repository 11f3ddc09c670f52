#include "StaticFiles.h"

#include "FileDescriptor.h"
#include "InterruptedCalls.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zuv {

namespace {

// noVNC's largest file is some 200 KiB.
constexpr std::size_t LargestFile = 8 << 20;

constexpr std::pair<std::string_view, std::string_view> ContentTypes[] = {
    {".html", "text/html; charset=utf-8"},
    {".js", "text/javascript; charset=utf-8"},
    {".mjs", "text/javascript; charset=utf-8"},
    {".css", "text/css; charset=utf-8"},
    {".json", "application/json"},
    {".svg", "image/svg+xml"},
    {".png", "image/png"},
    {".ico", "image/x-icon"},
    {".oga", "audio/ogg"},
    {".ogg", "audio/ogg"},
    {".mp3", "audio/mpeg"},
    {".woff", "font/woff"},
    {".woff2", "font/woff2"},
    {".txt", "text/plain; charset=utf-8"},
};

std::string_view ContentTypeOf(std::string_view path) {
    for (const auto& [extension, type] : ContentTypes)
        if (path.size() > extension.size() &&
            path.substr(path.size() - extension.size()) == extension)
            return type;
    return "application/octet-stream";
}

int HexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::optional<std::string> PercentDecoded(std::string_view text) {
    std::string decoded;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            decoded += text[i];
            continue;
        }
        if (i + 2 >= text.size() || HexValue(text[i + 1]) < 0 || HexValue(text[i + 2]) < 0)
            return std::nullopt;
        decoded += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
        i += 2;
    }
    return decoded;
}

} // namespace

std::string HttpResponse::bytes(bool head, bool keepAlive) const {
    std::string text =
        "HTTP/1.1 " + std::to_string(status) + " " + std::string(StatusText(status)) + "\r\n";
    if (!contentType.empty())
        text += "Content-Type: " + contentType + "\r\n";
    text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    text += "X-Frame-Options: DENY\r\n"
            "Content-Security-Policy: frame-ancestors 'none'\r\n"
            "X-Content-Type-Options: nosniff\r\n"
            "Referrer-Policy: no-referrer\r\n"
            "Cache-Control: no-cache\r\n";
    for (const auto& [name, value] : fields)
        text += name + ": " + value + "\r\n";
    text += keepAlive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
    if (!head)
        text += body;
    return text;
}

HttpResponse ErrorResponse(int status) {
    HttpResponse response;
    response.status = status;
    response.contentType = "text/plain; charset=utf-8";
    switch (status) {
    case 404:
        response.body = "Pagina non trovata.\n";
        break;
    case 403:
        response.body = "Richiesta rifiutata: arriva da una pagina di un altro sito.\n";
        break;
    case 405:
        response.body = "Qui si possono solo leggere pagine (GET).\n";
        break;
    case 503:
        response.body = "Troppe connessioni: riprovare fra poco.\n";
        break;
    default:
        response.body = "Richiesta non valida.\n";
        break;
    }
    return response;
}

std::optional<std::string> StaticFilePath(std::string_view target, const std::string& root) {
    const std::size_t query = std::min(target.find('?'), target.find('#'));
    std::string_view path = target.substr(0, query);
    if (path.empty() || path.front() != '/')
        return std::nullopt;
    const auto decoded = PercentDecoded(path);
    if (!decoded || decoded->find('\0') != std::string::npos)
        return std::nullopt;
    std::string_view rest = std::string_view(*decoded).substr(1);
    if (rest.empty() || rest.back() == '/')
        return std::nullopt;
    for (;;) {
        const std::size_t slash = rest.find('/');
        const std::string_view segment = rest.substr(0, slash);
        if (segment.empty() || segment.front() == '.')
            return std::nullopt;
        if (slash == std::string_view::npos)
            break;
        rest.remove_prefix(slash + 1);
    }
    return root + *decoded;
}

HttpResponse StaticFile(const HttpRequest& request, const std::string& root) {
    const std::string_view target = request.target;
    if (target == "/" || target.substr(0, 2) == "/?") {
        HttpResponse response;
        response.status = 302;
        response.fields.emplace_back("Location", "/vnc.html?autoconnect=1");
        return response;
    }
    const auto path = StaticFilePath(target, root);
    if (!path)
        return ErrorResponse(404);
    FileDescriptor fd(RetryInterrupted(
        [&] { return ::open(path->c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY); }));
    struct stat status {};
    if (!fd.valid() || ::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
        static_cast<unsigned long long>(status.st_size) > LargestFile)
        return ErrorResponse(404);
    HttpResponse response;
    response.contentType = std::string(ContentTypeOf(*path));
    response.body.resize(static_cast<std::size_t>(status.st_size));
    std::size_t done = 0;
    while (done < response.body.size()) {
        const ssize_t got = RetryInterrupted([&] {
            return ::read(fd.get(), response.body.data() + done, response.body.size() - done);
        });
        if (got <= 0)
            return ErrorResponse(404);
        done += static_cast<std::size_t>(got);
    }
    return response;
}

} // namespace zuv

#pragma once

#include "HttpRequest.h"

#include <string>

namespace zuv {

// An answer of the door's, whole: status line, fields, body.
struct HttpResponse {
    int status = 200;
    std::string contentType;
    std::string body;
    std::vector<std::pair<std::string, std::string>> fields; // besides the ones every answer has

    // The bytes to send. Every answer tells the browser not to show the page
    // inside another site's (a frame could trick the operator into clicks),
    // not to guess types, and to send no referrer. HEAD gets no body.
    std::string bytes(bool head, bool keepAlive) const;
};

// A short Italian page for an error status.
HttpResponse ErrorResponse(int status);

// noVNC's files from `root`, read-only: GET and HEAD of regular files only.
// No listing of folders, nothing whose path has an empty, "." or ".."
// segment or a hidden name, nothing but files under `root`'s tree (which
// the novnc package owns). "/" goes to the page that connects.
HttpResponse StaticFile(const HttpRequest& request, const std::string& root);

// The file's path under `root` for a request target, or nothing when the
// target may not name a file (see StaticFile).
std::optional<std::string> StaticFilePath(std::string_view target, const std::string& root);

} // namespace zuv

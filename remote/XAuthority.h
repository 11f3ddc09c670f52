#pragma once

#include <string>

namespace zuv {

// Writes an X authority file at `path` (new, 0600) with one random
// MIT-MAGIC-COOKIE-1 for any display: only the programs given it (the
// panel) can open windows or send input on the launcher's X server.
// Throws SystemError.
void WriteXAuthority(const std::string& path);

} // namespace zuv

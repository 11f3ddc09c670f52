#pragma once

#include <cstddef>
#include <string>

namespace zuv {

// A file whose reader could drive the robot or pass for it: the password,
// the TLS key.
struct PrivateFileRule {
    std::string what;         // "il file della password"
    std::size_t largest = 0;  // bytes; a larger file is not one of ours
    std::string missingHowTo; // what to do when there is none
};

// Its contents, read once from one open descriptor (what is checked is what
// is read). Refuses (StartRefusal) a file that is missing, that is not a
// regular file, that is larger than the rule allows, that is not the user's,
// or that others may read or write, each with the commands that mend it.
std::string ReadPrivateFile(const std::string& path, const PrivateFileRule& rule);

// "0644".
std::string ModeText(unsigned mode);

} // namespace zuv

#pragma once

#include <string>
#include <system_error>

namespace zuv {

// The errno's symbolic name (ENOENT, EACCES ...), or "errno N" for one the C
// library does not name: the part of a message that stays the same in every
// language.
std::string ErrnoName(int error);

// A failed system call, told in Italian. std::system_error would end the
// message with the C library's English text; this one ends with the errno's
// symbolic name (ENOENT, EACCES ...), which reads the same in every language
// and is what a person searches for. The sentence before it says what failed
// and what to do.
class SystemError : public std::system_error {
public:
    SystemError(int error, const std::string& message);

    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

} // namespace zuv

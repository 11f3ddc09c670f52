#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zuv {

// The remote panel's password is kept as a salted scrypt hash, one line in
// the password file:
//   zuv-robot-remoto scrypt N r p SALT KEY
// (SALT and KEY in base64). The browser sends the password itself inside
// TLS; the door derives the key again and compares.
struct PasswordHash {
    std::uint64_t cost = 0;      // N, a power of two
    std::uint32_t blockSize = 0; // r
    std::uint32_t parallel = 0;  // p
    std::string salt;
    std::string key;
};

// What a password must be: long enough not to be guessed through the
// door's back-off, short enough to type.
inline constexpr std::size_t ShortestPassword = 12; // characters
inline constexpr std::size_t LongestPassword = 256; // bytes

// Why `password` will not do (in Italian), or empty when it will.
std::string PasswordProblem(std::string_view password);

// The file's line for `password`, with a fresh salt. The password must have
// no problem.
std::string PasswordRecord(std::string_view password);

// The hash a password file holds. Throws StartRefusal, with the command that
// sets a password, for a line that is not one of ours (including the file
// vncpasswd writes, which earlier versions used).
PasswordHash ParsePasswordRecord(std::string_view text, const std::string& path);

// The hash in the file at `path`, which must be the user's alone (see
// ReadPrivateFile) and must not hold the empty password.
PasswordHash LoadPasswordFile(const std::string& path);

// Whether `password` is the one; in constant time once the key is derived.
bool PasswordMatches(const PasswordHash& hash, std::string_view password);

// Puts `record` at `path` whole or not at all, readable by the user alone,
// making its folder (0700) if needed. Throws SystemError.
void WritePasswordFile(const std::string& path, const std::string& record);

// How to set a password, for the messages that need one.
std::string SetPasswordHowTo();

} // namespace zuv

#pragma once

#include "SettingsSection.h"

#include <stdexcept>
#include <string>
#include <string_view>

namespace zuv {

// A settings file that cannot be used. Every message has one shape:
// "Impostazioni della porta non valide nel file F: riga N, chiave K: what",
// opened with the subject of the section that was being read (the one file
// holds the sections of two programs, and a file that cannot be read or
// split fails both), the line and the key given where the fault is on a line
// of the file.
class SettingsError : public std::runtime_error {
public:
    // `line` 0: the fault is on no line (a section or a key that is missing,
    // a file that cannot be read).
    SettingsError(const SettingsSection& section, const std::string& file, int line,
                  std::string key, const std::string& what);
    const std::string& key() const noexcept { return key_; }

private:
    std::string key_;
};

// Text of the file as a message may show it: «quoted», at most 40 characters,
// control characters, NUL, invisible marks and bytes that are not UTF-8 as
// \xNN, so that nothing in it can cut the message short or hide in it.
std::string QuotedSettingsText(std::string_view text);
// The same without the quotes, for a key.
std::string ShownSettingsText(std::string_view text);

} // namespace zuv

#pragma once

#include "SettingsSection.h"

#include <string>
#include <string_view>
#include <vector>

namespace zuv {

// One "key = value" line, as the file has it: section and key in lower case
// (the words of the file are taken whatever their case), the value trimmed
// and without the comment that may follow it after ; or #.
struct SettingsEntry {
    std::string section;
    std::string key;
    std::string value;
    int line;
};

// What a settings file holds, before any key is looked at.
struct SettingsText {
    std::vector<std::string> sections;  // every [section] header, lower case
    std::vector<SettingsEntry> entries; // in the file's order
};

// Splits a settings file into its sections and entries. Blank lines and
// comments (; or # first) are skipped, and a byte order mark at the start.
// Throws SettingsError, in the words of `section` (the one being read), for a
// line that is neither a [section] nor key=value.
SettingsText ReadSettingsText(std::string_view text, const std::string& file,
                              const SettingsSection& section);

} // namespace zuv

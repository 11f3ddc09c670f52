#pragma once

#include "SettingsError.h"
#include "SettingsReader.h"
#include "SettingsSection.h"

#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace zuv {

// The entries of one section of a settings file, after the checks every
// section shares: each key is one the section takes, given once, and has a
// value. The checks go in the file's order, so that the first fault in it is
// the one told. What a value means is left to the section's own reader, which
// words its faults through error().
class SectionEntries {
public:
    // Reads `text`, the settings file `file` holds, for `section`. Throws
    // SettingsError for a line of the file that is neither a section nor a
    // key, and for a key of the section that fails a check.
    SectionEntries(std::string_view text, const std::string& file, const SettingsSection& section);

    // Whether the file has the section's [header], even with nothing below it.
    bool present() const noexcept { return present_; }
    // The entry of `key`, or nothing.
    const SettingsEntry* find(std::string_view key) const;
    // Every entry of the section, by key.
    const std::map<std::string, SettingsEntry, std::less<>>& byKey() const noexcept {
        return entries_;
    }

    // The fault of `entry`'s value, at its line and key.
    SettingsError error(const SettingsEntry& entry, const std::string& what) const;
    // A fault on no line of the file: something missing, about `key` if any.
    SettingsError errorOnNoLine(std::string key, const std::string& what) const;

private:
    SettingsSection section_;
    std::string file_;
    std::map<std::string, SettingsEntry, std::less<>> entries_;
    bool present_ = false;
};

} // namespace zuv

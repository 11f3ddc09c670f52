#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace zuv {

// Which program's settings a message is about: the one file holds the
// sections of both, and the reader should know which one refused it.
enum class SettingsTopic { Port, Remote };

// A settings file that cannot be used. Every message has one shape:
// "Impostazioni della porta non valide nel file F: riga N, chiave K: what"
// ("del collegamento remoto" for [remoto]), the line and the key given where
// the fault is on a line of the file.
class SettingsError : public std::runtime_error {
public:
    // `line` 0: the fault is on no line (a section or a key that is missing).
    SettingsError(const std::string& file, int line, std::string key, const std::string& what,
                  SettingsTopic topic = SettingsTopic::Port);
    const std::string& key() const noexcept { return key_; }
    // The same fault, found while reading the settings of `topic` (a file
    // that cannot be read or split fails every program that reads it).
    SettingsError about(SettingsTopic topic) const;

private:
    std::string file_;
    int line_;
    std::string key_;
    std::string what_;
};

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
// Throws SettingsError for a line that is neither a [section] nor key=value.
SettingsText ReadSettingsText(std::string_view text, const std::string& file);

// Text of the file as a message may show it: «quoted», at most 40 characters,
// control characters, NUL, invisible marks and bytes that are not UTF-8 as
// \xNN, so that nothing in it can cut the message short or hide in it.
std::string QuotedSettingsText(std::string_view text);
// The same without the quotes, for a key.
std::string ShownSettingsText(std::string_view text);

} // namespace zuv

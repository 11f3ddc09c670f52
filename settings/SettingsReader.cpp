#include "SettingsReader.h"

#include "AsciiText.h"

#include <cstdio>

namespace zuv {

namespace {

// The blanks around a line, a section's name, a key and a value; \r ends
// each line of a file written on Windows.
constexpr std::string_view Blanks = " \t\r";

// Longest excerpt of the file's text quoted in a message, in characters.
constexpr std::size_t QuotedLength = 40;

// The length of the valid UTF-8 character at the start of `text`, or 0.
std::size_t Utf8Length(std::string_view text) {
    const auto lead = static_cast<unsigned char>(text[0]);
    const std::size_t length = lead >= 0xF0 && lead <= 0xF4   ? 4
                               : lead >= 0xE0 && lead <= 0xEF ? 3
                               : lead >= 0xC2 && lead <= 0xDF ? 2
                                                              : 0;
    if (length == 0 || text.size() < length)
        return 0;
    for (std::size_t i = 1; i < length; ++i)
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80)
            return 0;
    return length;
}

// The byte order mark and the zero-width and direction marks.
bool IsInvisible(std::string_view character) {
    if (character == "\xEF\xBB\xBF")
        return true;
    if (!character.starts_with("\xE2\x80"))
        return false;
    const auto last = static_cast<unsigned char>(character[2]);
    return (last >= 0x8B && last <= 0x8F) || (last >= 0xA8 && last <= 0xAE);
}

} // namespace

SettingsError::SettingsError(const std::string& file, int line, std::string key,
                             const std::string& what, SettingsTopic topic)
    : std::runtime_error(
          std::string(topic == SettingsTopic::Remote ? "Impostazioni del collegamento remoto"
                                                     : "Impostazioni della porta") +
          " non valide nel file " + file + ": " +
          (line > 0 ? "riga " + std::to_string(line) +
                          (key.empty() ? ": " : ", chiave " + ShownSettingsText(key) + ": ")
                    : "") +
          what)
    , file_(file)
    , line_(line)
    , key_(std::move(key))
    , what_(what) {}

SettingsError SettingsError::about(SettingsTopic topic) const {
    return SettingsError(file_, line_, key_, what_, topic);
}

std::string ShownSettingsText(std::string_view text) {
    std::string shown;
    std::size_t characters = 0;
    while (!text.empty() && characters < QuotedLength) {
        const auto byte = static_cast<unsigned char>(text[0]);
        std::size_t length = byte >= 0x20 && byte < 0x7F ? 1 : Utf8Length(text);
        const bool invisible = length == 3 && IsInvisible(text.substr(0, 3));
        if (length == 0 || invisible) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned>(byte));
            shown += escaped;
            length = 1;
        } else {
            shown += text.substr(0, length);
        }
        text.remove_prefix(length);
        ++characters;
    }
    return shown + (text.empty() ? "" : "…");
}

std::string QuotedSettingsText(std::string_view text) {
    return "«" + ShownSettingsText(text) + "»";
}

SettingsText ReadSettingsText(std::string_view text, const std::string& file) {
    // Left by some editors on Windows; invisible in every message.
    constexpr std::string_view ByteOrderMark = "\xEF\xBB\xBF";
    if (text.starts_with(ByteOrderMark))
        text.remove_prefix(ByteOrderMark.size());
    SettingsText read;
    std::string section;
    int number = 0;
    const auto malformed = [&](std::string_view line) {
        return SettingsError(file, number, "",
                             QuotedSettingsText(line) +
                                 " non è né una sezione [nome] né una riga chiave=valore");
    };
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = Trimmed(text.substr(0, end), Blanks);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        ++number;
        if (line.empty() || line.front() == ';' || line.front() == '#')
            continue;
        if (line.front() == '[') {
            if (line.back() != ']')
                throw malformed(line);
            section = AsciiLower(Trimmed(line.substr(1, line.size() - 2), Blanks));
            read.sections.push_back(section);
            continue;
        }
        const auto equals = line.find('=');
        const std::string_view key = Trimmed(line.substr(0, equals), Blanks);
        if (equals == std::string_view::npos || key.empty())
            throw malformed(line);
        const std::string_view value = line.substr(equals + 1);
        read.entries.push_back(
            {section, AsciiLower(key),
             std::string(Trimmed(value.substr(0, value.find_first_of(";#")), Blanks)), number});
    }
    return read;
}

} // namespace zuv

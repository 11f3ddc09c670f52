/*
 * Builds the message of a settings fault and makes text from the file fit to show in it. The
 * constructor passes the key through ShownSettingsText, which copies readable characters and
 * escapes the rest byte by byte. QuotedSettingsText adds the quotes around the same result.
 */
#include "SettingsError.h"

#include <cstdio>
#include <utility>

namespace zuv {

namespace {

// Longest excerpt of the file's text quoted in a message, in characters.
constexpr std::size_t QuotedLength = 40;

// The length of the valid UTF-8 character at the start of `text`, or 0.
std::size_t Utf8Length(std::string_view text) {
    // Needs a non-empty text. C0 and C1 could only start overlong forms, and leads above F4 would
    // pass U+10FFFF, so they give 0. For C3 A8 the lead gives 2, and A8 has the continuation bits
    // 10, so 2 is returned.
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
    // Index 2 relies on the caller passing exactly three bytes.
    const auto last = static_cast<unsigned char>(character[2]);
    // U+200B to U+200F, then U+2028 to U+202E.
    return (last >= 0x8B && last <= 0x8F) || (last >= 0xA8 && last <= 0xAE);
}

} // namespace

// The base class is initialised before key_, so the message is built from the key before it is
// moved away.
SettingsError::SettingsError(const SettingsSection& section, const std::string& file, int line,
                             std::string key, const std::string& what)
    : std::runtime_error(
          "Impostazioni " + std::string(section.subject) + " non valide nel file " + file + ": " +
          (line > 0 ? "riga " + std::to_string(line) +
                          (key.empty() ? ": " : ", chiave " + ShownSettingsText(key) + ": ")
                    : "") +
          what)
    , key_(std::move(key)) {}

std::string ShownSettingsText(std::string_view text) {
    std::string shown;
    std::size_t characters = 0;
    while (!text.empty() && characters < QuotedLength) {
        const auto byte = static_cast<unsigned char>(text[0]);
        // Control bytes and 7F also reach Utf8Length, which gives 0 for them, and so are escaped.
        std::size_t length = byte >= 0x20 && byte < 0x7F ? 1 : Utf8Length(text);
        const bool invisible = length == 3 && IsInvisible(text.substr(0, 3));
        if (length == 0 || invisible) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned>(byte));
            shown += escaped;
            // Only one byte is consumed, so the rest of an invisible mark comes round as stray
            // bytes: E2 80 8B shows as \xE2\x80\x8B and counts as three characters.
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

} // namespace zuv

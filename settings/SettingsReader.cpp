/*
 * Splits the text in one pass, line by line, into section headers and key=value entries. Each
 * entry takes the name of the latest header above it, or an empty one before the first header.
 * Meaning is not checked here: unknown, repeated and empty values pass through.
 */
#include "SettingsReader.h"

#include "AsciiText.h"
#include "SettingsError.h"

namespace zuv {

namespace {

// The blanks around a line, a section's name, a key and a value; \r ends
// each line of a file written on Windows.
constexpr std::string_view Blanks = " \t\r";

} // namespace

SettingsText ReadSettingsText(std::string_view text, const std::string& file,
                              const SettingsSection& section) {
    // Left by some editors on Windows; invisible in every message.
    constexpr std::string_view ByteOrderMark = "\xEF\xBB\xBF";
    // Must go before the first line is looked at: the mark is not among the Blanks, so a header
    // behind it would not start with [.
    if (text.starts_with(ByteOrderMark))
        text.remove_prefix(ByteOrderMark.size());
    SettingsText read;
    std::string header;
    int number = 0;
    const auto malformed = [&](std::string_view line) {
        return SettingsError(section, file, number, "",
                             QuotedSettingsText(line) +
                                 " non è né una sezione [nome] né una riga chiave=valore");
    };
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = Trimmed(text.substr(0, end), Blanks);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        // Counted before blank lines and comments are skipped, so that numbers match the file;
        // malformed reads it by reference.
        ++number;
        if (line.empty() || line.front() == ';' || line.front() == '#')
            continue;
        if (line.front() == '[') {
            // Also stops a lone [, so the size() - 2 below cannot wrap round.
            if (line.back() != ']')
                throw malformed(line);
            header = AsciiLower(Trimmed(line.substr(1, line.size() - 2), Blanks));
            read.sections.push_back(header);
            continue;
        }
        const auto equals = line.find('=');
        const std::string_view key = Trimmed(line.substr(0, equals), Blanks);
        // Without an equals sign the key is the whole line; this must throw before equals + 1 is
        // used.
        if (equals == std::string_view::npos || key.empty())
            throw malformed(line);
        const std::string_view value = line.substr(equals + 1);
        // The comment is cut before trimming: "Tipo = GPIO ; x" gives key "tipo" and value "GPIO",
        // its case kept.
        read.entries.push_back(
            {header, AsciiLower(key),
             std::string(Trimmed(value.substr(0, value.find_first_of(";#")), Blanks)), number});
    }
    return read;
}

} // namespace zuv

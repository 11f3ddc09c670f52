#pragma once

#include <string>
#include <string_view>

namespace zuv {

// The blanks around a value in a list or a header field.
inline constexpr std::string_view SpacesAndTabs = " \t";

// `text` without the `blanks` at either end.
std::string_view Trimmed(std::string_view text, std::string_view blanks = SpacesAndTabs);

// `text` with A..Z as a..z and every other byte as it is: the words of a file
// format or a protocol are ASCII, whatever the locale says of other letters.
std::string AsciiLower(std::string_view text);

// The items in order with `separator` between two of them: "a, b, c".
template <typename Items>
std::string Joined(const Items& items, std::string_view separator = ", ") {
    std::string joined;
    bool first = true;
    for (const auto& item : items) {
        if (!first)
            joined += separator;
        joined += item;
        first = false;
    }
    return joined;
}

} // namespace zuv

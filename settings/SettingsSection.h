#pragma once

#include <span>
#include <string_view>

namespace zuv {

// One section of the settings file, declared once, as a constant, by the
// code that reads it: its name, the words its messages open with, and every
// key it takes. A new key is one more entry in `keys`.
struct SettingsSection {
    std::string_view name;                  // "porta" for [porta]
    std::string_view subject;               // "della porta": "Impostazioni della porta non valide"
    std::span<const std::string_view> keys; // in the order a message lists them
};

} // namespace zuv

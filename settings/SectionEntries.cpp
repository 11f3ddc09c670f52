/*
 * Splits a settings file's text, then keeps the entries of one section, keyed by name, once they
 * pass the checks. All of it happens in the constructor; afterwards the object answers lookups and
 * words faults. The whole text is split before a key is checked, so a malformed line in any
 * section throws first.
 */
#include "SectionEntries.h"

#include "AsciiText.h"

#include <algorithm>

namespace zuv {

SectionEntries::SectionEntries(std::string_view text, const std::string& file,
                               const SettingsSection& section)
    : section_(section)
    , file_(file) {
    const SettingsText read = ReadSettingsText(text, file, section);
    present_ = std::ranges::find(read.sections, section.name) != read.sections.end();
    for (const SettingsEntry& entry : read.entries) {
        if (entry.section != section.name)
            continue;
        if (std::ranges::find(section.keys, entry.key) == section.keys.end())
            throw error(entry, "non esiste nella sezione [" + std::string(section.name) +
                                   "]; chiavi valide: " + Joined(section.keys));
        // Looks in the map as filled so far: the later of two equal keys is faulted, and the
        // message names the earlier line.
        if (const SettingsEntry* before = find(entry.key))
            throw error(entry, "compare di nuovo (già alla riga " + std::to_string(before->line) +
                                   "); lasciane una sola");
        if (entry.value.empty())
            throw error(entry, "non ha un valore; scrivi " + entry.key + "=valore o togli la riga");
        entries_.emplace(entry.key, entry);
    }
}

// The pointer leads into entries_, so it must not outlive this object.
const SettingsEntry* SectionEntries::find(std::string_view key) const {
    const auto found = entries_.find(key);
    return found == entries_.end() ? nullptr : &found->second;
}

SettingsError SectionEntries::error(const SettingsEntry& entry, const std::string& what) const {
    return SettingsError(section_, file_, entry.line, entry.key, what);
}

SettingsError SectionEntries::errorOnNoLine(std::string key, const std::string& what) const {
    return SettingsError(section_, file_, 0, std::move(key), what);
}

} // namespace zuv

/*
 * Finds the robot's port settings file, reads its port section and turns it into a checked
 * RobotPortSettings. Loading walks the candidate paths and parses the first file that exists; with
 * none, the defaults stand. Parsing has two phases: the lines are first gathered into a map of
 * keys, with their line numbers, then judged together once the port type is known. Whatever is
 * wrong with a file ends in a SettingsError that names the file, so no half-read settings are
 * returned.
 */
#include "RobotPortSettings.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <sys/stat.h>

namespace zuv {

namespace {

// The carriage return is here so that files with CRLF line ends read the same: lines are split at
// the newline only.
constexpr std::string_view Blanks = " \t\r";

// Returns a view into the caller's text, empty if there are only blanks. For " a b " the first
// kept index is 1 and the last 3, so 3 characters remain.
std::string_view Trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(Blanks);
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(Blanks) - first + 1);
}

std::string Quoted(std::string_view text) {
    return "«" + std::string(text) + "»";
}

// Matches the name exactly, capitals included; null means that no type has it.
const PortTypeRow* FindPortType(std::string_view name) {
    for (const PortTypeRow& row : PortTypes)
        if (row.name == name)
            return &row;
    return nullptr;
}

// Each PortType needs a row in PortTypes; a type added without one ends in this logic_error.
const PortTypeRow& RowOf(PortType type) {
    for (const PortTypeRow& row : PortTypes)
        if (row.type == type)
            return row;
    throw std::logic_error("tipo di porta senza riga in PortTypes");
}

// ownKeys may hold empty entries, which would match an empty key. Read refuses lines without a
// key, so none gets here from the file.
bool TakesKey(const PortTypeRow& row, std::string_view key) {
    return std::find(CommonSettingKeys.begin(), CommonSettingKeys.end(), key) !=
               CommonSettingKeys.end() ||
           std::find(row.ownKeys.begin(), row.ownKeys.end(), key) != row.ownKeys.end();
}

// True if at least one type takes the key. Read can ask no more than this, because tipo may come
// later in the file; Settings checks the key against the actual type.
bool IsKnownKey(std::string_view key) {
    return std::any_of(PortTypes.begin(), PortTypes.end(),
                       [key](const PortTypeRow& row) { return TakesKey(row, key); });
}

std::string TypeNames() {
    std::string names;
    for (const PortTypeRow& row : PortTypes)
        names += (names.empty() ? "" : ", ") + std::string(row.name);
    return names;
}

std::string KeysOf(const PortTypeRow& row) {
    std::string keys;
    for (std::string_view key : CommonSettingKeys)
        keys += (keys.empty() ? "" : ", ") + std::string(key);
    for (std::string_view key : row.ownKeys)
        if (!key.empty())
            keys += ", " + std::string(key);
    return keys;
}

// Accepts only a whole unsigned decimal number, blanks around it aside: " 18 " gives 18, while "",
// "-1", "17x" and a number too large for unsigned give nothing.
std::optional<unsigned> ParseOffset(std::string_view text) {
    text = Trimmed(text);
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// A value as written: "key = value ; comment".
struct Entry {
    std::string value;
    // Counted from 1, for the error messages.
    int line;
};

// The constructor does all the reading and Settings all the judging that needs the type. Only
// copies of the text are kept, so the text need not outlive construction.
class Parser {
public:
    Parser(std::string_view text, const std::string& file)
        : file_(file) {
        Read(text);
    }

    // The checks run from the general to the particular: section, type, keys allowed for the type,
    // then values. Each relies on those before it, and the first failure throws.
    RobotPortSettings Settings() {
        if (!sawSection_)
            throw SettingsError(file_, "",
                                "manca la sezione [" + std::string(SettingsSection) +
                                    "]; scrivi [porta] e sotto almeno tipo=" + TypeNames());
        const auto tipo = entries_.find("tipo");
        if (tipo == entries_.end())
            throw SettingsError(file_, "tipo",
                                "nella sezione [porta] manca la chiave tipo; valori validi: " +
                                    TypeNames());
        const PortTypeRow* row = FindPortType(tipo->second.value);
        // Fail does not return, so row can be dereferenced from here on.
        if (row == nullptr)
            Fail("tipo", "il tipo di porta " + Quoted(tipo->second.value) +
                             " non esiste; valori validi: " + TypeNames());

        // The map is sorted by key, so with several misplaced keys the alphabetically first is
        // reported, not the one highest in the file.
        for (const auto& [key, entry] : entries_)
            if (!TakesKey(*row, key))
                Fail(key, "la chiave " + key + " non vale per tipo=" + std::string(row->name) +
                              "; chiavi valide per questo tipo: " + KeysOf(*row));

        RobotPortSettings settings;
        settings.file = file_;
        settings.type = row->type;
        // Keys left out of the file keep the values a fresh RobotPortSettings starts with.
        if (const auto device = entries_.find("dispositivo"); device != entries_.end()) {
            settings.device = device->second.value;
            CheckDevice(*row, settings.device);
        }
        if (const auto lines = entries_.find("linee"); lines != entries_.end())
            settings.lines = Lines(lines->second.value);
        if (const auto strobe = entries_.find("linea_strobe"); strobe != entries_.end()) {
            // One number only: "6" is accepted, "6,7" is not.
            settings.strobeLine = ParseOffset(strobe->second.value);
            if (!settings.strobeLine)
                Fail("linea_strobe", Quoted(strobe->second.value) +
                                         " non è un numero di linea; scrivi un solo numero, "
                                         "per esempio linea_strobe=6, o togli la chiave");
            // Must come after linee has been stored. With linee=17,18,27,22,23,24,25,12 a strobe
            // on 18 is refused and one on 6 passes. If linee is absent, the comparison is with the
            // default lines.
            if (std::find(settings.lines.begin(), settings.lines.end(), *settings.strobeLine) !=
                settings.lines.end())
                Fail("linea_strobe", "la linea " + std::to_string(*settings.strobeLine) +
                                         " porta già uno dei dati D0..D7; scegli una linea "
                                         "che non sia tra quelle di linee");
        }
        return settings;
    }

private:
    // Looks up the line number in entries_, so a caller gives only the key; for a key not in the
    // file the message simply has no line number.
    [[noreturn]] void Fail(const std::string& key, const std::string& what) const {
        const auto entry = entries_.find(key);
        const std::string where =
            entry == entries_.end() ? "" : "riga " + std::to_string(entry->second.line) + ", ";
        throw SettingsError(file_, key, where + "chiave " + key + ": " + what);
    }

    // Goes through the text once, top to bottom, and throws at the first bad line.
    void Read(std::string_view text) {
        std::string_view section;
        int number = 0;
        while (!text.empty()) {
            const auto end = text.find('\n');
            std::string_view line = text.substr(0, end);
            // A last line without a newline is still read: text becomes empty and the loop ends
            // after it.
            text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
            ++number;

            line = Trimmed(line);
            if (line.empty() || line.front() == ';' || line.front() == '#')
                continue;
            if (line.front() == '[') {
                // A lone "[" fails here, so the substr below has at least two characters to work
                // on. A comment after the closing bracket makes the line malformed too.
                if (line.back() != ']')
                    Malformed(number, line);
                section = Trimmed(line.substr(1, line.size() - 2));
                // Stays true once set, so other sections may follow. If the section is opened
                // again, its keys join the same map and repeats are still caught.
                sawSection_ = sawSection_ || section == SettingsSection;
                continue;
            }
            // The form of a line is checked before its section, so a malformed line is an error in
            // other sections as well.
            const auto equals = line.find('=');
            if (equals == std::string_view::npos || Trimmed(line.substr(0, equals)).empty())
                Malformed(number, line);
            // Other sections are left to whoever reads them.
            if (section != SettingsSection)
                continue;
            const std::string key(Trimmed(line.substr(0, equals)));
            std::string_view value = line.substr(equals + 1);
            // A semicolon ends the value: "linea_strobe = 6 ; nota" gives "6". A # is a comment
            // only at the start of a line; here it is part of the value.
            value = Trimmed(value.substr(0, value.find(';')));
            if (!IsKnownKey(key))
                throw SettingsError(
                    file_, key,
                    "riga " + std::to_string(number) + ": la chiave " + key +
                        " non esiste nella sezione [porta]; chiavi valide: " + AllKeys());
            if (entries_.count(key) != 0)
                throw SettingsError(file_, key,
                                    "riga " + std::to_string(number) + ": la chiave " + key +
                                        " compare di nuovo (già alla riga " +
                                        std::to_string(entries_[key].line) +
                                        "); lasciane una sola");
            // A value that is only a comment counts as empty too. CheckDevice relies on this
            // refusal when it looks at the first character.
            if (value.empty())
                throw SettingsError(file_, key,
                                    "riga " + std::to_string(number) + ": la chiave " + key +
                                        " non ha un valore; scrivi " + key +
                                        "=valore o togli la riga");
            entries_[key] = Entry{std::string(value), number};
        }
    }

    [[noreturn]] void Malformed(int number, std::string_view line) const {
        throw SettingsError(file_, "",
                            "riga " + std::to_string(number) + ": " + Quoted(line) +
                                " non è né una sezione [nome] né una riga chiave=valore");
    }

    static std::string AllKeys() {
        std::string keys;
        for (std::string_view key : CommonSettingKeys)
            keys += (keys.empty() ? "" : ", ") + std::string(key);
        for (const PortTypeRow& row : PortTypes)
            for (std::string_view key : row.ownKeys)
                if (!key.empty() && keys.find(key) == std::string::npos)
                    keys += ", " + std::string(key);
        return keys;
    }

    // Judges only the form of the name, not whether the device exists. Parallel and serial ports
    // need an absolute path; an FTDI name needs d, i or s, a colon and at least one more
    // character, so "i:" is refused; a GPIO chip may have any name.
    void CheckDevice(const PortTypeRow& row, const std::string& device) const {
        const bool valid = [&] {
            switch (row.type) {
            case PortType::Parallel:
            case PortType::Serial:
                return device.front() == '/';
            case PortType::Ftdi:
                return device.size() > 2 && device[1] == ':' &&
                       std::string_view("dis").find(device[0]) != std::string_view::npos;
            case PortType::Gpio:
                return true;
            }
            // Reached only by a type the switch does not list, which is then refused.
            return false;
        }();
        if (!valid)
            Fail("dispositivo", Quoted(device) + " non va bene per tipo=" + std::string(row.name) +
                                    "; scrivi " + std::string(row.devices));
    }

    // Splits at the commas, and the position gives the data bit: the first number is D0. An empty
    // piece, as in "17,,18" or after a trailing comma, is no number and fails.
    std::array<unsigned, 8> Lines(const std::string& text) const {
        const std::string advice =
            "; scrivi otto numeri di linea diversi separati da virgole, D0 per primo, per "
            "esempio linee=17,18,27,22,23,24,25,12";
        std::vector<unsigned> lines;
        std::string_view rest = text;
        while (true) {
            const auto comma = rest.find(',');
            const auto offset = ParseOffset(rest.substr(0, comma));
            if (!offset)
                Fail("linee",
                     Quoted(Trimmed(rest.substr(0, comma))) + " non è un numero di linea" + advice);
            lines.push_back(*offset);
            if (comma == std::string_view::npos)
                break;
            rest = rest.substr(comma + 1);
        }
        // Counted after all the pieces are parsed, so a bad number is reported before a wrong
        // count.
        if (lines.size() != 8)
            Fail("linee", "le linee sono " + std::to_string(lines.size()) + ", non otto" + advice);
        // Compares each line with those before it: in 17,18,17 the repeat is found at i=2, j=0 and
        // reported as D0 and D2.
        for (std::size_t i = 0; i < lines.size(); ++i)
            for (std::size_t j = 0; j < i; ++j)
                if (lines[i] == lines[j])
                    Fail("linee", "la linea " + std::to_string(lines[i]) + " compare due volte (D" +
                                      std::to_string(j) + " e D" + std::to_string(i) + ")" +
                                      advice);
        std::array<unsigned, 8> result{};
        // Fits exactly, since any size other than 8 has already thrown.
        std::copy(lines.begin(), lines.end(), result.begin());
        return result;
    }

    std::string file_;
    // Holds only keys of the port section, each known to some type and with a value that is not
    // empty.
    std::map<std::string, Entry> entries_;
    bool sawSection_ = false;
};

// Only absolute paths count; a variable that is unset, empty or relative is passed over.
bool IsUsable(const char* value) {
    return value != nullptr && value[0] == '/';
}

} // namespace

// key is empty when the error concerns no single key, such as a missing section or an unreadable
// file.
SettingsError::SettingsError(const std::string& file, std::string key, const std::string& message)
    : std::runtime_error("Impostazioni della porta non valide nel file " + file + ": " + message)
    , key_(std::move(key)) {}

RobotPortSettings ParseRobotPortSettings(std::string_view text, const std::string& file) {
    return Parser(text, file).Settings();
}

// Lists the paths from first to last choice, without looking at the disk. With no xdgConfigHome,
// home "/home/u" and xdgConfigDirs "/a:b:/c", the bases are /home/u/.config, /a and /c: the
// relative b is skipped.
std::vector<std::string> SettingsFileCandidates(const char* xdgConfigHome, const char* home,
                                                const char* xdgConfigDirs) {
    const std::string relative(SettingsRelativePath);
    std::vector<std::string> candidates;
    if (IsUsable(xdgConfigHome))
        candidates.push_back(std::string(xdgConfigHome) + "/" + relative);
    else if (IsUsable(home))
        candidates.push_back(std::string(home) + "/.config/" + relative);

    // An empty variable counts as unset and gives the default directory.
    std::string_view dirs =
        xdgConfigDirs != nullptr && xdgConfigDirs[0] != '\0' ? xdgConfigDirs : "/etc/xdg";
    while (true) {
        const auto colon = dirs.find(':');
        const std::string dir(dirs.substr(0, colon));
        if (IsUsable(dir.c_str()))
            candidates.push_back(dir + "/" + relative);
        // Tested after the piece is used, so the last directory, which no colon follows, is not
        // lost.
        if (colon == std::string_view::npos)
            break;
        dirs = dirs.substr(colon + 1);
    }
    return candidates;
}

// The first candidate that stat finds decides alone: if it is unreadable or invalid this throws,
// and later candidates are not tried in its place. Settings from several files are not merged.
RobotPortSettings LoadRobotPortSettings() {
    for (const std::string& file : SettingsFileCandidates(
             std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME"), std::getenv("XDG_CONFIG_DIRS"))) {
        struct stat status {};
        if (::stat(file.c_str(), &status) != 0)
            continue;
        const SettingsError unreadable(file, "",
                                       "il file non si può leggere; controlla che sia un file "
                                       "leggibile dall'utente (chmod 644) o toglilo");
        // stat follows symbolic links, so a link to a regular file is accepted, while a directory
        // or a device is refused before it is opened.
        if (!S_ISREG(status.st_mode))
            throw unreadable;
        std::ifstream in(file, std::ios::binary);
        if (!in)
            throw unreadable;
        const std::string text((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
        if (in.bad())
            throw unreadable;
        return ParseRobotPortSettings(text, file);
    }
    return RobotPortSettings{};
}

// Throws std::logic_error, through RowOf, for a type without a row.
std::string_view PortTypeName(PortType type) {
    return RowOf(type).name;
}

} // namespace zuv

/*
 * Turns the [porta] section into a RobotPortSettings. The value of tipo picks a row of PortKinds,
 * and that row decides which other keys are allowed, how the device is checked and what the error
 * messages advise. PortSettings runs the checks in a fixed order, from the section down to single
 * values, and the later steps rely on the earlier ones. Nothing is opened here: a device or a line
 * number that passes may still not exist on the machine.
 */
#include "RobotPortSettings.h"

#include "AsciiText.h"
#include "SectionEntries.h"

#include <algorithm>
#include <charconv>
#include <span>
#include <vector>

namespace zuv {

namespace {

// The keys of [porta], each written here only.
constexpr std::string_view TypeKey = "tipo";
constexpr std::string_view DeviceKey = "dispositivo";
constexpr std::string_view LinesKey = "linee";
constexpr std::string_view StrobeKey = "linea_strobe";

constexpr std::array PortKeys{TypeKey, DeviceKey, LinesKey, StrobeKey};
constexpr SettingsSection PortSection{"porta", "della porta", PortKeys};

// Keys every kind of port takes; the others, only the kinds that name them.
constexpr std::array CommonKeys{TypeKey, DeviceKey};
constexpr std::array GpioKeys{LinesKey, StrobeKey};

// One kind of port as the settings file names it, and the keys it takes
// besides the common ones.
struct PortKind {
    PortType type;
    std::string_view name;    // the value of tipo=
    std::string_view devices; // what dispositivo= may say, for messages
    std::span<const std::string_view> ownKeys;
};

// One row for each kind of port, searched by name when reading and by type when naming. Names must
// be in lower case, since FindPortKind lowers only the text it looks for. The order of the rows is
// the order in which messages list the kinds.
constexpr std::array PortKinds{
    PortKind{PortType::Parallel,
             "parallela",
             "un dispositivo ppdev, per esempio /dev/parport1 (senza la chiave: la porta a 0x378)",
             {}},
    PortKind{PortType::Gpio, "gpio",
             "un chip GPIO per nome, percorso, numero o etichetta, per esempio gpiochip0, "
             "/dev/gpiochip4, 0 o pinctrl-rp1 (senza la chiave: gpiochip0)",
             GpioKeys},
    PortKind{PortType::Ftdi,
             "ftdi",
             "una descrizione di libftdi, per esempio i:0x0403:0x6001, s:0x0403:0x6014:SERIALE "
             "o d:001/004 (senza la chiave: il primo FT232R, FT232H o FT2232 collegato)",
             {}},
    PortKind{PortType::Serial,
             "seriale",
             "il dispositivo seriale di un Arduino con il firmware del ponte, per esempio "
             "/dev/ttyACM0, /dev/ttyUSB0 o /dev/serial/by-id/... (senza la chiave: "
             "/dev/ttyACM0)",
             {}},
};

constexpr bool IsPortKey(std::string_view key) {
    return std::ranges::find(PortKeys, key) != PortKeys.end();
}
// A key a kind takes that [porta] does not know would be refused before the
// kind is looked at.
static_assert(std::ranges::all_of(CommonKeys, IsPortKey) &&
              std::ranges::all_of(PortKinds, [](const PortKind& kind) {
                  // CheckDevice, unlike the keys, is not covered by this check: a new kind needs
                  // its own case there too.
                  return std::ranges::all_of(kind.ownKeys, IsPortKey);
              }));

// The case of the value does not matter: tipo=GPIO finds gpio. The pointer is into the constant
// table, so it stays valid; null means no such kind.
const PortKind* FindPortKind(std::string_view name) {
    const std::string lower = AsciiLower(name);
    for (const PortKind& kind : PortKinds)
        if (kind.name == lower)
            return &kind;
    return nullptr;
}

bool TakesKey(const PortKind& kind, std::string_view key) {
    return std::ranges::find(CommonKeys, key) != CommonKeys.end() ||
           std::ranges::find(kind.ownKeys, key) != kind.ownKeys.end();
}

// Taken from the table, so the valid values in messages follow it by themselves.
std::string KindNames() {
    std::vector<std::string_view> names;
    for (const PortKind& kind : PortKinds)
        names.push_back(kind.name);
    return Joined(names);
}

std::string KeysOf(const PortKind& kind) {
    std::vector<std::string_view> keys(CommonKeys.begin(), CommonKeys.end());
    keys.insert(keys.end(), kind.ownKeys.begin(), kind.ownKeys.end());
    return Joined(keys);
}

// Blanks around the number are allowed, so "17, 18" works once split at the comma. Empty text, a
// sign, trailing characters and a number too large for unsigned all give nothing.
std::optional<unsigned> ParseOffset(std::string_view text) {
    text = Trimmed(text);
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

void CheckDevice(const SectionEntries& section, const PortKind& kind, const SettingsEntry& entry) {
    const std::string& device = entry.value;
    const bool valid = [&] {
        // Only the shape of the text is checked, by kind.
        switch (kind.type) {
        case PortType::Parallel:
        case PortType::Serial:
            // An absolute path; front() relies on the value not being empty.
            return device.front() == '/';
        case PortType::Ftdi:
            // One of the letters d, i or s, a colon and at least one more character:
            // "i:0x0403:0x6001" passes, "d:" does not. What follows the colon is not examined.
            return device.size() > 2 && device[1] == ':' &&
                   std::string_view("dis").find(device[0]) != std::string_view::npos;
        // A chip may be given by name, path, number or label, so no shape can be ruled out.
        case PortType::Gpio:
            return true;
        }
        return false;
    }();
    if (!valid)
        throw section.error(entry, QuotedSettingsText(device) +
                                       " non va bene per tipo=" + std::string(kind.name) +
                                       "; scrivi " + std::string(kind.devices));
}

std::array<unsigned, 8> DataLines(const SectionEntries& section, const SettingsEntry& entry) {
    const std::string advice =
        "; scrivi otto numeri di linea diversi separati da virgole, D0 per primo, per "
        "esempio linee=17,18,27,22,23,24,25,12";
    std::vector<unsigned> lines;
    std::string_view rest = entry.value;
    // Ends after the piece with no comma behind it. An empty piece is an error, so a trailing
    // comma, as in "17,18,", is refused as a bad number before the lines are counted.
    while (true) {
        const auto comma = rest.find(',');
        const auto offset = ParseOffset(rest.substr(0, comma));
        if (!offset)
            throw section.error(entry, QuotedSettingsText(Trimmed(rest.substr(0, comma))) +
                                           " non è un numero di linea" + advice);
        lines.push_back(*offset);
        if (comma == std::string_view::npos)
            break;
        rest = rest.substr(comma + 1);
    }
    if (lines.size() != 8)
        throw section.error(entry, "le linee sono " + std::to_string(lines.size()) + ", non otto" +
                                       advice);
    for (std::size_t i = 0; i < lines.size(); ++i)
        for (std::size_t j = 0; j < i; ++j)
            if (lines[i] == lines[j])
                throw section.error(entry, "la linea " + std::to_string(lines[i]) +
                                               " compare due volte (D" + std::to_string(j) +
                                               " e D" + std::to_string(i) + ")" + advice);
    // The count was checked above, so the copy fills the array exactly. The order written is kept:
    // index 0 is D0 and index 7 is D7.
    std::array<unsigned, 8> result{};
    std::copy(lines.begin(), lines.end(), result.begin());
    return result;
}

// What the [porta] section says, once every key in it is known, single and
// with a value.
RobotPortSettings PortSettings(const SectionEntries& section, const std::string& file) {
    // The section comes first, then tipo: without a kind there is no telling which other keys are
    // valid. Neither error has an entry to point at, hence errorOnNoLine.
    if (!section.present())
        throw section.errorOnNoLine("", "manca la sezione [porta]; scrivi [porta] e sotto almeno "
                                        "tipo=" +
                                            KindNames());
    const SettingsEntry* type = section.find(TypeKey);
    if (type == nullptr)
        throw section.errorOnNoLine(std::string(TypeKey),
                                    "nella sezione [porta] manca la chiave tipo; valori validi: " +
                                        KindNames());
    const PortKind* kind = FindPortKind(type->value);
    if (kind == nullptr)
        throw section.error(*type, "il tipo di porta " + QuotedSettingsText(type->value) +
                                       " non esiste; valori validi: " + KindNames());
    // Refuses keys that are known but belong to another kind, such as linee with tipo=seriale.
    // After this loop a line or strobe key can only be there for a kind that takes it, so the code
    // below need not ask again.
    for (const auto& [key, entry] : section.byKey())
        if (!TakesKey(*kind, key))
            throw section.error(entry, "non vale per tipo=" + std::string(kind->name) +
                                           "; chiavi valide per questo tipo: " + KeysOf(*kind));

    RobotPortSettings settings;
    settings.file = file;
    settings.type = kind->type;
    // Without the key, device keeps the value a new RobotPortSettings starts with.
    if (const SettingsEntry* device = section.find(DeviceKey)) {
        settings.device = device->value;
        CheckDevice(section, *kind, *device);
    }
    // Must come before the strobe, which is compared with these lines.
    if (const SettingsEntry* lines = section.find(LinesKey))
        settings.lines = DataLines(section, *lines);
    if (const SettingsEntry* strobe = section.find(StrobeKey)) {
        // A single number, unlike linee: "6,7" fails because the comma is left over.
        settings.strobeLine = ParseOffset(strobe->value);
        if (!settings.strobeLine)
            throw section.error(*strobe, QuotedSettingsText(strobe->value) +
                                             " non è un numero di linea; scrivi un solo numero, "
                                             "per esempio linea_strobe=6, o togli la chiave");
        // Compares with the lines in force, whether they came from linee or are the defaults. With
        // linee=17,18,27,22,23,24,25,12 a strobe on 22 is refused, as that line already carries
        // D3.
        if (std::ranges::find(settings.lines, *settings.strobeLine) != settings.lines.end())
            throw section.error(*strobe, "la linea " + std::to_string(*settings.strobeLine) +
                                             " porta già uno dei dati D0..D7; scegli una linea "
                                             "che non sia tra quelle di linee");
    }
    return settings;
}

} // namespace

// The temporary SectionEntries lives until PortSettings returns, which covers the entry pointers
// used inside; the result holds no pointer to it.
RobotPortSettings ParseRobotPortSettings(std::string_view text, const std::string& file) {
    return PortSettings(SectionEntries(text, file, PortSection), file);
}

RobotPortSettings LoadRobotPortSettings() {
    const std::optional<SettingsFile> file = ReadFirstSettingsFile(PortSection);
    // Having no file is fine and gives the defaults, but a text handed to the parser without a
    // [porta] section is an error.
    return file ? ParseRobotPortSettings(file->text, file->path) : RobotPortSettings{};
}

// The view returned refers to a literal in the table, so callers may keep it. The throw is reached
// only by a type that has no row.
std::string_view PortTypeName(PortType type) {
    for (const PortKind& kind : PortKinds)
        if (kind.type == type)
            return kind.name;
    throw std::logic_error("tipo di porta senza riga nella tabella dei tipi");
}

} // namespace zuv

#include "RobotPortSettings.h"

#include "AsciiText.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <vector>

namespace zuv {

namespace {

// The section this program reads; other sections are left to whoever reads them.
constexpr std::string_view PortSection = "porta";

// Keys every kind of port takes.
constexpr std::array<std::string_view, 2> CommonKeys{"tipo", "dispositivo"};

// One kind of port as the settings file names it, and the keys it takes
// besides the common ones.
struct PortKind {
    PortType type;
    std::string_view name;    // the value of tipo=
    std::string_view devices; // what dispositivo= may say, for messages
    std::array<std::string_view, 4> ownKeys;
};

constexpr std::array PortKinds{
    PortKind{PortType::Parallel,
             "parallela",
             "un dispositivo ppdev, per esempio /dev/parport1 (senza la chiave: la porta a 0x378)",
             {}},
    PortKind{PortType::Gpio,
             "gpio",
             "un chip GPIO per nome, percorso, numero o etichetta, per esempio gpiochip0, "
             "/dev/gpiochip4, 0 o pinctrl-rp1 (senza la chiave: gpiochip0)",
             {"linee", "linea_strobe"}},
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

const PortKind* FindPortKind(std::string_view name) {
    const std::string lower = AsciiLower(name);
    for (const PortKind& kind : PortKinds)
        if (kind.name == lower)
            return &kind;
    return nullptr;
}

bool TakesKey(const PortKind& kind, std::string_view key) {
    return std::find(CommonKeys.begin(), CommonKeys.end(), key) != CommonKeys.end() ||
           std::find(kind.ownKeys.begin(), kind.ownKeys.end(), key) != kind.ownKeys.end();
}

bool IsKnownKey(std::string_view key) {
    return std::any_of(PortKinds.begin(), PortKinds.end(),
                       [key](const PortKind& kind) { return TakesKey(kind, key); });
}

std::string KindNames() {
    std::vector<std::string_view> names;
    for (const PortKind& kind : PortKinds)
        names.push_back(kind.name);
    return Joined(names);
}

std::string KeysOf(const PortKind& kind) {
    std::vector<std::string_view> keys(CommonKeys.begin(), CommonKeys.end());
    for (std::string_view key : kind.ownKeys)
        if (!key.empty())
            keys.push_back(key);
    return Joined(keys);
}

std::string AllKeys() {
    std::vector<std::string_view> keys(CommonKeys.begin(), CommonKeys.end());
    for (const PortKind& kind : PortKinds)
        for (std::string_view key : kind.ownKeys)
            if (!key.empty() && std::find(keys.begin(), keys.end(), key) == keys.end())
                keys.push_back(key);
    return Joined(keys);
}

std::optional<unsigned> ParseOffset(std::string_view text) {
    text = Trimmed(text);
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// The checks of the [porta] section, key by key, on the entries the reader found.
class PortSectionCheck {
public:
    PortSectionCheck(const SettingsText& read, const std::string& file)
        : file_(file) {
        sawSection_ = std::find(read.sections.begin(), read.sections.end(), PortSection) !=
                      read.sections.end();
        for (const SettingsEntry& entry : read.entries)
            if (entry.section == PortSection)
                take(entry);
    }

    RobotPortSettings settings() const {
        if (!sawSection_)
            throw SettingsError(file_, 0, "",
                                "manca la sezione [" + std::string(PortSection) +
                                    "]; scrivi [porta] e sotto almeno tipo=" + KindNames());
        const SettingsEntry* tipo = find("tipo");
        if (tipo == nullptr)
            throw SettingsError(file_, 0, "tipo",
                                "nella sezione [porta] manca la chiave tipo; valori validi: " +
                                    KindNames());
        const PortKind* kind = FindPortKind(tipo->value);
        if (kind == nullptr)
            fail(*tipo, "il tipo di porta " + QuotedSettingsText(tipo->value) +
                            " non esiste; valori validi: " + KindNames());
        for (const auto& [key, entry] : entries_)
            if (!TakesKey(*kind, key))
                fail(entry, "non vale per tipo=" + std::string(kind->name) +
                                "; chiavi valide per questo tipo: " + KeysOf(*kind));

        RobotPortSettings settings;
        settings.file = file_;
        settings.type = kind->type;
        if (const SettingsEntry* device = find("dispositivo")) {
            settings.device = device->value;
            checkDevice(*kind, *device);
        }
        if (const SettingsEntry* lines = find("linee"))
            settings.lines = dataLines(*lines);
        if (const SettingsEntry* strobe = find("linea_strobe")) {
            settings.strobeLine = ParseOffset(strobe->value);
            if (!settings.strobeLine)
                fail(*strobe, QuotedSettingsText(strobe->value) +
                                  " non è un numero di linea; scrivi un solo numero, "
                                  "per esempio linea_strobe=6, o togli la chiave");
            if (std::find(settings.lines.begin(), settings.lines.end(), *settings.strobeLine) !=
                settings.lines.end())
                fail(*strobe, "la linea " + std::to_string(*settings.strobeLine) +
                                  " porta già uno dei dati D0..D7; scegli una linea che non sia "
                                  "tra quelle di linee");
        }
        return settings;
    }

private:
    // Every key once, known and with a value: checked in the file's order, so
    // that the first fault in it is the one told.
    void take(const SettingsEntry& entry) {
        if (!IsKnownKey(entry.key))
            fail(entry, "non esiste nella sezione [porta]; chiavi valide: " + AllKeys());
        if (const SettingsEntry* before = find(entry.key))
            fail(entry, "compare di nuovo (già alla riga " + std::to_string(before->line) +
                            "); lasciane una sola");
        if (entry.value.empty())
            fail(entry, "non ha un valore; scrivi " + entry.key + "=valore o togli la riga");
        entries_.emplace(entry.key, entry);
    }

    const SettingsEntry* find(const std::string& key) const {
        const auto found = entries_.find(key);
        return found == entries_.end() ? nullptr : &found->second;
    }

    [[noreturn]] void fail(const SettingsEntry& entry, const std::string& what) const {
        throw SettingsError(file_, entry.line, entry.key, what);
    }

    void checkDevice(const PortKind& kind, const SettingsEntry& entry) const {
        const std::string& device = entry.value;
        const bool valid = [&] {
            switch (kind.type) {
            case PortType::Parallel:
            case PortType::Serial:
                return device.front() == '/';
            case PortType::Ftdi:
                return device.size() > 2 && device[1] == ':' &&
                       std::string_view("dis").find(device[0]) != std::string_view::npos;
            case PortType::Gpio:
                return true;
            }
            return false;
        }();
        if (!valid)
            fail(entry, QuotedSettingsText(device) + " non va bene per tipo=" +
                            std::string(kind.name) + "; scrivi " + std::string(kind.devices));
    }

    std::array<unsigned, 8> dataLines(const SettingsEntry& entry) const {
        const std::string advice =
            "; scrivi otto numeri di linea diversi separati da virgole, D0 per primo, per "
            "esempio linee=17,18,27,22,23,24,25,12";
        std::vector<unsigned> lines;
        std::string_view rest = entry.value;
        while (true) {
            const auto comma = rest.find(',');
            const auto offset = ParseOffset(rest.substr(0, comma));
            if (!offset)
                fail(entry, QuotedSettingsText(Trimmed(rest.substr(0, comma))) +
                                " non è un numero di linea" + advice);
            lines.push_back(*offset);
            if (comma == std::string_view::npos)
                break;
            rest = rest.substr(comma + 1);
        }
        if (lines.size() != 8)
            fail(entry, "le linee sono " + std::to_string(lines.size()) + ", non otto" + advice);
        for (std::size_t i = 0; i < lines.size(); ++i)
            for (std::size_t j = 0; j < i; ++j)
                if (lines[i] == lines[j])
                    fail(entry, "la linea " + std::to_string(lines[i]) + " compare due volte (D" +
                                    std::to_string(j) + " e D" + std::to_string(i) + ")" + advice);
        std::array<unsigned, 8> result{};
        std::copy(lines.begin(), lines.end(), result.begin());
        return result;
    }

    std::string file_;
    std::map<std::string, SettingsEntry> entries_;
    bool sawSection_ = false;
};

} // namespace

RobotPortSettings ParseRobotPortSettings(std::string_view text, const std::string& file) {
    return PortSectionCheck(ReadSettingsText(text, file), file).settings();
}

RobotPortSettings LoadRobotPortSettings() {
    const std::optional<SettingsFile> file = ReadFirstSettingsFile();
    return file ? ParseRobotPortSettings(file->text, file->path) : RobotPortSettings{};
}

std::string_view PortTypeName(PortType type) {
    for (const PortKind& kind : PortKinds)
        if (kind.type == type)
            return kind.name;
    throw std::logic_error("tipo di porta senza riga nella tabella dei tipi");
}

} // namespace zuv

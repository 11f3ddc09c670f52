#include "RemoteSettings.h"

#include "AsciiText.h"
#include "SettingsFile.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <map>

namespace zuv {

namespace {

constexpr std::string_view RemoteSection = "remoto";
constexpr std::array<std::string_view, 4> RemoteKeys{"indirizzo", "porta", "certificato", "chiave"};

bool IsAddress(const std::string& text) {
    unsigned char bytes[16];
    return inet_pton(AF_INET, text.c_str(), bytes) == 1 ||
           inet_pton(AF_INET6, text.c_str(), bytes) == 1;
}

} // namespace

RemoteSettings ParseRemoteSettings(std::string_view text, const std::string& file) {
    const SettingsText read = [&] {
        try {
            return ReadSettingsText(text, file);
        } catch (const SettingsError& e) {
            throw e.about(SettingsTopic::Remote);
        }
    }();
    std::map<std::string, SettingsEntry> entries;
    const auto fail = [&file](const SettingsEntry& entry, const std::string& what) {
        throw SettingsError(file, entry.line, entry.key, what, SettingsTopic::Remote);
    };
    for (const SettingsEntry& entry : read.entries) {
        if (entry.section != RemoteSection)
            continue;
        if (std::find(RemoteKeys.begin(), RemoteKeys.end(), entry.key) == RemoteKeys.end())
            fail(entry, "non esiste nella sezione [remoto]; chiavi valide: " + Joined(RemoteKeys));
        if (const auto before = entries.find(entry.key); before != entries.end())
            fail(entry, "compare di nuovo (già alla riga " + std::to_string(before->second.line) +
                            "); lasciane una sola");
        if (entry.value.empty())
            fail(entry, "non ha un valore; scrivi " + entry.key + "=valore o togli la riga");
        entries.emplace(entry.key, entry);
    }

    RemoteSettings settings;
    settings.file = file;
    if (const auto found = entries.find("indirizzo"); found != entries.end()) {
        if (!IsAddress(found->second.value))
            fail(found->second, QuotedSettingsText(found->second.value) +
                                    " non è un indirizzo IP; scrivi per esempio "
                                    "indirizzo=0.0.0.0 (tutta la rete), l'indirizzo di una sola "
                                    "scheda di rete, o togli la chiave (solo questo computer)");
        settings.address = found->second.value;
    }
    if (const auto found = entries.find("porta"); found != entries.end()) {
        const std::string& value = found->second.value;
        unsigned port = 0;
        const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), port);
        if (error != std::errc() || end != value.data() + value.size() || port == 0 || port > 65535)
            fail(found->second, QuotedSettingsText(value) +
                                    " non è una porta TCP; scrivi un numero da 1 a 65535, per "
                                    "esempio porta=6080");
        settings.webPort = port;
    }
    const auto certificate = entries.find("certificato");
    const auto key = entries.find("chiave");
    if ((certificate == entries.end()) != (key == entries.end()))
        fail(certificate == entries.end() ? key->second : certificate->second,
             "certificato e chiave vanno insieme; scrivi entrambe le chiavi, o nessuna "
             "(il programma ne crea uno firmato da sé al primo avvio)");
    if (certificate != entries.end()) {
        for (const auto& entry : {certificate->second, key->second})
            if (entry.value.front() != '/')
                fail(entry, QuotedSettingsText(entry.value) +
                                " non è un percorso assoluto; scrivi il percorso del file PEM "
                                "a partire da /");
        settings.certificate = certificate->second.value;
        settings.key = key->second.value;
    }
    return settings;
}

RemoteSettings LoadRemoteSettings() {
    std::optional<SettingsFile> file;
    try {
        file = ReadFirstSettingsFile();
    } catch (const SettingsError& e) {
        throw e.about(SettingsTopic::Remote);
    }
    return file ? ParseRemoteSettings(file->text, file->path) : RemoteSettings{};
}

bool IsLoopbackAddress(std::string_view address) {
    const std::string text(address);
    if (text == "localhost" || text == "::1")
        return true;
    in_addr ipv4{};
    return inet_pton(AF_INET, text.c_str(), &ipv4) == 1 && (ntohl(ipv4.s_addr) >> 24) == 127;
}

} // namespace zuv

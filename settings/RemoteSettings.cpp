/*
 * Turns the [remoto] section into a RemoteSettings, starting from the defaults and replacing only
 * what the file gives. SectionEntries finds the keys, and each value is checked before it is
 * stored, so a bad one throws with its own entry and no partial result gets out. Certificate and
 * key are checked as paths only; the files are not opened here.
 */
#include "RemoteSettings.h"

#include "SectionEntries.h"
#include "SettingsFile.h"

#include <arpa/inet.h>

#include <array>
#include <charconv>

namespace zuv {

namespace {

// The keys of [remoto], each written here only.
constexpr std::string_view AddressKey = "indirizzo";
constexpr std::string_view WebPortKey = "porta";
constexpr std::string_view CertificateKey = "certificato";
constexpr std::string_view PrivateKeyKey = "chiave";

constexpr std::array RemoteKeys{AddressKey, WebPortKey, CertificateKey, PrivateKeyKey};
constexpr SettingsSection RemoteSection{"remoto", "del collegamento remoto", RemoteKeys};

// Numeric addresses only, IPv4 or IPv6: a host name is refused, localhost included. Sixteen bytes
// hold the larger of the two, and the converted bytes are not used.
bool IsAddress(const std::string& text) {
    unsigned char bytes[16];
    return inet_pton(AF_INET, text.c_str(), bytes) == 1 ||
           inet_pton(AF_INET6, text.c_str(), bytes) == 1;
}

} // namespace

RemoteSettings ParseRemoteSettings(std::string_view text, const std::string& file) {
    const SectionEntries section(text, file, RemoteSection);
    RemoteSettings settings;
    settings.file = file;
    if (const SettingsEntry* address = section.find(AddressKey)) {
        if (!IsAddress(address->value))
            throw section.error(*address, QuotedSettingsText(address->value) +
                                              " non è un indirizzo IP; scrivi per esempio "
                                              "indirizzo=0.0.0.0 (tutta la rete), l'indirizzo di "
                                              "una sola scheda di rete, o togli la chiave (solo "
                                              "questo computer)");
        settings.address = address->value;
    }
    if (const SettingsEntry* webPort = section.find(WebPortKey)) {
        const std::string& value = webPort->value;
        unsigned port = 0;
        const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), port);
        // from_chars stops at the first character that is no digit, so "6080x" is caught by the
        // end check. A sign or a leading blank fails at once, and 70000 parses but is out of
        // range.
        if (error != std::errc() || end != value.data() + value.size() || port == 0 || port > 65535)
            throw section.error(*webPort, QuotedSettingsText(value) +
                                              " non è una porta TCP; scrivi un numero da 1 a "
                                              "65535, per esempio porta=6080");
        settings.webPort = port;
    }
    const SettingsEntry* certificate = section.find(CertificateKey);
    const SettingsEntry* key = section.find(PrivateKeyKey);
    // True when exactly one of the two is there; the error then points at the one that was
    // written, as the other has no line to name.
    if ((certificate == nullptr) != (key == nullptr))
        throw section.error(certificate == nullptr ? *key : *certificate,
                            "certificato e chiave vanno insieme; scrivi entrambe le chiavi, o "
                            "nessuna (il programma ne crea uno firmato da sé al primo avvio)");
    if (certificate != nullptr) {
        // Past the check above both pointers are set, so testing the certificate alone is enough.
        // front() needs a value that is not empty.
        for (const SettingsEntry* entry : {certificate, key})
            if (entry->value.front() != '/')
                throw section.error(*entry, QuotedSettingsText(entry->value) +
                                                " non è un percorso assoluto; scrivi il percorso "
                                                "del file PEM a partire da /");
        settings.certificate = certificate->value;
        settings.key = key->value;
    }
    return settings;
}

RemoteSettings LoadRemoteSettings() {
    const std::optional<SettingsFile> file = ReadFirstSettingsFile(RemoteSection);
    return file ? ParseRemoteSettings(file->text, file->path) : RemoteSettings{};
}

bool IsLoopbackAddress(std::string_view address) {
    // inet_pton wants a terminated string, which a string_view does not promise.
    const std::string text(address);
    if (text == "localhost" || text == "::1")
        return true;
    in_addr ipv4{};
    return inet_pton(AF_INET, text.c_str(), &ipv4) == 1 && (ntohl(ipv4.s_addr) >> 24) == 127;
}

} // namespace zuv

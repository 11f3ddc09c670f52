/*
 * Builds the text that tells the operator how to reach the panel, and gathers the host names and
 * addresses that go into it. InterfaceAddresses() and HostName() ask the system, AnnouncedHosts()
 * picks what a browser can use, and AnnouncementText() only formats the facts it is given.
 */
#include "Announcement.h"

#include "ConfigFolder.h"
#include "RemoteSettings.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <unistd.h>

namespace zuv {

namespace {

bool Everywhere(const std::string& address) {
    return address == "0.0.0.0" || address == "::";
}

// A colon marks an IPv6 address, which needs brackets in a URL to keep it apart from the port: ::1
// becomes [::1].
std::string UrlHost(const std::string& host) {
    return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

} // namespace

std::vector<std::string> AnnouncedHosts(const std::string& address, const std::string& hostName,
                                        const std::vector<std::string>& interfaces) {
    if (!Everywhere(address))
        return {address};
    std::vector<std::string> hosts{hostName};
    // Link-local addresses (fe80) work only together with an interface name, so they are of no use
    // in a link.
    for (const std::string& interface : interfaces)
        if (!IsLoopbackAddress(interface) && interface.rfind("fe80", 0) != 0)
            hosts.push_back(interface);
    return hosts;
}

std::vector<std::string> InterfaceAddresses(const std::string& address) {
    const int family = address.find(':') != std::string::npos ? AF_INET6 : AF_INET;
    std::vector<std::string> found;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0)
        return found;
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        // An interface without an address has a null ifa_addr, so that test must come first.
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != family)
            continue;
        char text[INET6_ADDRSTRLEN] = {};
        const void* bytes =
            family == AF_INET
                ? static_cast<const void*>(
                      &reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr)
                : &reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr)->sin6_addr;
        ::inet_ntop(family, bytes, text, sizeof text);
        found.emplace_back(text);
    }
    ::freeifaddrs(list);
    return found;
}

std::string HostName() {
    // The last byte stays zero because gethostname may leave a truncated name unterminated.
    char name[256] = {};
    return ::gethostname(name, sizeof name - 1) == 0 && name[0] != '\0' ? name : "localhost";
}

std::string AnnouncementText(const AnnouncementFacts& facts) {
    const std::string port = std::to_string(facts.port);
    std::string text = std::string("zuv-robot-remoto: il pannello di ") +
                       (facts.simulator ? "zuv-robot-sim" : "zuv-robot") +
                       " si apre nel browser all'indirizzo\n";
    for (const std::string& host : facts.hosts)
        text += "  https://" + UrlHost(host) + ":" + port + "/vnc.html?autoconnect=1\n";
    text += "con la password impostata con zuv-robot-remoto --imposta-password (il nome utente "
            "che noVNC chiede non conta). Impronta SHA-256 del certificato, da confrontare con "
            "quella che mostra il browser:\n  " +
            facts.fingerprint + "\n";
    text += "Un visore VNC arriva al pannello attraverso ssh: ssh -L 5901:" + facts.viewerSocket +
            " " + facts.hostName + ", poi vncviewer -SecurityTypes Plain localhost:5901.\n";
    // Added only for a loopback address, which other computers cannot reach.
    if (IsLoopbackAddress(facts.address))
        text += "Solo da questo computer: per la rete scrivere indirizzo=0.0.0.0 nella sezione "
                "[remoto] di " +
                SettingsFileInMessages(facts.settingsFile) + ", oppure usare ssh -L " + port +
                ":localhost:" + port + ".\n";
    return text;
}

} // namespace zuv

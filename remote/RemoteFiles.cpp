#include "RemoteFiles.h"

#include "StartRefusal.h"

#include <cstdlib>

namespace zuv {

namespace {

std::string ConfigFolder() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg != nullptr && xdg[0] == '/')
        return std::string(xdg) + "/zuv-robot";
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] != '/')
        throw StartRefusal("né XDG_CONFIG_HOME né HOME indicano una cartella: non so dove "
                           "cercare la password. Impostare HOME.");
    return std::string(home) + "/.config/zuv-robot";
}

} // namespace

RemoteFiles RemoteFilesFor(const RemoteSettings& settings) {
    RemoteFiles files;
    files.folder = ConfigFolder();
    files.password = files.folder + "/remoto.passwd";
    files.madeCertificate = settings.certificate.empty();
    files.certificate =
        files.madeCertificate ? files.folder + "/remoto-cert.pem" : settings.certificate;
    files.key = files.madeCertificate ? files.folder + "/remoto-key.pem" : settings.key;
    files.settingsFile = settings.file;
    return files;
}

} // namespace zuv

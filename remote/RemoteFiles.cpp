/*
 * Works out the paths of the password, certificate and key from the settings and the user's
 * folder, without touching the files themselves.
 */
#include "RemoteFiles.h"

#include "ConfigFolder.h"
#include "StartRefusal.h"

namespace zuv {

RemoteFiles RemoteFilesFor(const RemoteSettings& settings) {
    const std::optional<std::string> folder = UserConfigFolder();
    if (!folder)
        throw StartRefusal("né XDG_CONFIG_HOME né HOME indicano una cartella: non so dove "
                           "cercare la password. Impostare HOME.");
    RemoteFiles files;
    files.folder = *folder;
    files.password = files.folder + "/" + std::string(PasswordFileName);
    // The certificate setting alone decides for the pair: when it is empty, the key setting is
    // ignored too, so a made certificate never meets a foreign key.
    files.madeCertificate = settings.certificate.empty();
    files.certificate =
        files.madeCertificate ? files.folder + "/remoto-cert.pem" : settings.certificate;
    files.key = files.madeCertificate ? files.folder + "/remoto-key.pem" : settings.key;
    files.settingsFile = settings.file;
    return files;
}

} // namespace zuv

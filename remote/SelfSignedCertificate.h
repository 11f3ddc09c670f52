#pragma once

#include <string>

namespace zuv {

// A self-signed certificate for this computer's name and the loopback, and
// its key, made once into the user's folder: the browser warns about it the
// first time, and the fingerprint the launcher prints lets the operator
// check that it is this one.
struct SelfSignedFiles {
    std::string folder;
    std::string certificate;
    std::string key;
};

// Makes the pair unless both are there; refuses (StartRefusal) when only
// one of them is. Two launchers starting at once agree on one pair: the
// folder is locked while one of them looks and makes, and each file appears
// whole (renamed into place, the key first), so that a launcher that finds
// the certificate finds its key. Returns whether it made them.
bool EnsureSelfSignedCertificate(const SelfSignedFiles& files, const std::string& hostName);

} // namespace zuv

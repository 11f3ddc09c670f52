/*
 * Loads the port settings, then opens the port they describe; a failure in either step is shown to
 * the operator and ends in a null pointer, so the caller has one result to test.
 */
#include "RobotPortStartup.h"

#include "ErrorDisplay.h"
#include "RobotPort.h"

#include <stdexcept>

namespace zuv {

std::unique_ptr<ParallelPort> OpenRobotPortOrExplain() {
    // Declared outside both try blocks because the second handler still needs the file and type
    // for its message.
    RobotPortSettings settings;
    try {
        settings = LoadRobotPortSettings();
    } catch (const SettingsError& e) {
        ShowError(ErrorMessageText(QString::fromUtf8(e.what())) +
                  "\nIl programma non parte finché il file non è corretto.");
        return nullptr;
    }
    try {
        return OpenRobotPort(settings);
    } catch (const std::runtime_error& e) {
        // With a settings file, the message names it and its tipo value, so the operator knows
        // which entry to check.
        const QString missing = settings.file.empty()
                                    ? QStringLiteral("senza la porta parallela")
                                    : QStringLiteral("senza la porta scelta nel file %1 (tipo=%2)")
                                          .arg(QString::fromStdString(settings.file),
                                               QString::fromUtf8(PortTypeName(settings.type)));
        ShowError(ErrorMessageText(QString::fromUtf8(e.what())) + "\nIl programma non parte " +
                  missing + "; per provarlo senza robot usare zuv-robot-sim.");
        return nullptr;
    }
}

} // namespace zuv

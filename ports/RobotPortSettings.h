#pragma once

#include <array>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace zuv {

// Which kind of device carries the robot's eight lines.
enum class PortType { Parallel, Gpio, Ftdi, Serial };

// Keys every kind of port takes.
inline constexpr std::array<std::string_view, 2> CommonSettingKeys{"tipo", "dispositivo"};

// One kind of port as the settings file names it, and the keys it takes
// besides the common ones. Adding a kind is one value of PortType, one row
// here, and one case in each switch over PortType (OpenRobotPort, and the
// check of dispositivo=), which -Wswitch points at; a key of its own is read
// in ParseRobotPortSettings and kept in RobotPortSettings.
struct PortTypeRow {
    PortType type;
    std::string_view name;    // the value of tipo=
    std::string_view devices; // what dispositivo= may say, for messages
    std::array<std::string_view, 4> ownKeys;
};

inline constexpr std::array PortTypes{
    PortTypeRow{
        PortType::Parallel,
        "parallela",
        "un dispositivo ppdev, per esempio /dev/parport1 (senza la chiave: la porta a 0x378)",
        {}},
    PortTypeRow{PortType::Gpio,
                "gpio",
                "un chip GPIO per nome, percorso, numero o etichetta, per esempio gpiochip0, "
                "/dev/gpiochip4, 0 o pinctrl-rp1 (senza la chiave: gpiochip0)",
                {"linee", "linea_strobe"}},
    PortTypeRow{PortType::Ftdi,
                "ftdi",
                "una descrizione di libftdi, per esempio i:0x0403:0x6001, s:0x0403:0x6014:SERIALE "
                "o d:001/004 (senza la chiave: il primo FT232R, FT232H o FT2232 collegato)",
                {}},
    PortTypeRow{PortType::Serial,
                "seriale",
                "il dispositivo seriale di un Arduino con il firmware del ponte, per esempio "
                "/dev/ttyACM0, /dev/ttyUSB0 o /dev/serial/by-id/... (senza la chiave: "
                "/dev/ttyACM0)",
                {}},
};

// GPIO offsets of D0..D7 when linee= is left out: on a Raspberry Pi header
// (BCM numbering) pins 11, 12, 13, 15 for the left track and 16, 18, 22, 32
// for the right, with ground on pins 14, 20 and 30 between them. None of them
// is taken by I2C, SPI, the serial console, the HAT EEPROM or the 1-Wire
// default, and all of them (BCM 9 to 27) are pulled down while they are
// inputs: at boot, before the first command and after the program ends, the
// driver boards see 0 on every line and the motors are off.
inline constexpr std::array<unsigned, 8> DefaultGpioLines{17, 18, 27, 22, 23, 24, 25, 12};
inline constexpr std::string_view DefaultGpioChip = "gpiochip0";
// The first Arduino Uno, whose USB chip is a 16U2; a Nano with a CH340 or
// FTDI chip shows up as /dev/ttyUSB0 instead.
inline constexpr std::string_view DefaultSerialDevice = "/dev/ttyACM0";

inline constexpr std::string_view SettingsSection = "porta";
inline constexpr std::string_view SettingsRelativePath = "zuv-robot/zuv-robot.conf";

// The port to drive, as the settings file says or, with no file, the
// parallel port at 0x378.
struct RobotPortSettings {
    std::string file; // empty when there is no settings file
    PortType type = PortType::Parallel;
    std::string device; // empty: the kind's default
    std::array<unsigned, 8> lines = DefaultGpioLines;
    std::optional<unsigned> strobeLine;
};

// A settings file that cannot be used. The message, in Italian, names the
// file, the line and key where it can, what is wrong and what would be valid.
class SettingsError : public std::runtime_error {
public:
    SettingsError(const std::string& file, std::string key, const std::string& message);
    const std::string& key() const noexcept { return key_; }

private:
    std::string key_;
};

// Reads the [porta] section of a settings file's text. `file` only names it
// in errors and in the result. Throws SettingsError.
RobotPortSettings ParseRobotPortSettings(std::string_view text, const std::string& file);

// Where the settings file may be, most important first: the user's
// configuration directory, then each of the system's (XDG base directories).
// Unset, empty or relative values fall back as the XDG rules say.
std::vector<std::string> SettingsFileCandidates(const char* xdgConfigHome, const char* home,
                                                const char* xdgConfigDirs);

// A settings file has a few hundred bytes; anything beyond this is not one.
inline constexpr long MaxSettingsFileSize = 64 * 1024;

// The first settings file that exists, read and checked; with none, the
// parallel port's settings. Only a file that is not there is no file: one
// that is there but cannot be looked at or read (a folder on its way that the
// user may not enter, a symbolic link that leads nowhere or in circles, not
// a regular file, larger than MaxSettingsFileSize) throws SettingsError, as a
// file that cannot be used does.
RobotPortSettings LoadRobotPortSettings();

// Where the settings file is looked for, in Italian, for a message about a
// port that could not be opened without one; names a zuv-robot.conf found
// one folder too high.
std::string SettingsFileAdvice();

// The name of a kind of port in the settings file.
std::string_view PortTypeName(PortType type);

} // namespace zuv

#pragma once

#include "SettingsError.h"
#include "SettingsFile.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace zuv {

// Which kind of device carries the robot's eight lines. Adding a kind is one
// value here, one row in the table of kinds (RobotPortSettings.cpp), and one
// case in each switch over PortType, which -Wswitch points at.
enum class PortType { Parallel, Gpio, Ftdi, Serial };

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

// The port to drive, as the settings file says or, with no file, the
// parallel port at 0x378.
struct RobotPortSettings {
    std::string file; // empty when there is no settings file
    PortType type = PortType::Parallel;
    std::string device; // empty: the kind's default
    std::array<unsigned, 8> lines = DefaultGpioLines;
    std::optional<unsigned> strobeLine;
};

// Reads the [porta] section of a settings file's text. `file` only names it
// in errors and in the result. Throws SettingsError.
RobotPortSettings ParseRobotPortSettings(std::string_view text, const std::string& file);

// The first settings file that exists, read and checked; with none, the
// parallel port's settings. Only a file that is not there is no file: one
// that is there but cannot be looked at or read (a folder on its way that the
// user may not enter, a symbolic link that leads nowhere or in circles, not
// a regular file, larger than MaxSettingsFileSize) throws SettingsError, as a
// file that cannot be used does.
RobotPortSettings LoadRobotPortSettings();

// The name of a kind of port in the settings file.
std::string_view PortTypeName(PortType type);

} // namespace zuv

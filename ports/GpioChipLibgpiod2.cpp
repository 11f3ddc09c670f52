// GpioChip on libgpiod 2.x's C++ binding (Debian 13), where a request is an
// object of its own, with its own descriptor.
#include "GpioChip.h"

#include <gpiod.hpp>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

namespace zuv {

struct GpioChip::Handles {
    explicit Handles(gpiod::chip opened)
        : chip(std::move(opened)) {}

    // Declared in the reverse of the order they go in: the data lines, the
    // STROBE line, then the chip.
    gpiod::chip chip;
    std::optional<gpiod::line_request> strobe;
    std::optional<gpiod::line_request> data;
};

namespace {

// libgpiod 2.x opens a chip by its path only. The other keys the settings
// allow are looked up here as libgpiod 1.6 did, in its order: a number is
// /dev/gpiochipN; anything else is first a label, then a path if it starts
// with /dev/, then a name under /dev.
std::optional<gpiod::chip> ChipLabelled(const std::string& label) {
    std::vector<std::filesystem::path> chips;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/dev", error))
        if (entry.path().filename().string().starts_with("gpiochip"))
            chips.push_back(entry.path());
    std::sort(chips.begin(), chips.end());
    for (const auto& path : chips) {
        try {
            gpiod::chip chip(path);
            if (chip.get_info().label() == label)
                return chip;
        } catch (const std::exception&) {
            // Not a chip, or not ours to open: not the one looked for.
        }
    }
    return std::nullopt;
}

gpiod::chip OpenChip(const std::string& key) {
    const bool number = !key.empty() && std::all_of(key.begin(), key.end(), [](unsigned char c) {
        return std::isdigit(c) != 0;
    });
    if (number)
        return gpiod::chip("/dev/gpiochip" +
                           std::to_string(std::strtoul(key.c_str(), nullptr, 10)));
    if (auto chip = ChipLabelled(key))
        return std::move(*chip);
    return gpiod::chip(key.starts_with("/dev/") ? key : "/dev/" + key);
}

gpiod::line::values Levels(std::uint8_t value, unsigned count) {
    gpiod::line::values levels;
    for (unsigned bit = 0; bit < count; ++bit)
        levels.push_back((value >> bit) & 1 ? gpiod::line::value::ACTIVE
                                            : gpiod::line::value::INACTIVE);
    return levels;
}

// Output lines at the given first levels, one request.
gpiod::line_request RequestOutputs(gpiod::chip& chip, const gpiod::line::offsets& offsets,
                                   const gpiod::line::values& levels) {
    auto builder = chip.prepare_request();
    builder.set_consumer(GpioConsumer);
    for (std::size_t i = 0; i < offsets.size(); ++i)
        builder.add_line_settings(offsets[i], gpiod::line_settings()
                                                  .set_direction(gpiod::line::direction::OUTPUT)
                                                  .set_output_value(levels[i]));
    return builder.do_request();
}

} // namespace

GpioChip::GpioChip(const GpioPort::Lines& lines)
    : data_(lines.data)
    , strobe_(lines.strobe)
    , handles_(std::make_unique<Handles>(OpenChip(lines.chip))) {}

GpioChip::~GpioChip() = default;

unsigned GpioChip::lineCount() const {
    // libgpiod 1.6 asked the chip for its line count while opening it; here
    // it is asked once, right after the open, by the port's checks.
    return static_cast<unsigned>(handles_->chip.get_info().num_lines());
}

GpioChip::LineUse GpioChip::lineUse(unsigned offset) const {
    const gpiod::line_info line = handles_->chip.get_line_info(offset);
    const bool used = line.used();
    return {used, line.consumer()};
}

void GpioChip::setData(std::uint8_t value) {
    const gpiod::line::values levels = Levels(value, 8);
    if (!handles_->data)
        handles_->data.emplace(
            RequestOutputs(handles_->chip, {data_.begin(), data_.end()}, levels));
    else
        handles_->data->set_values(levels);
}

void GpioChip::setStrobe(std::uint8_t value) {
    const gpiod::line::values levels = Levels(value, 1);
    if (!handles_->strobe)
        handles_->strobe.emplace(RequestOutputs(handles_->chip, {*strobe_}, levels));
    else
        handles_->strobe->set_values(levels);
}

} // namespace zuv

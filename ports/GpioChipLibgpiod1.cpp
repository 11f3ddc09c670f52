// GpioChip on libgpiod 1.6's C++ binding (Debian 12).
#include "GpioChip.h"

#include <gpiod.hpp>

#include <vector>

namespace zuv {

struct GpioChip::Handles {
    // Every line object keeps the chip open as well: the chip closes, and
    // lets its lines go, with the last of the three.
    gpiod::chip chip;
    gpiod::line strobe;
    gpiod::line_bulk data;
};

GpioChip::GpioChip(const GpioPort::Lines& lines)
    : data_(lines.data)
    , strobe_(lines.strobe)
    , handles_(std::make_unique<Handles>()) {
    handles_->chip.open(lines.chip, gpiod::chip::OPEN_LOOKUP);
}

GpioChip::~GpioChip() = default;

unsigned GpioChip::lineCount() const {
    return handles_->chip.num_lines();
}

GpioChip::LineUse GpioChip::lineUse(unsigned offset) const {
    const gpiod::line line = handles_->chip.get_line(offset);
    const bool used = line.is_used();
    return {used, line.consumer()};
}

void GpioChip::setData(std::uint8_t value) {
    std::vector<int> values(8);
    for (unsigned bit = 0; bit < 8; ++bit)
        values[bit] = (value >> bit) & 1;
    if (handles_->data.empty()) {
        gpiod::line_bulk lines = handles_->chip.get_lines({data_.begin(), data_.end()});
        lines.request({GpioConsumer, gpiod::line_request::DIRECTION_OUTPUT, 0}, values);
        handles_->data = lines;
    } else {
        handles_->data.set_values(values);
    }
}

void GpioChip::setStrobe(std::uint8_t value) {
    if (!handles_->strobe) {
        gpiod::line line = handles_->chip.get_line(*strobe_);
        line.request({GpioConsumer, gpiod::line_request::DIRECTION_OUTPUT, 0}, value & 1);
        handles_->strobe = line;
    } else {
        handles_->strobe.set_value(value & 1);
    }
}

} // namespace zuv

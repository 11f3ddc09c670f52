#pragma once

#include <cstdint>

namespace zuv {

// What the port's two registers hold at one moment.
struct RegisterValues {
    std::uint8_t data = 0;
    std::uint8_t control = 0;

    friend bool operator==(const RegisterValues&, const RegisterValues&) = default;
};

} // namespace zuv

#pragma once

#include <stdexcept>

namespace zuv {

// Why zuv-robot-remoto does not start or does not go on, already worded for
// the operator: what failed, why, and what to do.
class StartRefusal : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace zuv

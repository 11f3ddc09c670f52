/*
 * Forwards each write, then packs it into one atomic word that readers on other threads unpack.
 */
#include "LastWritePort.h"

namespace zuv {

namespace {
constexpr std::uint32_t Written = 1u << 9;
constexpr std::uint32_t ControlRegister = 1u << 8;
} // namespace

void LastWritePort::write(PortRegister reg, std::uint8_t value) {
    port_.write(reg, value);
    // Reached only if the port did not throw. Control 1 is stored as 0x301, Data 0x99 as 0x299.
    last_.store(Written | (reg == PortRegister::Control ? ControlRegister : 0u) | value,
                std::memory_order_release);
}

std::optional<LastWritePort::Write> LastWritePort::last() const noexcept {
    const std::uint32_t word = last_.load(std::memory_order_acquire);
    if ((word & Written) == 0)
        return std::nullopt;
    return Write{(word & ControlRegister) != 0 ? PortRegister::Control : PortRegister::Data,
                 static_cast<std::uint8_t>(word & 0xFFu)};
}

} // namespace zuv

// Write call to pin change on the serial bridge: the backend writes data
// patterns to the bridge firmware running on a simulated ATmega328P, whose
// simulated time is held to wall time, and the board logs when each of its
// pins changed. Reported in simulated time (the frame's first byte entering
// the USART to the lines settling: the wire and the firmware)
// and in wall time (the write call to the lines settling: the backend, the
// kernel's terminal, the simulated wire and the firmware), and how long a
// write call blocks. simavr takes a byte into its receive queue at once and
// hands it to the firmware one byte time later, so only the frame's first
// byte marks when the frame went on the simulated wire.
#include "SerialBridgePort.h"
#include "SimulatedBoard.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

constexpr int Writes = 200;
constexpr double CyclesPerMicrosecond = 16.0;

void Report(const char* what, std::vector<double> microseconds) {
    std::sort(microseconds.begin(), microseconds.end());
    const auto at = [&](double share) {
        return microseconds[static_cast<std::size_t>(share * (microseconds.size() - 1))];
    };
    std::printf("  %-52s mediana %8.1f µs   p95 %8.1f µs   max %8.1f µs\n", what, at(0.5), at(0.95),
                microseconds.back());
}

std::uint64_t SteadyNs() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}

} // namespace

int main() {
    zuv::testing::SimulatedBoard board;
    zuv::SerialBridgePort port(board.device());
    board.settle();

    std::vector<std::uint64_t> calledAt, returnedAt;
    std::vector<std::uint8_t> values;
    for (int i = 0; i < Writes; ++i) {
        // Every data line changes at each write.
        const std::uint8_t value = i % 2 == 0 ? 0x55 : 0xAA;
        values.push_back(value);
        calledAt.push_back(SteadyNs());
        port.write(zuv::PortRegister::Data, value);
        returnedAt.push_back(SteadyNs());
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    board.settle();

    const auto events = board.events();
    const auto states = zuv::testing::SettledStates(events);
    std::vector<const zuv::testing::BoardEvent*> headers;
    for (const zuv::testing::BoardEvent& event : events)
        if (event.kind == "rx" && event.value == 0x81) // a data frame's header
            headers.push_back(&event);
    if (states.size() != values.size() || headers.size() != values.size()) {
        std::fprintf(stderr,
                     "bench_serial_bridge_latency: %zu scritture, ma %zu stati delle linee e "
                     "%zu trame ricevute\n",
                     values.size(), states.size(), headers.size());
        return 1;
    }

    std::vector<double> simulated, wall, call;
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (states[i].data != values[i]) {
            std::fprintf(stderr,
                         "bench_serial_bridge_latency: scrittura %zu: 0x%02X invece di 0x%02X\n", i,
                         states[i].data, values[i]);
            return 1;
        }
        simulated.push_back((states[i].cycle - headers[i]->cycle) / CyclesPerMicrosecond);
        wall.push_back((static_cast<double>(states[i].wallNs) - calledAt[i]) / 1000.0);
        call.push_back((returnedAt[i] - calledAt[i]) / 1000.0);
    }

    std::printf("Ponte seriale su ATmega328P simulato (simavr), %d scritture nel registro dati:\n",
                Writes);
    Report("tempo simulato, trama sulla linea -> linee", simulated);
    Report("tempo reale, chiamata di write() -> linee", wall);
    Report("tempo reale, durata della chiamata di write()", call);
    return 0;
}

// Prints the states the robot's lines settled in, one a line ("99/1": D0..D7
// in hex, STROBE), from a log of simulated_bridge that began at the board's
// power-up, for the tests that are not written in C++.
//
// Usage: board_pin_states LOG
#include "SimulatedBoard.h"

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "uso: board_pin_states REGISTRO\n");
        return 2;
    }
    for (const auto& state : zuv::testing::SettledStates(zuv::testing::ReadBoardLog(argv[1])))
        std::printf("%s\n", state.text().c_str());
    return 0;
}

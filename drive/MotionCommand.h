#pragma once

#include "ParallelPort.h"
#include "StopLatch.h"

#include <array>
#include <cstdint>

namespace zuv {

enum class MotionCommand {
    MoveForward,
    TurnRight,
    TurnLeft,
    MoveBackward,
    LeftTrackForward,
    LeftTrackBackward,
    RightTrackForward,
    RightTrackBackward,
};

inline constexpr std::size_t MotionCommandCount = 8;
inline constexpr std::size_t StepsPerCommand = 4;

using PhasePatterns = std::array<std::uint8_t, StepsPerCommand>;

// Bits 0-3 drive the left track's motor, bits 4-7 the right track's. The code
// order 1001 0101 0110 1010 turns the left track forward and the right track
// backward (the motors face each other); the reverse order does the opposite.
// Every row starts from 1001 on each motor it drives, and a single-track row
// holds the other motor's lines at 0000 throughout.
inline constexpr std::array<PhasePatterns, MotionCommandCount> MotionTable{{
    {0x99, 0xA5, 0x66, 0x5A}, // MoveForward
    {0x99, 0x55, 0x66, 0xAA}, // TurnRight
    {0x99, 0xAA, 0x66, 0x55}, // TurnLeft
    {0x99, 0x5A, 0x66, 0xA5}, // MoveBackward
    {0x09, 0x05, 0x06, 0x0A}, // LeftTrackForward
    {0x09, 0x0A, 0x06, 0x05}, // LeftTrackBackward
    {0x90, 0xA0, 0x60, 0x50}, // RightTrackForward
    {0x90, 0x50, 0x60, 0xA0}, // RightTrackBackward
}};

constexpr const PhasePatterns& PatternsOf(MotionCommand command) {
    return MotionTable[static_cast<std::size_t>(command)];
}

// Plays the command's four patterns on `port` through StepMotors, each
// followed by its pause. With a stop pending in `stop`, returns at the next
// step boundary, before the first step included: a step, once begun, is
// always written whole and followed by its pause.
void RunMotionCommand(ParallelPort& port, MotionCommand command,
                      const StopLatch& stop = StopLatch::never());

} // namespace zuv

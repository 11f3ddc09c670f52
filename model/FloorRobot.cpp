#include "FloorRobot.h"

#include "RobotGeometry.h"

#include <cmath>
#include <cstdint>

namespace zuv {

namespace {

void Count(TrackSteps& steps, int step) {
    if (step > 0)
        ++steps.forward;
    else if (step < 0)
        ++steps.backward;
}

} // namespace

FloorRobot::FloorRobot(std::uint8_t lines, FloorPose start) noexcept
    : left_(lines & 0x0F)
    , right_(lines >> 4)
    , pose_(start) {}

TrackMove FloorRobot::feed(std::uint8_t data) noexcept {
    const RotorStep left = left_.apply(data & 0x0F);
    const RotorStep right = right_.apply(data >> 4);
    // The right motor faces the left one: the same cycle order turns it backward.
    const TrackMove move{left.steps, -right.steps, left.undefined, right.undefined};
    undefinedJumps_ += (move.leftUndefined ? 1 : 0) + (move.rightUndefined ? 1 : 0);
    Count(leftSteps_, move.left);
    Count(rightSteps_, move.right);
    if (move.left != 0 || move.right != 0)
        pose_ = Drive(pose_, move.left * geometry::TravelPerStepCm,
                      move.right * geometry::TravelPerStepCm, geometry::TrackGaugeCm);
    return move;
}

TrackMove FloorRobot::record(const PortEvent& event) noexcept {
    return event.reg == PortRegister::Data ? feed(event.value) : TrackMove{};
}

FloorPose Drive(const FloorPose& from, double leftCm, double rightCm, double gaugeCm) noexcept {
    const double turn = (rightCm - leftCm) / gaugeCm;
    const double travel = (leftCm + rightCm) / 2;
    FloorPose to = from;
    to.heading = from.heading + turn;
    if (turn == 0) {
        to.x += travel * std::cos(from.heading);
        to.y += travel * std::sin(from.heading);
    } else {
        // The middle runs on a circle of this radius about the turning centre,
        // which lies on the axle line, to the left for a positive radius.
        const double radius = travel / turn;
        to.x += radius * (std::sin(to.heading) - std::sin(from.heading));
        to.y -= radius * (std::cos(to.heading) - std::cos(from.heading));
    }
    return to;
}

} // namespace zuv

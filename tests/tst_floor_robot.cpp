// The robot's pose from the data register alone, against poses worked out by
// hand from the scene's geometry: a step carries a track s = 2 pi 2.2 cm / 200
// = 0.0691150 cm, the tracks are b = 13 cm apart, x is forward at the start
// and y to the left.
#include "FloorRobot.h"
#include "MotionCommand.h"
#include "PhaseSeries.h"
#include "RobotGeometry.h"

#include <QTest>
#include <cstdint>

#include <cmath>

using zuv::MotionCommand;

namespace {

constexpr double Tolerance = 1e-9;

} // namespace

class FloorRobotTest : public QObject {
    Q_OBJECT

private slots:
    void geometryOfTheScene() {
        QCOMPARE(zuv::geometry::StepsPerRevolution * zuv::geometry::StepAngleDeg, 360.0);
        QVERIFY(std::abs(zuv::geometry::TravelPerStepCm - 0.06911503837897545) < Tolerance);
        QCOMPARE(zuv::geometry::TrackLengthCm, 19.2);
        QCOMPARE(zuv::geometry::BodyWidthCm, 9.7);
    }

    void poseFromCodes_data() {
        QTest::addColumn<int>("start");
        QTest::addColumn<QList<int>>("data");
        QTest::addColumn<double>("x");
        QTest::addColumn<double>("y");
        QTest::addColumn<double>("heading");
        QTest::addColumn<int>("undefined");

        // From lines off the rotors rest where 1001 holds them: 1001 moves
        // nothing, three steps follow.
        QTest::newRow("straight: 3 s")
            << 0x00 << Play(MotionCommand::MoveForward) << 0.20734511513692636 << 0.0 << 0.0 << 0;
        // The second command's 1001 is one step on from the first's last 1010.
        QTest::newRow("straight twice: 7 s")
            << 0x00 << Play(MotionCommand::MoveForward) + Play(MotionCommand::MoveForward)
            << 0.48380526865282814 << 0.0 << 0.0 << 0;
        QTest::newRow("backward: -3 s")
            << 0x00 << Play(MotionCommand::MoveBackward) << -0.20734511513692636 << 0.0 << 0.0 << 0;
        // Spin in place: heading -6 s / b = -0.0318992 rad (-1.83 degrees).
        QTest::newRow("spin right")
            << 0x00 << Play(MotionCommand::TurnRight) << 0.0 << 0.0 << -0.03189924848260405 << 0;
        QTest::newRow("spin left")
            << 0x00 << Play(MotionCommand::TurnLeft) << 0.0 << 0.0 << 0.03189924848260405 << 0;
        // Pivot on the still right track at (0, -b/2): angle a = 3 s / b; the
        // middle goes to (b/2 sin a, -b/2 (1 - cos a)).
        QTest::newRow("pivot on the right track")
            << 0x00 << Play(MotionCommand::LeftTrackForward) << 0.10366816207184727
            << -0.0008267516419718235 << -0.015949624241302026 << 0;
        QTest::newRow("pivot on the left track")
            << 0x00 << Play(MotionCommand::RightTrackForward) << 0.10366816207184727
            << 0.0008267516419718235 << 0.015949624241302026 << 0;
        // Forward leaves 1010: backward's opening 1001 is a step forward, then
        // three back, so the robot ends one step ahead of where it started.
        QTest::newRow("reverse after forward: +3 +1 -3 = s")
            << 0x00 << Play(MotionCommand::MoveForward) + Play(MotionCommand::MoveBackward)
            << 0.06911503837897545 << 0.0 << 0.0 << 0;
        // Released, the rotors keep their place; 1001 pulls them on one step.
        QTest::newRow("release then command: 7 s")
            << 0x00 << Play(MotionCommand::MoveForward) + Release + Play(MotionCommand::MoveForward)
            << 0.48380526865282814 << 0.0 << 0.0 << 0;
        // Straight 3 s, then the right motor is let go and the left takes four
        // steps about it: a = 4 s / b, from (3 s, 0).
        QTest::newRow("forward, then the left track alone")
            << 0x00 << Play(MotionCommand::MoveForward) + Play(MotionCommand::LeftTrackForward)
            << 0.3455647730430098 << -0.0014697564627491055 << -0.02126616565506937 << 0;
        // 0110 to 1001 is two positions on both motors: no move, two jumps;
        // from there 0xA5 is one step forward on each.
        QTest::newRow("two-position jump")
            << 0x66 << QList{0x99, 0xA5} << 0.06911503837897545 << 0.0 << 0.0 << 2;
        // A free rotor resting at 1010 is two positions from 0101.
        QTest::newRow("energised again opposite the rotor")
            << 0x00 << Play(MotionCommand::MoveForward) + Release + QList{0x05}
            << 0.20734511513692636 << 0.0 << 0.0 << 1;
        QTest::newRow("same code held") << 0x5A << QList{0x5A, 0x5A} << 0.0 << 0.0 << 0.0 << 0;
        QTest::newRow("codes outside the cycle let the rotor go")
            << 0x99 << QList{0xFF, 0x33, 0x99} << 0.0 << 0.0 << 0.0 << 0;
    }
    void poseFromCodes() {
        QFETCH(int, start);
        QFETCH(QList<int>, data);
        QFETCH(double, x);
        QFETCH(double, y);
        QFETCH(double, heading);
        QFETCH(int, undefined);

        zuv::FloorRobot robot(static_cast<std::uint8_t>(start));
        for (const int value : data)
            robot.feed(static_cast<std::uint8_t>(value));
        const zuv::FloorPose& pose = robot.pose();
        QVERIFY2(std::abs(pose.x - x) < Tolerance, qPrintable(QString::number(pose.x, 'g', 17)));
        QVERIFY2(std::abs(pose.y - y) < Tolerance, qPrintable(QString::number(pose.y, 'g', 17)));
        QVERIFY2(std::abs(pose.heading - heading) < Tolerance,
                 qPrintable(QString::number(pose.heading, 'g', 17)));
        QCOMPARE(robot.undefinedJumps(), static_cast<unsigned>(undefined));
    }

    void eachWritesMove_data() {
        QTest::addColumn<QList<int>>("data");
        QTest::addColumn<QList<int>>("left");
        QTest::addColumn<QList<int>>("right");

        QTest::newRow("forward then backward")
            << Play(MotionCommand::MoveForward) + Play(MotionCommand::MoveBackward)
            << QList{0, 1, 1, 1, 1, -1, -1, -1} << QList{0, 1, 1, 1, 1, -1, -1, -1};
        QTest::newRow("turn right twice")
            << Play(MotionCommand::TurnRight) + Play(MotionCommand::TurnRight)
            << QList{0, 1, 1, 1, 1, 1, 1, 1} << QList{0, -1, -1, -1, -1, -1, -1, -1};
        QTest::newRow("right alone after both")
            << Play(MotionCommand::MoveForward) + Play(MotionCommand::RightTrackBackward)
            << QList{0, 1, 1, 1, 0, 0, 0, 0} << QList{0, 1, 1, 1, 1, -1, -1, -1};
    }
    void eachWritesMove() {
        QFETCH(QList<int>, data);
        QFETCH(QList<int>, left);
        QFETCH(QList<int>, right);

        zuv::FloorRobot robot;
        QList<int> gotLeft, gotRight;
        for (const int value : data) {
            const zuv::TrackMove move = robot.feed(static_cast<std::uint8_t>(value));
            QVERIFY(!move.undefined());
            gotLeft << move.left;
            gotRight << move.right;
        }
        QCOMPARE(gotLeft, left);
        QCOMPARE(gotRight, right);
    }

    void controlWritesMoveNothing() {
        zuv::FloorRobot robot(0x5A);
        const auto now = std::chrono::steady_clock::now();
        QCOMPARE(robot.record({zuv::PortRegister::Control, 0x99, now}), zuv::TrackMove{});
        QCOMPARE(robot.record({zuv::PortRegister::Data, 0x99, now}), (zuv::TrackMove{1, 1}));
    }
};

QTEST_GUILESS_MAIN(FloorRobotTest)
#include "tst_floor_robot.moc"

// The steps each track takes, counted by the floor model's rotors from the data
// register alone: every command's patterns, what the lines held before,
// repeats, releases and the jumps that tell nothing.
#include "FloorRobot.h"
#include "MotionCommand.h"
#include "PhaseSeries.h"

#include <QTest>
#include <cstdint>

using zuv::MotionCommand;

class TrackStepsTest : public QObject {
    Q_OBJECT

private slots:
    void countsSteps_data() {
        QTest::addColumn<int>("start");
        QTest::addColumn<QList<int>>("data");
        QTest::addColumn<QList<int>>("left");  // forward, backward
        QTest::addColumn<QList<int>>("right"); // forward, backward

        // From lines off the first pattern is not a step: three per command.
        QTest::newRow("MoveForward")
            << 0x00 << Play(MotionCommand::MoveForward) << QList{3, 0} << QList{3, 0};
        QTest::newRow("TurnRight")
            << 0x00 << Play(MotionCommand::TurnRight) << QList{3, 0} << QList{0, 3};
        QTest::newRow("TurnLeft") << 0x00 << Play(MotionCommand::TurnLeft) << QList{0, 3}
                                  << QList{3, 0};
        QTest::newRow("MoveBackward")
            << 0x00 << Play(MotionCommand::MoveBackward) << QList{0, 3} << QList{0, 3};
        QTest::newRow("LeftTrackForward")
            << 0x00 << Play(MotionCommand::LeftTrackForward) << QList{3, 0} << QList{0, 0};
        QTest::newRow("LeftTrackBackward")
            << 0x00 << Play(MotionCommand::LeftTrackBackward) << QList{0, 3} << QList{0, 0};
        QTest::newRow("RightTrackForward")
            << 0x00 << Play(MotionCommand::RightTrackForward) << QList{0, 0} << QList{3, 0};
        QTest::newRow("RightTrackBackward")
            << 0x00 << Play(MotionCommand::RightTrackBackward) << QList{0, 0} << QList{0, 3};

        // The jump back to 1001 counts when it is a neighbour of what the lines held.
        QTest::newRow("forward after forward's last pattern")
            << 0x5A << Play(MotionCommand::MoveForward) << QList{4, 0} << QList{4, 0};
        QTest::newRow("forward after backward's last pattern")
            << 0xA5 << Play(MotionCommand::MoveForward) << QList{3, 1} << QList{3, 1};
        QTest::newRow("one track after both, other motor let go")
            << 0x5A << Play(MotionCommand::LeftTrackForward) << QList{4, 0} << QList{0, 0};
        QTest::newRow("start two codes away")
            << 0x66 << Play(MotionCommand::MoveForward) << QList{3, 0} << QList{3, 0};
        QTest::newRow("start outside the cycle")
            << 0xFF << Play(MotionCommand::MoveForward) << QList{3, 0} << QList{3, 0};

        QTest::newRow("command repeated")
            << 0x00 << Play(MotionCommand::TurnLeft) + Play(MotionCommand::TurnLeft) << QList{0, 7}
            << QList{7, 0};
        // A released rotor stays where it was: 1001 after 1010 is a step.
        QTest::newRow("release in between")
            << 0x00 << Play(MotionCommand::MoveForward) + Release + Play(MotionCommand::MoveForward)
            << QList{7, 0} << QList{7, 0};
        QTest::newRow("backward then forward")
            << 0x00 << Play(MotionCommand::MoveBackward) + Play(MotionCommand::MoveForward)
            << QList{3, 4} << QList{3, 4};

        QTest::newRow("jumps between 1001 and 0110")
            << 0x99 << QList{0x66, 0x99, 0x66} << QList{0, 0} << QList{0, 0};
        QTest::newRow("jumps between 0101 and 1010")
            << 0x55 << QList{0xAA, 0x55, 0xA5} << QList{0, 0} << QList{0, 0};
        QTest::newRow("same code held") << 0x99 << QList{0x99, 0x99} << QList{0, 0} << QList{0, 0};
        QTest::newRow("each motor on its own nibble")
            << 0x99 << QList{0x95, 0xA5} << QList{1, 0} << QList{1, 0};
    }
    void countsSteps() {
        QFETCH(int, start);
        QFETCH(QList<int>, data);
        QFETCH(QList<int>, left);
        QFETCH(QList<int>, right);

        zuv::FloorRobot robot(static_cast<std::uint8_t>(start));
        for (int value : data)
            robot.feed(static_cast<std::uint8_t>(value));

        QCOMPARE((QList<int>{int(robot.leftSteps().forward), int(robot.leftSteps().backward)}),
                 left);
        QCOMPARE((QList<int>{int(robot.rightSteps().forward), int(robot.rightSteps().backward)}),
                 right);
    }

    // The control writes between the data writes must not break the chain of codes.
    void ignoresControlWrites() {
        using zuv::PortRegister;
        zuv::FloorRobot robot;
        const auto t = std::chrono::steady_clock::time_point{};
        for (int pattern : Play(MotionCommand::LeftTrackForward)) {
            robot.record({PortRegister::Control, 0, t});
            robot.record({PortRegister::Control, 1, t});
            robot.record({PortRegister::Data, static_cast<std::uint8_t>(pattern), t});
        }
        QCOMPARE(robot.leftSteps(), (zuv::TrackSteps{3, 0}));
        QCOMPARE(robot.rightSteps(), (zuv::TrackSteps{0, 0}));
    }
};

QTEST_APPLESS_MAIN(TrackStepsTest)
#include "tst_track_steps.moc"

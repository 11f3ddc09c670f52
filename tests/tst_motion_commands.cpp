// The eight motion commands: their patterns, their exact writes and pauses,
// and that no command carries anything over from the one before.
#include "RecordingFixture.h"

#include "MotionCommand.h"
#include "PortWrite.h"

#include <QFile>
#include <QTest>
#include <cstdint>

#include <chrono>

using namespace std::chrono_literals;
using zuv::MotionCommand;
Q_DECLARE_METATYPE(zuv::MotionCommand)

namespace {

// A pattern from the two motors' four-line codes, written as the wiring reads:
// left motor on bits 0-3, right motor on bits 4-7.
QList<int> Patterns(const QString& leftCodes, const QString& rightCodes) {
    const QStringList left = leftCodes.split(' ');
    const QStringList right = rightCodes.split(' ');
    QList<int> patterns;
    for (qsizetype i = 0; i < 4; ++i)
        patterns << (right.value(i, "0000").toInt(nullptr, 2) << 4 |
                     left.value(i).toInt(nullptr, 2));
    return patterns;
}

// Forwards every write to `inner` and, right after write number `on`, asks
// for a stop, as the Esc key's watcher would from its own thread in the
// middle of a step.
class StopAfterWrite final : public zuv::ParallelPort {
public:
    StopAfterWrite(zuv::ParallelPort& inner, zuv::StopLatch& latch, int on)
        : inner_(inner)
        , latch_(latch)
        , on_(on) {}
    void write(zuv::PortRegister reg, std::uint8_t value) override {
        inner_.write(reg, value);
        if (++written_ == on_)
            latch_.request(1000);
    }

private:
    zuv::ParallelPort& inner_;
    zuv::StopLatch& latch_;
    int on_;
    int written_ = 0;
};

const QString Off = "0000 0000 0000 0000";
const QString Order1 = "1001 0101 0110 1010"; // left forward, right backward
const QString Order2 = "1001 1010 0110 0101"; // left backward, right forward

} // namespace

class MotionCommandsTest : public QObject {
    Q_OBJECT

    RecordingFixture rec_;

    void addCommandRows() {
        QTest::addColumn<MotionCommand>("command");
        QTest::addColumn<QList<int>>("patterns");
        QTest::newRow("MoveForward") << MotionCommand::MoveForward << Patterns(Order1, Order2);
        QTest::newRow("TurnRight") << MotionCommand::TurnRight << Patterns(Order1, Order1);
        QTest::newRow("TurnLeft") << MotionCommand::TurnLeft << Patterns(Order2, Order2);
        QTest::newRow("MoveBackward") << MotionCommand::MoveBackward << Patterns(Order2, Order1);
        QTest::newRow("LeftTrackForward")
            << MotionCommand::LeftTrackForward << Patterns(Order1, Off);
        QTest::newRow("LeftTrackBackward")
            << MotionCommand::LeftTrackBackward << Patterns(Order2, Off);
        QTest::newRow("RightTrackForward")
            << MotionCommand::RightTrackForward << Patterns(Off, Order2);
        QTest::newRow("RightTrackBackward")
            << MotionCommand::RightTrackBackward << Patterns(Off, Order1);
    }

private slots:
    void cleanup() { rec_.clear(); }

    void tableHoldsTheWiredPatterns_data() { addCommandRows(); }
    void tableHoldsTheWiredPatterns() {
        QFETCH(MotionCommand, command);
        QFETCH(QList<int>, patterns);
        const zuv::PhasePatterns& row = zuv::PatternsOf(command);
        QCOMPARE(QList<int>(row.begin(), row.end()), patterns);
    }

    void commandPlaysTwelveWritesAndFourPauses_data() { addCommandRows(); }
    void commandPlaysTwelveWritesAndFourPauses() {
        QFETCH(MotionCommand, command);
        QFETCH(QList<int>, patterns);

        zuv::RunMotionCommand(rec_.port, command);
        const auto returned = std::chrono::steady_clock::now();

        QCOMPARE(rec_.writes(), CommandWrites(patterns));
        // Each data write is followed by the pause: up to the next step's first
        // write, and for the last step up to the return.
        const auto& events = rec_.port.events();
        for (std::size_t i = 2; i < events.size(); i += 3) {
            const auto next = i + 1 < events.size() ? events[i + 1].at : returned;
            QVERIFY2(next - events[i].at >= 20ms, qPrintable(QString("pause %1").arg(i / 3 + 1)));
        }
        QVERIFY(returned - events.front().at >= 80ms);
    }

    // Every command starts its cycle afresh, whatever the lines hold and
    // whichever command ran before.
    void commandNeverContinuesThePreviousOne_data() {
        QTest::addColumn<MotionCommand>("first");
        QTest::addColumn<MotionCommand>("second");
        QTest::newRow("same command twice") << MotionCommand::TurnRight << MotionCommand::TurnRight;
        QTest::newRow("forward after backward")
            << MotionCommand::MoveBackward << MotionCommand::MoveForward;
        QTest::newRow("one track after both")
            << MotionCommand::MoveForward << MotionCommand::LeftTrackForward;
    }
    void commandNeverContinuesThePreviousOne() {
        QFETCH(MotionCommand, first);
        QFETCH(MotionCommand, second);

        zuv::RunMotionCommand(rec_.port, second);
        const QStringList alone = rec_.writes();
        rec_.port.clear();

        zuv::RunMotionCommand(rec_.port, first);
        zuv::RunMotionCommand(rec_.port, second);
        QCOMPARE(rec_.writes().mid(12), alone);
    }

    // A stop ends the command at the next step boundary: the step it came
    // in is written whole and keeps its pause; nothing else is written.
    void stopEndsTheCommandBetweenSteps_data() {
        QTest::addColumn<int>("stopAfter"); // writes made when the stop comes; -1: none
        QTest::addColumn<int>("kept");      // writes the command makes in all
        QTest::newRow("before the first write") << 0 << 0;
        QTest::newRow("after the first strobe write") << 1 << 3;
        QTest::newRow("after the second strobe write") << 2 << 3;
        QTest::newRow("after the first pattern") << 3 << 3;
        QTest::newRow("inside the second step") << 5 << 6;
        QTest::newRow("after the third pattern") << 9 << 9;
        QTest::newRow("inside the last step") << 10 << 12;
        QTest::newRow("after the last pattern") << 12 << 12;
        QTest::newRow("no stop") << -1 << 12;
    }
    void stopEndsTheCommandBetweenSteps() {
        QFETCH(int, stopAfter);
        QFETCH(int, kept);
        zuv::StopLatch latch;
        if (stopAfter == 0)
            latch.request(1000);
        StopAfterWrite port(rec_.port, latch, stopAfter);

        zuv::RunMotionCommand(port, MotionCommand::MoveForward, latch);
        const auto returned = std::chrono::steady_clock::now();

        QCOMPARE(rec_.writes(), CommandWrites({0x99, 0xA5, 0x66, 0x5A}).mid(0, kept));
        if (kept > 0)
            QVERIFY(returned - rec_.port.events().back().at >= 20ms);
    }

    // A stop the panel has already reached is over: the next command plays whole.
    void stopAlreadyReachedLetsTheNextCommandPlay() {
        zuv::StopLatch latch;
        latch.request(1000);
        latch.handledUpTo(1000);
        zuv::RunMotionCommand(rec_.port, MotionCommand::TurnLeft, latch);
        QCOMPARE(rec_.writes(), CommandWrites({0x99, 0xAA, 0x66, 0x55}));
    }

    void noCommandEverWritesZeroToTheData_data() { addCommandRows(); }
    void noCommandEverWritesZeroToTheData() {
        QFETCH(MotionCommand, command);
        zuv::RunMotionCommand(rec_.port, command);
        for (const zuv::PortEvent& e : rec_.port.events())
            QVERIFY(e.reg == zuv::PortRegister::Control || e.value != 0);
    }

    // A session at the panel, recorded and compared with the expected trace.
    void sessionMatchesGoldenTrace() {
        zuv::RunMotionCommand(rec_.port, MotionCommand::MoveForward);
        zuv::RunMotionCommand(rec_.port, MotionCommand::MoveBackward);
        zuv::RunMotionCommand(rec_.port, MotionCommand::MoveForward);
        zuv::RunMotionCommand(rec_.port, MotionCommand::LeftTrackForward);
        zuv::ReleaseMotors(rec_.port);
        zuv::ReleaseMotors(rec_.port);
        zuv::RunMotionCommand(rec_.port, MotionCommand::TurnLeft);
        zuv::RunMotionCommand(rec_.port, MotionCommand::RightTrackBackward);
        zuv::ReleaseMotors(rec_.port);

        QFile golden(ZUV_TEST_DATA "/panel_session.trace");
        QVERIFY2(golden.open(QIODevice::ReadOnly | QIODevice::Text), qPrintable(golden.fileName()));
        QStringList expected;
        for (const QString& line : QString::fromUtf8(golden.readAll()).split('\n'))
            if (!line.isEmpty() && !line.startsWith('#'))
                expected << line;
        QCOMPARE(rec_.writes(), expected);
    }
};

QTEST_APPLESS_MAIN(MotionCommandsTest)
#include "tst_motion_commands.moc"

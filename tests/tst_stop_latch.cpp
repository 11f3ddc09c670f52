// The operator's stop between the Esc key and the commands: which presses it
// drops and when it is over, on the window system's wrapping clock.
#include "StopLatch.h"

#include <QTest>

using Times = QList<quint32>;

class StopLatchTest : public QObject {
    Q_OBJECT

    // The latch's own clock when the steps are played.
    static constexpr zuv::StopLatch::Clock::time_point Start{std::chrono::hours(1000)};

    // "stop T" is the stop key at T, as the watcher or the panel tells it;
    // "handled T" the panel having let a press made at T play, or having
    // met the stop key at T; "clear" the panel having closed.
    static void play(zuv::StopLatch& latch, const QString& steps) {
        for (const QString& step : steps.split(',', Qt::SkipEmptyParts)) {
            const QStringList words = step.trimmed().split(' ');
            bool ok = false;
            const auto at = static_cast<zuv::InputTime>(words.value(1).toUInt(&ok, 0));
            QVERIFY2((ok && words.size() == 2) || words == QStringList{"clear"}, qPrintable(step));
            if (words[0] == "stop")
                latch.request(at, Start);
            else if (words[0] == "handled")
                latch.handledUpTo(at);
            else if (words[0] == "clear")
                latch.clear();
            else
                QFAIL(qPrintable("unknown step " + step));
        }
    }

private slots:
    void rules_data() {
        QTest::addColumn<QString>("steps");
        QTest::addColumn<bool>("pending");
        QTest::addColumn<Times>("dropped");
        QTest::addColumn<Times>("kept");
        QTest::addColumn<int>("minutesLater"); // when the presses are judged
        QTest::newRow("nothing asked") << "" << false << Times{} << Times{1, 1000, 0xFFFFFFFF} << 0;
        QTest::newRow("Esc heard, not yet reached")
            << "stop 1000" << true << Times{1, 999, 1000} << Times{1001, 5000} << 0;
        QTest::newRow("presses before it leave it waiting")
            << "stop 1000, handled 990" << true << Times{995, 1000} << Times{1001} << 0;
        // A press made before the Esc may reach the panel after it, held back
        // by a window manager: still dropped.
        QTest::newRow("the panel reaches the Esc")
            << "stop 1000, handled 1000" << false << Times{999, 1000} << Times{1001} << 0;
        // The Esc itself may never reach the panel's queue; the first press
        // after it ends the stop all the same.
        QTest::newRow("a press after it")
            << "stop 1000, handled 1001" << false << Times{999} << Times{1001} << 0;
        // The panel met the Esc in its turn before the watcher told of it.
        QTest::newRow("late word of a handled Esc")
            << "handled 1000, stop 1000" << false << Times{} << Times{1000, 1001} << 0;
        QTest::newRow("late word of an older Esc")
            << "handled 1000, stop 400" << false << Times{} << Times{400, 900} << 0;
        QTest::newRow("second Esc before the first is reached")
            << "stop 1000, stop 1010, handled 1005" << true << Times{1008, 1010} << Times{1011}
            << 0;
        QTest::newRow("second Esc told before the first")
            << "stop 1010, stop 1000" << true << Times{1005, 1010} << Times{1011} << 0;
        QTest::newRow("a new Esc after the last was reached")
            << "stop 1000, handled 1000, handled 1200, stop 1300" << true << Times{1250, 1300}
            << Times{1301} << 0;
        QTest::newRow("cleared") << "stop 1000, clear" << false << Times{} << Times{999} << 0;
        QTest::newRow("across the clock's wrap")
            << "stop 0x4" << true << Times{0xFFFFFFF0, 0x0, 0x4} << Times{0x5, 0x7FFFFFFF} << 0;
        QTest::newRow("reached across the wrap")
            << "stop 0xFFFFFFFE, handled 0x3" << false << Times{0xFFFFFFF0} << Times{0x3} << 0;
        // 28 days without a press: the new one looks older than the last
        // across the wrap, yet it is the mark from now on, and an Esc
        // just after it is heard.
        QTest::newRow("weeks without a press")
            << "handled 1000, handled 0x90000000, stop 0x90000010" << true << Times{0x9000000F}
            << Times{0x90000011} << 0;
        // Long after a stop its time means nothing any more: weeks later a
        // press may look older than it across the wrap.
        QTest::newRow("a stop an hour old") << "stop 0x90000000, handled 0x90000000" << false
                                            << Times{} << Times{0x10, 0x8FFFFFFF} << 60;
        QTest::newRow("a stop nearly an hour old")
            << "stop 0x90000000, handled 0x90000000" << false << Times{0x8FFFFFFF} << Times{} << 59;
    }
    void rules() {
        QFETCH(QString, steps);
        QFETCH(bool, pending);
        QFETCH(Times, dropped);
        QFETCH(Times, kept);
        QFETCH(int, minutesLater);
        zuv::StopLatch latch;
        play(latch, steps);
        const auto judged = Start + std::chrono::minutes(minutesLater);
        QCOMPARE(latch.pending(), pending);
        for (const quint32 at : dropped)
            QVERIFY2(latch.covers(at, judged),
                     qPrintable(QString("a press at %1 is kept").arg(at)));
        for (const quint32 at : kept)
            QVERIFY2(!latch.covers(at, judged),
                     qPrintable(QString("a press at %1 is dropped").arg(at)));
    }

    // Weeks after one stop, the next one is a stop of its own, even where
    // the wrap makes its time look older than the first.
    void aStopWeeksAfterTheLast() {
        zuv::StopLatch latch;
        latch.request(0x90000000, Start);
        latch.handledUpTo(0x90000000);
        const auto weeksLater = Start + std::chrono::hours(600);
        latch.handledUpTo(0x0FFFFF00);
        latch.request(0x10000000, weeksLater);
        QVERIFY(latch.pending());
        QVERIFY(latch.covers(0x0FFFFFF0, weeksLater));
        QVERIFY(!latch.covers(0x10000001, weeksLater));
    }

    void neverStops() {
        QVERIFY(!zuv::StopLatch::never().pending());
        QVERIFY(!zuv::StopLatch::never().covers(0));
    }
};

QTEST_APPLESS_MAIN(StopLatchTest)
#include "tst_stop_latch.moc"

// The operator's stop between the Esc key and the commands: which presses it
// drops and when it is over, on the window system's wrapping clock.
#include "StopLatch.h"

#include <QTest>

using Times = QList<quint32>;

class StopLatchTest : public QObject {
    Q_OBJECT

    // "stop T" is the stop key at T, as the watcher or the panel tells it;
    // "handled T" the panel having handled a press made at T.
    static void play(zuv::StopLatch& latch, const QString& steps) {
        for (const QString& step : steps.split(',', Qt::SkipEmptyParts)) {
            const QStringList words = step.trimmed().split(' ');
            bool ok = false;
            const auto at = static_cast<zuv::InputTime>(words.value(1).toUInt(&ok, 0));
            QVERIFY2(ok && words.size() == 2, qPrintable(step));
            if (words[0] == "stop")
                latch.request(at);
            else if (words[0] == "handled")
                latch.handledUpTo(at);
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
        QTest::newRow("nothing asked") << "" << false << Times{} << Times{1, 1000, 0xFFFFFFFF};
        QTest::newRow("Esc heard, not yet reached")
            << "stop 1000" << true << Times{1, 999, 1000} << Times{1001, 5000};
        QTest::newRow("presses before it leave it waiting")
            << "stop 1000, handled 990" << true << Times{995, 1000} << Times{1001};
        QTest::newRow("the panel reaches the Esc")
            << "stop 1000, handled 1000" << false << Times{} << Times{999, 1000, 1001};
        // The Esc itself may never reach the panel's queue; the first press
        // after it ends the stop all the same.
        QTest::newRow("a press after it")
            << "stop 1000, handled 1001" << false << Times{} << Times{999, 1001};
        // The panel met the Esc in its turn before the watcher told of it.
        QTest::newRow("late word of a handled Esc")
            << "handled 1000, stop 1000" << false << Times{} << Times{1000, 1001};
        QTest::newRow("late word of an older Esc")
            << "handled 1000, stop 400" << false << Times{} << Times{400, 900};
        QTest::newRow("second Esc before the first is reached")
            << "stop 1000, stop 1010, handled 1005" << true << Times{1008, 1010} << Times{1011};
        QTest::newRow("second Esc told before the first")
            << "stop 1010, stop 1000" << true << Times{1005, 1010} << Times{1011};
        QTest::newRow("across the clock's wrap")
            << "stop 0x4" << true << Times{0xFFFFFFF0, 0x0, 0x4} << Times{0x5, 0x7FFFFFFF};
        QTest::newRow("reached across the wrap")
            << "stop 0xFFFFFFFE, handled 0x3" << false << Times{} << Times{0xFFFFFFF0};
        // 28 days without a press: the new one looks older than the last
        // across the wrap, yet it is the mark from now on, and an Esc
        // just after it is heard.
        QTest::newRow("weeks without a press")
            << "handled 1000, handled 0x90000000, stop 0x90000010" << true << Times{0x9000000F}
            << Times{0x90000011};
    }
    void rules() {
        QFETCH(QString, steps);
        QFETCH(bool, pending);
        QFETCH(Times, dropped);
        QFETCH(Times, kept);
        zuv::StopLatch latch;
        play(latch, steps);
        QCOMPARE(latch.pending(), pending);
        for (const quint32 at : dropped)
            QVERIFY2(latch.covers(at), qPrintable(QString("a press at %1 is kept").arg(at)));
        for (const quint32 at : kept)
            QVERIFY2(!latch.covers(at), qPrintable(QString("a press at %1 is dropped").arg(at)));
    }

    void neverStops() {
        QVERIFY(!zuv::StopLatch::never().pending());
        QVERIFY(!zuv::StopLatch::never().covers(0));
    }
};

QTEST_APPLESS_MAIN(StopLatchTest)
#include "tst_stop_latch.moc"

// The port monitor window fed real commands' writes: register texts, lamps and
// step counts; and its timing diagram's picture and scrolling.
#include "MotionCommand.h"
#include "PortMonitor.h"
#include "PortWrite.h"
#include "RecordingPort.h"
#include "SignalLamp.h"
#include "TimingDiagram.h"

#include <QImage>
#include <QLabel>
#include <QTest>

#include <thread>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using zuv::MotionCommand;
using zuv::PortLine;
using zuv::PortRegister;

namespace {

// A command, or -1 for letting the motors go.
constexpr int Release = -1;

void Play(const QList<int>& steps, zuv::PortMonitor& monitor) {
    zuv::RecordingPort port;
    zuv::PortBinding binding(port);
    for (int step : steps) {
        if (step == Release)
            zuv::ReleaseMotors();
        else
            zuv::RunMotionCommand(static_cast<MotionCommand>(step));
    }
    for (const zuv::PortEvent& e : port.events())
        monitor.record(e);
}

QString LitLamps(const zuv::PortMonitor& monitor) {
    QStringList lit;
    for (const QString& name :
         QStringList{"D0", "D1", "D2", "D3", "D4", "D5", "D6", "D7", "STROBE"}) {
        const auto* lamp = monitor.findChild<zuv::SignalLamp*>("lamp" + name);
        if (lamp == nullptr)
            return "no lamp " + name;
        if (lamp->isLit())
            lit << name;
    }
    return lit.join(' ');
}

QString Text(const zuv::PortMonitor& monitor, const char* name) {
    const auto* label = monitor.findChild<QLabel*>(name);
    return label != nullptr ? label->text() : QStringLiteral("no label ") + name;
}

// Pixels of a trace's colour in one band of a row; the background and grid are dark.
int LitPixels(const QImage& image, const QRectF& band) {
    int lit = 0;
    for (int y = int(band.top()); y < int(band.bottom()); ++y)
        for (int x = int(band.left()) + 1; x < int(band.right()); ++x)
            if (qGray(image.pixel(x, y)) > 100)
                ++lit;
    return lit;
}

} // namespace

class PortMonitorTest : public QObject {
    Q_OBJECT

private slots:
    void showsRegistersLampsAndSteps_data() {
        QTest::addColumn<int>("initialData");
        QTest::addColumn<QList<int>>("steps");
        QTest::addColumn<QString>("data");
        QTest::addColumn<QString>("control");
        QTest::addColumn<QString>("lit");
        QTest::addColumn<QString>("left");
        QTest::addColumn<QString>("right");

        const int forward = int(MotionCommand::MoveForward);
        QTest::newRow("nothing yet") << 0 << QList<int>{} << "Dati 0x378: 0x00 = 0000 0000"
                                     << "Controllo 0x37A: 0x00 = 0000 0000"
                                     << ""
                                     << "avanti: 0 passi, indietro: 0 passi"
                                     << "avanti: 0 passi, indietro: 0 passi";
        QTest::newRow("forward") << 0 << QList{forward} << "Dati 0x378: 0x5A = 0101 1010"
                                 << "Controllo 0x37A: 0x01 = 0000 0001"
                                 << "D1 D3 D4 D6 STROBE"
                                 << "avanti: 3 passi, indietro: 0 passi"
                                 << "avanti: 3 passi, indietro: 0 passi";
        QTest::newRow("forward, backward") << 0 << QList{forward, int(MotionCommand::MoveBackward)}
                                           << "Dati 0x378: 0xA5 = 1010 0101"
                                           << "Controllo 0x37A: 0x01 = 0000 0001"
                                           << "D0 D2 D5 D7 STROBE"
                                           << "avanti: 4 passi, indietro: 3 passi"
                                           << "avanti: 4 passi, indietro: 3 passi";
        QTest::newRow("left track back, released")
            << 0 << QList{int(MotionCommand::LeftTrackBackward), Release}
            << "Dati 0x378: 0x00 = 0000 0000"
            << "Controllo 0x37A: 0x00 = 0000 0000"
            << ""
            << "avanti: 0 passi, indietro: 3 passi"
            << "avanti: 0 passi, indietro: 0 passi";
        // The lines held a backward command's last pattern before the window opened.
        QTest::newRow("forward from lines left by backward")
            << 0xA5 << QList{forward} << "Dati 0x378: 0x5A = 0101 1010"
            << "Controllo 0x37A: 0x01 = 0000 0001"
            << "D1 D3 D4 D6 STROBE"
            << "avanti: 3 passi, indietro: 1 passo"
            << "avanti: 3 passi, indietro: 1 passo";
    }
    void showsRegistersLampsAndSteps() {
        QFETCH(int, initialData);
        QFETCH(QList<int>, steps);
        QFETCH(QString, data);
        QFETCH(QString, control);
        QFETCH(QString, lit);
        QFETCH(QString, left);
        QFETCH(QString, right);

        zuv::PortMonitor monitor(zuv::RegisterValues{static_cast<std::uint8_t>(initialData), 0});
        Play(steps, monitor);

        QCOMPARE(monitor.windowTitle(), "Porta parallela simulata");
        QCOMPARE(Text(monitor, "dataRegister"), data);
        QCOMPARE(Text(monitor, "controlRegister"), control);
        QCOMPARE(LitLamps(monitor), lit);
        QCOMPARE(Text(monitor, "leftSteps"), left);
        QCOMPARE(Text(monitor, "rightSteps"), right);
    }

    // Writes handed over from another thread arrive, in order.
    void takesWritesFromAnotherThread() {
        zuv::PortMonitor monitor;
        std::thread writer([&] {
            for (std::uint8_t pattern : zuv::PatternsOf(MotionCommand::RightTrackForward))
                monitor.record({PortRegister::Data, pattern, Clock::now()});
        });
        writer.join();
        QTRY_COMPARE(Text(monitor, "rightSteps"), "avanti: 3 passi, indietro: 0 passi");
        QCOMPARE(Text(monitor, "dataRegister"), "Dati 0x378: 0x50 = 0101 0000");
    }

    // A left-track command drawn after it returned: its lines and STROBE went
    // high, the right motor's lines stayed low all along.
    void diagramDrawsWhatWentHigh() {
        const Clock::time_point now = Clock::time_point{} + 1h;
        zuv::SignalHistory history;
        zuv::TimingDiagram diagram(history, nullptr, [&] { return now; });
        diagram.resize(640, 320);
        auto at = now - 1s;
        for (std::uint8_t pattern : zuv::PatternsOf(MotionCommand::LeftTrackForward)) {
            history.record({PortRegister::Control, 0, at});
            history.record({PortRegister::Control, 1, at + 5us});
            history.record({PortRegister::Data, pattern, at + 10us});
            at += 20ms;
        }

        const QImage image = diagram.grab().toImage();
        for (int row = 0; row < zuv::PortLineCount; ++row) {
            const auto line = static_cast<PortLine>(row);
            const QRectF band = diagram.rowRect(line);
            const QRectF upper(band.left(), band.top(), band.width(), band.height() * 0.35);
            const QRectF lower(band.left(), band.top() + band.height() * 0.65, band.width(),
                               band.height() * 0.35);
            const bool wentHigh = row < 4 || line == PortLine::Strobe;
            const QByteArray what = QByteArray("row ") + QByteArray::number(row);
            QVERIFY2((LitPixels(image, upper) > 0) == wentHigh, what);
            QVERIFY2(LitPixels(image, lower) > 0, what); // every line starts low
        }
    }

    void diagramScrollsOnlyWhileWritesAreInView() {
        Clock::time_point now = Clock::time_point{} + 1h;
        zuv::SignalHistory history(2s);
        zuv::TimingDiagram diagram(history, nullptr, [&] { return now; });

        diagram.noteActivity();
        QVERIFY(!diagram.isScrolling()); // nothing to scroll yet

        history.record({PortRegister::Data, 0x99, now});
        diagram.noteActivity();
        QVERIFY(diagram.isScrolling());

        now += 1900ms; // still in view
        QTest::qWait(100);
        QVERIFY(diagram.isScrolling());

        now += 200ms;
        QTRY_VERIFY(!diagram.isScrolling());
    }
};

QTEST_MAIN(PortMonitorTest)
#include "tst_port_monitor.moc"

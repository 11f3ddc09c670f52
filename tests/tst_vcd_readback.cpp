// A dump of a real motion command, read back by GTKWave's own VCD reader
// (vcd2fst, then fst2vcd): every signal must hold, at every microsecond, what
// the port was given.
#include "MotionCommand.h"
#include "PortWrite.h"
#include "SimulatedPort.h"
#include "VcdTrace.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <fstream>
#include <map>
#include <sstream>

using Clock = std::chrono::steady_clock;

namespace {

struct Change {
    long long at;
    QString value;
    friend bool operator==(const Change&, const Change&) = default;
};
using Changes = QList<Change>;

// What each signal holds once every change of its microsecond is done.
Changes Settled(const Changes& changes) {
    Changes settled;
    for (const Change& c : changes) {
        if (!settled.isEmpty() && settled.last().at == c.at)
            settled.removeLast();
        if (settled.isEmpty() || settled.last().value != c.value)
            settled << c;
    }
    return settled;
}

// "lpt1.strobe: 0@0 1@1004 ...", so that a failure names the signal and shows its story.
QString Described(const QString& name, const Changes& changes) {
    QStringList parts;
    for (const Change& c : changes)
        parts << c.value + '@' + QString::number(c.at);
    return name + ": " + parts.join(' ');
}

struct Dump {
    std::map<QString, int> widths;      // full name -> bits
    std::map<QString, Changes> changes; // full name -> changes in file order
    long long end = -1;                 // the last timestamp
};

// Reads the plain VCD that fst2vcd prints: its own identifiers and layout.
Dump ParseVcd(const QString& text) {
    Dump dump;
    QStringList scope;
    std::map<QString, QString> nameOf; // identifier -> full name
    long long now = 0;
    bool definitions = true;
    for (const QString& raw : text.split('\n')) {
        const QString line = raw.trimmed();
        const QStringList words = line.split(' ', Qt::SkipEmptyParts);
        if (line.startsWith("$enddefinitions")) {
            definitions = false;
        } else if (definitions && !line.startsWith('$')) {
            continue; // the text inside $date, $version, $timescale
        } else if (line.startsWith("$scope")) {
            scope << words.value(2);
        } else if (line.startsWith("$upscope")) {
            scope.removeLast();
        } else if (line.startsWith("$var")) {
            const QString name = (scope + QStringList{words.value(4)}).join('.');
            nameOf[words.value(3)] = name;
            dump.widths[name] = words.value(2).toInt();
        } else if (line.startsWith('#')) {
            now = line.mid(1).toLongLong();
            dump.end = now;
        } else if (line.startsWith('b')) {
            dump.changes[nameOf[words.value(1)]] << Change{now, words.value(0).mid(1)};
        } else if (!line.isEmpty() && QString("01xzXZ").contains(line[0])) {
            dump.changes[nameOf[line.mid(1)]] << Change{now, line.left(1)};
        }
    }
    return dump;
}

QString Bits(int value, int width) {
    return QString::number(value, 2).rightJustified(width, '0');
}

QString Run(const QString& tool, const QStringList& arguments) {
    const QString path = QStandardPaths::findExecutable(tool);
    if (path.isEmpty())
        qFatal("%s non trovato: installare gtkwave (scripts/install-deps)", qPrintable(tool));
    QProcess process;
    process.start(path, arguments);
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0)
        qFatal("%s %s non riuscito: %s", qPrintable(tool), qPrintable(arguments.join(' ')),
               process.readAllStandardError().constData());
    return QString::fromUtf8(process.readAllStandardOutput());
}

} // namespace

class VcdReadbackTest : public QObject {
    Q_OBJECT

private slots:
    void motionCommandReadsBack() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString vcdPath = dir.filePath("port.vcd");
        const QString fstPath = dir.filePath("port.fst");

        const Clock::time_point origin = Clock::now();
        std::vector<zuv::PortEvent> events;
        {
            std::ofstream file(vcdPath.toStdString());
            QVERIFY(file);
            std::ostringstream text;
            zuv::SimulatedPort port(text, origin);
            zuv::VcdTrace vcd(file, origin, {{}, "zuv-robot-sim", zuv::RegisterValues{}});
            port.addObserver([&](const zuv::PortEvent& e) { events.push_back(e); });
            port.addObserver([&](const zuv::PortEvent& e) { vcd.record(e); });
            zuv::PortBinding binding(port);
            zuv::RunMotionCommand(zuv::MotionCommand::MoveForward);
            vcd.flush();
            zuv::ReleaseMotors();
        }

        Run("vcd2fst", {vcdPath, fstPath});
        const Dump dump = ParseVcd(Run("fst2vcd", {fstPath}));

        // What the port was given, as the four kinds of signal should show it.
        std::map<QString, Changes> expected;
        auto expect = [&](const QString& name, long long at, const QString& value) {
            expected[name] << Change{at, value};
        };
        const QStringList lineNames = {"left_track.d0",  "left_track.d1",  "left_track.d2",
                                       "left_track.d3",  "right_track.d4", "right_track.d5",
                                       "right_track.d6", "right_track.d7"};
        int data = 0;
        int control = 0;
        auto expectAll = [&](long long at) {
            expect("lpt1.data", at, Bits(data, 8));
            for (int bit = 0; bit < 8; ++bit)
                expect("lpt1." + lineNames[bit], at, QString::number(data >> bit & 1));
            expect("lpt1.strobe", at, QString::number(control & 1));
            expect("lpt1.control", at, Bits(control, 8));
        };
        expectAll(0);
        for (const zuv::PortEvent& e : events) {
            (e.reg == zuv::PortRegister::Data ? data : control) = e.value;
            expectAll(std::chrono::duration_cast<std::chrono::microseconds>(e.at - origin).count());
        }

        QCOMPARE(dump.changes.size(), expected.size());
        for (const auto& [name, changes] : expected) {
            QVERIFY2(dump.widths.contains(name), qPrintable(name));
            QCOMPARE(dump.widths.at(name),
                     name.endsWith("data") || name.endsWith("control") ? 8 : 1);
            QCOMPARE(Described(name, Settled(dump.changes.at(name))),
                     Described(name, Settled(changes)));
        }
        // Four steps of STROBE and pattern, then the release: the whole command is there.
        QCOMPARE(Settled(expected["lpt1.data"]).size(), 6);
        QVERIFY(dump.end > expected["lpt1.data"].last().at);
    }
};

QTEST_GUILESS_MAIN(VcdReadbackTest)
#include "tst_vcd_readback.moc"

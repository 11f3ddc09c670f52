// The settings file that chooses the robot's port: which files are looked
// for, what a good file yields, and what a person reads about a bad one.
#include "ConfigFolder.h"
#include "RobotPortSettings.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cstdlib>
#include <fstream>

// Feeds settings texts to the parser and compares the port it yields, or the Italian message of
// the SettingsError it throws, with what a row expects. The table tests pass the text and a file
// name straight to ParseRobotPortSettings, so they need no file on disk. SettingsFileCandidates is
// checked apart, with made-up environment values. The last two tests read real files, the final
// one through LoadRobotPortSettings and the process's own environment. The metatype declared here
// lets PortType be a column of the tables.
Q_DECLARE_METATYPE(zuv::PortType)

namespace {

// Just a name handed to the parser beside the text. goodFiles expects it back in settings.file,
// badFiles in the opening of the message.
const std::string File = "/home/ada/.config/zuv-robot/zuv-robot.conf";

using Lines = std::array<unsigned, 8>;

} // namespace

// Qt Test calls a function ending in _data first, then the function of the same name once per row,
// where QFETCH reads the columns by name. The values streamed into a row must follow the addColumn
// calls in order and type.
class RobotPortSettingsTest : public QObject {
    Q_OBJECT

private slots:
    void goodFiles_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<zuv::PortType>("type");
        QTest::addColumn<QString>("device");
        QTest::addColumn<QList<unsigned>>("lines");
        QTest::addColumn<int>("strobe"); // -1: none

        // Expected wherever a row gives no linee, even for the types that refuse that key. The
        // position is the data bit: 17 carries D0, 12 carries D7. The numbers are written by hand,
        // so a change of the defaults shows up here.
        const QList<unsigned> pi{17, 18, 27, 22, 23, 24, 25, 12};
        QTest::newRow("parallel, its default device") << "[porta]\ntipo=parallela\n"
                                                      << zuv::PortType::Parallel << "" << pi << -1;
        QTest::newRow("parallel card named")
            << "[porta]\ntipo = parallela\ndispositivo = /dev/parport1\n"
            << zuv::PortType::Parallel << "/dev/parport1" << pi << -1;
        // The last line is 5 where the default has 12, so a parser that ignored linee and kept the
        // defaults would fail this row.
        QTest::newRow("gpio as in the example, comments everywhere")
            << "; robot\n# wiring of 2024\n[porta]\ntipo=gpio                 ; parallela | gpio\n"
               "dispositivo=gpiochip0     ; /dev/parport1\nlinee=17,18,27,22,23,24,25,5   ; "
               "D0..D7\n"
            << zuv::PortType::Gpio << "gpiochip0" << QList<unsigned>{17, 18, 27, 22, 23, 24, 25, 5}
            << -1;
        QTest::newRow("gpio by label, own lines, strobe, CRLF, blanks in the list")
            << "[porta]\r\ntipo=gpio\r\ndispositivo=pinctrl-rp1\r\nlinee= 0, 1 ,2,3,4,5,6,7\r\n"
               "linea_strobe=8\r\n"
            << zuv::PortType::Gpio << "pinctrl-rp1" << QList<unsigned>{0, 1, 2, 3, 4, 5, 6, 7} << 8;
        QTest::newRow("gpio defaults") << "[porta]\ntipo=gpio\n"
                                       << zuv::PortType::Gpio << "" << pi << -1;
        // The tipo of [finestra] must neither win nor count as a repeated key, and its x is no
        // unknown key. The device keeps its colons.
        QTest::newRow("ftdi by serial, other sections left alone")
            << "[finestra]\nx=3\ntipo=parallela\n[porta]\ntipo=ftdi\ndispositivo=s:0x0403:0x6014:"
               "FT1X\n"
            << zuv::PortType::Ftdi << "s:0x0403:0x6014:FT1X" << pi << -1;
        QTest::newRow("ftdi, the first chip found")
            << "[porta]\ntipo=ftdi" << zuv::PortType::Ftdi << "" << pi << -1;
        QTest::newRow("serial bridge by its stable name")
            << "[porta]\ntipo=seriale\ndispositivo=/dev/serial/by-id/usb-Arduino_Uno_8573-if00 ; "
               "Uno\n"
            << zuv::PortType::Serial << "/dev/serial/by-id/usb-Arduino_Uno_8573-if00" << pi << -1;
        QTest::newRow("serial bridge, the first Uno") << "[porta]\ntipo=seriale\n"
                                                      << zuv::PortType::Serial << "" << pi << -1;
        // The words are taken whatever their case; the values as written.
        QTest::newRow("words in capitals") << "[Porta]\nTIPO=GPIO\nDispositivo=PinCtrl-RP1\n"
                                           << zuv::PortType::Gpio << "PinCtrl-RP1" << pi << -1;
        QTest::newRow("byte order mark before the section")
            << "\xEF\xBB\xBF[porta]\r\ntipo=ftdi\r\n"
            << zuv::PortType::Ftdi << "" << pi << -1;
        // The # follows gpiochip4 without a blank and still starts a comment, so a value cannot
        // hold that sign itself.
        QTest::newRow("comments after # as after ;")
            << "[porta]\ntipo=gpio # header\ndispositivo=gpiochip4# Pi 5, older kernels\n"
               "linee=0,1,2,3,4,5,6,7 ; D0..D7\n"
            << zuv::PortType::Gpio << "gpiochip4" << QList<unsigned>{0, 1, 2, 3, 4, 5, 6, 7} << -1;
    }

    void goodFiles() {
        QFETCH(QString, text);
        QFETCH(zuv::PortType, type);
        QFETCH(QString, device);
        QFETCH(QList<unsigned>, lines);
        QFETCH(int, strobe);

        zuv::RobotPortSettings settings;
        try {
            settings = zuv::ParseRobotPortSettings(text.toStdString(), File);
        } catch (const zuv::SettingsError& e) {
            QFAIL(e.what());
        }
        QCOMPARE(settings.file, File);
        QCOMPARE(settings.type, type);
        QCOMPARE(QString::fromStdString(settings.device), device);
        QCOMPARE(QList<unsigned>(settings.lines.begin(), settings.lines.end()), lines);
        // Line numbers are unsigned and 0 is a real one, which leaves -1 free to mean that no
        // strobe was set.
        QCOMPARE(settings.strobeLine.has_value() ? int(*settings.strobeLine) : -1, strobe);
    }

    void badFiles_data() {
        QTest::addColumn<QString>("text");
        // The key the exception must name through key(), apart from its message. Faults of a
        // section, or of a line that is no key, name none.
        QTest::addColumn<QString>("key");
        // Pieces the message must hold besides the file's name: where, what
        // is wrong, what would be valid.
        QTest::addColumn<QStringList>("says");

        QTest::newRow("empty file") << ""
                                    << "" << QStringList{"manca la sezione [porta]"};
        QTest::newRow("only another section") << "[finestra]\ntipo=gpio\n"
                                              << "" << QStringList{"manca la sezione [porta]"};
        QTest::newRow("no type") << "[porta]\ndispositivo=gpiochip0\n"
                                 << "tipo"
                                 << QStringList{"manca la chiave tipo", "parallela, gpio, ftdi"};
        QTest::newRow("unknown type") << "[porta]\ntipo=stampante\n"
                                      << "tipo"
                                      << QStringList{"riga 2", "«stampante» non esiste",
                                                     "valori validi: parallela, gpio, ftdi"};
        // An unknown key is refused, not skipped. Otherwise linea written for linee would leave
        // the default lines in use without a word to the user.
        QTest::newRow("unknown key") << "[porta]\ntipo=gpio\nlinea=1,2,3,4,5,6,7,8\n"
                                     << "linea"
                                     << QStringList{"riga 3", "chiave linea: non esiste",
                                                    "tipo, dispositivo, linee, linea_strobe"};
        QTest::newRow("key of another type")
            << "[porta]\ntipo=ftdi\nlinee=1,2,3,4,5,6,7,8\n"
            << "linee" << QStringList{"riga 3", "non vale per tipo=ftdi", "tipo, dispositivo"};
        QTest::newRow("key twice")
            << "[porta]\ntipo=gpio\ntipo=ftdi\n"
            << "tipo" << QStringList{"riga 3", "compare di nuovo", "già alla riga 2"};
        // Once the comment is cut nothing is left. That is an error, whereas leaving the key out
        // altogether is accepted, as in the gpio defaults row.
        QTest::newRow("key without value")
            << "[porta]\ntipo=gpio\ndispositivo= ; none\n"
            << "dispositivo" << QStringList{"riga 3", "non ha un valore"};
        QTest::newRow("line that is no key")
            << "[porta]\ntipo gpio\n"
            << "" << QStringList{"riga 2", "«tipo gpio» non è né una sezione"};
        QTest::newRow("unclosed section") << "[porta\ntipo=gpio\n"
                                          << "" << QStringList{"riga 1", "«[porta»"};
        QTest::newRow("seven lines")
            << "[porta]\ntipo=gpio\nlinee=1,2,3,4,5,6,7\n"
            << "linee"
            << QStringList{"riga 3", "le linee sono 7, non otto", "linee=17,18,27,22,23,24,25,12"};
        QTest::newRow("nine lines") << "[porta]\ntipo=gpio\nlinee=1,2,3,4,5,6,7,8,9\n"
                                    << "linee" << QStringList{"le linee sono 9, non otto"};
        // Places are counted from 0 to match the data bits: in 1,2,3,4,5,6,7,2 the number 2 stands
        // at places 1 and 7, hence D1 and D7.
        QTest::newRow("a line twice") << "[porta]\ntipo=gpio\nlinee=1,2,3,4,5,6,7,2\n"
                                      << "linee"
                                      << QStringList{"la linea 2 compare due volte (D1 e D7)",
                                                     "otto numeri di linea diversi"};
        QTest::newRow("a line that is no number")
            << "[porta]\ntipo=gpio\nlinee=1,2,3,4,5,6,7,GPIO8\n"
            << "linee" << QStringList{"«GPIO8» non è un numero di linea"};
        // The sign has to be refused explicitly: a conversion such as strtoul accepts it and
        // wraps, and -8 cut to 32 bits would become 4294967288.
        QTest::newRow("a negative line") << "[porta]\ntipo=gpio\nlinee=1,2,3,4,5,6,7,-8\n"
                                         << "linee" << QStringList{"«-8» non è un numero di linea"};
        // The empty place counts as one of the eight, so the count is right and the fault reported
        // is the item itself.
        QTest::newRow("an empty place in the list")
            << "[porta]\ntipo=gpio\nlinee=1,2,,4,5,6,7,8\n"
            << "linee" << QStringList{"«» non è un numero di linea"};
        // linee is not given, so 22 clashes with the defaults, where it carries D3. The strobe
        // must be checked against the lines in force, not just those written in the file.
        QTest::newRow("strobe on a data line")
            << "[porta]\ntipo=gpio\nlinea_strobe=22\n"
            << "linea_strobe" << QStringList{"riga 3", "la linea 22 porta già uno dei dati"};
        QTest::newRow("strobe not a number")
            << "[porta]\ntipo=gpio\nlinea_strobe=6,7\n"
            << "linea_strobe" << QStringList{"«6,7» non è un numero di linea"};
        QTest::newRow("parallel device not a path")
            << "[porta]\ntipo=parallela\ndispositivo=parport1\n"
            << "dispositivo"
            << QStringList{"riga 3", "«parport1» non va bene per tipo=parallela", "/dev/parport1"};
        QTest::newRow("ftdi description without its kind")
            << "[porta]\ntipo=ftdi\ndispositivo=0x0403:0x6001\n"
            << "dispositivo"
            << QStringList{"«0x0403:0x6001» non va bene per tipo=ftdi", "i:0x0403:0x6001"};
        QTest::newRow("serial device not a path")
            << "[porta]\ntipo=seriale\ndispositivo=ttyACM0\n"
            << "dispositivo"
            << QStringList{"riga 3", "«ttyACM0» non va bene per tipo=seriale", "/dev/ttyACM0",
                           "/dev/serial/by-id/"};
        QTest::newRow("serial with a key of the GPIO lines")
            << "[porta]\ntipo=seriale\nlinee=2,3,4,5,6,7,8,9\n"
            << "linee" << QStringList{"riga 3", "non vale per tipo=seriale", "tipo, dispositivo"};
        QTest::newRow("serial type misspelt")
            << "[porta]\ntipo=serial\n"
            << "tipo" << QStringList{"«serial» non esiste", "parallela, gpio, ftdi, seriale"};
    }

    // What the file says is quoted short, and nothing in it can cut the
    // message short or hide: the whole message is checked, past any NUL.
    void badTextIsQuotedShortAndVisible_data() {
        // Bytes and not QString, because converting to QString would replace the invalid ones
        // before the parser could see them.
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("says");
        QTest::addColumn<QString>("tail"); // what must still be there after it

        // The length is given because a plain literal would end at the NUL: 8 bytes for the
        // heading and its newline, 11 for the rest.
        QTest::newRow("NUL in a value")
            << QByteArray("[porta]\ntipo=gp\0io\n", 19) << "«gp\\x00io» non esiste"
            << "valori validi";
        QTest::newRow("NUL in a key")
            << QByteArray("[porta]\ntipo=gpio\nli\0nee=1\n", 26) << "chiave li\\x00nee: non esiste"
            << "chiavi valide";
        QTest::newRow("control characters")
            << QByteArray("[porta]\ntipo=\x1b[2Jgpio\n") << "«\\x1B[2Jgpio»"
            << "valori validi";
        QTest::newRow("bytes that are not UTF-8")
            << QByteArray("[porta]\ntipo=gpio\xff\n") << "«gpio\\xFF»"
            << "valori validi";
        // These bytes are valid UTF-8 for U+200B, which shows as nothing, so escaping just the
        // invalid bytes would not reveal it.
        QTest::newRow("a zero-width mark")
            << QByteArray("[porta]\ntipo=gpio\xe2\x80\x8b\n") << "«gpio\\xE2\\x80\\x8B»"
            << "valori validi";
        QTest::newRow("a long line that is no key")
            << "[porta]\n" + QByteArray(100000, 'x') << "«" + QString(40, 'x') + "…»"
            << "non è né una sezione";
        QTest::newRow("a long value")
            << "[porta]\ntipo=" + QByteArray(5000, 'y') << "«" + QString(40, 'y') + "…»"
            << "valori validi";
        QTest::newRow("a BOM in the middle stays visible")
            << QByteArray("[porta]\n\xEF\xBB\xBFtipo=gpio\n")
            << "chiave \\xEF\\xBB\\xBFtipo: non esiste"
            << "chiavi valide";
    }
    void badTextIsQuotedShortAndVisible() {
        QFETCH(QByteArray, text);
        QFETCH(QString, says);
        QFETCH(QString, tail);
        try {
            zuv::ParseRobotPortSettings(std::string_view(text.constData(), text.size()), File);
            QFAIL("a file that cannot be used was accepted");
        } catch (const zuv::SettingsError& e) {
            // what() is a C string, read here up to its first NUL. A raw NUL copied from the file
            // would cut off the valid values behind it, and the check of tail would fail.
            const QString message = QString::fromUtf8(e.what());
            QVERIFY2(message.contains(says), qPrintable(says + " not in: " + message));
            // says was found just above, so its index is at least 0. A missing tail gives -1 and
            // fails like one that comes too early.
            QVERIFY2(message.indexOf(tail) > message.indexOf(says), qPrintable(message));
            QVERIFY2(message.size() < 400, qPrintable(message));
        }
    }

    void badFiles() {
        QFETCH(QString, text);
        QFETCH(QString, key);
        QFETCH(QStringList, says);
        try {
            zuv::ParseRobotPortSettings(text.toStdString(), File);
            QFAIL("a file that cannot be used was accepted");
        } catch (const zuv::SettingsError& e) {
            const QString message = QString::fromUtf8(e.what());
            QCOMPARE(QString::fromStdString(e.key()), key);
            QVERIFY2(message.startsWith(QString::fromStdString(
                         "Impostazioni della porta non valide nel file " + File + ": ")),
                     qPrintable(message));
            for (const QString& piece : says)
                QVERIFY2(message.contains(piece), qPrintable(piece + " not in: " + message));
        }
    }

    void candidates_data() {
        QTest::addColumn<QByteArray>("configHome");
        QTest::addColumn<QByteArray>("home");
        QTest::addColumn<QByteArray>("configDirs");
        QTest::addColumn<QStringList>("files");

        const QString tail = "/zuv-robot/zuv-robot.conf";
        QTest::newRow("nothing set") << QByteArray() << QByteArray("/home/ada") << QByteArray()
                                     << QStringList{"/home/ada/.config" + tail, "/etc/xdg" + tail};
        QTest::newRow("both set") << QByteArray("/cfg") << QByteArray("/home/ada")
                                  << QByteArray("/opt/a:/opt/b")
                                  << QStringList{"/cfg" + tail, "/opt/a" + tail, "/opt/b" + tail};
        // cfg is relative, so .config under the home is used instead. The other value splits into
        // rel, an empty entry and /opt/a. One good entry is enough to keep /etc/xdg out.
        QTest::newRow("relative and empty entries ignored")
            << QByteArray("cfg") << QByteArray("/home/ada") << QByteArray("rel::/opt/a")
            << QStringList{"/home/ada/.config" + tail, "/opt/a" + tail};
        QTest::newRow("no home") << QByteArray() << QByteArray() << QByteArray("")
                                 << QStringList{"/etc/xdg" + tail};
    }

    void candidates() {
        QFETCH(QByteArray, configHome);
        QFETCH(QByteArray, home);
        QFETCH(QByteArray, configDirs);
        QFETCH(QStringList, files);
        const auto text = [](const QByteArray& value) {
            // constData() of a null QByteArray points at an empty string, so isNull() must be
            // asked for an unset variable to arrive as nullptr.
            return value.isNull() ? nullptr : value.constData();
        };
        QStringList found;
        for (const std::string& file :
             zuv::SettingsFileCandidates(text(configHome), text(home), text(configDirs)))
            found << QString::fromStdString(file);
        QCOMPARE(found, files);
    }

    // The example installed with the documentation is a file the program
    // takes as it stands: the GPIO header with the default lines.
    void exampleFile() {
        QFile file(ZUV_EXAMPLE_SETTINGS);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const zuv::RobotPortSettings settings =
            zuv::ParseRobotPortSettings(file.readAll().toStdString(), ZUV_EXAMPLE_SETTINGS);
        QCOMPARE(settings.type, zuv::PortType::Gpio);
        QCOMPARE(settings.device, std::string("gpiochip0"));
        QCOMPARE(settings.lines, zuv::DefaultGpioLines);
        QVERIFY(!settings.strobeLine);
    }

    // The user's file wins over the system's; with neither, the parallel port.
    void loadsTheFirstFileFound() {
        QTemporaryDir user, system;
        QVERIFY(user.isValid() && system.isValid());
        // Both variables point at empty temporary folders before the first load. With one left
        // alone, a settings file of the machine running the test could decide the result.
        qputenv("XDG_CONFIG_HOME", user.path().toUtf8());
        qputenv("XDG_CONFIG_DIRS", system.path().toUtf8());
        const auto write = [](const QTemporaryDir& dir, const char* text) {
            QVERIFY(QDir(dir.path()).mkpath("zuv-robot"));
            std::ofstream(dir.filePath("zuv-robot/zuv-robot.conf").toStdString()) << text;
        };

        zuv::RobotPortSettings none = zuv::LoadRobotPortSettings();
        QCOMPARE(none.type, zuv::PortType::Parallel);
        QVERIFY(none.file.empty());
        QVERIFY(none.device.empty());

        // This file stays in place to the end. Its ftdi differs from the parallel default and from
        // the user's gpio, so the type tells which source was used.
        write(system, "[porta]\ntipo=ftdi\n");
        QCOMPARE(zuv::LoadRobotPortSettings().type, zuv::PortType::Ftdi);
        write(user, "[porta]\ntipo=gpio\n");
        const zuv::RobotPortSettings chosen = zuv::LoadRobotPortSettings();
        QCOMPARE(chosen.type, zuv::PortType::Gpio);
        QCOMPARE(QString::fromStdString(chosen.file), user.filePath("zuv-robot/zuv-robot.conf"));

        // A file that is there but cannot be read is an error, not a reason
        // to fall back on the next.
        QFile::remove(user.filePath("zuv-robot/zuv-robot.conf"));
        // A folder under the file's name exists but cannot be read as a file, even by root, whom
        // permission bits would not stop. The system's ftdi file is still there, so a loader that
        // moved on would return it and not throw.
        QVERIFY(QDir(user.path()).mkpath("zuv-robot/zuv-robot.conf"));
        QVERIFY_THROWS_EXCEPTION(zuv::SettingsError, zuv::LoadRobotPortSettings());
    }
};

QTEST_GUILESS_MAIN(RobotPortSettingsTest)
#include "tst_robot_port_settings.moc"

// The user's folder of the program, as the XDG base directories place it,
// and the settings file a message tells a person to change.
#include "ConfigFolder.h"

#include <QTest>

// Checks, for many settings of HOME and XDG_CONFIG_HOME, which configuration folder is found and
// how the settings file is written in messages. userFolder_data() supplies the rows, and
// userFolder() puts each row's two variables into the process environment before calling the
// functions under test. The environment outlives a row, so both variables are set or removed each
// time; otherwise a row would inherit the values of the row before.
class ConfigFolderTest : public QObject {
    Q_OBJECT

private slots:
    void userFolder_data() {
        QTest::addColumn<QByteArray>("configHome"); // null: unset
        QTest::addColumn<QByteArray>("home");
        QTest::addColumn<QString>("folder"); // null: none
        QTest::addColumn<QString>("inMessages");

        // Appended to the shortened folder, so a row expects the file in messages but only the
        // folder from UserConfigFolder().
        const QString conf = "/zuv-robot/zuv-robot.conf";
        QTest::newRow("HOME only")
            << QByteArray() << QByteArray("/home/ada") << "/home/ada/.config/zuv-robot"
            << "~/.config" + conf;
        QTest::newRow("XDG_CONFIG_HOME outside the home")
            << QByteArray("/cfg") << QByteArray("/home/ada") << "/cfg/zuv-robot"
            << "/cfg" + conf;
        // The home is replaced by "~" only in the message; the folder itself keeps its full path.
        QTest::newRow("XDG_CONFIG_HOME inside the home")
            << QByteArray("/home/ada/cfg") << QByteArray("/home/ada") << "/home/ada/cfg/zuv-robot"
            << "~/cfg" + conf;
        // Not the home folder, though its name begins as the home's does.
        QTest::newRow("a folder beside the home")
            << QByteArray("/home/adam/.config") << QByteArray("/home/ada")
            << "/home/adam/.config/zuv-robot"
            << "/home/adam/.config" + conf;
        QTest::newRow("relative XDG_CONFIG_HOME ignored")
            << QByteArray("cfg") << QByteArray("/home/ada") << "/home/ada/.config/zuv-robot"
            << "~/.config" + conf;
        // QByteArray("") is empty but not null, so the variable is set to nothing rather than
        // removed.
        QTest::newRow("empty XDG_CONFIG_HOME ignored")
            << QByteArray("") << QByteArray("/home/ada") << "/home/ada/.config/zuv-robot"
            << "~/.config" + conf;
        // The folder is joined as it stands, hence the double slash, yet the message must still
        // recognise the home and shorten it.
        QTest::newRow("HOME with a slash at the end")
            << QByteArray() << QByteArray("/home/ada/") << "/home/ada//.config/zuv-robot"
            << "~/.config" + conf;
        // With no folder to name, the message still has to point somewhere, so it falls back to
        // the "~/.config" form.
        QTest::newRow("no folder: the usual place")
            << QByteArray() << QByteArray() << QString() << "~/.config" + conf;
        QTest::newRow("relative HOME: the usual place")
            << QByteArray() << QByteArray("home/ada") << QString() << "~/.config" + conf;
    }

    void userFolder() {
        QFETCH(QByteArray, configHome);
        QFETCH(QByteArray, home);
        QFETCH(QString, folder);
        QFETCH(QString, inMessages);
        const auto set = [](const char* name, const QByteArray& value) {
            // Testing isNull() and not isEmpty() keeps the unset and the empty variable as two
            // different cases.
            if (value.isNull())
                qunsetenv(name);
            else
                qputenv(name, value);
        };
        set("XDG_CONFIG_HOME", configHome);
        set("HOME", home);

        const std::optional<std::string> found = zuv::UserConfigFolder();
        QCOMPARE(found ? QString::fromStdString(*found) : QString(), folder);
        QCOMPARE(QString::fromStdString(zuv::SettingsFileInMessages()), inMessages);
        // The file the program read is named as it is, wherever it was.
        QCOMPARE(zuv::SettingsFileInMessages("/etc/xdg/zuv-robot/zuv-robot.conf"),
                 std::string("/etc/xdg/zuv-robot/zuv-robot.conf"));
    }
};

QTEST_GUILESS_MAIN(ConfigFolderTest)
#include "tst_config_folder.moc"

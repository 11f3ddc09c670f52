// The launcher's runtime folder: its own, private, gone with it; the ones
// left by a launcher that was killed go at the next start, and nothing of
// another user's or of a running launcher is touched.
#include "RuntimeFolder.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const std::vector<std::string> Files{"a.sock", "Xauthority"};

// A folder as a launcher of process `pid` leaves it, with its files.
QString LeftBy(const QTemporaryDir& parent, pid_t pid, const QStringList& files) {
    const QString folder = parent.filePath("zuv-robot-remoto-" + QString::number(pid) + "-AbC123");
    QDir().mkpath(folder);
    for (const QString& name : files) {
        QFile file(folder + "/" + name);
        if (file.open(QIODevice::WriteOnly))
            file.close();
    }
    return folder;
}

pid_t DeadPid() {
    const pid_t pid = ::fork();
    if (pid == 0)
        ::_exit(0);
    ::waitpid(pid, nullptr, 0);
    return pid;
}

} // namespace

class RuntimeFolderTest : public QObject {
    Q_OBJECT

private slots:
    void privateAndGoneWithIt() {
        QTemporaryDir parent;
        ::setenv("XDG_RUNTIME_DIR", parent.path().toUtf8().constData(), 1);
        std::string path;
        {
            const zuv::RuntimeFolder folder(Files);
            path = folder.path();
            QVERIFY(QString::fromStdString(path).startsWith(parent.path() + "/zuv-robot-remoto-" +
                                                            QString::number(::getpid()) + "-"));
            struct stat status {};
            QVERIFY(::stat(path.c_str(), &status) == 0);
            QCOMPARE(status.st_mode & 07777, 0700u);
            QFile file(QString::fromStdString(folder.file("a.sock")));
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        QVERIFY(!QFileInfo::exists(QString::fromStdString(path)));
        ::unsetenv("XDG_RUNTIME_DIR");
        QCOMPARE(QString::fromStdString(zuv::RuntimeParent()), QString("/tmp"));
    }

    void staleFoldersCleared() {
        QTemporaryDir parent;
        const QString dead = LeftBy(parent, DeadPid(), {"a.sock", "Xauthority"});
        // Process 1 is no launcher: its number in a name is a stale one.
        const QString reused = LeftBy(parent, 1, {"a.sock"});
        const QString unknownInside = LeftBy(parent, DeadPid(), {"a.sock", "altro"});
        const QString notOurs = parent.filePath("zuv-robot-remoto-dati");
        QDir().mkpath(notOurs);
        // A launcher still running (its name as the kernel keeps it).
        int ready[2];
        QVERIFY(::pipe(ready) == 0);
        const pid_t running = ::fork();
        if (running == 0) {
            ::prctl(PR_SET_NAME, "zuv-robot-remoto");
            [[maybe_unused]] const ssize_t told = ::write(ready[1], "!", 1);
            ::pause();
            ::_exit(0);
        }
        char byte = 0;
        QCOMPARE(::read(ready[0], &byte, 1), static_cast<ssize_t>(1));
        ::close(ready[0]);
        ::close(ready[1]);
        const QString alive = LeftBy(parent, running, {"a.sock"});

        QCOMPARE(zuv::RemoveStaleRuntimeFolders(parent.path().toStdString(), Files), 2);
        ::kill(running, SIGKILL);
        ::waitpid(running, nullptr, 0);
        QVERIFY(!QFileInfo::exists(dead));
        QVERIFY(!QFileInfo::exists(reused));
        QVERIFY(QFileInfo::exists(unknownInside + "/altro"));
        QVERIFY(!QFileInfo::exists(unknownInside + "/a.sock"));
        QVERIFY(QFileInfo::exists(notOurs));
        QVERIFY(QFileInfo::exists(alive + "/a.sock"));
    }

    void anotherUsersFolderLeft() {
        if (::geteuid() != 0)
            QSKIP("only root can make a folder of another user's");
        QTemporaryDir parent;
        const QString foreign = LeftBy(parent, DeadPid(), {"a.sock"});
        QVERIFY(::chown(foreign.toUtf8().constData(), 65534, 65534) == 0);
        QCOMPARE(zuv::RemoveStaleRuntimeFolders(parent.path().toStdString(), Files), 0);
        QVERIFY(QFileInfo::exists(foreign + "/a.sock"));
    }
};

QTEST_GUILESS_MAIN(RuntimeFolderTest)
#include "tst_runtime_folder.moc"

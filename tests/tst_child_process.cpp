// A program run by another: what it gets (only the descriptors it is given,
// default signals, its own process group), that a failed start is known at
// once, that it dies with its parent, and that a stop ends it in a bounded
// time however stuck it is.
#include "ChildProcess.h"
#include "FileDescriptor.h"
#include "SystemError.h"

#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// Everything the child wrote on the pipe given as its output, until it ends.
std::string OutputOf(zuv::ChildSpec spec) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return "pipe2 failed";
    zuv::FileDescriptor readEnd(fds[0]);
    zuv::FileDescriptor writeEnd(fds[1]);
    spec.output = writeEnd.get();
    zuv::ChildProcess child(spec);
    writeEnd.reset();
    std::string text;
    char buffer[512];
    for (ssize_t got; (got = ::read(readEnd.get(), buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(got));
    while (!child.ended())
        std::this_thread::sleep_for(5ms);
    return text;
}

bool Alive(pid_t pid) {
    return ::kill(pid, 0) == 0;
}

} // namespace

class ChildProcessTest : public QObject {
    Q_OBJECT

private slots:
    void exitStatusIsKept_data() {
        QTest::addColumn<QString>("script");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("said");
        QTest::newRow("success") << "exit 0" << 0 << "è uscito con il codice 0";
        QTest::newRow("failure") << "exit 3" << 3 << "è uscito con il codice 3";
        QTest::newRow("killed") << "kill -KILL $$" << 137 << "è stato fermato dal segnale SIGKILL";
    }
    void exitStatusIsKept() {
        QFETCH(QString, script);
        zuv::ChildProcess child({{"/bin/sh", "-c", script.toStdString()}, {}, -1, {}});
        QVERIFY(child.running());
        QTRY_VERIFY(child.ended());
        QTEST(zuv::ExitCodeOf(child.status()), "code");
        QTEST(QString::fromStdString(zuv::DescribeExit(child.status())), "said");
    }

    // A program that is missing or not executable is an error here, in
    // Italian, with the errno's name; nothing is left running.
    void failedStartIsKnownAtOnce_data() {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("said");
        QTest::newRow("no such name on PATH") << "zuv-programma-che-non-esiste"
                                              << "non è in nessuna cartella di PATH [ENOENT]";
        QTest::newRow("no such path") << "/nessuna/cartella/programma"
                                      << "[ENOENT]";
        QTest::newRow("not executable") << "NOT-EXECUTABLE"
                                        << "[EACCES]";
    }
    void failedStartIsKnownAtOnce() {
        QFETCH(QString, program);
        QTemporaryDir folder;
        if (program == "NOT-EXECUTABLE") {
            program = folder.filePath("testo");
            QFile file(program);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("#!/bin/sh\n");
        }
        try {
            zuv::ChildProcess child({{program.toStdString()}, {}, -1, {}});
            QFAIL("started");
        } catch (const zuv::SystemError& error) {
            QFETCH(QString, said);
            QVERIFY2(QString(error.what()).contains("impossibile eseguire"), error.what());
            QVERIFY2(QString(error.what()).contains(said), error.what());
        }
    }

    // Only 0, 1, 2 and the descriptors it is given, renumbered from 3, even
    // one the parent left inheritable far above 1023.
    void onlyTheGivenDescriptorsReachIt() {
        int fds[2];
        QVERIFY(::pipe(fds) == 0); // not close-on-exec, on purpose
        zuv::FileDescriptor a(fds[0]);
        zuv::FileDescriptor b(fds[1]);
        // As high as this user may go, past 1023 where the limit allows.
        rlimit limit{};
        ::getrlimit(RLIMIT_NOFILE, &limit);
        limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 4096);
        ::setrlimit(RLIMIT_NOFILE, &limit);
        zuv::FileDescriptor high(::fcntl(
            a.get(), F_DUPFD, static_cast<int>(std::min<rlim_t>(limit.rlim_cur - 1, 2000))));
        QVERIFY(high.valid());
        // No pipeline in the shell: it would hold a pipe's ends of its own
        // while ls lists its descriptors.
        const std::string listed =
            OutputOf({{"/bin/sh", "-c", "ls -x -w 200 /proc/$$/fd; readlink /proc/$$/fd/3"},
                      {},
                      -1,
                      {b.get()}});
        QCOMPARE(QString::fromStdString(listed).section('\n', 0, 0).simplified(),
                 QString("0 1 2 3"));
        QVERIFY2(QString::fromStdString(listed).section('\n', 1, 1).startsWith("pipe:["),
                 listed.c_str());
    }

    // Its environment is exactly the one given; its signals are at their
    // default even when the parent blocks or ignores them; it leads a
    // process group of its own; its standard input is /dev/null.
    void startsClean() {
        sigset_t blocked;
        sigemptyset(&blocked);
        sigaddset(&blocked, SIGTERM);
        sigaddset(&blocked, SIGINT);
        QVERIFY(::pthread_sigmask(SIG_BLOCK, &blocked, nullptr) == 0);
        std::signal(SIGPIPE, SIG_IGN);
        // Signal 32 is one the C library keeps for itself and will not set;
        // a CI runner was seen to start us with it ignored. Under qemu-user
        // the emulator itself ignores the host's signal 32, which the child
        // (a host program) inherits from it, not from us: there that one bit
        // is left out.
        unsigned long ignored[8] = {};
        ignored[0] = reinterpret_cast<unsigned long>(SIG_IGN);
        const unsigned long standard[8] = {};
        const bool native = QByteArray(ZUV_TEST_EMULATOR).isEmpty();
        if (native)
            QVERIFY(::syscall(SYS_rt_sigaction, 32, ignored, nullptr, (NSIG - 1) / 8) == 0);
        const std::string said =
            OutputOf({{"/bin/sh", "-c",
                       "echo \"$ZUV_A $HOME\"; grep -E '^(SigBlk|SigIgn)' /proc/self/status; "
                       "cut -d' ' -f1,5 /proc/$$/stat; readlink /proc/self/fd/0"},
                      {"ZUV_A=uno"},
                      -1,
                      {}});
        ::pthread_sigmask(SIG_UNBLOCK, &blocked, nullptr);
        std::signal(SIGPIPE, SIG_DFL);
        if (native)
            ::syscall(SYS_rt_sigaction, 32, standard, nullptr, (NSIG - 1) / 8);
        const QStringList lines = QString::fromStdString(said).split('\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 5);
        QCOMPARE(lines[0], QString("uno "));
        QCOMPARE(lines[1].simplified(), QString("SigBlk: 0000000000000000"));
        const QStringList ignoredMask = lines[2].simplified().split(' ');
        QCOMPARE(ignoredMask.value(0), QString("SigIgn:"));
        bool read = false;
        qulonglong ignoredNow = ignoredMask.value(1).toULongLong(&read, 16);
        QVERIFY2(read, qPrintable(lines[2]));
        if (!native)
            ignoredNow &= ~(1ULL << (32 - 1));
        QCOMPARE(ignoredNow, 0ULL);
        const QStringList ids = lines[3].simplified().split(' ');
        QCOMPARE(ids.value(0), ids.value(1));
        QCOMPARE(lines[4], QString("/dev/null"));
    }

    // Its parent killed outright (SIGKILL): the child is sent SIGTERM.
    void endsWithItsParent() {
        int fds[2];
        QVERIFY(::pipe2(fds, O_CLOEXEC) == 0);
        zuv::FileDescriptor readEnd(fds[0]);
        zuv::FileDescriptor writeEnd(fds[1]);
        const pid_t parent = ::fork();
        QVERIFY(parent >= 0);
        if (parent == 0) {
            zuv::ChildProcess child({{"/bin/sleep", "60"}, {}, -1, {}});
            const pid_t pid = child.pid();
            [[maybe_unused]] const ssize_t told = ::write(writeEnd.get(), &pid, sizeof pid);
            ::pause();
            ::_exit(0);
        }
        writeEnd.reset();
        pid_t grandchild = 0;
        QCOMPARE(::read(readEnd.get(), &grandchild, sizeof grandchild),
                 static_cast<ssize_t>(sizeof grandchild));
        QVERIFY(Alive(grandchild));
        ::kill(parent, SIGKILL);
        ::waitpid(parent, nullptr, 0);
        QTRY_VERIFY_WITH_TIMEOUT(
            !Alive(grandchild) ||
                [&] {
                    // Reparented to a subreaper that has not reaped it yet: a zombie.
                    char state = 0;
                    FILE* stat =
                        std::fopen(("/proc/" + std::to_string(grandchild) + "/stat").c_str(), "r");
                    if (stat != nullptr) {
                        [[maybe_unused]] const int read = std::fscanf(stat, "%*d %*s %c", &state);
                        std::fclose(stat);
                    }
                    return state == 'Z';
                }(),
            5000);
    }

    // However it is stuck, a stop ends it: after the grace (at least that
    // long) with SIGKILL; at once when the hurry descriptor is readable.
    void stopIsBounded_data() {
        QTest::addColumn<QString>("script");
        QTest::addColumn<bool>("stopped");
        QTest::addColumn<bool>("hurry");
        QTest::addColumn<int>("outcome");
        QTest::newRow("ends when asked")
            << "exec sleep 60" << false << false << static_cast<int>(zuv::StopOutcome::Ended);
        QTest::newRow("ignores SIGTERM") << "trap '' TERM; while :; do sleep 0.05; done" << false
                                         << false << static_cast<int>(zuv::StopOutcome::Killed);
        // A stopped process that handles SIGTERM (as the panel does) cannot
        // run its handler; one that does not is ended by the kernel at once.
        QTest::newRow("stopped (SIGSTOP), handling SIGTERM")
            << "trap 'exit 0' TERM; while :; do sleep 0.05; done" << true << false
            << static_cast<int>(zuv::StopOutcome::Killed);
        QTest::newRow("stopped, handling SIGTERM, hurried")
            << "trap 'exit 0' TERM; while :; do sleep 0.05; done" << true << true
            << static_cast<int>(zuv::StopOutcome::Killed);
    }
    void stopIsBounded() {
        QFETCH(QString, script);
        QFETCH(bool, stopped);
        QFETCH(bool, hurry);
        zuv::ChildProcess child({{"/bin/sh", "-c", script.toStdString()}, {}, -1, {}});
        std::this_thread::sleep_for(100ms); // its trap in place
        if (stopped)
            ::kill(child.pid(), SIGSTOP);
        int fds[2];
        QVERIFY(::pipe2(fds, O_CLOEXEC) == 0);
        zuv::FileDescriptor readEnd(fds[0]);
        zuv::FileDescriptor writeEnd(fds[1]);
        if (hurry)
            QCOMPARE(::write(writeEnd.get(), "!", 1), static_cast<ssize_t>(1));
        const auto grace = 300ms;
        const auto began = std::chrono::steady_clock::now();
        const zuv::StopOutcome outcome = child.stop(grace, readEnd.get());
        const auto took = std::chrono::steady_clock::now() - began;
        QTEST(static_cast<int>(outcome), "outcome");
        QVERIFY(!child.running());
        if (outcome == zuv::StopOutcome::Killed && !hurry)
            QVERIFY(took >= grace);
        if (hurry)
            QVERIFY(took < grace);
    }

    void environmentWithReplacesAndRemoves() {
        ::setenv("ZUV_TEST_KEEP", "1", 1);
        ::setenv("ZUV_TEST_DROP", "1", 1);
        ::setenv("ZUV_TEST_SET", "vecchio", 1);
        const auto environment = zuv::EnvironmentWith({"ZUV_TEST_SET=nuovo"}, {"ZUV_TEST_DROP"});
        const auto count = [&](const std::string& entry) {
            return std::count(environment.begin(), environment.end(), entry);
        };
        QCOMPARE(count("ZUV_TEST_KEEP=1"), 1);
        QCOMPARE(count("ZUV_TEST_DROP=1"), 0);
        QCOMPARE(count("ZUV_TEST_SET=vecchio"), 0);
        QCOMPARE(count("ZUV_TEST_SET=nuovo"), 1);
    }
};

QTEST_GUILESS_MAIN(ChildProcessTest)
#include "tst_child_process.moc"

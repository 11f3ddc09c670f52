// The real-time priority lent to the thread that plays the steps: lent while a
// command plays and only then, never changing what is written, and a thread
// that runs away at that priority is stopped.
#include "Finestra.h"
#include "PriorityLender.h"
#include "RealtimeRunTime.h"
#include "StepScheduling.h"

#include <QApplication>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <cstdint>

#include <cerrno>
#include <chrono>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Fields of /proc/<pid>/task/<tid>/stat after the command name: the kernel's
// "priority" (field 18: 0 to 39 for ordinary threads, -2 for real-time
// priority 1) and "policy" (field 41).
struct ThreadScheduling {
    int priority = 0;
    int policy = -1;
};

ThreadScheduling SchedulingOf(const QString& statPath) {
    QFile file(statPath);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray text = file.readAll();
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    // fields[0] is field 3 (the state).
    return {fields.value(15).toInt(), fields.value(38).toInt()};
}

ThreadScheduling ThisThread() {
    return SchedulingOf(QStringLiteral("/proc/thread-self/stat"));
}

ThreadScheduling Thread(pid_t tid) {
    return SchedulingOf(QStringLiteral("/proc/self/task/%1/stat").arg(tid));
}

constexpr int KernelPriorityOfRealtime(int priority) {
    return -1 - priority;
}

// The lender picks a loan up on its own thread; a few microseconds as a rule.
bool BoostedWithin(std::chrono::milliseconds limit, int wanted) {
    const auto deadline = Clock::now() + limit;
    while (ThisThread().priority != wanted) {
        if (Clock::now() > deadline)
            return false;
        QTest::qSleep(1);
    }
    return true;
}

// Records each write with the priority its thread ran at when it was made.
class WatchingPort final : public zuv::ParallelPort {
public:
    struct Write {
        zuv::PortRegister reg;
        std::uint8_t value;
        Clock::time_point at;
        int priority;
    };
    void write(zuv::PortRegister reg, std::uint8_t value) override {
        writes.push_back({reg, value, Clock::now(), ThisThread().priority});
    }
    QStringList lines() const {
        QStringList result;
        for (const Write& w : writes)
            result << QString::asprintf("0x%03X 0x%02X",
                                        w.reg == zuv::PortRegister::Data ? 0x378u : 0x37Au,
                                        static_cast<unsigned>(w.value));
        return result;
    }
    std::vector<Write> writes;
};

QStringList CommandWrites(const QList<int>& patterns) {
    QStringList lines;
    for (int p : patterns)
        lines << "0x37A 0x00"
              << "0x37A 0x01" << QString::asprintf("0x378 0x%02X", p);
    return lines;
}

} // namespace

class StepSchedulingTest : public QObject {
    Q_OBJECT

    // A lender at real-time priority 1, or a skip saying why there is none.
    bool realtimeLender(zuv::PriorityLender& lender) {
        if (!zuv::PriorityLender::kernelLends()) {
            QTest::qSkip("this kernel lends no priorities (FUTEX_LOCK_PI fails: an emulator?)",
                         __FILE__, __LINE__);
            return false;
        }
        const int error = lender.makeRealtime(zuv::StepScheduling::Priority);
        if (error != 0) {
            rlimit limit{};
            ::getrlimit(RLIMIT_RTPRIO, &limit);
            QTest::qSkip(qPrintable(QStringLiteral("this process may not use real-time scheduling "
                                                   "(RLIMIT_RTPRIO %1, no CAP_SYS_NICE: %2)")
                                        .arg(limit.rlim_cur)
                                        .arg(::strerrorname_np(error))),
                         __FILE__, __LINE__);
            return false;
        }
        return true;
    }

private slots:
    void initTestCase() {
        // The limit is set before anything here runs at a real-time priority.
        QCOMPARE(zuv::CapRealtimeRunTime(), 0);
    }

    void runTimeIsCappedNeverRaised() {
        rlimit limit{};
        QCOMPARE(::getrlimit(RLIMIT_RTTIME, &limit), 0);
        QCOMPARE(limit.rlim_max, rlim_t(zuv::RealtimeRunLimit.count()));
        QCOMPARE(limit.rlim_cur, limit.rlim_max / 2);
        QCOMPARE(zuv::CapRealtimeRunTime(std::chrono::milliseconds(200)), 0);
        QCOMPARE(::getrlimit(RLIMIT_RTTIME, &limit), 0);
        QCOMPARE(limit.rlim_max, rlim_t(zuv::RealtimeRunLimit.count()));
        // Too short for a step: refused, and the limit stays as it was.
        QCOMPARE(zuv::CapRealtimeRunTime(zuv::ShortestRealtimeRunLimit / 2), ERANGE);
        QCOMPARE(::getrlimit(RLIMIT_RTTIME, &limit), 0);
        QCOMPARE(limit.rlim_max, rlim_t(zuv::RealtimeRunLimit.count()));
    }

    void lenderWithoutPriorityLendsNothing() {
        zuv::PriorityLender lender;
        QCOMPARE(lender.realtimePriority(), 0);
        const int before = ThisThread().priority;
        const zuv::PriorityLender::Loan loan = lender.lend();
        QVERIFY(!loan.lent());
        QTest::qSleep(20);
        QCOMPARE(ThisThread().priority, before);
    }

    void loanLastsAsLongAsItLives() {
        zuv::PriorityLender lender;
        if (!realtimeLender(lender))
            return;
        // The lender's own policy, as every tool reads it: round robin,
        // priority 1, and reset for any child it would fork.
        QCOMPARE(Thread(lender.threadId()).policy, SCHED_RR);
        QCOMPARE(Thread(lender.threadId()).priority, KernelPriorityOfRealtime(1));
        const ThreadScheduling before = ThisThread();
        QVERIFY(before.priority >= 0);
        for (int round = 0; round < 3; ++round) {
            {
                const zuv::PriorityLender::Loan loan = lender.lend();
                QVERIFY(loan.lent());
                QVERIFY(BoostedWithin(std::chrono::milliseconds(500), KernelPriorityOfRealtime(1)));
                // Lent, not given: the borrower's own policy stays ordinary.
                QCOMPARE(ThisThread().policy, SCHED_OTHER);
                // A second loan of the same thread would wait for itself.
                QVERIFY(!lender.lend().lent());
            }
            QCOMPARE(ThisThread().priority, before.priority);
        }
    }

    // Every button plays exactly its writes with a loan as without, each
    // pause at least a step's; a motion command's steps run at the lent
    // priority, and the panel is back at its own as soon as the click is over.
    void panelPlaysTheSameWritesWhileLent_data() {
        QTest::addColumn<bool>("lent");
        QTest::addColumn<QStringList>("writes");
        const QList<std::pair<const char*, QList<int>>> buttons = {
            {"ButtonAvanti", {0x99, 0xA5, 0x66, 0x5A}}, {"Button1", {0x99, 0x55, 0x66, 0xAA}},
            {"Button3", {0x99, 0xAA, 0x66, 0x55}},      {"Button4", {0x99, 0x5A, 0x66, 0xA5}},
            {"Button5", {0x90, 0xA0, 0x60, 0x50}},      {"Button6", {0x90, 0x50, 0x60, 0xA0}},
            {"Button7", {0x09, 0x0A, 0x06, 0x05}},      {"Button8", {0x09, 0x05, 0x06, 0x0A}},
        };
        for (bool lent : {false, true}) {
            for (const auto& [button, patterns] : buttons)
                QTest::addRow("%s %s", button, lent ? "lent" : "own")
                    << lent << CommandWrites(patterns);
            QTest::addRow("btnRead %s", lent ? "lent" : "own")
                << lent << QStringList{"0x37A 0x01", "0x378 0x00", "0x37A 0x00"};
        }
    }
    void panelPlaysTheSameWritesWhileLent() {
        QFETCH(bool, lent);
        QFETCH(QStringList, writes);
        zuv::PriorityLender lender;
        if (lent && !realtimeLender(lender))
            return;
        WatchingPort port;
        TForm1 form(port);
        form.setPriorityLender(&lender);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        const int own = ThisThread().priority;
        const QString button = QString::fromLatin1(QTest::currentDataTag()).section(' ', 0, 0);
        QTest::mouseClick(form.findChild<QPushButton*>(button), Qt::LeftButton);
        QCOMPARE(port.lines(), writes);
        const bool motion = button != QLatin1String("btnRead");
        for (std::size_t i = 0; i < port.writes.size(); ++i) {
            const WatchingPort::Write& w = port.writes[i];
            if (i % 3 == 2 && i + 1 < port.writes.size())
                QVERIFY(port.writes[i + 1].at - w.at >= std::chrono::milliseconds(20));
            // The first step's writes may come before the lender has
            // picked the loan up; from the second step on it has.
            if (i >= 3)
                QCOMPARE(w.priority, lent && motion ? KernelPriorityOfRealtime(1) : own);
        }
        if (!lent || !motion)
            QCOMPARE(port.writes.front().priority, own);
        QCOMPARE(ThisThread().priority, own);
    }

    // A thread that spins at the lent priority is stopped by the kernel
    // within RLIMIT_RTTIME, and says why, instead of taking a processor from
    // the desktop for ever.
    void runawayIsStopped() {
        zuv::PriorityLender lender;
        if (!realtimeLender(lender))
            return;
        if (QByteArray(ZUV_TEST_EMULATOR).size() > 0)
            QSKIP("under qemu-user the spinning thread and its SIGXCPU are the emulator's; the "
                  "native runs check it");
        QProcess runaway;
        runaway.start(QStringLiteral(ZUV_REALTIME_RUNAWAY), QStringList());
        QVERIFY(runaway.waitForStarted());
        QVERIFY2(runaway.waitForFinished(10000), "the spinning thread was not stopped in 10 s");
        QCOMPARE(runaway.exitStatus(), QProcess::CrashExit);
        const QString said = QString::fromUtf8(runaway.readAllStandardError());
        QVERIFY2(said.contains(QStringLiteral("RLIMIT_RTTIME")), qPrintable(said));
        QVERIFY2(said.contains(QStringLiteral("Il programma si ferma")), qPrintable(said));
    }
};

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    StepSchedulingTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_step_scheduling.moc"

// SIGINT and SIGTERM become a byte to read, once; the actions found before
// come back afterwards.
#include "ShutdownSignals.h"

#include <QTest>

#include <csignal>
#include <poll.h>

namespace {

void (*HandlerOf(int signo))(int) {
    struct sigaction current {};
    sigaction(signo, nullptr, &current);
    return current.sa_handler;
}

bool Readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
}

} // namespace

class ShutdownSignalsTest : public QObject {
    Q_OBJECT

private slots:
    void signalBecomesAByteToRead_data() {
        QTest::addColumn<int>("signo");
        QTest::newRow("SIGINT") << SIGINT;
        QTest::newRow("SIGTERM") << SIGTERM;
    }
    void signalBecomesAByteToRead() {
        QFETCH(int, signo);
        std::signal(signo, SIG_IGN);
        {
            zuv::ShutdownSignals shutdown;
            QVERIFY(!Readable(shutdown.fd()));
            QCOMPARE(shutdown.take(), 0);

            std::raise(signo);
            QVERIFY(Readable(shutdown.fd()));
            QCOMPARE(shutdown.take(), signo);
            QCOMPARE(shutdown.take(), 0);
            // A second one would end the process without asking.
            QVERIFY(HandlerOf(signo) == SIG_DFL);
        }
        QVERIFY(HandlerOf(signo) == SIG_IGN);
        std::signal(signo, SIG_DFL);
    }

    void onlyOneAtATime() {
        zuv::ShutdownSignals first;
        QVERIFY_THROWS_EXCEPTION(std::logic_error, zuv::ShutdownSignals());
    }
};

QTEST_APPLESS_MAIN(ShutdownSignalsTest)
#include "tst_shutdown_signals.moc"

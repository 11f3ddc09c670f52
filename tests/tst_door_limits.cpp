// What the door grants and to whom: the back-off after wrong passwords,
// kept per client; who a client is (its address, and on the loopback its
// user); how many connections it keeps, which it pushes out, when it ends
// them; and the port it opens, or why it cannot.
#include "DoorRegistry.h"
#include "FileDescriptor.h"
#include "ListeningSocket.h"
#include "LoginBackoff.h"
#include "PeerIdentity.h"
#include "StartRefusal.h"

#include <QTest>
#include <cstdint>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using Clock = zuv::LoginBackoff::Clock;

// A connected pair: the first end stands for a connection of the door's.
struct Pair {
    zuv::FileDescriptor door;
    zuv::FileDescriptor other;
};

Pair MakePair() {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        return {};
    return {zuv::FileDescriptor(fds[0]), zuv::FileDescriptor(fds[1])};
}

// Whether the door's end was shut down: the other end reads its end.
bool Shut(const Pair& pair) {
    char byte = 0;
    return ::recv(pair.other.get(), &byte, 1, MSG_DONTWAIT) == 0;
}

sockaddr_storage Endpoint(const char* address, unsigned port) {
    sockaddr_storage storage{};
    auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
    if (::inet_pton(AF_INET, address, &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(static_cast<std::uint16_t>(port));
    } else {
        ::inet_pton(AF_INET6, address, &v6->sin6_addr);
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(static_cast<std::uint16_t>(port));
    }
    return storage;
}

zuv::DoorLimits SmallLimits() {
    zuv::DoorLimits limits;
    limits.connections = 4;
    limits.perClient = 2;
    limits.viewers = 1;
    return limits;
}

} // namespace

class DoorLimitsTest : public QObject {
    Q_OBJECT

private slots:
    void backoffSchedule_data() {
        QTest::addColumn<unsigned>("failures");
        QTest::addColumn<int>("seconds");
        QTest::newRow("a typo") << 1u << 0;
        QTest::newRow("a second look") << 2u << 0;
        QTest::newRow("third") << 3u << 2;
        QTest::newRow("fourth") << 4u << 4;
        QTest::newRow("tenth") << 10u << 256;
        QTest::newRow("eleventh: five minutes at most") << 11u << 300;
        QTest::newRow("thousandth") << 1000u << 300;
    }
    void backoffSchedule() {
        QFETCH(unsigned, failures);
        QTEST(static_cast<int>(
                  std::chrono::duration_cast<std::chrono::seconds>(zuv::BackoffAfter(failures))
                      .count()),
              "seconds");
    }

    // One client's wrong passwords make it wait, nobody else; the right
    // one, or an hour of quiet, starts it afresh.
    void backoffPerClient() {
        zuv::LoginBackoff backoff;
        const Clock::time_point now{};
        for (int i = 0; i < 4; ++i)
            backoff.failed("192.168.1.66", now);
        QCOMPARE(backoff.waitFor("192.168.1.66", now), Clock::duration(4s));
        QCOMPARE(backoff.waitFor("192.168.1.66", now + 3s), Clock::duration(1s));
        QCOMPARE(backoff.waitFor("192.168.1.66", now + 4s), Clock::duration::zero());
        QCOMPARE(backoff.waitFor("192.168.1.10", now), Clock::duration::zero());
        QCOMPARE(backoff.waitFor("127.0.0.1, utente 1000", now), Clock::duration::zero());
        QCOMPARE(backoff.failed("192.168.1.66", now + 5s), 5u);
        QCOMPARE(backoff.failed("192.168.1.66", now + 2h), 1u);
        backoff.failed("192.168.1.66", now + 2h);
        backoff.failed("192.168.1.66", now + 2h);
        backoff.succeeded("192.168.1.66");
        QCOMPARE(backoff.waitFor("192.168.1.66", now + 2h), Clock::duration::zero());
    }

    // A flood from ever new addresses: the book stays bounded, and the ones
    // still waiting are kept before the ones whose wait is over.
    void backoffBounded() {
        zuv::LoginBackoff backoff;
        const Clock::time_point now{};
        for (int i = 0; i < 3; ++i)
            backoff.failed("paziente", now);
        for (std::size_t i = 0; i < zuv::MostBackoffClients + 100; ++i)
            backoff.failed("10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256),
                           now + 1ms);
        QVERIFY(backoff.clients() <= zuv::MostBackoffClients);
        QVERIFY(backoff.waitFor("paziente", now + 1ms) > Clock::duration::zero());
    }

    // On the loopback, the user who owns the other end: a row of
    // /proc/net/tcp (local, then remote end) and of /proc/net/tcp6.
    void ownerOnTheLoopback_data() {
        QTest::addColumn<QString>("table");
        QTest::addColumn<QString>("peer");
        QTest::addColumn<unsigned>("peerPort");
        QTest::addColumn<int>("owner"); // -1: not found
        const QString heading =
            "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  "
            "timeout inode\n";
        // Words as a little-endian machine prints them: 127.0.0.1 is
        // 0100007F, port 0x17C0 (6080) and 0xC350 (50000).
        QTest::newRow("the other end's row")
            << heading + "   0: 0100007F:17C0 0100007F:C350 01 "
                         "00000000:00000000 00:00000000 00000000     0 "
                         "0 11 1\n"
                         "   1: 0100007F:C350 0100007F:17C0 01 "
                         "00000000:00000000 00:00000000 00000000  1000 "
                         "0 12 1\n"
            << "127.0.0.1" << 50000u << 1000;
        QTest::newRow("only the door's end")
            << heading + "   0: 0100007F:17C0 0100007F:C350 01 "
                         "00000000:00000000 00:00000000 00000000     0 "
                         "0 11 1\n"
            << "127.0.0.1" << 50000u << -1;
        QTest::newRow("IPv6") << heading + "   0: 00000000000000000000000001000000:C350 "
                                           "00000000000000000000000001000000:17C0 01 "
                                           "00000000:00000000 00:00000000 00000000  1001 0 13 1\n"
                              << "::1" << 50000u << 1001;
    }
    void ownerOnTheLoopback() {
        if (QSysInfo::ByteOrder != QSysInfo::LittleEndian)
            QSKIP("the rows are written as a little-endian machine prints them");
        QFETCH(QString, table);
        QFETCH(QString, peer);
        QFETCH(unsigned, peerPort);
        const QByteArray address = peer.toUtf8();
        const auto owner =
            zuv::OwnerInSocketTable(table.toStdString(), Endpoint(address.constData(), peerPort),
                                    Endpoint(address.constData(), 6080));
        QTEST(owner ? static_cast<int>(*owner) : -1, "owner");
    }

    // A real connection on the loopback is named with this process's user.
    void loopbackClientNamedWithItsUser() {
        zuv::FileDescriptor listening = zuv::ListenOnTcp("127.0.0.1", 0, "");
        sockaddr_in address{};
        socklen_t size = sizeof address;
        ::getsockname(listening.get(), reinterpret_cast<sockaddr*>(&address), &size);
        zuv::FileDescriptor client(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        QVERIFY(::connect(client.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) ==
                0);
        zuv::FileDescriptor accepted(::accept4(listening.get(), nullptr, nullptr, SOCK_CLOEXEC));
        QCOMPARE(QString::fromStdString(zuv::ClientName(accepted.get())),
                 "127.0.0.1, utente " + QString::number(::getuid()));
        const sockaddr_storage mapped = Endpoint("::ffff:192.168.1.7", 1);
        QCOMPARE(QString::fromStdString(zuv::AddressText(mapped)), QString("192.168.1.7"));
    }

    // Each client its share; when every place is taken, the oldest
    // connection short of the password of the client that holds the most
    // goes; viewers and connections being checked are never pushed out.
    void admission() {
        zuv::DoorRegistry registry(SmallLimits());
        const auto now = Clock::now();
        Pair pairs[6];
        for (Pair& pair : pairs)
            pair = MakePair();
        const auto a1 = registry.admit("a", pairs[0].door.get(), now);
        const auto a2 = registry.admit("a", pairs[1].door.get(), now + 1ms);
        QVERIFY(a1 && a2);
        QVERIFY(!registry.admit("a", pairs[2].door.get(), now + 2ms));
        const auto b1 = registry.admit("b", pairs[2].door.get(), now + 3ms);
        const auto c1 = registry.admit("c", pairs[3].door.get(), now + 4ms);
        QVERIFY(b1 && c1);
        registry.enter(*b1, zuv::DoorStage::Checking, now + 1h);
        // Full: "a" holds the most; its oldest goes.
        const auto d1 = registry.admit("d", pairs[4].door.get(), now + 5ms);
        QVERIFY(d1);
        QVERIFY(Shut(pairs[0]));
        QVERIFY(!Shut(pairs[1]) && !Shut(pairs[2]) && !Shut(pairs[3]));
        registry.leave(*a1);
        QVERIFY(registry.becomeViewer(*a2));
        QVERIFY(!registry.becomeViewer(*c1)); // one viewer at most
        registry.enter(*c1, zuv::DoorStage::Checking, now + 1h);
        // Full again: the one short of the password goes.
        const auto e1 = registry.admit("e", pairs[5].door.get(), now + 6ms);
        QVERIFY(e1);
        QVERIFY(Shut(pairs[4]));
        registry.leave(*d1);
        registry.enter(*e1, zuv::DoorStage::Checking, now + 1h);
        // Full, all of them past the password: nothing to push out.
        QVERIFY(!registry.admit("f", pairs[0].door.get(), now + 7ms));
        QCOMPARE(registry.size(), std::size_t{4});
        QCOMPARE(registry.viewers(), std::size_t{1});
    }

    // Deadlines end their connections, with their sockets to Xvnc; a
    // viewer has none. Closing ends the rest, the viewers' sockets to Xvnc
    // last.
    void deadlinesAndClosing() {
        zuv::DoorRegistry registry(SmallLimits());
        const auto now = Clock::now();
        Pair page = MakePair();
        Pair viewer = MakePair();
        Pair viewerXvnc = MakePair();
        const auto p = registry.admit("a", page.door.get(), now);
        const auto v = registry.admit("b", viewer.door.get(), now);
        registry.enter(*p, zuv::DoorStage::Page, now + 5s);
        QVERIFY(registry.becomeViewer(*v));
        registry.setXvnc(*v, viewerXvnc.door.get());
        QCOMPARE(*registry.nextDeadline(), now + 5s);
        QCOMPARE(registry.expire(now + 4s), 0);
        QCOMPARE(registry.expire(now + 5s), 1);
        QVERIFY(Shut(page) && !Shut(viewer));
        QCOMPARE(registry.expire(now + 10h), 0);
        registry.endAll(false);
        QVERIFY(Shut(viewer) && !Shut(viewerXvnc));
        QVERIFY(!registry.admit("c", page.other.get(), now));
        QVERIFY(!registry.waitAllGone(20ms));
        registry.endAll(true);
        QVERIFY(Shut(viewerXvnc));
        registry.leave(*p);
        registry.leave(*v);
        QVERIFY(registry.waitAllGone(0ms));
    }

    // The port is opened before anything starts, and when it cannot be the
    // reason is the real one, with what to write instead.
    void portRefusals_data() {
        QTest::addColumn<QString>("address");
        QTest::addColumn<int>("port"); // 0: one taken here first
        QTest::addColumn<QString>("said");
        QTest::newRow("taken") << "127.0.0.1" << 0 << "è già usata da un altro programma";
        QTest::newRow("not this computer's (IPv4)")
            << "192.0.2.1" << 6080 << "questo computer non ha l'indirizzo 192.0.2.1";
        QTest::newRow("not this computer's (IPv6)")
            << "2001:db8::1" << 6080 << "questo computer non ha l'indirizzo";
        QTest::newRow("only root's") << "127.0.0.1" << 80 << "riservata agli amministratori";
    }
    void portRefusals() {
        QFETCH(QString, address);
        QFETCH(int, port);
        QFETCH(QString, said);
        zuv::FileDescriptor taken;
        if (port == 0) {
            taken = zuv::ListenOnTcp(address.toStdString(), 0, "");
            sockaddr_in bound{};
            socklen_t size = sizeof bound;
            ::getsockname(taken.get(), reinterpret_cast<sockaddr*>(&bound), &size);
            port = ntohs(bound.sin_port);
        }
        if (port == 80 && ::geteuid() == 0)
            QSKIP("root may open port 80");
        try {
            zuv::ListenOnTcp(address.toStdString(), static_cast<unsigned>(port), "/etc/zuv.conf");
            if (port == 80)
                QSKIP("this system lets every user open port 80 (ip_unprivileged_port_start)");
            QFAIL("opened");
        } catch (const zuv::StartRefusal& refusal) {
            const QString message = QString::fromUtf8(refusal.what());
            QVERIFY2(message.contains(said), qPrintable(message));
            QVERIFY2(message.contains("/etc/zuv.conf"), qPrintable(message));
        } catch (const std::exception& error) {
            if (QString(error.what()).contains("EAFNOSUPPORT"))
                QSKIP("no IPv6 here");
            QFAIL(error.what());
        }
    }
};

QTEST_GUILESS_MAIN(DoorLimitsTest)
#include "tst_door_limits.moc"

// RFB at the door: the viewer's opening up to its password (VeNCrypt's
// Plain, with bounds), the outcome it is told, Xvnc's opening on its
// private socket (every length it sends bounded), the viewer's messages cut
// at their edges with the buttons it holds, and the let-go that ends a lost
// hold without a click.
#include "RfbHandshake.h"
#include "ScriptedStream.h"
#include "ViewerMessages.h"

#include <QTest>
#include <cstdint>

namespace {

// Plays byte strings into the zuv handshake and message code and checks what comes back:
// credentials, an error text, the bytes passed on or the bytes written. The helpers build those
// strings by hand, big-endian and with their zero bytes kept, so an expected length can be added
// up from the message layout. In the handshake tests a ScriptedStream supplies the peer's side and
// collects the answer in output; ViewerMessages and LetGoMessages take and return bytes directly.
// The tests share no state, so their order does not matter.
std::string Big32(std::uint32_t value) {
    return {static_cast<char>(value >> 24), static_cast<char>((value >> 16) & 0xFF),
            static_cast<char>((value >> 8) & 0xFF), static_cast<char>(value & 0xFF)};
}

// A viewer's whole opening: version, VeNCrypt, its version, Plain, then
// the lengths and the credentials.
std::string ViewerOpening(const std::string& version, const std::string& user,
                          const std::string& password) {
    // The explicit length 2 keeps the leading zero, at which a plain literal would end. Both
    // lengths precede both strings: 12 + 1 + 2 + 4 + 4 + 4 = 27 bytes come before the user name.
    return version + "\x13" + std::string("\0\x02", 2) + Big32(256) +
           Big32(static_cast<std::uint32_t>(user.size())) +
           Big32(static_cast<std::uint32_t>(password.size())) + user + password;
}

// What the door says before the credentials: 3.8, VeNCrypt alone, 0.2,
// its acknowledgement, Plain alone.
const std::string DoorOpening =
    "RFB 003.008\n" + std::string("\x01\x13\x00\x02\x00\x01", 6) + Big32(256);

QByteArray Bytes(const std::string& text) {
    return QByteArray(text.data(), static_cast<int>(text.size()));
}

// Six bytes, coordinates high byte first: x = 300 goes out as 01 2C. The mask is cut to its low
// eight bits, so a row that wants the extended form sets bit 7 and appends the extra byte itself.
std::string PointerEvent(int buttons, int x, int y) {
    return {'\x05',
            static_cast<char>(buttons),
            static_cast<char>(x >> 8),
            static_cast<char>(x & 0xFF),
            static_cast<char>(y >> 8),
            static_cast<char>(y & 0xFF)};
}

} // namespace

class DoorRfbTest : public QObject {
    Q_OBJECT

private slots:
    void viewerOpenings_data() {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<bool>("taken");
        QTest::addColumn<QString>("password");
        QTest::newRow("noVNC, 3.8")
            << Bytes(ViewerOpening("RFB 003.008\n", "operatore", "una-password-lunga")) << true
            << "una-password-lunga";
        // The length sent counts UTF-8 bytes, not letters: 17 characters, two of them accented,
        // make 19 bytes.
        QTest::newRow("3.7, no user name")
            << Bytes(ViewerOpening("RFB 003.007\n", "", "perché-così-lunga")) << true
            << "perché-così-lunga";
        QTest::newRow("3.3") << Bytes(ViewerOpening("RFB 003.003\n", "", "x")) << false << "";
        QTest::newRow("not RFB") << Bytes("GET / HTTP/1.1\r\n\r\n") << false << "";
        QTest::newRow("VNC's own password (2) chosen")
            << Bytes("RFB 003.008\n\x02" + std::string(16, 'r')) << false << "";
        QTest::newRow("VeNCrypt 0.1")
            << Bytes("RFB 003.008\n\x13" + std::string("\0\x01", 2)) << false << "";
        QTest::newRow("another subtype (TLSPlain)")
            << Bytes("RFB 003.008\n\x13" + std::string("\0\x02", 2) + Big32(259)) << false << "";
        // One byte past the limit, and the whole name is really sent, so running out of input
        // cannot be the reason for the refusal. The 1025-byte password below works the same way.
        QTest::newRow("a user name past 255 bytes")
            << Bytes(ViewerOpening("RFB 003.008\n", std::string(256, 'u'), "p")) << false << "";
        QTest::newRow("a password past 1 KiB")
            << Bytes(ViewerOpening("RFB 003.008\n", "u", std::string(1025, 'p'))) << false << "";
        QTest::newRow("a length of 4 GiB, without the bytes")
            << Bytes("RFB 003.008\n\x13" + std::string("\0\x02", 2) + Big32(256) + Big32(1) +
                     Big32(0xFFFFFFFF))
            << false << "";
        // 27 bytes of header, the user name "u" and two of the password's 14 bytes: the input ends
        // inside the password, and a partial one must not be returned.
        QTest::newRow("cut short")
            << Bytes(ViewerOpening("RFB 003.008\n", "u", "password-lunga").substr(0, 30)) << false
            << "";
    }
    void viewerOpenings() {
        QFETCH(QByteArray, input);
        QFETCH(bool, taken);
        ScriptedStream viewer(
            std::string(input.constData(), static_cast<std::size_t>(input.size())), 3);
        const auto credentials = zuv::ReadViewerCredentials(viewer);
        // A mismatch leaves the test here, so credentials is known to hold a value when it is
        // dereferenced below.
        QCOMPARE(credentials.has_value(), taken);
        if (taken) {
            QTEST(QString::fromStdString(credentials->password), "password");
            // The output ends with the subtype list: reading the credentials sends no verdict,
            // which is left to SendSecurityResult.
            QCOMPARE(viewer.output, DoorOpening);
        }
    }

    // A refusal carries its reason with 3.8 (noVNC shows it), not with 3.7.
    void outcomes() {
        ScriptedStream viewer("");
        zuv::ViewerCredentials credentials;
        QVERIFY(zuv::SendSecurityResult(viewer, credentials, true, {}));
        QCOMPARE(viewer.output, Big32(0));
        viewer.output.clear();
        zuv::SendSecurityResult(viewer, credentials, false, "Password sbagliata.");
        QCOMPARE(viewer.output, Big32(1) + Big32(19) + "Password sbagliata.");
        viewer.output.clear();
        credentials.minor = 7;
        zuv::SendSecurityResult(viewer, credentials, false, "Password sbagliata.");
        QCOMPARE(viewer.output, Big32(1));
    }

    // Xvnc's opening on its private socket: it must offer None and take
    // it; what it says is read with every length bounded, however long it
    // claims to be.
    void xvncOpenings_data() {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QString>("problem"); // empty: passed
        QTest::newRow("None, accepted") << Bytes("RFB 003.008\n\x01\x01" + Big32(0)) << "";
        // The count byte is at its largest, 255, and None comes last, so the list has to be read
        // to its end before choosing.
        QTest::newRow("None among 255 types, accepted")
            << Bytes("RFB 003.008\n\xFF" + std::string(254, '\x02') + "\x01" + Big32(0)) << "";
        QTest::newRow("a password asked")
            << Bytes("RFB 003.008\n\x01\x02") << "chiede una password";
        // A count of zero types means refusal, followed by a reason with its length: "Troppi
        // login" is 12 bytes. The zero is built with std::string(1, '\0') because a literal would
        // stop at it.
        QTest::newRow("refused, with its reason")
            << Bytes("RFB 003.008\n" + std::string(1, '\0') + Big32(12) + "Troppi login")
            << "rifiutato la connessione: Troppi login";
        QTest::newRow("a reason of 4 GiB")
            << Bytes("RFB 003.008\n" + std::string(1, '\0') + Big32(0xFFFFFFFF) + "xx")
            << "motivo illeggibile";
        QTest::newRow("None refused after all")
            << Bytes("RFB 003.008\n\x01\x01" + Big32(1) + Big32(2) + "no")
            << "rifiutato la connessione: no";
        QTest::newRow("fewer types than it said")
            << Bytes("RFB 003.008\n\x40\x01\x01") << "chiuso la connessione";
        // Exactly 12 bytes, as long as an RFB version line, so it is the content that gives it
        // away and not a short read.
        QTest::newRow("not RFB") << Bytes("SSH-2.0-x\r\n\n") << "non ha parlato RFB";
        QTest::newRow("silent") << QByteArray() << "non ha risposto";
    }
    void xvncOpenings() {
        QFETCH(QByteArray, input);
        QFETCH(QString, problem);
        ScriptedStream xvnc(std::string(input.constData(), static_cast<std::size_t>(input.size())),
                            5);
        const QString said = QString::fromStdString(zuv::PassXvncOpening(xvnc));
        if (problem.isEmpty()) {
            QCOMPARE(said, QString());
            // The answer is the version and the type number 1, not a position in the list: the row
            // with 255 types expects the same two parts.
            QCOMPARE(xvnc.output, std::string("RFB 003.008\n\x01"));
        } else {
            QVERIFY2(said.contains(problem), qPrintable(said));
        }
    }

    // Whole messages only, however the bytes arrive; the buttons as of
    // the last whole pointer event.
    void messagesCutAtTheirEdges_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("whole");   // bytes passed on
        QTest::addColumn<int>("buttons"); // held after them
        const std::string init = "\x01";
        const std::string pixelFormat = std::string(1, '\0') + std::string(19, '\0');
        const std::string encodings = std::string("\x02\0\0\x02", 4) + Big32(7) + Big32(16);
        const std::string key = std::string("\x04\x01\0\0", 4) + Big32(0x61);
        const std::string request = std::string("\x03\x01", 2) + std::string(8, '\0');
        const std::string cut = std::string("\x06\0\0\0", 4) + Big32(3) + "abc";
        // 0xFFFFFFFC is -4 as a signed number. A negative length marks the extended clipboard, and
        // its size without the sign is what follows: 8 + 4 = 12 bytes.
        const std::string extendedCut = std::string("\x06\0\0\0", 4) + Big32(0xFFFFFFFC) + "abcd";
        const std::string fence = std::string("\xF8\0\0\0", 4) + Big32(0) + "\x02" + "ok";
        const std::string qemuKey = std::string("\xFF\0\0\x01", 4) + Big32(0x61) + Big32(30);
        const std::string desktop =
            std::string("\xFB\0\x05\x00\x02\xD0\x01\0", 8) + std::string(16, '\0');
        QTest::newRow("init and a press") << Bytes(init + PointerEvent(1, 300, 200)) << 7 << 1;
        // The three bytes of the release are held back, so 1 + 6 = 7 bytes pass and the button
        // still counts as held.
        QTest::newRow("a press, then half a release")
            << Bytes(init + PointerEvent(1, 300, 200) + PointerEvent(0, 300, 200).substr(0, 3)) << 7
            << 1;
        QTest::newRow("noVNC's first messages and a click")
            << Bytes(init + pixelFormat + encodings + request + PointerEvent(1, 5, 5) +
                     PointerEvent(0, 5, 5) + key)
            << static_cast<int>(1 + 20 + 12 + 10 + 12 + 8) << 0;
        QTest::newRow("clipboard, plain and extended, a fence, QEMU's key, a size")
            << Bytes(init + cut + extendedCut + fence + qemuKey + desktop + PointerEvent(4, 1, 1))
            << static_cast<int>(1 + 11 + 12 + 11 + 12 + 24 + 6) << 4;
        QTest::newRow("a SetEncodings cut in its header")
            << Bytes(init + encodings.substr(0, 3)) << 1 << 0;
        // Asked for (encoding -316), a pointer event with bit 7 set has one
        // byte more, the buttons above the seventh; not asked for, it has not.
        const std::string extended =
            std::string("\x02\0\0\x02", 4) + Big32(7) + Big32(static_cast<std::uint32_t>(-316));
        // The low seven bits of 0x81 give 0x01, and the extra byte 0x02 moved up by seven gives
        // 0x100, together 0x101. Bit 7 itself only announces the extra byte and is not a button
        // here.
        QTest::newRow("extended buttons asked, one held")
            << Bytes(init + extended + PointerEvent(0x81, 5, 5) + "\x02" + key)
            << static_cast<int>(1 + 12 + 7 + 8) << 0x101;
        QTest::newRow("extended buttons asked, a plain press")
            << Bytes(init + extended + PointerEvent(1, 5, 5)) << static_cast<int>(1 + 12 + 6) << 1;
        QTest::newRow("extended buttons not asked, bit 7 set")
            << Bytes(init + encodings + PointerEvent(0x81, 5, 5) + key)
            << static_cast<int>(1 + 12 + 6 + 8) << 0x81;
    }
    void messagesCutAtTheirEdges() {
        QFETCH(QByteArray, bytes);
        const std::string_view all(bytes.constData(), static_cast<std::size_t>(bytes.size()));
        for (std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{7}, all.size()}) {
            // A fresh object for each piece size: the cutter keeps unfinished bytes, held buttons
            // and the encodings asked for between calls to take().
            zuv::ViewerMessages messages;
            std::string passed;
            for (std::size_t at = 0; at < all.size(); at += piece)
                passed += messages.take(all.substr(at, piece));
            QTEST(static_cast<int>(passed.size()), "whole");
            QCOMPARE(passed, std::string(bytes.constData(), passed.size()));
            QTEST(static_cast<int>(messages.buttons()), "buttons");
        }
    }

    void messagesRefused_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("said");
        QTest::newRow("an unknown type")
            << Bytes("\x01\x07" + std::string(9, '\0')) << "sconosciuto (tipo 7)";
        // Like the two rows below, this stops right after the announced size, so the refusal has
        // to come from the number alone, before any of the content arrives. 2 << 20 is 2097152
        // bytes, and 0x1388 below is 5000.
        QTest::newRow("a clipboard of 2 MiB")
            << Bytes("\x01" + std::string("\x06\0\0\0", 4) + Big32(2 << 20)) << "troppo lungo";
        QTest::newRow("5000 encodings")
            << Bytes("\x01" + std::string("\x02\0\x13\x88", 4)) << "troppe codifiche";
        QTest::newRow("a fence of 200 bytes")
            << Bytes("\x01" + std::string("\xF8\0\0\0", 4) + Big32(0) + "\xC8") << "troppo lungo";
    }
    void messagesRefused() {
        QFETCH(QByteArray, bytes);
        zuv::ViewerMessages messages;
        try {
            messages.take(
                std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
            // Reached only if take() returns without throwing; a message let through is a failure
            // even when nothing was passed on.
            QFAIL("taken");
        } catch (const zuv::ViewerMessageError& error) {
            QFETCH(QString, said);
            QVERIFY2(QString::fromStdString(error.what).contains(said), error.what.c_str());
        }
    }

    // Held, the pointer goes to the corner, then is let go there; nothing
    // held, nothing sent.
    void letGo() {
        QCOMPARE(zuv::LetGoMessages(0), std::string());
        QCOMPARE(zuv::LetGoMessages(1), PointerEvent(1, 0, 0) + PointerEvent(0, 0, 0));
        QCOMPARE(zuv::LetGoMessages(5), PointerEvent(5, 0, 0) + PointerEvent(0, 0, 0));
        // Extended buttons: the plain form, which every server reads alike.
        QCOMPARE(zuv::LetGoMessages(0x181), PointerEvent(1, 0, 0) + PointerEvent(0, 0, 0));
    }
};

// No test here needs a window, so the guiless main runs them without a display.
QTEST_GUILESS_MAIN(DoorRfbTest)
#include "tst_door_rfb.moc"

// The door's HTTP side: which request heads it reads, which files it gives
// (noVNC's, nothing else, never a listing), what every answer carries, and
// how a request becomes the WebSocket (the door's own page only) and the
// frames inside it.
#include "HttpRequest.h"
#include "ScriptedStream.h"
#include "StaticFiles.h"
#include "WebSocket.h"

#include <QTemporaryDir>
#include <QTest>
#include <cstdint>

#include <sys/stat.h>

namespace {

// Each line passed in already ends with CR LF, so one more pair makes the empty line that closes a
// request head.
std::string Head(const std::string& lines) {
    return lines + "\r\n";
}

// A masked frame, as a browser sends it.
std::string ClientFrame(std::uint8_t opcode, const std::string& payload, bool final = true) {
    std::string frame;
    // The top bit marks the last frame of a message, the low four bits hold the opcode: a final
    // binary frame starts with 0x82, a ping with final false with 0x09.
    frame += static_cast<char>((final ? 0x80 : 0) | opcode);
    const char mask[4] = {0x12, 0x34, 0x56, 0x78};
    // Lengths up to 125 fit beside the mask bit in the second byte. The value 126 announces two
    // more bytes, high byte first: 300 is sent as 0x01 0x2C. The 64-bit form is not built here, so
    // a payload must stay below 65536 bytes.
    if (payload.size() < 126) {
        frame += static_cast<char>(0x80 | payload.size());
    } else {
        frame += static_cast<char>(0x80 | 126);
        frame += static_cast<char>(payload.size() >> 8);
        frame += static_cast<char>(payload.size() & 0xFF);
    }
    frame.append(mask, 4);
    // XOR with the repeating mask is its own inverse, so the reader gets the payload back by doing
    // the same: 'a' (0x61) goes out as 0x73, and 0x73 ^ 0x12 is 0x61 again.
    for (std::size_t i = 0; i < payload.size(); ++i)
        frame += static_cast<char>(payload[i] ^ mask[i % 4]);
    return frame;
}

// Gives an empty request when the head is incomplete or refused, so a mistake in a test's own head
// shows up in the checks that follow rather than as an exception here.
zuv::HttpRequest Parsed(const std::string& head) {
    const auto parsed = zuv::ParseRequestHead(head);
    if (!parsed || !std::holds_alternative<std::pair<zuv::HttpRequest, std::size_t>>(*parsed))
        return {};
    return std::get<std::pair<zuv::HttpRequest, std::size_t>>(*parsed).first;
}

// A valid upgrade request without its Origin and without the closing empty line: tests add an
// Origin, or replace a piece, and then close it with Head(). The Host, port included, is what the
// Origin is compared with.
const std::string Upgrade = "GET /websockify HTTP/1.1\r\nHost: robot:6080\r\n"
                            "Upgrade: websocket\r\nConnection: keep-alive, Upgrade\r\n"
                            "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                            "Sec-WebSocket-Version: 13\r\n";

} // namespace

// Feeds the door's HTTP and WebSocket functions with strings and scripted streams, so no socket is
// opened. Each _data() function fills the rows of the test with the same name, which fetches the
// columns by name. The tests go from the bytes of a request head to file answers, then to the
// upgrade, and last to the frames carried after it.
class DoorHttpTest : public QObject {
    Q_OBJECT

private slots:
    void requestHeads_data() {
        QTest::addColumn<QString>("head");
        QTest::addColumn<int>("status"); // 0: read, -1: not whole yet
        QTest::newRow("GET") << "GET /vnc.html HTTP/1.1\r\nHost: robot\r\n\r\n" << 0;
        QTest::newRow("HEAD, fields any case")
            << "HEAD /a HTTP/1.1\r\nhOsT: robot\r\nX-Uno:  1 \r\n\r\n"
            << 0;
        // Even with the "rest" that requestHeads() appends there is no empty line, so the parser
        // has to ask for more instead of refusing.
        QTest::newRow("not whole yet") << "GET /vnc.html HTTP/1.1\r\nHost: r" << -1;
        QTest::newRow("POST") << "POST / HTTP/1.1\r\nHost: r\r\n\r\n" << 405;
        // The declared length is enough for the refusal; no body has to arrive first.
        QTest::newRow("a body") << "GET / HTTP/1.1\r\nHost: r\r\nContent-Length: 5\r\n\r\n" << 413;
        QTest::newRow("chunked")
            << "GET / HTTP/1.1\r\nHost: r\r\nTransfer-Encoding: chunked\r\n\r\n"
            << 413;
        QTest::newRow("no Host") << "GET / HTTP/1.1\r\n\r\n" << 400;
        QTest::newRow("two Hosts") << "GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n" << 400;
        QTest::newRow("two Origins")
            << "GET / HTTP/1.1\r\nHost: a\r\nOrigin: https://a\r\nOrigin: https://b\r\n\r\n"
            << 400;
        QTest::newRow("HTTP/1.0") << "GET / HTTP/1.0\r\nHost: a\r\n\r\n" << 505;
        QTest::newRow("a folded field") << "GET / HTTP/1.1\r\nHost: a\r\n b\r\n\r\n" << 400;
        QTest::newRow("a control byte") << "GET / HTTP/1.1\r\nHost: a\x01\r\n\r\n" << 400;
        QTest::newRow("nothing but an empty line") << "\r\n\r\n" << 400;
        // Without a limit on unfinished heads this would count as "not whole yet", and a client
        // could make the buffer grow without end.
        QTest::newRow("too long, not ended") << "GET / HTTP/1.1\r\nX: " + QString(9000, 'x') << 431;
        QTest::newRow("too long, ended")
            << "GET / HTTP/1.1\r\nHost: a\r\nX: " + QString(9000, 'x') + "\r\n\r\n"
            << 431;
    }
    void requestHeads() {
        QFETCH(QString, head);
        QFETCH(int, status);
        // Four bytes after the head stand for what a client sends next. The parser must leave them
        // alone, which is why the count of used bytes is compared with the size less 4.
        const std::string bytes = head.toStdString() + "rest";
        const auto parsed = zuv::ParseRequestHead(bytes);
        if (status == -1) {
            QVERIFY(!parsed);
            return;
        }
        QVERIFY(parsed);
        if (status == 0) {
            const auto& [request, used] =
                std::get<std::pair<zuv::HttpRequest, std::size_t>>(*parsed);
            QCOMPARE(used, bytes.size() - 4);
            QVERIFY(request.field("host"));
            return;
        }
        // std::get throws if the head was accepted, so a wrongly accepted request fails the row
        // too.
        QCOMPARE(std::get<zuv::HttpRefusal>(*parsed).status, status);
    }

    // The path's segments are checked after %-decoding: nothing leaves the
    // root, nothing hidden, no folder.
    void staticPaths_data() {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("path"); // empty: refused
        QTest::newRow("a file") << "/vnc.html"
                                << "/r/vnc.html";
        QTest::newRow("a query") << "/app/ui.js?v=1#x"
                                 << "/r/app/ui.js";
        // %75 is "u", so the decoded name is ui.js.
        QTest::newRow("%-encoded") << "/app/%75i.js"
                                   << "/r/app/ui.js";
        QTest::newRow("up") << "/../etc/passwd"
                            << "";
        // %2e is a dot: checked before decoding, this segment would not look like "..".
        QTest::newRow("up, encoded") << "/%2e%2e/etc/passwd"
                                     << "";
        QTest::newRow("up in the middle") << "/core/../../etc/passwd"
                                          << "";
        QTest::newRow("here") << "/./vnc.html"
                              << "";
        QTest::newRow("hidden") << "/.git/config"
                                << "";
        QTest::newRow("empty segment") << "//etc/passwd"
                                       << "";
        QTest::newRow("a folder") << "/core/"
                                  << "";
        // Decoded, %00 would end the path early for the system calls that take C strings: they
        // would see vnc.html while the name seems to end in .js.
        QTest::newRow("NUL") << "/vnc.html%00.js"
                             << "";
        QTest::newRow("bad %") << "/vnc%zz"
                               << "";
        QTest::newRow("cut %") << "/vnc%2"
                               << "";
        QTest::newRow("not from the root") << "vnc.html"
                                           << "";
        QTest::newRow("an absolute URL") << "https://robot/vnc.html"
                                         << "";
    }
    void staticPaths() {
        QFETCH(QString, target);
        QFETCH(QString, path);
        // The root is only a prefix to the expected paths here; what exists on disk is left to
        // staticAnswers().
        const auto found = zuv::StaticFilePath(target.toStdString(), "/r");
        QCOMPARE(found ? QString::fromStdString(*found) : QString(), path);
    }

    // Files and folders on disk: a file with its type, 404 for a folder (no
    // listing), a missing file, a FIFO; "/" to the page that connects; the
    // anti-framing fields on every answer; HEAD without the body.
    void staticAnswers_data() {
        QTest::addColumn<QString>("target");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("type");
        QTest::newRow("html") << "/vnc.html" << 200 << "text/html; charset=utf-8";
        QTest::newRow("a module") << "/core/rfb.js" << 200 << "text/javascript; charset=utf-8";
        QTest::newRow("a folder") << "/core" << 404 << "text/plain; charset=utf-8";
        QTest::newRow("missing") << "/nulla.html" << 404 << "text/plain; charset=utf-8";
        QTest::newRow("a FIFO") << "/fifo" << 404 << "text/plain; charset=utf-8";
        QTest::newRow("the root") << "/" << 302 << "";
    }
    void staticAnswers() {
        QFETCH(QString, target);
        QFETCH(int, status);
        // A new folder for each row, removed with its contents when the function returns.
        QTemporaryDir root;
        QDir(root.path()).mkdir("core");
        QFile html(root.filePath("vnc.html"));
        QVERIFY(html.open(QIODevice::WriteOnly));
        html.write("<html>noVNC</html>");
        html.close();
        QFile js(root.filePath("core/rfb.js"));
        QVERIFY(js.open(QIODevice::WriteOnly));
        js.close();
        // A plain open of a FIFO for reading waits until somebody writes, so an answer that opened
        // it that way would hang the test instead of giving 404.
        QVERIFY(::mkfifo(root.filePath("fifo").toUtf8().constData(), 0600) == 0);

        const zuv::HttpRequest request =
            Parsed("GET " + target.toStdString() + " HTTP/1.1\r\nHost: r\r\n\r\n");
        const zuv::HttpResponse response = zuv::StaticFile(request, root.path().toStdString());
        QCOMPARE(response.status, status);
        QTEST(QString::fromStdString(response.contentType), "type");
        const QString bytes = QString::fromStdString(response.bytes(false, true));
        QVERIFY(bytes.contains("\r\nX-Frame-Options: DENY\r\n"));
        QVERIFY(bytes.contains("\r\nContent-Security-Policy: frame-ancestors 'none'\r\n"));
        QVERIFY(bytes.contains("\r\nX-Content-Type-Options: nosniff\r\n"));
        if (status == 302)
            QVERIFY(bytes.contains("\r\nLocation: /vnc.html?autoconnect=1\r\n"));
        if (target == "/vnc.html") {
            QVERIFY(bytes.endsWith("\r\n\r\n<html>noVNC</html>"));
            // With these arguments the answer stops after its fields, but Content-Length still
            // tells the size of the file: "<html>noVNC</html>" is 6 + 5 + 7 = 18 bytes.
            const QString head = QString::fromStdString(response.bytes(true, false));
            QVERIFY(head.contains("Content-Length: 18\r\n"));
            QVERIFY(head.endsWith("Connection: close\r\n\r\n"));
        }
    }

    // RFC 6455's own example.
    void acceptKey() {
        // The key is the one in Upgrade, so upgrades() expects this same value in its 101 answer.
        QCOMPARE(QString::fromStdString(zuv::WebSocketAcceptKey("dGhlIHNhbXBsZSBub25jZQ==")),
                 QString("s3pPLMBiTxaQ9kYGzzhZRbK+xOo="));
    }

    // Only the door's own page may open the WebSocket: a page of another
    // site in the operator's browser is refused.
    void upgrades_data() {
        QTest::addColumn<QString>("fields");
        QTest::addColumn<int>("status"); // 101: accepted
        QTest::newRow("the door's own page") << "Origin: https://robot:6080\r\n" << 101;
        // Scheme and host are compared without regard to case, since neither is case-sensitive.
        QTest::newRow("the same, another case") << "Origin: HTTPS://Robot:6080\r\n" << 101;
        QTest::newRow("another site") << "Origin: https://sito.example\r\n" << 403;
        QTest::newRow("another port") << "Origin: https://robot:6081\r\n" << 403;
        QTest::newRow("plain http") << "Origin: http://robot:6080\r\n" << 403;
        // Browsers send the word "null" for a page without an origin of its own; it must not pass
        // as a missing or matching value.
        QTest::newRow("a sandboxed page") << "Origin: null\r\n" << 403;
        QTest::newRow("no Origin") << "" << 403;
    }
    void upgrades() {
        QFETCH(QString, fields);
        QFETCH(int, status);
        const zuv::HttpRequest request = Parsed(Head(Upgrade + fields.toStdString()));
        // Holds for the refused rows as well: whether a request asks for a WebSocket is decided
        // apart from whether it may have one.
        QVERIFY(zuv::AsksForWebSocket(request));
        const auto upgrade = zuv::WebSocketUpgrade(request);
        if (status == 101) {
            const QString answer = QString::fromStdString(std::get<std::string>(upgrade));
            QVERIFY(answer.startsWith("HTTP/1.1 101 "));
            QVERIFY(answer.contains("Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n"));
        } else {
            QCOMPARE(std::get<zuv::HttpRefusal>(upgrade).status, status);
        }
    }

    void malformedUpgrades_data() {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<int>("status");
        QTest::newRow("version 8") << "Version: 13"
                                   << "Version: 8" << 426;
        // Eight base64 characters with one "=" make 5 bytes, while the key must decode to 16.
        QTest::newRow("a short key") << "dGhlIHNhbXBsZSBub25jZQ=="
                                     << "c2hvcnQ=" << 400;
        QTest::newRow("a key not base64") << "dGhlIHNhbXBsZSBub25jZQ=="
                                          << "********" << 400;
        // The Upgrade field stays in place; only its mention in Connection goes, and both are
        // needed.
        QTest::newRow("no Connection: Upgrade") << "keep-alive, Upgrade"
                                                << "keep-alive" << 400;
    }
    void malformedUpgrades() {
        QFETCH(QString, from);
        QFETCH(QString, to);
        // The Origin is the right one, so the refusal can only come from the piece replaced below.
        std::string head = Upgrade + "Origin: https://robot:6080\r\n";
        const std::string before = from.toStdString();
        // The text in "from" must occur in the head: find() would otherwise give npos and
        // replace() would throw.
        head.replace(head.find(before), before.size(), to.toStdString());
        const auto upgrade = zuv::WebSocketUpgrade(Parsed(Head(head)));
        QTEST(std::get<zuv::HttpRefusal>(upgrade).status, "status");
    }

    void clientFrames_data() {
        QTest::addColumn<QByteArray>("frame");
        QTest::addColumn<int>("error"); // 0: taken
        // The size is passed along because frames hold zero bytes, at which a QByteArray built
        // from a bare C string would stop.
        const auto bytes = [](const std::string& text) {
            return QByteArray(text.data(), static_cast<int>(text.size()));
        };
        QTest::newRow("binary") << bytes(ClientFrame(2, "abc")) << 0;
        QTest::newRow("binary, 16-bit length") << bytes(ClientFrame(2, std::string(300, 'x'))) << 0;
        // The literal is split because "\x03abc" would be read as one long hex escape. The second
        // byte, 0x03, lacks the mask bit that frames from a client must carry.
        QTest::newRow("not masked") << bytes(std::string("\x82\x03"
                                                         "abc",
                                                         5))
                                    << 1002;
        // 0xC2 is the usual 0x82 with the bit 0x40 added, which means something only if an
        // extension was agreed.
        QTest::newRow("a reserved bit") << bytes("\xC2" + ClientFrame(2, "abc").substr(1)) << 1002;
        QTest::newRow("opcode 3") << bytes(ClientFrame(3, "abc")) << 1002;
        QTest::newRow("a fragmented ping") << bytes(ClientFrame(9, "abc", false)) << 1002;
        // Control frames may carry 125 bytes at most, so 126 is the first length refused.
        QTest::newRow("a long ping") << bytes(ClientFrame(9, std::string(126, 'p'))) << 1002;
        // 0xFF is the mask bit with 127, the sign of a 64-bit length, here 0x10001 or 65537, one
        // past the limit. Neither mask nor payload follows, so the refusal must come before
        // waiting for them.
        QTest::newRow("past 64 KiB, told by its header alone")
            << bytes(std::string("\x82\xFF\x00\x00\x00\x00\x00\x01\x00\x01", 10)) << 1009;
    }
    void clientFrames() {
        QFETCH(QByteArray, frame);
        QFETCH(int, error);
        // A copy that can be changed: TakeClientFrame() removes the bytes it takes, and an
        // accepted frame must leave nothing behind.
        std::string input(frame.constData(), static_cast<std::size_t>(frame.size()));
        try {
            const auto taken = zuv::TakeClientFrame(input, zuv::LargestViewerFrame);
            // A frame that should have been refused but was taken gets here with a nonzero error
            // and fails; the catch below fails the opposite case.
            QCOMPARE(error, 0);
            QVERIFY(taken);
            QVERIFY(input.empty());
        } catch (const zuv::WebSocketError& refused) {
            QCOMPARE(static_cast<int>(refused.code), error);
        }
    }

    // Inside a WebSocket, the bytes of binary frames in order, however the
    // network cuts them and whatever control frames come between; a ping
    // is answered, a close is answered and ends the stream, a text frame
    // ends it with 1003. What is written goes out as one binary frame.
    void streamOfFrames() {
        // The ping sits between data frames to show that its payload does not get into the data.
        // The close carries 0x03E8, the code 1000 for a normal end.
        const std::string input = ClientFrame(2, "RFB ") + ClientFrame(9, "ciao") +
                                  ClientFrame(0, "003.", false) + ClientFrame(0, "008\n") +
                                  ClientFrame(8, "\x03\xE8");
        for (std::size_t piece : {std::size_t{1}, std::size_t{3}, input.size()}) {
            ScriptedStream carrier(input, piece);
            zuv::WebSocketStream stream(carrier, {});
            std::string got;
            // Smaller than the 12 bytes expected, so the stream has to keep what did not fit for
            // the next read.
            char buffer[5];
            for (std::size_t n; (n = stream.readSome(buffer, sizeof buffer)) > 0;)
                got.append(buffer, n);
            QCOMPARE(QString::fromStdString(got), QString("RFB 003.008\n"));
            // The pong (opcode 10) repeats the ping's payload and the close repeats its code, in
            // the order they came and with nothing else written.
            QCOMPARE(carrier.output,
                     zuv::ServerFrame(10, "ciao") + zuv::ServerFrame(8, "\x03\xE8"));
        }
        ScriptedStream carrier("");
        // The frame is given as bytes already read and the carrier has none, so the stream must
        // use these before it turns to the carrier.
        zuv::WebSocketStream stream(carrier, ClientFrame(1, "testo"));
        char buffer[8];
        QCOMPARE(stream.readSome(buffer, sizeof buffer), std::size_t{0});
        // 0x03EB is 1003, the code for a kind of data that is not accepted.
        QCOMPARE(carrier.output, zuv::ServerFrame(8, "\x03\xEB"));
        // After its close frame an end may send no more data, so the write reports failure.
        QVERIFY(!stream.writeAll("dopo"));

        ScriptedStream out("");
        zuv::WebSocketStream writer(out, {});
        QVERIFY(writer.writeAll(std::string(70000, 'z')));
        // 70000 does not fit in 16 bits, so the header has 127 and eight length bytes: 0x11170 is
        // 65536 + 4464. The mask bit is clear, as it must be from a server. The literal's length
        // is given because of the zeros inside.
        QCOMPARE(out.output.substr(0, 10), std::string("\x82\x7F\0\0\0\0\0\x01\x11\x70", 10));
        // A single header of 10 bytes plus the 70000 of payload: had the text been split into more
        // frames, the total would be larger.
        QCOMPARE(out.output.size(), std::size_t{70010});
    }
};

QTEST_GUILESS_MAIN(DoorHttpTest)
#include "tst_door_http.moc"

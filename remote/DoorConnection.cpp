/*
 * Serves one connection from start to end on the thread that calls it. A browser goes through TLS,
 * HTTP requests and a WebSocket, while a local viewer starts straight at RFB; both then meet the
 * same password check, Xvnc opening and byte relay. Up to the password, each phase runs under a
 * deadline kept in the registry, which ends a late connection by shutting its socket down, so a
 * blocked read here comes back as the end of the stream. Helpers therefore just return when the
 * other side is gone, and destructors undo the registrations.
 */
#include "DoorConnection.h"

#include "DoorRegistry.h"
#include "HttpRequest.h"
#include "InterruptedCalls.h"
#include "LauncherMessage.h"
#include "RfbHandshake.h"
#include "StaticFiles.h"
#include "TlsStream.h"
#include "ViewerMessages.h"
#include "WebSocket.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <vector>

namespace zuv {

namespace {

using Clock = DoorRegistry::Clock;

// The only path the page's WebSocket may ask for (noVNC's own default).
constexpr std::string_view WebSocketPath = "/websockify";
// Time a password check may take on the slowest machine, queue included.
constexpr auto CheckTime = std::chrono::seconds(60);

// Leaves the registry when the connection ends, whichever way; before the
// sockets close (they are declared before it, so they go after).
class Registration {
public:
    Registration(DoorRegistry& registry, std::uint64_t ticket)
        : registry_(registry)
        , ticket_(ticket) {}
    // Erasing the entry also wakes waitAllGone, so this has to run on every way out of
    // ServeConnection.
    ~Registration() { registry_.leave(ticket_); }
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;

private:
    DoorRegistry& registry_;
    std::uint64_t ticket_;
};

// Takes the socket to Xvnc out of the registry before it closes (declared
// after it, so it goes first).
class XvncRegistration {
public:
    // If the registry has already ended this connection, setXvnc shuts `fd` down at once and the
    // opening that follows fails instead of waiting.
    XvncRegistration(DoorRegistry& registry, std::uint64_t ticket, int fd)
        : registry_(registry)
        , ticket_(ticket) {
        registry_.setXvnc(ticket_, fd);
    }
    // With -1 in the entry the registry no longer touches this descriptor, whose number the system
    // may hand out again once it is closed.
    ~XvncRegistration() { registry_.setXvnc(ticket_, -1); }
    XvncRegistration(const XvncRegistration&) = delete;
    XvncRegistration& operator=(const XvncRegistration&) = delete;

private:
    DoorRegistry& registry_;
    std::uint64_t ticket_;
};

// Rounds up, so a wait of 300 ms reads "1" and not "0", and nobody is told to retry too early.
std::string Seconds(Clock::duration time) {
    return std::to_string(std::chrono::ceil<std::chrono::seconds>(time).count());
}

// noVNC's files, as many as the browser asks on this connection, until it
// asks for the WebSocket; the bytes read past that request, or nothing when
// the connection ends here.
std::optional<std::string> ServePage(ByteStream& stream, DoorContext& context,
                                     DoorRegistry& registry, std::uint64_t ticket,
                                     const std::string& name) {
    std::string input;
    std::vector<char> buffer(16384);
    for (;;) {
        // Parsed before reading: a browser may have sent the next request along with the last one,
        // and waiting for more bytes would then stall.
        auto parsed = ParseRequestHead(input);
        // The head is parsed again from its start after each read. ParseRequestHead refuses at
        // 8192 bytes without an end, so `input` holds at most 8191 bytes before a read and 24575
        // after it.
        while (!parsed) {
            const std::size_t got = stream.readSome(buffer.data(), buffer.size());
            if (got == 0)
                return std::nullopt;
            input.append(buffer.data(), got);
            parsed = ParseRequestHead(input);
        }
        if (const auto* refusal = std::get_if<HttpRefusal>(&*parsed)) {
            stream.writeAll(ErrorResponse(refusal->status).bytes(false, false));
            return std::nullopt;
        }
        auto& [request, used] = std::get<std::pair<HttpRequest, std::size_t>>(*parsed);
        // What stays in `input` belongs to the next request, or to the WebSocket if this one asks
        // for it. `request` owns its strings, so the erase leaves it whole.
        input.erase(0, used);
        if (AsksForWebSocket(request)) {
            // The query is left out of the comparison: in "/websockify?a=1" the '?' is at 11,
            // which leaves "/websockify". Without a '?' the whole target is compared.
            const std::string_view path =
                std::string_view(request.target)
                    .substr(0, std::min(request.target.find('?'), request.target.size()));
            if (path != WebSocketPath) {
                stream.writeAll(ErrorResponse(404).bytes(false, false));
                return std::nullopt;
            }
            const auto upgrade = WebSocketUpgrade(request);
            if (const auto* refusal = std::get_if<HttpRefusal>(&upgrade)) {
                // Only a refused origin is told to the operator; the other refusals just get their
                // answer.
                if (refusal->status == 403)
                    TellOperator("rifiutata la connessione di una pagina di un altro sito (" +
                                 request.field("origin").value_or("senza Origin") + ") da " + name +
                                 ".");
                HttpResponse response = ErrorResponse(refusal->status);
                // The answer names the one WebSocket version accepted, so that the client can tell
                // what to ask for.
                if (refusal->status == 426)
                    response.fields.emplace_back("Sec-WebSocket-Version", "13");
                stream.writeAll(response.bytes(false, false));
                return std::nullopt;
            }
            if (!stream.writeAll(std::get<std::string>(upgrade)))
                return std::nullopt;
            // The client may have sent its first frames right behind the request; dropping these
            // bytes would lose the start of its stream.
            return input;
        }
        // HTTP/1.1 connections stay open unless one side says otherwise.
        const bool keepAlive = !request.fieldHas("connection", "close");
        if (!stream.writeAll(
                StaticFile(request, context.webRoot).bytes(request.method == "HEAD", keepAlive)) ||
            !keepAlive)
            return std::nullopt;
        // The deadline covers the whole next request and is not moved by single reads, so sending
        // it byte by byte gains no time. The first request runs under the deadline set by admit.
        registry.enter(ticket, DoorStage::Page, Clock::now() + context.limits.betweenRequests);
    }
}

// Xvnc's private socket, connected; invalid when it is not there.
FileDescriptor ConnectToXvnc(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address starts zeroed and its last byte is never written, so the path stays terminated.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    FileDescriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.valid() && RetryInterrupted([&] {
                          return ::connect(fd.get(), reinterpret_cast<sockaddr*>(&address),
                                           sizeof address);
                      }) != 0)
        fd.reset();
    return fd;
}

// The viewer's password, checked unless its client must still wait; the
// reason for a refusal, or nothing when it may go on.
std::optional<std::string> CheckPassword(DoorContext& context, DoorRegistry& registry,
                                         std::uint64_t ticket, const std::string& name,
                                         const std::string& password) {
    // Asked before the hash is computed: a client that must wait costs no check, and this attempt
    // is not counted as another failure.
    const auto wait = registry.waitFor(name, Clock::now());
    if (wait > Clock::duration::zero())
        return "Troppe password sbagliate da questo indirizzo: riprovare fra " + Seconds(wait) +
               " secondi.";
    // In this stage admit no longer picks the connection as the one to push out. The deadline is
    // set before the lock below because queueing for it counts too.
    registry.enter(ticket, DoorStage::Checking, Clock::now() + CheckTime);
    bool right = false;
    {
        // Held for the hash alone; the registry calls around it take the registry's own lock.
        const std::lock_guard lock(context.checking);
        right = PasswordMatches(context.password, password);
    }
    if (right) {
        registry.succeeded(name);
        return std::nullopt;
    }
    const unsigned failures = registry.failed(name, Clock::now());
    // Asked again after the failure is counted, so the operator sees the wait that now applies, if
    // there is one.
    const auto next = registry.waitFor(name, Clock::now());
    TellOperator("password sbagliata da " + name + " (" + std::to_string(failures) +
                 (failures == 1 ? " volta" : " volte di fila") + ")" +
                 (next > Clock::duration::zero()
                      ? "; il prossimo tentativo da lì fra " + Seconds(next) + " s."
                      : "."));
    return std::string("Password sbagliata.");
}

// The bytes both ways until one side goes; returns whether it was the
// viewer (its buttons are then let go on `xvnc`).
bool Relay(ByteStream& viewer, int xvnc, ViewerMessages& messages, const std::string& name) {
    SocketStream toXvnc(xvnc);
    std::vector<char> buffer(65536);
    for (;;) {
        // Bytes the stream already holds do not make its descriptor readable, so poll could sleep
        // with a message in hand. They are read first, and Xvnc gets its turn on a later round.
        bool fromViewer = viewer.buffered();
        bool fromXvnc = false;
        if (!fromViewer) {
            pollfd ready[2] = {{viewer.fd(), POLLIN, 0}, {xvnc, POLLIN, 0}};
            // Waits without a limit; the registry's shutdown of either socket wakes it. A failed
            // poll counts as the viewer leaving, so that held buttons are still let go.
            if (RetryInterrupted([&] { return ::poll(ready, 2, -1); }) < 0)
                return true;
            // Hang-ups and errors count as well as data: the read that follows then reports the
            // end.
            fromViewer = ready[0].revents != 0;
            fromXvnc = ready[1].revents != 0;
        }
        if (fromViewer) {
            const std::size_t got = viewer.readSome(buffer.data(), buffer.size());
            if (got == 0)
                return true;
            std::string whole;
            try {
                // Keeps an unfinished message back until the rest of it arrives, so Xvnc is not
                // left in the middle of one when the viewer goes, and button releases can follow
                // cleanly.
                whole = messages.take(std::string_view(buffer.data(), got));
            } catch (const ViewerMessageError& error) {
                TellOperator(error.what + " (" + name + "): è stato scollegato.");
                return true;
            }
            // Empty means that no message is complete yet, not that the viewer has gone.
            if (!whole.empty() && !toXvnc.writeAll(whole))
                return false;
        }
        if (fromXvnc) {
            // Does not block even if poll woke for nothing, since the viewer's side would then go
            // unread; EAGAIN just leads to another round.
            const ssize_t got = RetryInterrupted(
                [&] { return ::recv(xvnc, buffer.data(), buffer.size(), MSG_DONTWAIT); });
            if (got == 0 || (got < 0 && errno != EAGAIN))
                return false;
            if (got > 0 && !viewer.writeAll(buffer.data(), static_cast<std::size_t>(got)))
                return true;
        }
    }
}

// Takes the viewer from its RFB opening to its end, the same way for both kinds of stream. Each
// refusal after the credentials are read is sent with a reason, and the connection ends there.
void ServeViewer(ByteStream& viewer, DoorContext& context, DoorRegistry& registry,
                 std::uint64_t ticket, const std::string& name) {
    registry.enter(ticket, DoorStage::Credentials, Clock::now() + context.limits.credentials);
    const auto credentials = ReadViewerCredentials(viewer);
    if (!credentials)
        return;
    if (const auto refused =
            CheckPassword(context, registry, ticket, name, credentials->password)) {
        SendSecurityResult(viewer, *credentials, false, *refused);
        return;
    }
    // Comes after the password, so that strangers cannot use up the viewers' places.
    if (!registry.becomeViewer(ticket)) {
        SendSecurityResult(viewer, *credentials, false,
                           "Troppi visori collegati (al più " +
                               std::to_string(context.limits.viewers) + "): riprovare più tardi.");
        return;
    }
    // A viewer from here on, but Xvnc may still be slow to take it: the
    // watchdog does not watch viewers, so the socket has its own limit.
    FileDescriptor xvnc = ConnectToXvnc(context.xvncSocket);
    // Declared after `xvnc` so that it is destroyed before it: the registry forgets the descriptor
    // first, then it closes. When the connection failed, it just records -1.
    const XvncRegistration registered(registry, ticket, xvnc.get());
    // From here an empty `problem` means that Xvnc is ready.
    std::string problem = xvnc.valid() ? std::string() : "il suo socket non risponde";
    if (xvnc.valid()) {
        // The limit holds for each single receive or send, not for the opening as a whole: with
        // the default of 10, each call may wait 10 seconds.
        const timeval limit{static_cast<time_t>(context.limits.xvnc.count()), 0};
        ::setsockopt(xvnc.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        ::setsockopt(xvnc.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        SocketStream stream(xvnc.get());
        problem = PassXvncOpening(stream);
        // Zero means no limit. Xvnc may stay silent for long while its screen does not change, and
        // that must not look like a failure.
        const timeval forever{0, 0};
        ::setsockopt(xvnc.get(), SOL_SOCKET, SO_RCVTIMEO, &forever, sizeof forever);
    }
    if (!problem.empty()) {
        TellOperator("un visore (" + name + ") non è arrivato al pannello: " + problem + ".");
        SendSecurityResult(viewer, *credentials, false,
                           "Il pannello non risponde: riprovare fra poco.");
        return;
    }
    // Success is told only now, once Xvnc has passed its opening; before this point the viewer can
    // still get a refusal with a reason.
    if (!SendSecurityResult(viewer, *credentials, true, {}))
        return;
    // The count includes this viewer, since becomeViewer has already changed its stage.
    TellOperator("visore collegato da " + name + " (" + std::to_string(registry.viewers()) +
                 " in tutto).");
    // Kept outside Relay because its record of held buttons is needed after the relay has ended.
    ViewerMessages messages;
    const bool viewerWent = Relay(viewer, xvnc.get(), messages, name);
    // If Xvnc was the side that went, there is nobody left to send releases to. Otherwise its
    // socket is still in step, because only whole messages were passed on.
    if (viewerWent && messages.buttons() != 0) {
        SocketStream stream(xvnc.get());
        if (stream.writeAll(LetGoMessages(messages.buttons())))
            TellOperator("un visore (" + name +
                         ") si è scollegato tenendo premuto il mouse: il tasto è stato lasciato "
                         "fuori dai pulsanti, nessun comando parte.");
    }
    TellOperator("visore scollegato (" + name + ").");
}

} // namespace

// Needs a ticket from admit, and `context.tls` must be set when `web` is true. The registration
// comes first and so is undone last, after the streams and the Xvnc socket are gone but before the
// caller closes `client`.
void ServeConnection(DoorContext& context, DoorRegistry& registry, std::uint64_t ticket,
                     FileDescriptor& client, const std::string& name, bool web) {
    const Registration registration(registry, ticket);
    if (!web) {
        SocketStream viewer(client.get());
        ServeViewer(viewer, context, registry, ticket, name);
        return;
    }
    TlsStream tls(context.tls->get(), client.get());
    if (!tls.accept())
        return;
    auto rest = ServePage(tls, context, registry, ticket, name);
    if (!rest)
        return;
    // The WebSocket starts with the bytes read past the upgrade request, then goes on reading from
    // TLS.
    WebSocketStream viewer(tls, std::move(*rest));
    ServeViewer(viewer, context, registry, ticket, name);
}

} // namespace zuv

#include "Door.h"

#include "DoorConnection.h"
#include "DoorRegistry.h"
#include "InterruptedCalls.h"
#include "LauncherMessage.h"
#include "PeerIdentity.h"
#include "SystemError.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zuv {

namespace {

// How long the close waits for the viewers' threads to let go of their
// buttons, then for all of them once their sockets to Xvnc are shut too.
constexpr auto LetGoTime = std::chrono::seconds(1);
constexpr auto LastTime = std::chrono::seconds(3);
// The watchdog's longest sleep.
constexpr auto WatchdogPeriod = std::chrono::milliseconds(500);

// A browser that vanishes (a laptop closed, a network gone) sends nothing
// more: without these its connection, and a mouse button it held, would
// stay for the quarter of an hour TCP takes to give up.
void WatchTcpPeer(int fd) {
    const int yes = 1;
    const int idle = 10;
    const int interval = 5;
    const int probes = 3;
    const unsigned userTimeout = 20000;
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &yes, sizeof yes);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
    ::setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &userTimeout, sizeof userTimeout);
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    // A browser alive but not reading: its writes give up after this.
    const timeval sendTimeout{30, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &sendTimeout, sizeof sendTimeout);
}

} // namespace

struct DoorShared {
    explicit DoorShared(DoorSetup& setup)
        : registry(setup.limits) {
        context.tls = setup.tls;
        context.password = setup.password;
        context.xvncSocket = setup.xvncSocket;
        context.webRoot = setup.webRoot;
        context.limits = setup.limits;
    }

    DoorRegistry registry;
    DoorContext context;
};

Door::Door(DoorSetup setup)
    : shared_(std::make_shared<DoorShared>(setup))
    , web_(std::move(setup.web))
    , viewers_(std::move(setup.viewers)) {
    int wake[2];
    if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0)
        throw SystemError(errno, "impossibile preparare la porta del pannello");
    wakeRead_ = FileDescriptor(wake[0]);
    wakeWrite_ = FileDescriptor(wake[1]);
}

Door::~Door() {
    close();
}

void Door::open() {
    if (!acceptor_.joinable())
        acceptor_ = std::thread([this] { acceptLoop(); });
}

void Door::acceptLoop() {
    for (;;) {
        pollfd ready[3] = {
            {wakeRead_.get(), POLLIN, 0}, {web_.get(), POLLIN, 0}, {viewers_.get(), POLLIN, 0}};
        auto sleep = WatchdogPeriod;
        if (const auto next = shared_->registry.nextDeadline()) {
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(*next - DoorRegistry::Clock::now());
            sleep = std::clamp(left, std::chrono::milliseconds(0), sleep);
        }
        ::poll(ready, 3, static_cast<int>(sleep.count()));
        if ((ready[0].revents & POLLIN) != 0)
            return;
        shared_->registry.expire(DoorRegistry::Clock::now());
        for (int i = 1; i < 3; ++i) {
            if ((ready[i].revents & POLLIN) == 0)
                continue;
            FileDescriptor client(::accept4(ready[i].fd, nullptr, nullptr, SOCK_CLOEXEC));
            if (!client.valid())
                continue; // gone already, or out of descriptors: the next one may do
            const bool web = i == 1;
            if (web)
                WatchTcpPeer(client.get());
            const std::string name = ClientName(client.get());
            const auto ticket =
                shared_->registry.admit(name, client.get(), DoorRegistry::Clock::now());
            if (!ticket)
                continue;
            if (!web)
                shared_->registry.enter(*ticket, DoorStage::Credentials,
                                        DoorRegistry::Clock::now() +
                                            shared_->context.limits.credentials);
            // Kept here too: should the thread not start, the connection
            // leaves the book before its socket is closed.
            const auto owned = std::make_shared<FileDescriptor>(std::move(client));
            try {
                std::thread([shared = shared_, ticket = *ticket, name, web, owned] {
                    ServeConnection(shared->context, shared->registry, ticket, *owned, name, web);
                }).detach();
            } catch (const std::system_error&) {
                shared_->registry.leave(*ticket);
                TellOperator("troppi thread: una connessione da " + name + " è stata chiusa.");
            }
        }
    }
}

void Door::close() {
    if (acceptor_.joinable()) {
        const char byte = 0;
        [[maybe_unused]] const ssize_t woke = ::write(wakeWrite_.get(), &byte, 1);
        acceptor_.join();
    }
    // Closed first: nobody new comes in while the rest is stopped.
    web_.reset();
    viewers_.reset();
    shared_->registry.endAll(false);
    if (shared_->registry.waitAllGone(LetGoTime))
        return;
    shared_->registry.endAll(true);
    if (!shared_->registry.waitAllGone(LastTime))
        TellOperator("alcune connessioni non si sono chiuse in tempo; vengono lasciate.");
}

} // namespace zuv

#pragma once

#include "FileDescriptor.h"
#include "StopLatch.h"

#include <bitset>
#include <cstdint>
#include <memory>
#include <mutex>
#include <semaphore>
#include <sys/types.h>
#include <thread>
#include <vector>

struct xcb_connection_t;

namespace zuv {

// Hears the Esc key while the panel's thread is busy playing commands. The
// panel's thread sleeps through each step's pause and does not look at its
// queue until the command is over; this thread, with a connection of its
// own to the same X server, is told of every key press in the windows it
// watches and reports each Esc, with the time the X server gave it, to the
// latch.
//
// X11 lets any number of clients select key presses on one window, each
// for itself: Qt still gets every key, in the same order, nothing is
// grabbed, and nothing of Qt's is touched from this thread.
//
// The thread is named ThreadName, and made real-time with the steps where
// they are (StepScheduling): a stop heard late lets steps play after it.
// That cannot starve anything else. The thread sleeps in poll() until the X
// server sends it a key press of the program's windows, handles what has
// arrived (a bit test and the latch, a few microseconds; a keyboard map
// reread, a round trip it sleeps through) and sleeps again: the X server and
// the operator's fingers, at normal priority, set its pace. It writes
// nothing but the latch, whose mutex the other threads hold for a few
// instructions. RLIMIT_RTTIME, set before anything runs in real time, stops
// the program should the thread ever run 50 ms without sleeping.
class EscapeKeyWatcher {
public:
    // Opens its own connection to the X server that DISPLAY names. Throws
    // std::runtime_error, with the reason in Italian, when it cannot.
    explicit EscapeKeyWatcher(StopLatch& latch);
    // Stops the thread and closes the connection.
    ~EscapeKeyWatcher();
    EscapeKeyWatcher(const EscapeKeyWatcher&) = delete;
    EscapeKeyWatcher& operator=(const EscapeKeyWatcher&) = delete;

    // Listens to the key presses of the X window `window` from now on, as
    // well as those of the windows given before. Callable from any thread.
    void watch(std::uint32_t window);

    // The thread's name, as /proc and ps show it.
    static constexpr char ThreadName[] = "zuv-tasto-esc";

    // The thread's kernel id, for its scheduling: it names this thread for
    // as long as the watcher lives, also once the X server has gone.
    pid_t threadId() const noexcept { return threadId_; }

private:
    void run();
    void readEscapeKeys();
    void listenToNewWindows();

    StopLatch& latch_;
    std::unique_ptr<xcb_connection_t, void (*)(xcb_connection_t*)> connection_;
    // Wakes the thread for new windows or to end.
    FileDescriptor wake_;
    std::mutex mutex_;
    std::vector<std::uint32_t> newWindows_;
    bool ending_ = false;
    // The key codes that give Escape in the server's keyboard map.
    std::bitset<256> escapeKeys_;
    pid_t threadId_ = 0;
    std::binary_semaphore started_{0};
    std::thread thread_;
};

} // namespace zuv

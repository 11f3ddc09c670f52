#pragma once

#include <pthread.h>
#include <semaphore>
#include <sys/types.h>
#include <thread>

namespace zuv {

// A thread of its own that does nothing but hold a real-time priority and
// lend it, for the length of a loan, to the thread that asks. The program's
// commands stay on the thread that runs them (the panel's): while a loan
// lives that thread is scheduled at the lender's priority, and outside loans
// it is an ordinary thread again, its drawing and event handling included.
//
// Why a lender: an unprivileged thread that drops its real-time policy cannot
// take it back without asking again, and rtkit answers only so many requests
// per user and period (the sound server's among them). The lender asks once
// and keeps its priority, idle; the kernel's priority inheritance does the
// lending. The lender blocks on a mutex with PTHREAD_PRIO_INHERIT held by the
// borrower, and the kernel runs the holder at the highest priority of the
// threads waiting for it, for exactly as long as it holds it.
//
// The lender starts at normal priority; makeRealtime() raises it where the
// process may do so itself, or rtkit raises it from outside (threadId()).
class PriorityLender {
public:
    // Whether this kernel lends priorities through futexes (FUTEX_LOCK_PI):
    // every Linux kernel does, an emulator (qemu-user) may not, and there a
    // loan would only get in the way.
    static bool kernelLends() noexcept;

    PriorityLender();
    ~PriorityLender();
    PriorityLender(const PriorityLender&) = delete;
    PriorityLender& operator=(const PriorityLender&) = delete;

    // The lender's kernel thread id, for rtkit and /proc.
    pid_t threadId() const noexcept { return threadId_; }

    // Puts the lender under SCHED_RR at `priority`, not passed on to child
    // processes. Returns 0, or the errno: EPERM where neither RLIMIT_RTPRIO
    // nor CAP_SYS_NICE allows it.
    int makeRealtime(int priority) noexcept;

    // The lender's real-time priority now, 0 when it has none (never given,
    // or taken back by rtkit's watchdog).
    int realtimePriority() const noexcept;

    // While it lives, the thread that took it runs at the lender's priority.
    class Loan {
    public:
        Loan() noexcept = default;
        Loan(Loan&& other) noexcept;
        Loan& operator=(Loan&&) = delete;
        Loan(const Loan&) = delete;
        Loan& operator=(const Loan&) = delete;
        ~Loan();

        // Whether a real-time priority is lent: the lender had one.
        bool lent() const noexcept { return lender_ != nullptr; }

    private:
        friend class PriorityLender;
        explicit Loan(PriorityLender* lender) noexcept
            : lender_(lender) {}
        PriorityLender* lender_ = nullptr;
    };

    // Lends the lender's priority to the calling thread until the loan ends;
    // an empty loan when the lender has no real-time priority, or when the
    // caller holds a loan already. One borrowing thread at a time; a loan
    // ends before its lender does.
    [[nodiscard]] Loan lend() noexcept;

private:
    void serve();

    pthread_mutex_t held_{};
    // One release per loan; a lender that missed a whole loan takes the
    // extra one as an uncontended lock.
    std::counting_semaphore<> asked_{0};
    std::binary_semaphore started_{0};
    bool stopping_ = false;
    pid_t threadId_ = 0;
    std::thread thread_;
};

} // namespace zuv

#include "PriorityLender.h"

#include "RealtimeScheduling.h"

#include <csignal>
#include <cstdint>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <utility>

namespace zuv {

PriorityLender::PriorityLender() {
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_setprotocol(&attributes, PTHREAD_PRIO_INHERIT);
    // A second loan taken by the thread that holds one fails instead of
    // waiting for itself.
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_ERRORCHECK);
    pthread_mutex_init(&held_, &attributes);
    pthread_mutexattr_destroy(&attributes);
    thread_ = std::thread([this] { serve(); });
    started_.acquire();
}

PriorityLender::~PriorityLender() {
    stopping_ = true;
    asked_.release();
    thread_.join();
    pthread_mutex_destroy(&held_);
}

void PriorityLender::serve() {
    // Signals are for the program's own threads; this one only waits.
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    pthread_setname_np(pthread_self(), "zuv-tempo-reale");
    threadId_ = ::gettid();
    started_.release();
    for (;;) {
        asked_.acquire();
        if (stopping_)
            return;
        // Waits while the borrower holds the mutex: that wait is the loan.
        if (pthread_mutex_lock(&held_) == 0)
            pthread_mutex_unlock(&held_);
    }
}

bool PriorityLender::kernelLends() noexcept {
    // A free lock taken and let go again by this thread alone.
    std::uint32_t word = 0;
    if (::syscall(SYS_futex, &word, FUTEX_LOCK_PI_PRIVATE, 0, nullptr, nullptr, 0) != 0)
        return false;
    return ::syscall(SYS_futex, &word, FUTEX_UNLOCK_PI_PRIVATE, 0, nullptr, nullptr, 0) == 0;
}

int PriorityLender::makeRealtime(int priority) noexcept {
    return SetRealtimeScheduling(threadId_, priority);
}

int PriorityLender::realtimePriority() const noexcept {
    return RealtimePriorityOf(threadId_);
}

PriorityLender::Loan PriorityLender::lend() noexcept {
    if (realtimePriority() == 0 || pthread_mutex_lock(&held_) != 0)
        return {};
    asked_.release();
    return Loan(this);
}

PriorityLender::Loan::Loan(Loan&& other) noexcept
    : lender_(std::exchange(other.lender_, nullptr)) {}

PriorityLender::Loan::~Loan() {
    if (lender_ != nullptr)
        pthread_mutex_unlock(&lender_->held_);
}

} // namespace zuv

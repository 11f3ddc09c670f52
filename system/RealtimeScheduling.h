#pragma once

#include <sys/types.h>

namespace zuv {

// Puts the kernel thread `thread` of this process under SCHED_RR at
// `priority`, not passed on to the processes it may start
// (SCHED_RESET_ON_FORK). Returns 0, or the errno: EPERM where neither
// RLIMIT_RTPRIO nor CAP_SYS_NICE allows it.
int SetRealtimeScheduling(pid_t thread, int priority) noexcept;

// The real-time priority of the kernel thread `thread` now: 0 when it has
// none (never given, or taken back by rtkit's watchdog).
int RealtimePriorityOf(pid_t thread) noexcept;

} // namespace zuv

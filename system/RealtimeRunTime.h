#pragma once

#include <chrono>

namespace zuv {

// The longest a real-time thread of this program may run without once
// blocking before the kernel stops the program (RLIMIT_RTTIME, hard limit).
// A step runs for microseconds between two pauses; a thread still running
// after this long is caught in a loop, and at a real-time priority it would
// hold a processor away from everything else, the desktop included. rtkit
// gives real-time scheduling only to a program that has set this limit, by
// default no higher than 200 ms.
inline constexpr std::chrono::microseconds RealtimeRunLimit{100'000};

// The least of it that leaves a step its time: below a few clock ticks the
// kernel would stop the program at its first step.
inline constexpr std::chrono::microseconds ShortestRealtimeRunLimit{20'000};

// Sets RLIMIT_RTTIME: the hard limit at `hard` (never above what it already
// is), the soft one at half of it. At the soft limit the program says in
// Italian on standard error why it is stopped and ends with SIGXCPU's default
// action; at the hard one the kernel kills it. Returns 0 or the errno;
// ERANGE, changing nothing, when the hard limit would be shorter than
// ShortestRealtimeRunLimit.
int CapRealtimeRunTime(std::chrono::microseconds hard = RealtimeRunLimit) noexcept;

} // namespace zuv

// The stop signals: SIGTERM and SIGINT end the service. They are blocked in every thread and
// taken with sigwait() and its kin on the thread that waits for them, so no code runs in a
// signal handler.
//
// Threads: block_stop_signals() on the main thread before any other thread exists; the waits on
// that thread alone. restore_stop_signals() in a child process after fork().
// Failures: none reported.
#pragma once

#include <signal.h>

#include <chrono>
#include <functional>

namespace tarvik::service {

using Clock = std::chrono::steady_clock;

// SIGTERM and SIGINT.
sigset_t stop_signals();

// Blocked in this thread and in every thread started later, so the signals stay pending until
// the main thread takes them.
void block_stop_signals();

// In a child process: the stop signals end it at once, as they end any program.
void restore_stop_signals();

// True when SIGTERM or SIGINT arrived; the signal is consumed.
bool stop_requested();

// Waits for SIGTERM or SIGINT; calls `tick` (if any) every `period` meanwhile.
void wait_for_stop(Clock::duration period, const std::function<void()>& tick);

// Waits `time` for SIGTERM or SIGINT, calling `tick` with the time left at the start and every
// `period`. True when the stop came.
bool stop_within(Clock::duration time, Clock::duration period,
                 const std::function<void(Clock::duration left)>& tick);

}  // namespace tarvik::service

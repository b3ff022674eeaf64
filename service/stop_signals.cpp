/*
 * Lets the program ask for SIGTERM and SIGINT at moments of its own choosing instead of being
 * interrupted by them. block_stop_signals() has to run before other threads start, since a new
 * thread inherits its creator's mask; a blocked signal then stays pending until one of the waits
 * takes it. Taking it consumes it, so a later call does not see it again.
 */
#include "service/stop_signals.h"

#include <pthread.h>

#include <algorithm>
#include <csignal>
#include <ctime>

namespace tarvik::service {
namespace {

timespec timespec_of(Clock::duration time) {
    // 1.5 s becomes {1, 500000000}; sigtimedwait() refuses a nanosecond part of a full second or
    // more.
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(time).count();
    return {static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
}

}  // namespace

sigset_t stop_signals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    return set;
}

void block_stop_signals() {
    const sigset_t set = stop_signals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void restore_stop_signals() {
    // The default action is back before the unblocking, so a signal still pending ends the process
    // at that point.
    std::signal(SIGTERM, SIG_DFL);
    std::signal(SIGINT, SIG_DFL);
    const sigset_t set = stop_signals();
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

bool stop_requested() {
    const sigset_t set = stop_signals();
    // A zero time-out makes the wait a poll.
    const timespec now{0, 0};
    return sigtimedwait(&set, nullptr, &now) > 0;
}

void wait_for_stop(Clock::duration period, const std::function<void()>& tick) {
    const sigset_t set = stop_signals();
    if (!tick) {
        int signal_number = 0;
        while (sigwait(&set, &signal_number) != 0) {
        }
        return;
    }
    const timespec span = timespec_of(period);
    while (sigtimedwait(&set, nullptr, &span) <= 0) tick();
}

bool stop_within(Clock::duration time, Clock::duration period,
                 const std::function<void(Clock::duration left)>& tick) {
    const sigset_t set = stop_signals();
    const Clock::time_point end = Clock::now() + time;
    for (Clock::time_point now = Clock::now(); now < end; now = Clock::now()) {
        tick(end - now);
        // The last wait is cut to what is left: 2.5 s with a period of 1 s waits about 1, 1 and
        // 0.5 s.
        const timespec span = timespec_of(std::min<Clock::duration>(end - now, period));
        if (sigtimedwait(&set, nullptr, &span) > 0) return true;
    }
    return false;
}

}  // namespace tarvik::service

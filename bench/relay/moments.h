// Moments noted from any thread (a relay event, a console line), and the first of them after a
// given time, for the relay benches.
#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace relay_bench {

class Moments {
  public:
    using Clock = std::chrono::steady_clock;

    void add(Clock::time_point t) {
        std::lock_guard lock(mutex_);
        times_.push_back(t);
    }

    // The first moment after `since`, waiting up to `timeout`.
    std::optional<Clock::time_point> first_after(Clock::time_point since, Clock::duration timeout) {
        const auto deadline = Clock::now() + timeout;
        while (Clock::now() < deadline) {
            {
                std::lock_guard lock(mutex_);
                for (const auto t : times_) {
                    if (t > since) return t;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return std::nullopt;
    }

  private:
    std::mutex mutex_;
    std::vector<Clock::time_point> times_;
};

}  // namespace relay_bench

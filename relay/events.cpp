/*
 * Keeps one listener behind a mutex, with an atomic flag beside it so that report() can leave
 * without locking when nobody listens; the test under the lock decides.
 */
#include "relay/events.h"

#include <atomic>
#include <mutex>

namespace relay {
namespace {

std::mutex listener_mutex;
Listener current_listener;  // guarded by listener_mutex
std::atomic<bool> has_listener{false};

}  // namespace

void set_listener(Listener listener) {
    std::lock_guard lock(listener_mutex);
    current_listener = std::move(listener);
    has_listener.store(static_cast<bool>(current_listener), std::memory_order_relaxed);
}

bool listening() {
    return has_listener.load(std::memory_order_relaxed);
}

void report(const Event& event) {
    if (!listening()) return;
    std::lock_guard lock(listener_mutex);
    // The call runs with the mutex held, so set_listener() waits for it to end before it replaces
    // the listener.
    if (current_listener) current_listener(event);
}

std::string first_line(std::string_view text) {
    const auto end = text.find_first_of("\r\n");
    return std::string(text.substr(0, end));
}

}  // namespace relay

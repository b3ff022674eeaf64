/*
 * Queues a text in a raw pseudo-terminal, then closes the master side under a reader that is
 * already blocked waiting for more. A helper thread times the close by polling the queue and the
 * constructing thread's scheduler state.
 */
#include "tests/support/pty/ending_terminal.h"

#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <system_error>

namespace tarvik::testing {
namespace {

// The scheduler's state of a thread of this process: 'R' running, 'S' asleep, ...
char state_of(pid_t tid) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string line;
    std::getline(in, line);
    // The thread name stands in parentheses and may itself hold ')', so the last one counts: "9
    // (a) b) S 1" gives 'S'.
    const std::size_t end = line.rfind(')');
    return end == std::string::npos || end + 2 >= line.size() ? '?' : line[end + 2];
}

}  // namespace

EndingTerminal::EndingTerminal(const std::string& text) {
    termios raw{};
    ::cfmakeraw(&raw);
    if (::openpty(&master_, &slave_, nullptr, &raw, nullptr) != 0) {
        throw std::system_error(errno, std::generic_category(), "openpty");
    }
    path_ = ::ttyname(slave_);
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t n = ::write(master_, text.data() + done, text.size() - done);
        if (n <= 0) throw std::system_error(errno, std::generic_category(), "write to the pty");
        done += static_cast<std::size_t>(n);
    }
    // gettid() runs here, in the capture, so it names the constructing thread and not closer_.
    closer_ = std::thread([this, reader = ::gettid()] { close_when_read(reader); });
}

EndingTerminal::~EndingTerminal() {
    ending_ = true;
    closer_.join();
    ::close(master_);
    ::close(slave_);
}

void EndingTerminal::close_when_read(pid_t reader) {
    using namespace std::chrono_literals;
    const auto give_up = std::chrono::steady_clock::now() + 10s;
    while (!ending_ && std::chrono::steady_clock::now() < give_up) {
        int queued = -1;
        // An empty queue alone is not enough: the reader may still be handling the last bytes, not
        // yet back in read().
        if (::ioctl(slave_, FIONREAD, &queued) == 0 && queued == 0 && state_of(reader) == 'S') {
            break;
        }
        std::this_thread::sleep_for(1ms);
    }
    ::close(master_);
    // Keeps the destructor from closing a descriptor number that may since have been reused.
    master_ = -1;
}

}  // namespace tarvik::testing

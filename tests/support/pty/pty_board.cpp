/*
 * Plays a serial device through a pseudo-terminal with two background threads. The reader thread
 * lasts as long as one pty: it stores what the program sends as timed chunks, wakes the waiting
 * calls and passes each finished message to the responder. The writer thread lasts as long as the
 * object and sends delayed bytes when they fall due. mutex_ guards the shared state, and a byte in
 * the stop pipe ends the reader before its descriptors are closed.
 */
#include "tests/support/pty/pty_board.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace tarvik::testing {
namespace {

[[noreturn]] void fail(const char* what) {
    throw std::system_error(errno, std::generic_category(), what);
}

}  // namespace

PtyBoard::PtyBoard(std::filesystem::path link) : link_(std::move(link)) {
    plug();
    // Started last because plug() can throw, and unwinding past a running std::thread would end
    // the process.
    writer_ = std::thread([this] { write_loop(); });
}

PtyBoard::~PtyBoard() {
    unplug();
    {
        std::lock_guard lock(mutex_);
        // Set under the lock so the writer cannot miss it between its check and its wait; writes
        // still pending are dropped.
        ending_ = true;
    }
    changed_.notify_all();
    writer_.join();
    if (!link_.empty()) {
        std::error_code ignored;
        std::filesystem::remove(link_, ignored);
    }
}

void PtyBoard::plug() {
    termios raw{};
    ::cfmakeraw(&raw);
    ::cfsetispeed(&raw, B9600);
    ::cfsetospeed(&raw, B9600);
    int master = -1;
    int slave = -1;
    if (::openpty(&master, &slave, nullptr, &raw, nullptr) != 0) fail("openpty");
    int stop[2];
    if (::pipe2(stop, O_CLOEXEC) != 0) {
        ::close(master);
        ::close(slave);
        fail("pipe2");
    }
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    // Non-blocking, so a flood can stop on time while the program does not read.
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    ::fcntl(slave, F_SETFD, FD_CLOEXEC);
    {
        std::lock_guard lock(mutex_);
        master_ = master;
        slave_ = slave;
        stop_[0] = stop[0];
        stop_[1] = stop[1];
        slave_path_ = ::ptsname(master);
        if (!link_.empty()) point_link();
    }
    // The reader gets the descriptors by value and uses them without the lock; unplug() closes
    // them only after joining it.
    reader_ = std::thread([this, master, stop0 = stop[0]] { read_loop(master, stop0); });
}

void PtyBoard::point_link() {
    std::filesystem::path fresh = link_;
    fresh += ".new";
    std::error_code ignored;
    std::filesystem::remove(fresh, ignored);
    std::filesystem::create_symlink(slave_path_, fresh);
    // rename() replaces the old link in one step, so the path does not vanish between two ptys.
    std::filesystem::rename(fresh, link_);
}

void PtyBoard::unplug() {
    int stop_write;
    {
        std::lock_guard lock(mutex_);
        // Already unplugged: lets replug() and the destructor call this in either state.
        if (master_ < 0) return;
        stop_write = stop_[1];
    }
    char one = 1;
    [[maybe_unused]] auto written = ::write(stop_write, &one, 1);
    // Joined without the lock, which the reader takes on every pass.
    reader_.join();
    std::lock_guard lock(mutex_);
    for (int* fd : {&master_, &slave_, &stop_[0], &stop_[1]}) {
        ::close(*fd);
        *fd = -1;
    }
    slave_path_.clear();
}

void PtyBoard::replug() {
    unplug();
    plug();
}

std::string PtyBoard::path() const {
    std::lock_guard lock(mutex_);
    return link_.empty() ? slave_path_ : link_.string();
}

std::string PtyBoard::slave_path() const {
    std::lock_guard lock(mutex_);
    return slave_path_;
}

bool PtyBoard::plugged() const {
    std::lock_guard lock(mutex_);
    return master_ >= 0;
}

void PtyBoard::write(std::string_view bytes) {
    std::lock_guard lock(mutex_);
    // The lock is held for the whole text, so a reply from the responder and a delayed write
    // cannot mix their bytes.
    while (master_ >= 0 && !bytes.empty()) {
        ssize_t n = ::write(master_, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) {  // the program has not read yet: wait for room
            pollfd room{master_, POLLOUT, 0};
            ::poll(&room, 1, 100);
            continue;
        }
        if (n <= 0) return;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

std::size_t PtyBoard::flood(char byte, std::chrono::milliseconds duration) {
    const std::string chunk(4096, byte);
    const auto deadline = Clock::now() + duration;
    std::size_t sent = 0;
    for (auto now = Clock::now(); now < deadline; now = Clock::now()) {
        int master;
        {
            std::lock_guard lock(mutex_);
            master = master_;
        }
        if (master < 0) break;
        const ssize_t n = ::write(master, chunk.data(), chunk.size());
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EAGAIN) {
            // Rounded up so a last 0.3 ms gives a wait of 1 ms and not a busy loop of zero waits;
            // 120 ms left is cut to 50.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
            pollfd room{master, POLLOUT, 0};
            ::poll(&room, 1, static_cast<int>(std::min<long long>(left.count(), 50)));
        } else if (n < 0 && errno != EINTR) {
            break;
        }
    }
    return sent;
}

void PtyBoard::write_later(std::chrono::milliseconds delay, std::string bytes) {
    {
        std::lock_guard lock(mutex_);
        Pending item{Clock::now() + delay, std::move(bytes)};
        // Keeps the list sorted by due time, with equal times in the order of the calls: 100 added
        // to 100, 200 goes in between.
        auto at = std::upper_bound(pending_.begin(), pending_.end(), item.due,
                                   [](auto due, const Pending& p) { return due < p.due; });
        pending_.insert(at, std::move(item));
    }
    // The writer may be asleep until a later due time and must look at the new front.
    changed_.notify_all();
}

void PtyBoard::write_pieces(std::vector<std::string> pieces, std::chrono::milliseconds gap) {
    std::chrono::milliseconds delay{0};
    for (std::string& piece : pieces) {
        write_later(delay, std::move(piece));
        // With a gap of 50 ms three pieces get delays of 0, 50 and 100 ms, each counted from its
        // own write_later() call.
        delay += gap;
    }
}

void PtyBoard::write_loop() {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (ending_) return;
        if (pending_.empty()) {
            changed_.wait(lock);
            continue;
        }
        const Clock::time_point due = pending_.front().due;  // the vector may grow meanwhile
        if (Clock::now() < due) {
            // A wake-up proves nothing by itself: the loop reads the front again, as an earlier
            // item may have been added.
            changed_.wait_until(lock, due);
            continue;
        }
        std::string bytes = std::move(pending_.front().bytes);
        pending_.erase(pending_.begin());
        // write() takes the same non-recursive mutex. Bytes due while the board is unplugged are
        // lost, not kept for the next pty.
        lock.unlock();
        write(bytes);
        lock.lock();
    }
}

void PtyBoard::set_reading(bool reading) {
    std::lock_guard lock(mutex_);
    reading_ = reading;
}

void PtyBoard::read_loop(int master, int stop) {
    std::string message;
    for (;;) {
        std::chrono::milliseconds quiet;
        bool reading;
        {
            std::lock_guard lock(mutex_);
            quiet = quiet_;
            reading = reading_;
        }
        // While not reading, look again every 10 ms whether reading has resumed.
        pollfd fds[2] = {{master, static_cast<short>(reading ? POLLIN : 0), 0}, {stop, POLLIN, 0}};
        // Nothing collected means no time limit, a begun message means the quiet time. With 30 ms,
        // "LED" and "_ON" 5 ms apart form one message, handed over after 30 ms of silence.
        int timeout = !reading ? 10 : message.empty() ? -1 : static_cast<int>(quiet.count());
        int n = ::poll(fds, 2, timeout);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 || fds[1].revents != 0) return;
        // A timeout while paused is no quiet gap, so a half-collected message survives the pause.
        if (!reading) continue;
        if (n == 0) {  // a quiet gap ends the message
            Responder responder;
            {
                std::lock_guard lock(mutex_);
                // Copied so it runs without the lock and may itself call members that take it.
                responder = responder_;
            }
            std::optional<std::string> reply;
            if (responder) reply = responder(message);
            message.clear();
            if (reply) write(*reply);
            continue;
        }
        char buffer[4096];
        ssize_t got = ::read(master, buffer, sizeof buffer);
        if (got > 0) {
            Chunk chunk{Clock::now(), std::string(buffer, static_cast<std::size_t>(got))};
            message += chunk.bytes;
            {
                std::lock_guard lock(mutex_);
                chunks_.push_back(std::move(chunk));
            }
            changed_.notify_all();
        } else if (got < 0 && errno != EAGAIN && errno != EINTR) {
            // The slave side is fully closed for a moment (EIO): wait for the stop signal only.
            pollfd stop_only{stop, POLLIN, 0};
            ::poll(&stop_only, 1, 5);
            if (stop_only.revents != 0) return;
        }
    }
}

std::string PtyBoard::received() const {
    std::lock_guard lock(mutex_);
    std::string all;
    for (const Chunk& chunk : chunks_) all += chunk.bytes;
    return all;
}

std::vector<PtyBoard::Chunk> PtyBoard::chunks() const {
    std::lock_guard lock(mutex_);
    return chunks_;
}

std::optional<PtyBoard::Clock::time_point> PtyBoard::arrival(std::size_t index) const {
    std::lock_guard lock(mutex_);
    for (const Chunk& chunk : chunks_) {
        // Index 5 over chunks of 3 and 4 bytes becomes 2 and falls in the second chunk.
        if (index < chunk.bytes.size()) return chunk.at;
        index -= chunk.bytes.size();
    }
    return std::nullopt;
}

bool PtyBoard::wait_for(std::string_view text, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
        // Joined anew on each check, since the text may be split over several chunks; bytes
        // received before the call count too.
        std::string all;
        for (const Chunk& chunk : chunks_) all += chunk.bytes;
        return all.find(text) != std::string::npos;
    });
}

bool PtyBoard::wait_for_bytes(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
        std::size_t total = 0;
        for (const Chunk& chunk : chunks_) total += chunk.bytes.size();
        return total >= count;
    });
}

void PtyBoard::set_responder(Responder responder, std::chrono::milliseconds quiet) {
    std::lock_guard lock(mutex_);
    responder_ = std::move(responder);
    quiet_ = quiet;
}

}  // namespace tarvik::testing

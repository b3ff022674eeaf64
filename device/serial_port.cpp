#include "device/serial_port.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <system_error>

#include "device/Serial_Func.h"

namespace Serial_Func {
namespace {

constexpr short kHangup = POLLHUP | POLLERR | POLLNVAL;

std::string errno_text(int error) {
    return std::generic_category().message(error);
}

[[noreturn]] void open_failed(const std::string& device, const std::string& reason, int code = 0) {
    throw PortError("could not open port '" + device + "': " + reason, code);
}

// Errors that mean the device itself is gone (unplugged, hung up).
bool device_gone(int error) {
    return error == EIO || error == ENXIO || error == ENODEV || error == EPIPE;
}

void make_raw_9600(int fd, const std::string& device) {
    termios tio{};
    if (::tcgetattr(fd, &tio) != 0) {
        int error = errno;
        open_failed(device, error == ENOTTY ? "not a serial port" : errno_text(error), error);
    }
    ::cfmakeraw(&tio);
    tio.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS);
    tio.c_cflag |= CS8 | CLOCAL | CREAD;
    tio.c_iflag &= ~(IXON | IXOFF | IXANY);
    // VMIN 1 with O_NONBLOCK: read() gives EAGAIN when nothing is there, so 0 means end of file.
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    if (::cfsetispeed(&tio, B9600) != 0 || ::cfsetospeed(&tio, B9600) != 0 ||
        ::tcsetattr(fd, TCSANOW, &tio) != 0) {
        const int error = errno;
        open_failed(device, errno_text(error), error);
    }
}

// An open descriptor and the device behind it.
struct Opened {
    int fd;
    std::uint64_t rdev;
};

// Ends the exclusive mode this process set, and closes. On a pseudo-terminal the mode outlives
// the close and would refuse the next open, also this program's own.
void release(int fd) {
    ::ioctl(fd, TIOCNXCL);  // fails harmlessly on a device that is gone
    ::close(fd);
}

Opened open_device(const std::string& device) {
    if (device.empty()) open_failed(device, "no device name");
    int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // EBUSY: another program holds the terminal in exclusive mode.
        const int error = errno;
        open_failed(device,
                    error == EBUSY ? "the port is held by another program" : errno_text(error),
                    error);
    }
    try {
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            int error = errno;
            open_failed(
                device,
                error == EWOULDBLOCK ? "the port is in use by another program" : errno_text(error),
                error);
        }
        make_raw_9600(fd, device);
        struct stat st {};
        if (::fstat(fd, &st) != 0) open_failed(device, errno_text(errno));
        // Programs that do not use flock are kept off too (root may still open it). The last
        // step: nothing fails after it.
        if (::ioctl(fd, TIOCEXCL) != 0) open_failed(device, errno_text(errno));
        return {fd, static_cast<std::uint64_t>(st.st_rdev)};
    } catch (...) {
        // The exclusive mode is not this process's to end here: whoever holds the port set it.
        ::close(fd);
        throw;
    }
}

void close_device(int fd) {
    if (fd < 0) return;
    // Drop output still queued so nothing reaches the device after the close (and close() does
    // not wait for it to drain).
    ::tcflush(fd, TCIOFLUSH);
    release(fd);
}

// The time left until `deadline` for ppoll(), to the nanosecond (a poll() time-out in whole
// milliseconds would make every 0.1 s pause of a command pair up to 1 ms longer); null waits
// without end.
struct PollTimeout {
    timespec left{};
    bool forever = false;
    const timespec* get() const { return forever ? nullptr : &left; }
};

PollTimeout poll_timeout(std::optional<SerialPort::Clock::time_point> deadline) {
    if (!deadline) return {{}, true};
    const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::max(*deadline - SerialPort::Clock::now(), SerialPort::Clock::duration::zero()));
    PollTimeout t;
    t.left.tv_sec = static_cast<time_t>(left.count() / 1'000'000'000);
    t.left.tv_nsec = static_cast<long>(left.count() % 1'000'000'000);
    return t;
}

// Timed sleeps on a virtual machine wake late by an amount that grows with their length: on the
// build machine a 0.1 s sleep ended 0.15 to 0.25 ms late, a 1 ms sleep about 0.05 ms late. The
// pause of a command pair is a timing contract with the board, so wait() sleeps to this much
// before its deadline and then sleeps the rest.
constexpr auto kFinalSleep = std::chrono::milliseconds(1);

// The kernel may also stretch a thread's sleeps by its timer slack (0.05 ms by default); the
// thread that runs the timed waits asks for 1 microsecond instead, once.
void use_fine_timer_slack() {
    thread_local bool set = false;
    if (set) return;
    ::prctl(PR_SET_TIMERSLACK, 1000UL);  // best effort: without it the pause is only less exact
    set = true;
}

}  // namespace

SerialPort::SerialPort(std::chrono::milliseconds read_timeout) : read_timeout_(read_timeout) {
    wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_fd_ < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
}

SerialPort::~SerialPort() {
    shut();
    ::close(wake_fd_);
}

void SerialPort::open(const std::string& device) {
    {
        std::lock_guard lock(mutex_);
        if (state_ == State::shut) throw PortError("the port has been closed for good");
        if (state_ == State::open) throw PortError("the port is already open");
        device_ = device;
    }
    const Opened opened = open_device(device);
    std::lock_guard lock(mutex_);
    if (state_ != State::closed) {  // shut meanwhile
        close_device(opened.fd);
        throw PortError("the port has been closed for good");
    }
    fd_ = opened.fd;
    rdev_ = opened.rdev;
    guard_ = nullptr;
    guarded_ = false;
    input_.clear();
    dropping_ = false;
    failure_.clear();
    state_ = State::open;
}

void SerialPort::set_guard(Guard guard) {
    std::lock_guard lock(mutex_);
    guard_ = std::move(guard);
}

std::optional<std::uint64_t> SerialPort::device_number() const {
    std::lock_guard lock(mutex_);
    if (state_ != State::open) return std::nullopt;
    return rdev_;
}

int SerialPort::detach_locked() {
    int fd = fd_;
    fd_ = -1;
    input_.clear();
    dropping_ = false;
    failure_.clear();
    return fd;
}

void SerialPort::close() {
    int fd;
    {
        std::unique_lock lock(mutex_);
        if (state_ != State::open) return;
        state_ = State::closed;
        idle_.wait(lock, [this] { return users_ == 0; });
        fd = detach_locked();
    }
    close_device(fd);
}

void SerialPort::shut() {
    int fd;
    {
        std::unique_lock lock(mutex_);
        if (state_ == State::shut) return;
        state_ = State::shut;
        std::uint64_t one = 1;
        [[maybe_unused]] auto written = ::write(wake_fd_, &one, sizeof one);
        idle_.wait(lock, [this] { return users_ == 0; });
        fd = detach_locked();
    }
    close_device(fd);
}

void SerialPort::reset() {
    int fd;
    {
        std::lock_guard lock(mutex_);
        fd = detach_locked();
        state_ = State::closed;
        device_.clear();
        std::uint64_t count;
        [[maybe_unused]] auto got = ::read(wake_fd_, &count, sizeof count);
    }
    close_device(fd);
}

bool SerialPort::is_open() const {
    std::lock_guard lock(mutex_);
    return state_ == State::open;
}

bool SerialPort::is_shut() const {
    std::lock_guard lock(mutex_);
    return state_ == State::shut;
}

std::string SerialPort::device() const {
    std::lock_guard lock(mutex_);
    return device_;
}

SerialPort::Wait SerialPort::await(short events, std::optional<Clock::time_point> deadline) {
    int fd;
    {
        std::lock_guard lock(mutex_);
        if (state_ != State::open) return {Ready::woken, 0};
        ++users_;
        fd = fd_;
    }
    pollfd fds[2] = {{fd, events, 0}, {wake_fd_, POLLIN, 0}};
    Wait result{Ready::timeout, 0};
    for (;;) {
        const PollTimeout timeout = poll_timeout(deadline);
        int n = ::ppoll(fds, 2, timeout.get(), nullptr);
        if (n < 0 && errno == EINTR) continue;
        if (fds[1].revents != 0) {
            result.ready = Ready::woken;
        } else if (n > 0) {
            result = {Ready::io, fds[0].revents};
        } else if (n == 0 && deadline && Clock::now() < *deadline) {
            continue;
        }
        break;
    }
    std::lock_guard lock(mutex_);
    if (--users_ == 0) idle_.notify_all();
    return result;
}

void SerialPort::fail_locked(std::string reason) {
    failure_ = std::move(reason);
    throw PortFailure(failure_);
}

void SerialPort::write_all(std::string_view bytes) {
    std::size_t done = 0;
    auto stall_deadline = Clock::now() + kWriteStall;
    while (done < bytes.size()) {
        {
            std::lock_guard lock(mutex_);
            if (state_ != State::open) throw PortError("the port is not open");
            if (!failure_.empty()) throw PortFailure(failure_);
            if (!guarded_) {
                guarded_ = true;
                if (guard_) {
                    if (std::optional<std::string> refused = guard_(rdev_)) fail_locked(*refused);
                }
            }
            ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
            if (n > 0) {
                done += static_cast<std::size_t>(n);
                stall_deadline = Clock::now() + kWriteStall;
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno != EAGAIN) {
                int error = errno;
                if (device_gone(error)) fail_locked("the device is gone: " + errno_text(error));
                throw PortError("write failed: " + errno_text(error));
            }
            if (Clock::now() >= stall_deadline) {
                fail_locked("the device has taken no byte for " +
                            std::to_string(kWriteStall.count() / 1000) + " s");
            }
        }
        Wait w = await(POLLOUT, stall_deadline);
        if (w.ready == Ready::woken) throw PortError("the port was closed");
        if ((w.revents & kHangup) != 0 && (w.revents & POLLOUT) == 0) {
            std::lock_guard lock(mutex_);
            fail_locked("the device is gone: hang-up");
        }
    }
}

bool SerialPort::pump_locked() {
    // At most this much is read per call, so a flood never holds the mutex for long.
    constexpr std::size_t kBudget = 64 * 1024;
    char chunk[4096];
    bool got = false;
    for (std::size_t taken = 0; taken < kBudget;) {
        if (!dropping_ && (input_.size() >= kMaxLine || input_.find('\n') != std::string::npos)) {
            break;
        }
        ssize_t n = ::read(fd_, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) fail_locked("the device is gone: end of file");
        if (n < 0) {
            if (errno == EAGAIN) break;
            fail_locked("the device is gone: " + errno_text(errno));
        }
        got = true;
        taken += static_cast<std::size_t>(n);
        std::string_view bytes(chunk, static_cast<std::size_t>(n));
        if (dropping_) {
            const std::size_t lf = bytes.find('\n');
            if (lf == std::string_view::npos) continue;
            dropping_ = false;
            bytes.remove_prefix(lf + 1);
        }
        input_.append(bytes);
    }
    return got;
}

std::optional<SerialPort::Line> SerialPort::line_locked(bool timed_out) {
    std::size_t lf = input_.find('\n');
    if (lf != std::string::npos && lf < kMaxLine) {
        Line line{input_.substr(0, lf + 1), false};
        input_.erase(0, lf + 1);
        return line;
    }
    if (input_.size() >= kMaxLine) {
        Line line{input_.substr(0, kMaxLine), true};
        input_.erase(0, kMaxLine);
        lf = input_.find('\n');
        if (lf == std::string::npos) {
            input_.clear();
            dropping_ = true;
        } else {
            input_.erase(0, lf + 1);
        }
        return line;
    }
    if (!timed_out) return std::nullopt;
    Line line{std::move(input_), false};
    input_.clear();
    return line;
}

std::optional<SerialPort::Line> SerialPort::read_line() {
    const auto deadline = Clock::now() + read_timeout_;
    bool hangup = false;
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (state_ != State::open) return std::nullopt;
            if (!failure_.empty()) throw PortFailure(failure_);
            const bool got = pump_locked();
            if (!got && hangup) fail_locked("the device is gone: hang-up");
            if (auto line = line_locked(Clock::now() >= deadline)) return line;
        }
        Wait w = await(POLLIN, deadline);
        if (w.ready == Ready::woken) return std::nullopt;
        hangup = (w.revents & kHangup) != 0 && (w.revents & POLLIN) == 0;
    }
}

std::size_t SerialPort::drain_locked() {
    constexpr std::size_t kBudget = 64 * 1024;  // per call, as in pump_locked()
    char chunk[4096];
    std::size_t taken = input_.size();
    input_.clear();
    dropping_ = false;
    while (taken < kBudget) {
        ssize_t n = ::read(fd_, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) fail_locked("the device is gone: end of file");
        if (n < 0) {
            if (errno == EAGAIN) break;
            fail_locked("the device is gone: " + errno_text(errno));
        }
        taken += static_cast<std::size_t>(n);
    }
    return taken;
}

std::size_t SerialPort::discard_input(std::chrono::milliseconds quiet,
                                      std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    auto silent_from = Clock::now();  // until something comes, only what is pending now
    std::size_t dropped = 0;
    bool hangup = false;
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (state_ != State::open || !failure_.empty()) return dropped;
            std::size_t got = 0;
            try {
                got = drain_locked();
                if (got == 0 && hangup) fail_locked("the device is gone: hang-up");
            } catch (const PortFailure&) {
                return dropped;  // failure_ holds it for the next write or read
            }
            dropped += got;
            if (got > 0) silent_from = Clock::now() + quiet;
        }
        const auto deadline = std::min(silent_from, end);
        if (Clock::now() >= deadline) return dropped;
        Wait w = await(POLLIN, deadline);
        if (w.ready == Ready::woken) return dropped;
        hangup = (w.revents & kHangup) != 0 && (w.revents & POLLIN) == 0;
    }
}

bool SerialPort::wait(std::chrono::milliseconds duration) {
    use_fine_timer_slack();
    const auto deadline = Clock::now() + duration;
    pollfd fd{wake_fd_, POLLIN, 0};
    for (;;) {
        const auto now = Clock::now();
        if (now >= deadline) return true;
        // A long sleep ends kFinalSleep early and the rest is slept again: see kFinalSleep.
        const auto until = deadline - now > 2 * kFinalSleep ? deadline - kFinalSleep : deadline;
        const PollTimeout timeout = poll_timeout(until);
        int n = ::ppoll(&fd, 1, timeout.get(), nullptr);
        if (n < 0 && errno == EINTR) continue;
        if (n > 0) return false;
    }
}

bool SerialPort::reopen(std::chrono::milliseconds settle) {
    std::string device;
    {
        std::lock_guard lock(mutex_);
        if (state_ == State::shut) return false;
        device = device_;
    }
    close();
    try {
        open(device);
    } catch (const PortError&) {
        return false;
    }
    return wait(settle);
}

}  // namespace Serial_Func

// SerialPort: one serial device opened through POSIX termios, safe to close from another thread.
//
// The device is opened with O_NOCTTY | O_NONBLOCK, locked with flock(LOCK_EX | LOCK_NB) against a
// second copy of this program, put in the terminal's exclusive mode (TIOCEXCL) against programs
// that do not use flock, and set raw at 9600 baud, 8N1, no flow control. The exclusive mode is
// cleared (TIOCNXCL) before every close: on a pseudo-terminal it would outlive the close and
// refuse the next open. Every blocking step (waiting to
// write, waiting for input, the timed waits) sleeps in poll() on the device and on a wake-up
// descriptor, so shut() ends it within milliseconds without any polling loop.
//
// States: closed (initial; may open) -> open -> closed (close(); may open again) ... and, from
// any state, shut() -> shut for good: nothing opens, writes or reads any more.
//
// Threads: one owner thread runs open(), close(), write_all(), read_line(), wait() and reopen();
// shut() and is_open() may run on any thread at any time, also while the owner is blocked in one
// of those calls. Reads and writes on the descriptor happen under the object's mutex (they never
// block: the descriptor is non-blocking); poll() runs outside it, and the descriptor is closed
// only once no poll() uses it, so no descriptor is ever used after it is closed.
// Bounds: a line holds at most kMaxLine bytes, its LF included. When that many bytes arrive
// without an LF, the first kMaxLine of them are given out as a cut line and every further byte up
// to and including the next LF is read and dropped, so a board that floods without line breaks
// never fills memory. A write that the device takes no byte of for kWriteStall is a port failure.
// Guard: before the first write after each open, the guard set for it (if any) is asked whether
// the descriptor's device (fstat's st_rdev) is still the one meant; when it is not, nothing is
// written and the port fails.
// Failures:
//   - open(): PortError with a text that names the device and the reason ("the port is held by
//     another program" when another program has it in exclusive mode).
//   - write_all(): PortError when the port is not open or is shut meanwhile; PortFailure when the
//     device is gone (hang-up, EIO, ENXIO), has taken no byte for kWriteStall, or the guard
//     refuses it. Bytes written before a failure stay sent.
//   - read_line(): PortFailure when the device is gone; std::nullopt when the port is not open or
//     is shut meanwhile. A time-out is no failure: it gives the bytes received so far.
//   - After a PortFailure the port stays failed: every write_all() and read_line() throws it again
//     until close() or reopen().
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace Serial_Func {

class SerialPort {
  public:
    using Clock = std::chrono::steady_clock;

    // The longest line kept, LF included. A reply line is written back into a TEXT column
    // (65,535 bytes) after each byte has been escaped to at most four characters: 4096 bytes
    // become at most 16,384 characters, so a cut line always fits, with room to spare.
    static constexpr std::size_t kMaxLine = 4096;
    // How long a write may wait for the device to take a byte before the port counts as failed.
    static constexpr std::chrono::milliseconds kWriteStall{2000};

    // Given the open descriptor's device number: why it must not be written to, or nothing.
    using Guard = std::function<std::optional<std::string>(std::uint64_t device)>;

    // One line from the device: its bytes, and whether it was cut at kMaxLine bytes (the rest up
    // to the next LF is then dropped).
    struct Line {
        std::string bytes;
        bool cut = false;
        bool operator==(const Line&) const = default;
    };

    explicit SerialPort(std::chrono::milliseconds read_timeout = std::chrono::seconds(1));
    ~SerialPort();
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    // Opens `device`, remembering its name for reopen(). PortError when it cannot, or when the
    // port is already open or shut. The guard of an earlier open is dropped.
    void open(const std::string& device);

    // Sets the guard of this open, asked before its first write. Owner thread, while open.
    void set_guard(Guard guard);

    // The device number (st_rdev) of the open descriptor; nullopt while not open.
    std::optional<std::uint64_t> device_number() const;

    // Closes the descriptor and drops unread input; the port may open again. Does nothing when the
    // port is not open. Only on the owner thread, with no operation pending.
    void close();

    // Closes for good from any thread: a pending write, read or wait ends at once, nothing is
    // written after this call begins, and the port never opens again. Idempotent.
    void shut();

    // Back to the initial state (closed, no device name, not shut). Start-up only, with no other
    // thread using the object.
    void reset();

    bool is_open() const;
    bool is_shut() const;
    std::string device() const;

    // Writes every byte, waiting for room in the output queue as needed; PortFailure when the
    // device takes no byte for kWriteStall.
    void write_all(std::string_view bytes);

    // Bytes up to and including the first LF, or every byte received when the read time-out
    // (counted from the start of the call) ends first, or the first kMaxLine bytes of a longer
    // line (cut). Bytes after the LF stay for the next call.
    std::optional<Line> read_line();

    // Reads and throws away what the device has sent: every byte already received, then more
    // until the device has been silent for `quiet` (not at all when nothing was pending) or
    // `limit` has passed. Gives how many bytes went. A device found gone meanwhile leaves the
    // port failed (the next write_all() or read_line() throws PortFailure); shut() ends it at
    // once.
    std::size_t discard_input(std::chrono::milliseconds quiet, std::chrono::milliseconds limit);

    // Sleeps for `duration`; false when shut() ended the wait early.
    bool wait(std::chrono::milliseconds duration);

    // Closes the descriptor, opens the same device again and waits `settle`. False when the device
    // cannot be opened yet, or shut() ran before or during the call.
    bool reopen(std::chrono::milliseconds settle);

  private:
    enum class State { closed, open, shut };
    enum class Ready { io, woken, timeout };
    struct Wait {
        Ready ready;
        short revents;  // of the device, when ready is io
    };

    // Blocks in poll() on the descriptor (for `events`) and the wake-up descriptor until
    // `deadline` (none: without end). Holds a use of the descriptor meanwhile.
    Wait await(short events, std::optional<Clock::time_point> deadline);
    // Called with mutex_ held.
    bool pump_locked();          // true when it read a byte
    std::size_t drain_locked();  // reads and drops what is pending; the count
    std::optional<Line> line_locked(bool timed_out);
    [[noreturn]] void fail_locked(std::string reason);
    int detach_locked();

    const std::chrono::milliseconds read_timeout_;
    mutable std::mutex mutex_;
    std::condition_variable idle_;  // users_ fell to zero
    State state_ = State::closed;
    int fd_ = -1;
    std::uint64_t rdev_ = 0;  // fd_'s device number
    Guard guard_;             // asked before the first write of this open
    bool guarded_ = false;    // the guard has been asked since the open
    int users_ = 0;           // poll() calls that use fd_ right now
    int wake_fd_ = -1;
    std::string device_;
    std::string input_;      // bytes read from the device, not yet given out
    bool dropping_ = false;  // a cut line's rest is being dropped up to its LF
    std::string failure_;    // why the port failed; empty while it works
};

}  // namespace Serial_Func

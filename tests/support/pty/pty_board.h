// PtyBoard: a pseudo-terminal pair whose master side plays the board, for tests and tools.
//
// Usage:
//   tarvik::testing::PtyBoard board;                 // or PtyBoard board(dir / "ttyBOARD");
//   Serial_Func::Ligar_Serial(board.path());         // the program opens the slave side
//   board.write("#OK\r\n");                          // a reply, at once
//   board.write_later(200ms, "#OK\r\n");             // a reply after a delay (background)
//   board.write_pieces({"#O", "K\r", "\n"}, 50ms);   // one reply split over several writes
//   ASSERT_TRUE(board.wait_for("LED_ON", 2s));       // what the program sent
//   auto t = board.arrival(0);                       // steady-clock time of byte 0
//   board.set_responder([](const std::string& m) -> std::optional<std::string> {
//       if (m == "LED_ON") return "#OK\r\n";         // answer a command (a burst of bytes
//       return std::nullopt;                         // followed by a quiet gap)
//   });
//   board.set_reading(false);                        // a board that stops reading: the
//                                                    // program's writes block once the
//                                                    // pty's buffer is full
//   board.unplug();                                  // the program sees a hang-up
//   board.replug();                                  // a new pty; path() follows when a link
//                                                    // was given (the link is re-pointed)
//
// The slave side starts raw (no echo, no CR/LF translation), so replies written before the
// program opens the port reach it unchanged. A reader thread records every byte that arrives on
// the master side with the time it was read, across unplug and replug.
//
// Threads: every member may be called from any thread; the responder runs on the reader thread.
// Failures: the constructor and replug() throw std::system_error when no pty can be made; write()
// on an unplugged board does nothing.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tarvik::testing {

class PtyBoard {
  public:
    using Clock = std::chrono::steady_clock;
    // One read() on the master side: when it returned and what it gave.
    struct Chunk {
        Clock::time_point at;
        std::string bytes;
    };
    // Given one message (the bytes received before a quiet gap), the reply to write, if any.
    using Responder = std::function<std::optional<std::string>(const std::string& message)>;

    // Makes a pty. With `link`, also a symbolic link at that path pointing at the slave device
    // (an existing file there is replaced); the destructor removes it.
    explicit PtyBoard(std::filesystem::path link = {});
    ~PtyBoard();
    PtyBoard(const PtyBoard&) = delete;
    PtyBoard& operator=(const PtyBoard&) = delete;

    // The device to open: the link when one was given, else the slave path.
    std::string path() const;
    // The current slave device, such as /dev/pts/3 (empty while unplugged).
    std::string slave_path() const;
    bool plugged() const;

    // Writes to the program at once (all bytes, or nothing when unplugged).
    void write(std::string_view bytes);
    // Writes `byte` without a break for `duration`, as fast as the program takes it (a board that
    // floods without line breaks). Blocks the caller meanwhile; returns how many bytes went out.
    // Not while another thread unplugs the board.
    std::size_t flood(char byte, std::chrono::milliseconds duration);
    // Writes in the background after `delay`.
    void write_later(std::chrono::milliseconds delay, std::string bytes);
    // Writes the pieces in the background, the first at once, each next one `gap` later.
    void write_pieces(std::vector<std::string> pieces, std::chrono::milliseconds gap);

    // Stops or resumes reading the master side (it reads from the start). While it does not read,
    // what the program writes piles up in the pty until its writes block.
    void set_reading(bool reading);

    // Closes the master side: the program's reads and writes see a hang-up.
    void unplug();
    // Makes a new pty (unplugging first if needed) and re-points the link at it.
    void replug();

    // Everything received so far, and the same as time-stamped chunks.
    std::string received() const;
    std::vector<Chunk> chunks() const;
    // When the byte at `index` of received() was read; nullopt when not received yet.
    std::optional<Clock::time_point> arrival(std::size_t index) const;
    // Wait until received() holds `text` / at least `count` bytes; false after `timeout`.
    bool wait_for(std::string_view text, std::chrono::milliseconds timeout) const;
    bool wait_for_bytes(std::size_t count, std::chrono::milliseconds timeout) const;

    // Answers messages; `quiet` is the silence that ends a message. An empty function stops it.
    void set_responder(Responder responder,
                       std::chrono::milliseconds quiet = std::chrono::milliseconds(30));

  private:
    struct Pending {
        Clock::time_point due;
        std::string bytes;
    };
    void plug();
    void read_loop(int master, int stop);
    void write_loop();
    void point_link();

    std::filesystem::path link_;
    mutable std::mutex mutex_;  // everything below
    mutable std::condition_variable changed_;
    int master_ = -1;
    int slave_ = -1;  // held open so the master never sees a hang-up of its own
    int stop_[2] = {-1, -1};
    std::string slave_path_;
    std::vector<Chunk> chunks_;
    Responder responder_;
    std::chrono::milliseconds quiet_{30};
    std::vector<Pending> pending_;
    bool ending_ = false;
    bool reading_ = true;
    std::thread reader_;
    std::thread writer_;
};

}  // namespace tarvik::testing

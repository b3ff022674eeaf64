// EndingTerminal: a pseudo-terminal whose slave side gives a text to its reader and then, while
// the reader waits for more, fails with EIO: the master side is closed, as a disk or a network
// file system fails part-way through a file.
//
// Usage:
//   tarvik::testing::EndingTerminal terminal("db_host = \"h\"\n");  // on the reading thread
//   read_file_text(terminal.path());                                 // the text, then EIO
//
// The reader is the thread that made the terminal. The master side is closed once the reader has
// taken the whole text and sleeps in its next read (a read that starts after the close would see
// the end of the file instead); after 10 s it is closed whatever the reader does.
//
// Threads: construct and destroy on the reading thread. Failures: the constructor throws
// std::system_error when no pty can be made.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <string>
#include <thread>

namespace tarvik::testing {

class EndingTerminal {
  public:
    explicit EndingTerminal(const std::string& text);
    ~EndingTerminal();
    EndingTerminal(const EndingTerminal&) = delete;
    EndingTerminal& operator=(const EndingTerminal&) = delete;

    // The slave device, such as /dev/pts/3.
    const std::string& path() const { return path_; }

  private:
    void close_when_read(pid_t reader);

    int master_ = -1;
    int slave_ = -1;  // held open so the text stays queued until the reader opens the device
    std::string path_;
    std::atomic<bool> ending_{false};
    std::thread closer_;
};

}  // namespace tarvik::testing

// A text file kept up to date by a thread of its own: the metrics file of the headless bridge.
//
// TextFile writes make() to `path` at once and then every `period` (10 s), each time whole and
// atomically: into a new temporary beside it (".<name>.XXXXXX", made by mkstemp, so nothing
// planted in the folder is followed), mode 0644, then renamed over `path`, so a reader (the
// textfile collector) sees the old text or the new one, never a part. stop() ends the
// thread, then removes the file when asked, or else writes it a last time.
//
// Threads: make() runs on the file's thread; construct and stop() from one owner thread.
// Failures: a write that fails is one console line, "Erro ao gravar as métricas: <path>: <reason>"
// (folded like any failure line when it repeats), and the next period tries again.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace metrics {

// Writes `text` to `path` through a temporary file and a rename. The reason when it fails.
std::optional<std::string> write_atomically(const std::filesystem::path& path,
                                            std::string_view text);

class TextFile {
  public:
    static constexpr std::chrono::seconds kPeriod{10};

    TextFile(std::filesystem::path path, std::function<std::string()> make,
             std::chrono::milliseconds period = kPeriod);
    ~TextFile();  // stop(false)
    TextFile(const TextFile&) = delete;
    TextFile& operator=(const TextFile&) = delete;

    // Ends the thread after a last write; then removes the file when `remove`. Once.
    void stop(bool remove);

  private:
    void write_once();
    void run();

    std::filesystem::path path_;
    std::function<std::string()> make_;
    std::chrono::milliseconds period_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;  // guarded by mutex_
    std::thread thread_;
};

}  // namespace metrics

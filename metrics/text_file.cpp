#include "metrics/text_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/console.h"

namespace metrics {
namespace {

std::string errno_text(int error) {
    return std::strerror(error);
}

// Writes all of `text` to `fd`; the errno of the failure, or 0.
int write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

}  // namespace

std::optional<std::string> write_atomically(const std::filesystem::path& path,
                                            std::string_view text) {
    const std::string temporary = path.string() + ".tmp";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return temporary + ": " + errno_text(errno);
    const int written = write_all(fd, text);
    const int closed = ::close(fd) == 0 ? 0 : errno;
    if (written != 0 || closed != 0) {
        ::unlink(temporary.c_str());
        return temporary + ": " + errno_text(written != 0 ? written : closed);
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        return path.string() + ": " + errno_text(error);
    }
    return std::nullopt;
}

TextFile::TextFile(std::filesystem::path path, std::function<std::string()> make,
                   std::chrono::milliseconds period)
    : path_(std::move(path)), make_(std::move(make)), period_(period) {
    write_once();
    thread_ = std::thread([this] { run(); });
}

TextFile::~TextFile() {
    stop(false);
}

void TextFile::write_once() {
    if (const auto failure = write_atomically(path_, make_())) {
        tarvik::console::line({"Erro ao gravar as métricas:", *failure});
    }
}

void TextFile::run() {
    std::unique_lock lock(mutex_);
    while (!wake_.wait_for(lock, period_, [this] { return stopping_; })) {
        lock.unlock();
        write_once();
        lock.lock();
    }
}

void TextFile::stop(bool remove) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
    if (remove) {
        std::error_code ignored;
        std::filesystem::remove(path_, ignored);
    } else {
        write_once();
    }
}

}  // namespace metrics

#include "metrics/text_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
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
    // A new file of a name no one can guess, made by this call alone (mkstemp: O_CREAT|O_EXCL),
    // so nothing planted beside the file is followed or truncated. The leading dot keeps the
    // collector, which reads *.prom, off it.
    const std::filesystem::path dir = path.has_parent_path() ? path.parent_path() : ".";
    std::string temporary = (dir / ("." + path.filename().string() + ".XXXXXX")).string();
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) return path.string() + ": " + errno_text(errno);
    int error = write_all(fd, text);
    // mkstemp makes it 0600; the collector runs as another user.
    if (error == 0 && ::fchmod(fd, 0644) != 0) error = errno;
    if (::close(fd) != 0 && error == 0) error = errno;
    if (error == 0 && ::rename(temporary.c_str(), path.c_str()) != 0) error = errno;
    if (error != 0) {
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
        tarvik::console::failure({"Erro ao gravar as métricas:", *failure});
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

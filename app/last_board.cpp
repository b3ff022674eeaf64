#include "app/last_board.h"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace last_board {
namespace {

namespace fs = std::filesystem;

// A name and its line feed: no longer than a path may be.
constexpr std::size_t kMaxSize = PATH_MAX + 1;

// One absolute path, with no control character (a line feed in it would make two lines).
bool well_formed(const std::string& name) {
    if (name.empty() || name.front() != '/' || name.size() >= PATH_MAX) return false;
    for (const char c : name) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
    }
    return true;
}

std::string failure(const char* what, int error) {
    return std::string(what) + ": " + std::strerror(error);
}

}  // namespace

std::string read() {
    std::error_code error;
    // A folder, a pipe or a device of that name is not read (a pipe would hold the start-up).
    if (!fs::is_regular_file(kFile, error) || fs::file_size(kFile, error) > kMaxSize || error) {
        return {};
    }
    std::ifstream in(kFile, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof()) return {};
    if (text.ends_with('\n')) text.pop_back();
    return well_formed(text) ? text : std::string();
}

std::string write(const std::string& board) {
    if (!well_formed(board)) return "not a device path: " + board;
    const std::string temp = std::string(kFile) + ".new";
    const int fd =
        ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return failure("cannot create it", errno);
    const std::string text = board + "\n";
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int error = n < 0 ? errno : EIO;
            ::close(fd);
            ::unlink(temp.c_str());
            return failure("cannot write it", error);
        }
        done += static_cast<std::size_t>(n);
    }
    int e = ::fsync(fd) == 0 ? 0 : errno;
    if (::close(fd) != 0 && e == 0) e = errno;
    if (e != 0) {
        ::unlink(temp.c_str());
        return failure("cannot write it", e);
    }
    if (::rename(temp.c_str(), kFile) != 0) {
        e = errno;
        ::unlink(temp.c_str());
        return failure("cannot replace it", e);
    }
    // The rename itself is made durable by syncing the folder.
    if (const int d = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); d >= 0) {
        ::fsync(d);
        ::close(d);
    }
    return {};
}

}  // namespace last_board

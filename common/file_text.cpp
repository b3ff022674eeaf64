/*
 * Reads a whole file through a descriptor into one growing string, treating the size reported at
 * opening as a first guess and as a minimum. A failed or early-ending read throws, so no partial
 * text is returned.
 */
#include "common/file_text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace tarvik {

FileReadError::FileReadError(const std::filesystem::path& file, int code, const std::string& reason)
    : std::runtime_error(file.string() + ": cannot be read (" + reason + ")"), code_(code) {}

std::string read_file_text(const std::filesystem::path& file) {
    // O_NOCTTY: a terminal named here never becomes the process's controlling terminal.
    const int fd = ::open(file.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        // Saved first, because building the message may change errno.
        const int error = errno;
        throw FileReadError(file, error, std::strerror(error));
    }
    const struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat info {};
    const bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    const std::size_t told = regular ? static_cast<std::size_t>(info.st_size) : 0;
    std::string text;
    // A 100-byte file gets 101 bytes: one read can fill 100, and the next, with one byte of room,
    // returns 0.
    text.resize(told + 1);  // one byte more, so that the end shows without growing
    std::size_t size = 0;
    for (;;) {
        // A full buffer must grow first, since a read of zero bytes would return 0 and look like
        // the end. From 1 byte it goes to 4096, then 8192.
        if (size == text.size()) text.resize(std::max<std::size_t>(2 * text.size(), 4096));
        const ssize_t got = ::read(fd, text.data() + size, text.size() - size);
        if (got == 0) break;
        if (got > 0) {
            size += static_cast<std::size_t>(got);
        } else if (errno != EINTR) {
            const int error = errno;
            throw FileReadError(
                file, error,
                std::string(std::strerror(error)) + " after " + std::to_string(size) + " bytes");
        }
    }
    if (size < told) {
        throw FileReadError(file, EIO,
                            "it ended after " + std::to_string(size) + " of its " +
                                std::to_string(told) + " bytes");
    }
    text.resize(size);
    return text;
}

}  // namespace tarvik

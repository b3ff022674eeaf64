// read_literal_file: open, read whole, close, decode as UTF-8, parse.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>
#include <system_error>

#include "datafiles/literal.h"
#include "datafiles/memory.h"
#include "datafiles/utf8.h"

namespace datafiles {
namespace {

[[noreturn]] void fail_open(const std::string& name, const char* what, int error) {
    throw LiteralError(LiteralError::Sort::open, name, 0,
                       std::string(what) + ": " + std::generic_category().message(error));
}

// The whole content of the file, read straight into `content` (its size when the file tells it,
// growing when it does not); the number of bytes read. The descriptor is closed on every path.
std::size_t read_whole(const std::string& name, std::optional<detail::AreaHolder>& content) {
    int fd;
    do {
        fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) fail_open(name, "cannot be opened", errno);
    struct stat info {};
    content.emplace(::fstat(fd, &info) == 0 && info.st_size > 0
                        ? static_cast<std::size_t>(info.st_size) + 1
                        : 65536);
    std::size_t size = 0;
    for (;;) {
        if (size == content->size()) content->grow(content->size() * 2, size);
        const ssize_t got = ::read(fd, content->data() + size, content->size() - size);
        if (got > 0) {
            size += static_cast<std::size_t>(got);
        } else if (got == 0) {
            break;
        } else if (errno != EINTR) {
            const int error = errno;
            ::close(fd);
            fail_open(name, "cannot be read", error);
        }
    }
    ::close(fd);
    return size;
}

}  // namespace

LiteralValue read_literal_file(const std::filesystem::path& file_name) {
    const std::string name = file_name.string();
    std::optional<detail::AreaHolder> buffer;
    const std::size_t size = read_whole(name, buffer);
    const std::string_view content(buffer->data(), size);
    if (const std::size_t bad = utf8::first_invalid(content); bad != std::string::npos) {
        char byte[8];
        std::snprintf(byte, sizeof byte, "0x%02x", static_cast<unsigned char>(content[bad]));
        throw LiteralError(LiteralError::Sort::decode, name, utf8::line_at(content, bad),
                           std::string("not valid UTF-8 (byte ") + byte + ")");
    }
    std::string_view text = content;
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);  // byte-order mark
    try {
        return parse_literal(text);  // reads CR LF and lone CR as LF
    } catch (const LiteralError& error) {
        throw LiteralError(LiteralError::Sort::malformed, name, error.line(), error.reason());
    }
}

}  // namespace datafiles

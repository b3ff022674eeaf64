// read_literal_file: open, read whole into the block of the value, close, decode as UTF-8, parse.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <system_error>

#include "datafiles/literal.h"
#include "datafiles/tree.h"
#include "datafiles/utf8.h"

namespace datafiles {
namespace {

[[noreturn]] void fail_open(const std::string& name, const char* what, int error) {
    throw LiteralError(LiteralError::Sort::open, name, 0,
                       std::string(what) + ": " + std::generic_category().message(error));
}

// An open file, closed on every path.
class File {
  public:
    explicit File(const std::string& name) : name_(name) {
        do {
            fd_ = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
        } while (fd_ < 0 && errno == EINTR);
        if (fd_ < 0) fail_open(name, "cannot be opened", errno);
    }
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File() { ::close(fd_); }

    // The room to read the file into first: the size it tells and one byte more, so that its
    // end shows without growing; 64 KiB when it tells none (a pipe, a file of the kernel).
    std::size_t first_room() const {
        struct stat info {};
        return ::fstat(fd_, &info) == 0 && info.st_size > 0
                   ? static_cast<std::size_t>(info.st_size) + 1
                   : 65536;
    }

    // The whole content, read straight into the block and followed by the padding; more room
    // when the file holds more than `room`.
    std::string_view read_into(detail::Tree& tree, std::size_t room) {
        char* bytes = static_cast<char*>(tree.allocate(room + detail::kPadding));
        std::size_t size = 0;
        for (;;) {
            if (size == room) {
                room *= 2;
                char* larger = static_cast<char*>(tree.allocate(room + detail::kPadding));
                std::memcpy(larger, bytes, size);
                bytes = larger;
            }
            const ssize_t got = ::read(fd_, bytes + size, room - size);
            if (got > 0) {
                size += static_cast<std::size_t>(got);
            } else if (got == 0) {
                break;
            } else if (errno != EINTR) {
                fail_open(name_, "cannot be read", errno);
            }
        }
        std::memset(bytes + size, 0, detail::kPadding);
        return {bytes, size};
    }

  private:
    const std::string& name_;
    int fd_;
};

// A decode failure naming the first byte that does not begin a UTF-8 character, if any.
void check_utf8(const std::string& name, std::string_view content) {
    if (const std::size_t bad = utf8::first_invalid(content); bad != std::string::npos) {
        char byte[8];
        std::snprintf(byte, sizeof byte, "0x%02x", static_cast<unsigned char>(content[bad]));
        throw LiteralError(LiteralError::Sort::decode, name, utf8::line_at(content, bad),
                           std::string("not valid UTF-8 (byte ") + byte + ")");
    }
}

}  // namespace

LiteralValue read_literal_file(const std::filesystem::path& file_name) {
    const std::string name = file_name.string();
    std::string_view content;
    detail::TreeGuard guard(nullptr);
    {
        File file(name);
        const std::size_t room = file.first_room();
        guard.reset(detail::Tree::create(detail::first_chunk_for(room)));
        content = file.read_into(*guard.get(), room);
    }
    std::string_view text = content;
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);  // byte-order mark
    try {
        // The reader decodes every character it passes, so a value read whole proves the file
        // UTF-8; when it fails, a byte that is not UTF-8 anywhere in the file is what is wrong.
        detail::parse_held(*guard.get(), text);  // reads CR LF and lone CR as LF
    } catch (const LiteralError& error) {
        check_utf8(name, content);
        throw LiteralError(LiteralError::Sort::malformed, name, error.line(), error.reason());
    }
    return detail::Nodes::finish(guard);
}

}  // namespace datafiles

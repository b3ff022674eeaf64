// read_literal_file: open, read whole into the value's block, close, parse; a file that does not
// read as a value and is not UTF-8 is a decode failure.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <system_error>

#include "datafiles/block.h"
#include "datafiles/literal.h"
#include "datafiles/utf8.h"

namespace datafiles {

namespace {

[[noreturn]] void fail_open(const std::string& name, const char* what) {
    throw LiteralError(LiteralError::Sort::open, name, 0, 0,
                       std::string(what) + ": " + std::generic_category().message(errno));
}

// The whole content of the open file `fd`, read into a block and followed by the reader's
// padding. The room is the size the file tells and one byte more, so that its end shows without
// growing; 64 KiB when it tells none (a pipe, a file of the kernel); twice as much when it holds
// more.
std::string_view read_whole(int fd, const std::string& name,
                            std::unique_ptr<detail::Block>& block) {
    struct stat info {};
    std::size_t room = ::fstat(fd, &info) == 0 && info.st_size > 0
                           ? static_cast<std::size_t>(info.st_size) + 1
                           : 65536;
    block = detail::block_for(room);
    char* bytes = static_cast<char*>(block->allocate(room + detail::kPadding));
    std::size_t size = 0;
    for (;;) {
        if (size == room) {
            char* larger = static_cast<char*>(block->allocate(2 * room + detail::kPadding));
            bytes = static_cast<char*>(std::memcpy(larger, bytes, size));
            room *= 2;
        }
        const ssize_t got = ::read(fd, bytes + size, room - size);
        if (got == 0) break;
        if (got > 0) {
            size += static_cast<std::size_t>(got);
        } else if (errno != EINTR) {
            fail_open(name, "cannot be read");
        }
    }
    std::memset(bytes + size, 0, detail::kPadding);
    return {bytes, size};
}

}  // namespace

LiteralValue read_literal_file(const std::filesystem::path& file_name) {
    const std::string name = file_name.string();
    const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) fail_open(name, "cannot be opened");
    std::unique_ptr<detail::Block> block;
    std::string_view text;
    {
        const struct Closer {
            int fd;
            ~Closer() { ::close(fd); }
        } closer{fd};
        text = read_whole(fd, name, block);
    }
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);  // a byte-order mark
    try {
        const detail::Part root = detail::parse_held(*block, text);  // CR LF and CR read as LF
        return detail::Build::finish(std::move(block), root);
    } catch (const LiteralError& error) {
        // The reader decodes every character it passes, so only a failed reading can be about a
        // file that is not UTF-8; that, anywhere in the file, is then the fault named.
        if (const std::size_t bad = utf8::first_invalid(text); bad != std::string_view::npos) {
            const utf8::Place place = utf8::place_of(text, bad);
            char byte[8];
            std::snprintf(byte, sizeof byte, "0x%02x", static_cast<unsigned char>(text[bad]));
            throw LiteralError(LiteralError::Sort::decode, name, place.line, place.column,
                               std::string("not valid UTF-8 (byte ") + byte + ")",
                               "not valid UTF-8");
        }
        throw error.in_file(name);
    }
}

}  // namespace datafiles

// UTF-8 and line helpers shared by the reader and the text form (internal to datafiles/).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace datafiles::utf8 {

// Length of the well-formed UTF-8 sequence at text[pos] (1 to 4) and its code point, or 0 when
// the bytes there are not well-formed (stray continuation byte, overlong form, surrogate, a code
// above U+10FFFF, or a sequence cut off by the end of the text). Never reads past the text.
inline std::size_t decode(std::string_view text, std::size_t pos, char32_t& code) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const std::size_t left = text.size() - pos;
    const unsigned char b0 = byte(pos);
    if (b0 < 0x80) {
        code = b0;
        return 1;
    }
    std::size_t length;
    char32_t min;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        length = 2, code = b0 & 0x1F, min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        length = 3, code = b0 & 0x0F, min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        length = 4, code = b0 & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    if (left < length) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        const unsigned char b = byte(pos + i);
        if ((b & 0xC0) != 0x80) return 0;
        code = (code << 6) | (b & 0x3F);
    }
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    return length;
}

// Position of the first byte that does not begin a well-formed sequence, or npos.
inline std::size_t first_invalid(std::string_view text) {
    std::size_t pos = 0;
    const std::size_t n = text.size();
    while (pos < n) {
        // ASCII runs are the common case: test eight bytes at a time.
        while (pos + 8 <= n) {
            std::uint64_t chunk;
            __builtin_memcpy(&chunk, text.data() + pos, 8);
            if (chunk & 0x8080808080808080ULL) break;
            pos += 8;
        }
        if (pos >= n) break;
        if (static_cast<unsigned char>(text[pos]) < 0x80) {
            ++pos;
            continue;
        }
        char32_t code;
        const std::size_t length = decode(text, pos, code);
        if (length == 0) return pos;
        pos += length;
    }
    return std::string_view::npos;
}

// Printable ASCII but the quotes and the backslash: the characters a text holds that are
// written as they are inside either quote. The reader marks the texts made only of these, and
// the text form writes those without looking at their characters.
constexpr auto kPlainAscii = [] {
    std::array<bool, 256> plain{};
    for (int b = 0x20; b < 0x7f; ++b) plain[b] = b != '\'' && b != '"' && b != '\\';
    return plain;
}();

inline void append(std::string& out, char32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// Line number (from 1) of the byte at pos; LF, CR LF and a lone CR each end a line.
inline int line_at(std::string_view text, std::size_t pos) {
    int line = 1;
    for (std::size_t i = 0; i < pos && i < text.size(); ++i) {
        if (text[i] == '\n' || (text[i] == '\r' && (i + 1 >= text.size() || text[i + 1] != '\n'))) {
            ++line;
        }
    }
    return line;
}

}  // namespace datafiles::utf8

// Small text helpers shared by every module: UTF-8 sequences (well-formed, with their code point;
// or as the lead byte announces them), shortening at a character's edge, and base64.
//
// Pure functions; any thread. Nothing here fails or throws (a stray byte counts as one).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tarvik::text {

// Length of the well-formed UTF-8 sequence at text[pos] (1 to 4) and its code point, or 0 when
// the bytes there are not well-formed (stray continuation byte, overlong form, surrogate, a code
// above U+10FFFF, or a sequence cut off by the end of the text). `pos` < text.size().
inline std::size_t utf8_decode(std::string_view text, std::size_t pos, char32_t& code) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[pos + i]); };
    std::size_t length;
    char32_t min;
    if (byte(0) < 0x80) {
        code = byte(0);
        return 1;
    } else if (byte(0) >= 0xC2 && byte(0) <= 0xDF) {
        length = 2, code = byte(0) & 0x1F, min = 0x80;
    } else if (byte(0) >= 0xE0 && byte(0) <= 0xEF) {
        length = 3, code = byte(0) & 0x0F, min = 0x800;
    } else if (byte(0) >= 0xF0 && byte(0) <= 0xF4) {
        length = 4, code = byte(0) & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    if (text.size() - pos < length) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return 0;
        code = (code << 6) | (byte(i) & 0x3F);
    }
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    return length;
}

// Length in bytes of the character at text[pos] when malformed bytes must be told apart: the
// well-formed UTF-8 sequence there, or 1 for a byte that does not begin one (so any byte string is
// walked without splitting a character). The port chooser counts characters so.
inline std::size_t utf8_well_formed_length(std::string_view text, std::size_t pos) {
    char32_t code;
    const std::size_t length = utf8_decode(text, pos, code);
    return length == 0 ? 1 : length;
}

// Length in bytes of the UTF-8 sequence whose first byte is `lead`, as the lead byte announces it
// (the bytes after it are not checked): 1 for ASCII and for a byte that cannot begin a sequence
// (a continuation byte or 0xF8..0xFF), else 2, 3 or 4. For cutting text that is UTF-8 at a
// character's edge (mail headers, shortened texts, the routing key), where a malformed sequence
// stays together as it came.
constexpr std::size_t utf8_sequence_length(unsigned char lead) {
    if (lead < 0xc0 || lead >= 0xf8) return 1;
    if (lead >= 0xf0) return 4;
    if (lead >= 0xe0) return 3;
    return 2;
}

// The one character (whole UTF-8 sequence as its lead byte announces it, cut at the end of
// `text`) that starts at byte `offset`.
inline std::string_view utf8_character_at(std::string_view text, std::size_t offset) {
    const auto lead = static_cast<unsigned char>(text[offset]);
    return text.substr(offset, utf8_sequence_length(lead));
}

// `text` when it holds at most `max_bytes` bytes; else its longest start that ends at a
// character's edge and leaves room for "…" (3 bytes), followed by "…". At least 3 bytes.
std::string shortened(std::string_view text, std::size_t max_bytes);

// `text` as one word of a POSIX shell: as it is when it holds only letters, digits and "._/-+",
// else in single quotes (a quote inside written '\'').
std::string shell_word(const std::string& text);

enum class Base64 {
    standard,  // RFC 4648 section 4: "+/", padded with "="
    url,       // RFC 4648 section 5: "-_", no padding (JSON Web Tokens)
};

std::string base64(std::string_view bytes, Base64 alphabet = Base64::standard);

}  // namespace tarvik::text

// Small text helpers shared by every module: the length of a UTF-8 sequence, shortening at a
// character's edge, and base64.
//
// Pure functions; any thread. Nothing here fails or throws (a stray byte counts as one).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tarvik::text {

// Length in bytes of the UTF-8 sequence whose first byte is `lead`: 1 for ASCII and for a byte
// that cannot begin a sequence (a continuation byte or 0xF8..0xFF), else 2, 3 or 4.
constexpr std::size_t utf8_sequence_length(unsigned char lead) {
    if (lead < 0xc0 || lead >= 0xf8) return 1;
    if (lead >= 0xf0) return 4;
    if (lead >= 0xe0) return 3;
    return 2;
}

// The one character (whole UTF-8 sequence, cut at the end of `text`) that starts at byte `offset`.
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

// UTF-8 and places in a text, for the reader and the text form (internal to datafiles/).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/text.h"

namespace datafiles::utf8 {

// Position of the first byte that does not begin a well-formed sequence, or npos.
inline std::size_t first_invalid(std::string_view text) {
    for (std::size_t pos = 0; pos < text.size();) {
        char32_t code;
        const std::size_t length = tarvik::text::utf8_decode(text, pos, code);
        if (length == 0) return pos;
        pos += length;
    }
    return std::string_view::npos;
}

inline void append(std::string& out, char32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
        return;
    }
    const int length = code < 0x800 ? 2 : code < 0x10000 ? 3 : 4;
    constexpr unsigned char kLead[] = {0, 0, 0xC0, 0xE0, 0xF0};
    out += static_cast<char>(kLead[length] | (code >> (6 * (length - 1))));
    for (int shift = 6 * (length - 2); shift >= 0; shift -= 6) {
        out += static_cast<char>(0x80 | ((code >> shift) & 0x3F));
    }
}

// The line and column (both from 1) of the byte at `pos`: LF, CR LF and a lone CR each end a
// line; the column counts characters, not bytes.
struct Place {
    int line = 1;
    int column = 1;
};
inline Place place_of(std::string_view text, std::size_t pos) {
    Place place;
    for (std::size_t i = 0; i < pos && i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\n' || (c == '\r' && (i + 1 >= text.size() || text[i + 1] != '\n'))) {
            ++place.line;
            place.column = 1;
        } else if (c != '\r' && (static_cast<unsigned char>(c) & 0xC0) != 0x80) {
            ++place.column;
        }
    }
    return place;
}

}  // namespace datafiles::utf8

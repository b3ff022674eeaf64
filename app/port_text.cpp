#include "app/port_text.h"

namespace gui {

namespace {

// Length in bytes of the well-formed UTF-8 sequence at text[i], or 1 for a stray byte.
std::size_t sequence_length(std::string_view text, std::size_t i) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;  // allowed range of the second byte
    if (lead < 0x80) {
        return 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;   // no overlong forms
        if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
    } else {
        return 1;
    }
    if (i + length > text.size()) return 1;
    for (std::size_t k = 1; k < length; ++k) {
        const auto byte = static_cast<unsigned char>(text[i + k]);
        const unsigned char lo = k == 1 ? low : 0x80;
        const unsigned char hi = k == 1 ? high : 0xBF;
        if (byte < lo || byte > hi) return 1;
    }
    return length;
}

}  // namespace

std::string shorten_port_text(std::string_view text) {
    std::size_t end = 0;
    std::size_t count = 0;
    while (end < text.size() && count < max_port_chars) {
        end += sequence_length(text, end);
        ++count;
    }
    if (end >= text.size()) return std::string(text);
    return std::string(text.substr(0, end)) + "...";
}

}  // namespace gui

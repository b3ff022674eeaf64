/*
 * Converts strings in three independent ways: quoting a word for a POSIX shell, cutting UTF-8 text
 * to a byte limit, and encoding bytes as base64. The functions share no state, so calls need no
 * order.
 */
#include "common/text.h"

namespace tarvik::text {

std::string shell_word(const std::string& text) {
    // Empty text must be quoted too, as '', or the shell would see no argument.
    if (!text.empty() &&
        text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                               "0123456789._/-+") == std::string::npos) {
        return text;
    }
    std::string out = "'";
    // A single quote can't be escaped inside single quotes, so it closes them, adds \' and
    // reopens: it's becomes 'it'\''s'.
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

std::string shortened(std::string_view text, std::size_t max_bytes) {
    static constexpr std::string_view kEllipsis = "\u2026";
    if (text.size() <= max_bytes) return std::string(text);
    // The ellipsis takes three bytes: a limit of 10 leaves 7 for text.
    const std::size_t room = max_bytes > kEllipsis.size() ? max_bytes - kEllipsis.size() : 0;
    std::size_t end = 0;
    while (end < text.size()) {
        // Stepping by whole characters avoids splitting a UTF-8 sequence; each step must be at
        // least one byte, or the loop never ends.
        const std::size_t next = end + utf8_character_at(text, end).size();
        if (next > room) break;
        end = next;
    }
    return std::string(text.substr(0, end)) + std::string(kEllipsis);
}

std::string base64(std::string_view bytes, Base64 alphabet) {
    const char* symbols = alphabet == Base64::url
                              ? "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"
                              : "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const bool pad = alphabet == Base64::standard;
    const auto at = [&](std::size_t i) {
        // Without the unsigned char cast, bytes from 0x80 could sign-extend and spoil the
        // neighbouring bits.
        return static_cast<unsigned>(static_cast<unsigned char>(bytes[i]));
    };
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const unsigned n = at(i) << 16 | at(i + 1) << 8 | at(i + 2);
        out += symbols[n >> 18 & 63];
        out += symbols[n >> 12 & 63];
        out += symbols[n >> 6 & 63];
        out += symbols[n & 63];
    }
    const std::size_t left = bytes.size() - i;
    if (left == 0) return out;
    // One leftover byte gives two symbols, two give three: "M" (0x4D) yields 19 and 16, so "TQ==",
    // or "TQ" unpadded.
    unsigned n = at(i) << 16;
    if (left == 2) n |= at(i + 1) << 8;
    out += symbols[n >> 18 & 63];
    out += symbols[n >> 12 & 63];
    if (left == 2) out += symbols[n >> 6 & 63];
    if (pad) out += left == 2 ? "=" : "==";
    return out;
}

}  // namespace tarvik::text

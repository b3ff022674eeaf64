#include "common/text.h"

namespace tarvik::text {

std::string base64(std::string_view bytes, Base64 alphabet) {
    const char* symbols = alphabet == Base64::url
                              ? "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"
                              : "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const bool pad = alphabet == Base64::standard;
    const auto at = [&](std::size_t i) {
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
    unsigned n = at(i) << 16;
    if (left == 2) n |= at(i + 1) << 8;
    out += symbols[n >> 18 & 63];
    out += symbols[n >> 12 & 63];
    if (left == 2) out += symbols[n >> 6 & 63];
    if (pad) out += left == 2 ? "=" : "==";
    return out;
}

}  // namespace tarvik::text

// text_form: texts as they are; every other kind, and texts inside lists and maps, in the
// written form of the notation.
#include <utf8proc.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "datafiles/literal.h"
#include "datafiles/tree.h"
#include "datafiles/utf8.h"

namespace datafiles {
namespace {

bool printable(char32_t code) {
    if (code == U' ') return true;
    switch (utf8proc_category(static_cast<utf8proc_int32_t>(code))) {
        case UTF8PROC_CATEGORY_CC:
        case UTF8PROC_CATEGORY_CF:
        case UTF8PROC_CATEGORY_CS:
        case UTF8PROC_CATEGORY_CO:
        case UTF8PROC_CATEGORY_CN:
        case UTF8PROC_CATEGORY_ZL:
        case UTF8PROC_CATEGORY_ZP:
        case UTF8PROC_CATEGORY_ZS:
            return false;
        default:
            return true;
    }
}

// ASCII characters written as they are inside quotes of each kind: [0] for ', [1] for ".
constexpr auto kAsIs = [] {
    std::array<std::array<bool, 256>, 2> as_is{};
    for (int c = 0x20; c < 0x7f; ++c) {
        as_is[0][c] = c != '\\' && c != '\'';
        as_is[1][c] = c != '\\' && c != '"';
    }
    return as_is;
}();

// Whether each character below U+0800 (one or two bytes of UTF-8) is written as it is; built
// once, on first use.
const std::array<bool, 0x800>& printable_below_0800() {
    static const auto table = [] {
        std::array<bool, 0x800> t{};
        for (char32_t code = 0; code < 0x800; ++code) t[code] = printable(code);
        return t;
    }();
    return table;
}

// The text is built in a buffer that grows ahead of the writing: each piece first reserves its
// largest possible length, then writes without further checks. With a file, the buffer is
// written out whenever it is full instead of growing, and only a piece larger than it grows it.
class Out {
  public:
    explicit Out(std::FILE* file = nullptr) : file_(file) {
        buffer_.resize(file != nullptr ? kFileBuffer : 4096);
    }
    // Room for `count` more characters at the returned position.
    [[gnu::always_inline]] char* reserve(std::size_t count) {
        if (buffer_.size() - used_ < count) make_room(count);
        return buffer_.data() + used_;
    }
    // Writes out what the buffer holds; false when a write to the file has failed.
    bool flush() {
        if (file_ != nullptr && used_ > 0) {
            ok_ = std::fwrite(buffer_.data(), 1, used_, file_) == used_ && ok_;
            used_ = 0;
        }
        return ok_;
    }
    [[gnu::always_inline]] void commit(const char* end) {
        used_ = static_cast<std::size_t>(end - buffer_.data());
    }
    // Two characters, such as ", " between elements.
    [[gnu::always_inline]] void put(char first, char second) {
        char* at = reserve(2);
        at[0] = first;
        at[1] = second;
        used_ += 2;
    }
    [[gnu::always_inline]] void put(std::string_view piece) {
        char* at = reserve(piece.size());
        std::memcpy(at, piece.data(), piece.size());
        used_ += piece.size();
    }
    [[gnu::always_inline]] void put(char c) { *reserve(1) = c, ++used_; }
    void fill(std::size_t count, char c) {
        std::memset(reserve(count), c, count);
        used_ += count;
    }
    std::string take() && {
        buffer_.resize(used_);
        return std::move(buffer_);
    }

  private:
    static constexpr std::size_t kFileBuffer = 1 << 16;
    void make_room(std::size_t count) {
        if (file_ != nullptr) {
            flush();
            if (buffer_.size() >= count) return;
        }
        buffer_.resize(std::max(buffer_.size() + buffer_.size() / 2, used_ + count));
    }
    std::FILE* file_;
    bool ok_ = true;
    std::string buffer_;
    std::size_t used_ = 0;
};

constexpr char kHex[] = "0123456789abcdef";

// \xhh, \uhhhh or \Uhhhhhhhh: at most 10 characters.
char* write_escape(char* at, char32_t code) {
    int digits;
    *at++ = '\\';
    if (code < 0x100) {
        *at++ = 'x', digits = 2;
    } else if (code < 0x10000) {
        *at++ = 'u', digits = 4;
    } else {
        *at++ = 'U', digits = 8;
    }
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) *at++ = kHex[(code >> shift) & 0xF];
    return at;
}

// Copies `count` bytes; short copies, the usual ones here, without a call.
[[gnu::always_inline]] inline char* copy_bytes(char* at, const char* from, std::size_t count) {
    if (count > 16) {
        std::memcpy(at, from, count);
    } else if (count >= 8) {
        std::memcpy(at, from, 8);
        std::memcpy(at + count - 8, from + count - 8, 8);
    } else if (count >= 4) {
        std::memcpy(at, from, 4);
        std::memcpy(at + count - 4, from + count - 4, 4);
    } else {
        for (std::size_t i = 0; i < count; ++i) at[i] = from[i];
    }
    return at + count;
}

// Copies the characters from `from` on that are written as they are inside either quote, up to
// the first that is not; `from` is left there.
char* copy_plain(char* at, const char*& from, const char* end) {
    const char* const start = from;
    while (from < end && utf8::kPlainAscii[static_cast<unsigned char>(*from)]) ++from;
    return copy_bytes(at, start, static_cast<std::size_t>(from - start));
}

// The rest of a text from `from` on, escaped for the given quote.
char* write_rest(char* at, std::string_view text, const char* from, char quote) {
    const char* const end = text.data() + text.size();
    const std::array<bool, 256>& as_is = kAsIs[quote == '"' ? 1 : 0];
    while (from < end) {
        const char c = *from;
        if (as_is[static_cast<unsigned char>(c)]) {  // the other quote among them
            *at++ = *from++;
            at = copy_plain(at, from, end);
            continue;
        }
        if (c == '\\' || c == quote) {
            *at++ = '\\';
            *at++ = c;
            ++from;
            continue;
        }
        if (c == '\t' || c == '\n' || c == '\r') {
            *at++ = '\\';
            *at++ = c == '\t' ? 't' : c == '\n' ? 'n' : 'r';
            ++from;
            continue;
        }
        char32_t code;
        const std::size_t pos = static_cast<std::size_t>(from - text.data());
        const std::size_t length = utf8::decode(text, pos, code);
        if (length == 0) {
            // Not UTF-8 (a text made by a caller, never a parsed one): show the byte.
            at = write_escape(at, static_cast<unsigned char>(c));
            ++from;
        } else if (code < 0x800 ? printable_below_0800()[code] : printable(code)) {
            for (std::size_t i = 0; i < length; ++i) *at++ = *from++;  // 2 to 4 bytes
        } else {
            at = write_escape(at, code);
            from += length;
        }
    }
    return at;
}

// The text between quotes, escaped so that it reads back as the same text. Each byte of the
// text gives at most four characters (\xhh for one byte; \u and \U escapes are shorter per
// byte), plus the two quotes.
void write_text(Out& out, std::string_view text) {
    char* at = out.reserve(text.size() * 4 + 2);
    const char* from = text.data();
    const char* const end = from + text.size();
    // Most texts begin with, or are wholly, characters that need neither escapes nor a choice
    // of quotes: copied under a provisional single quote.
    char* const opening = at++;
    *opening = '\'';
    at = copy_plain(at, from, end);
    if (from < end) {
        const std::string_view rest(from, static_cast<std::size_t>(end - from));
        const bool use_double =
            rest.find('\'') != std::string_view::npos && rest.find('"') == std::string_view::npos;
        *opening = use_double ? '"' : '\'';
        at = write_rest(at, text, from, *opening);
    }
    *at++ = *opening;
    out.commit(at);
}

// A positive finite value as a whole number times a power of ten, when one of at most 15 digits
// below 10^8 gives the value back exactly: the usual fraction numbers of a data file (2.5,
// 0.0011). The whole number divided by the power is then the value, as is the reading of the
// decimal, and as no two decimals of 15 digits or fewer read as the same double, these digits
// are the shortest that read back. Fills digits[] (trailing zeros dropped) and `exponent`, the
// power of ten of the first digit; 0 when the value is not such a decimal.
std::size_t short_decimal(double value, char* digits, int& exponent) {
    constexpr double kPowers[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8};
    for (int k = 0; k <= 8; ++k) {
        const double scaled = std::nearbyint(value * kPowers[k]);
        if (scaled >= 1e15) return 0;
        if (scaled < 1 || scaled / kPowers[k] != value) continue;
        const auto result = std::to_chars(digits, digits + 16, static_cast<std::int64_t>(scaled));
        std::size_t count = static_cast<std::size_t>(result.ptr - digits);
        exponent = static_cast<int>(count) - 1 - k;
        while (count > 1 && digits[count - 1] == '0') --count;
        return count;
    }
    return 0;
}

// The shortest digits that read back as the same positive finite value, with the power of ten of
// the first digit; their count.
std::size_t shortest_digits(double value, char* digits, int& exponent) {
    if (const std::size_t count = short_decimal(value, digits, exponent)) return count;
    char buffer[64];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    const std::string_view form(buffer, static_cast<std::size_t>(result.ptr - buffer));
    const std::size_t e = form.find('e');
    std::size_t count = 0;
    for (const char c : form.substr(0, e)) {
        if (c != '.') digits[count++] = c;
    }
    std::from_chars(form.data() + e + 1 + (form[e + 1] == '+'), form.data() + form.size(),
                    exponent);
    return count;
}

// Shortest digits that read back as the same double; plain notation when the power of ten of
// the first digit lies in -4..15, else d.ddde+XX.
void write_fraction(Out& out, double value) {
    if (std::isnan(value)) {
        out.put("nan");
        return;
    }
    if (std::isinf(value)) {
        out.put(value < 0 ? "-inf" : "inf");
        return;
    }
    if (std::signbit(value)) out.put('-');
    value = std::fabs(value);
    if (value == 0) {
        out.put("0.0");
        return;
    }
    char digit_buffer[32];  // the significant digits, without the point
    int exponent = 0;
    const std::string_view digits(digit_buffer, shortest_digits(value, digit_buffer, exponent));
    const int count = static_cast<int>(digits.size());
    if (exponent >= -4 && exponent <= 15) {
        if (exponent < 0) {
            out.put("0.");
            out.fill(static_cast<std::size_t>(-exponent - 1), '0');
            out.put(digits);
        } else if (count > exponent + 1) {
            out.put(digits.substr(0, static_cast<std::size_t>(exponent + 1)));
            out.put('.');
            out.put(digits.substr(static_cast<std::size_t>(exponent + 1)));
        } else {
            out.put(digits);
            out.fill(static_cast<std::size_t>(exponent + 1 - count), '0');
            out.put(".0");
        }
        return;
    }
    out.put(digits[0]);
    if (count > 1) {
        out.put('.');
        out.put(digits.substr(1));
    }
    out.put('e');
    out.put(exponent < 0 ? '-' : '+');
    const int magnitude = exponent < 0 ? -exponent : exponent;
    if (magnitude < 10) out.put('0');
    char exponent_digits[8];
    const auto written =
        std::to_chars(exponent_digits, exponent_digits + sizeof exponent_digits, magnitude);
    out.put(
        std::string_view(exponent_digits, static_cast<std::size_t>(written.ptr - exponent_digits)));
}

// A scalar that is written often, straight into `at`, which has room for kRoom more characters:
// a plain text that fits, a whole number, True, False, None. Nullptr for any other.
constexpr std::size_t kRoom = 64;
[[gnu::always_inline]] inline char* write_small(char* at, const LiteralValue& value) {
    switch (value.kind()) {
        case Kind::text:
            if (const std::string_view text = value.as_text();
                detail::Nodes::plain_text(value) && text.size() <= kRoom - 2) {
                *at++ = '\'';
                at = copy_bytes(at, text.data(), text.size());
                *at++ = '\'';
                return at;
            }
            return nullptr;
        case Kind::whole:
            return std::to_chars(at, at + 24, value.as_whole()).ptr;
        case Kind::truth:
            return value.as_truth() ? copy_bytes(at, "True", 4) : copy_bytes(at, "False", 5);
        case Kind::empty:
            return copy_bytes(at, "None", 4);
        default:
            return nullptr;
    }
}

// A value that is neither a list nor a map.
void write_scalar(Out& out, const LiteralValue& value) {
    if (char* after = write_small(out.reserve(kRoom), value)) return out.commit(after);
    if (value.kind() == Kind::fraction) return write_fraction(out, value.as_fraction());
    write_text(out, value.as_text());  // one that needs escapes, or a long plain one
}

// Lists and maps are walked with an explicit stack, so no depth reaches the call stack.
void write_value(Out& out, const LiteralValue& root) {
    // An open list or map: its elements or entries, its size and the next position.
    struct Open {
        const LiteralValue* elements;  // of a list
        const MapEntry* entries;       // of a map
        std::size_t size;
        std::size_t next;
        bool is_list;
    };
    std::vector<Open> stack;
    stack.reserve(32);
    // A list or map is opened, anything else written.
    const auto begin = [&](const LiteralValue& value) {
        const Kind kind = value.kind();
        if (kind == Kind::list) {
            const auto list = value.elements();
            out.put('[');
            stack.push_back({list.data(), nullptr, list.size(), 0, true});
        } else if (kind == Kind::map) {
            const auto map = value.entries();
            out.put('{');
            stack.push_back({nullptr, map.data(), map.size(), 0, false});
        } else {
            write_scalar(out, value);
        }
    };
    begin(root);
    while (!stack.empty()) {
        Open& top = stack.back();
        if (top.next == top.size) {
            out.put(top.is_list ? ']' : '}');
            stack.pop_back();
            continue;
        }
        const std::size_t at = top.next++;
        // The separator, a small key with its colon, and a small value go in one piece.
        char* piece = out.reserve(2 * kRoom + 4);
        if (at > 0) *piece++ = ',', *piece++ = ' ';
        const LiteralValue* value;
        if (top.is_list) {
            value = &top.elements[at];
        } else {
            const MapEntry& entry = top.entries[at];
            value = &entry.value;
            if (char* after = write_small(piece, entry.key)) {
                piece = after;
            } else {
                out.commit(piece);
                if (entry.key.kind() == Kind::list || entry.key.kind() == Kind::map) {
                    write_value(out, entry.key);  // never in a parsed map; written all the same
                } else {
                    write_scalar(out, entry.key);
                }
                piece = out.reserve(kRoom + 2);
            }
            *piece++ = ':', *piece++ = ' ';
        }
        if (char* after = write_small(piece, *value)) {
            out.commit(after);
        } else {
            out.commit(piece);
            begin(*value);  // may grow the stack: `top` is not used after
        }
    }
}

}  // namespace

std::string text_form(const LiteralValue& value) {
    if (value.kind() == Kind::text) return std::string(value.as_text());
    Out out;
    write_value(out, value);
    return std::move(out).take();
}

bool write_text_form(std::FILE* file, const LiteralValue& value) {
    if (value.kind() == Kind::text) {
        const std::string_view text = value.as_text();
        return std::fwrite(text.data(), 1, text.size(), file) == text.size();
    }
    Out out(file);
    write_value(out, value);
    return out.flush();
}

}  // namespace datafiles

// parse_literal: one pass over the text with an explicit stack of open brackets, so the depth of
// the input never reaches the call stack. The text is read from its copy in the value's block,
// followed by NUL bytes: peek() and the scanners stop at the first NUL, so nothing is read past
// the end. The reader never passes a NUL; when reading fails, a NUL inside the text is the fault
// named.
#include <array>
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

#include <locale.h>
#include <charconv>

#include "datafiles/literal.h"
#include "datafiles/tree.h"
#include "datafiles/utf8.h"

namespace datafiles {
namespace {

constexpr std::size_t kMaxDepth = 200;
// Maps of this many entries get a hash index; below it a scan of the keys (which mostly differ in
// length or first byte) is cheaper than hashing them.
constexpr std::size_t kHashFrom = 32;
// The room for the nodes in the first chunk of a value's block is at most this large; more
// chunks follow when needed.
constexpr std::size_t kFirstChunk = std::size_t{32} << 20;

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
bool is_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_word_start(char c) {
    return is_letter(c) || c == '_';
}
bool is_word_char(char c) {
    return is_word_start(c) || is_digit(c);
}
bool is_quote(char c) {
    return c == '\'' || c == '"';
}

// Bytes at which the scan of a text stops: quotes, backslash, line breaks, non-ASCII.
constexpr auto kTextStop = [] {
    std::array<bool, 256> stop{};
    for (int b = 0x80; b < 0x100; ++b) stop[b] = true;
    stop['\''] = stop['"'] = stop['\\'] = stop['\n'] = stop['\r'] = stop['\0'] = true;
    return stop;
}();

// Bytes that may begin layout: white space, comments, continuation lines.
constexpr auto kLayoutStart = [] {
    std::array<bool, 256> start{};
    start[' '] = start['\t'] = start['\f'] = start['#'] = start['\\'] = true;
    start['\n'] = start['\r'] = true;
    return start;
}();

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

int digit_value(char c, int base) {
    const int v = hex_value(c);
    return v < base ? v : -1;
}

std::string hex_code(char32_t code) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "U+%04X", static_cast<unsigned>(code));
    return buffer;
}

std::uint64_t mix(std::uint64_t x) {
    x ^= x >> 30;
    x *= 0xbf58476d1ce4e5b9ULL;
    x ^= x >> 27;
    x *= 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}

// The parts of a value under construction: plain 16-byte nodes, copied freely, that become
// LiteralValues when they are placed in the block.
using Rep = detail::Nodes::Rep;
using RepEntry = detail::Nodes::RepEntry;
using detail::Nodes;

// Copies a node as two 8-byte words. A node is often copied just after it was written as two
// words (returned in two registers); read back as one 16-byte word, the processor could not
// forward the two pending writes and would wait for both to land.
void copy_node(Rep& to, const Rep& from) {
    static_assert(std::is_trivially_copyable_v<Rep> && sizeof(Rep) == 16);
    std::uint64_t content, rest;
    std::memcpy(&content, &from, 8);
    std::memcpy(&rest, reinterpret_cast<const char*>(&from) + 8, 8);
    asm("" : "+r"(content), "+r"(rest));  // kept in two registers, never merged into one
    std::memcpy(static_cast<void*>(&to), &content, 8);
    std::memcpy(reinterpret_cast<char*>(&to) + 8, &rest, 8);
}

std::string_view text_of(const Rep& r) {
    return {r.u.text, r.size};
}

// Equal keys (operator==) give equal hashes: 0.0 and -0.0 are equal keys.
std::uint64_t key_hash(const Rep& key) {
    switch (key.kind) {
        case Kind::text:
            return std::hash<std::string_view>{}(text_of(key));
        case Kind::whole:
            return mix(static_cast<std::uint64_t>(key.u.whole) ^ 0x1111);
        case Kind::fraction: {
            double d = key.u.fraction;
            if (d == 0) d = 0;
            std::uint64_t bits;
            std::memcpy(&bits, &d, sizeof bits);
            return mix(bits ^ 0x2222);
        }
        case Kind::truth:
            return mix(key.u.truth ? 0x3333 : 0x4444);
        default:
            return mix(0x5555);
    }
}

// One of 64 bits, the same for equal keys: for texts from their length and first and last
// bytes, for other keys from their kind.
std::uint64_t key_mark(const Rep& key) {
    if (key.kind != Kind::text) return std::uint64_t{1} << static_cast<unsigned>(key.kind);
    const std::string_view text = text_of(key);
    if (text.empty()) return 1;
    const auto first = static_cast<unsigned char>(text.front());
    const auto last = static_cast<unsigned char>(text.back());
    return std::uint64_t{1} << ((text.size() * 7 + first * 3 + last) & 63);
}

// An open list, map or pair of parentheses. The elements and entries of open lists and maps
// wait on two stacks shared by all frames, so a list or map is allocated once, at its close,
// at its final size.
struct Frame {
    enum Type { list, map, paren };
    Frame(Type t, int line, std::size_t first) : type(t), open_line(line), start(first) {}
    Type type;
    int open_line;
    std::size_t start;                 // its first element or entry on the shared stack
    std::vector<std::uint32_t> index;  // big maps: open addressing, entry offset + 1, 0 free
    std::size_t pending = 0;           // maps: the entry whose value comes next
    std::uint64_t key_marks = 0;       // small maps: key_mark() of each key so far
    bool has_key = false;
};

char opener(Frame::Type type) {
    return type == Frame::list ? '[' : type == Frame::map ? '{' : '(';
}
char closer(Frame::Type type) {
    return type == Frame::list ? ']' : type == Frame::map ? '}' : ')';
}

void rebuild_index(Frame& frame, const std::vector<RepEntry>& entries) {
    const std::size_t count = entries.size() - frame.start;
    std::size_t size = 64;
    while (size < count * 4) size *= 2;
    frame.index.assign(size, 0);
    const std::size_t mask = size - 1;
    for (std::size_t i = 0; i < count; ++i) {
        std::size_t slot = key_hash(entries[frame.start + i].key) & mask;
        while (frame.index[slot] != 0) slot = (slot + 1) & mask;
        frame.index[slot] = static_cast<std::uint32_t>(i + 1);
    }
}

// The position of the entry for `key` in the open map: a new entry at the end, or the earlier
// entry with an equal key, whose value the coming value replaces in the first entry's place.
std::size_t entry_for(Frame& frame, std::vector<RepEntry>& entries, const Rep& key) {
    if (frame.index.empty()) {
        // A key whose mark no earlier key has is new, with no comparison.
        const std::uint64_t mark = key_mark(key);
        if (frame.key_marks & mark) {
            for (std::size_t i = frame.start; i < entries.size(); ++i) {
                if (Nodes::same_scalar(entries[i].key, key)) return i;
            }
        }
        frame.key_marks |= mark;
        copy_node(entries.emplace_back().key, key);
        if (entries.size() - frame.start >= kHashFrom) rebuild_index(frame, entries);
        return entries.size() - 1;
    }
    const std::size_t mask = frame.index.size() - 1;
    for (std::size_t slot = key_hash(key) & mask;; slot = (slot + 1) & mask) {
        const std::uint32_t at = frame.index[slot];
        if (at == 0) {
            copy_node(entries.emplace_back().key, key);
            const std::size_t count = entries.size() - frame.start;
            frame.index[slot] = static_cast<std::uint32_t>(count);
            if (count * 2 > frame.index.size()) rebuild_index(frame, entries);
            return entries.size() - 1;
        }
        if (Nodes::same_scalar(entries[frame.start + at - 1].key, key)) {
            return frame.start + at - 1;
        }
    }
}

// The parts on a stack from `start` on, placed in the block as a list or map; the stack is cut
// back to `start`.
template <typename T>
Rep take_from(detail::Tree& tree, std::vector<T>& stack, std::size_t start, int line) {
    const std::size_t count = stack.size() - start;
    if (count > UINT32_MAX) {
        throw LiteralError(LiteralError::Sort::malformed, "", line, "too many elements");
    }
    const Rep placed = Nodes::place(tree, stack.data() + start, count);
    stack.resize(start);
    return placed;
}

// strtod in the "C" locale, for the rare numbers that std::from_chars reports out of range
// (it then leaves the value unset, where the nearest double is infinity or zero).
double strtod_c(const std::string& digits) {
    static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", locale_t{});
    return strtod_l(digits.c_str(), nullptr, c_locale);
}

class Parser {
  public:
    // `text` lies in `tree`, followed by kPadding NUL bytes.
    Parser(detail::Tree& tree, std::string_view text) : s_(text), tree_(tree) {
        items_.reserve(256);
        entries_.reserve(256);
    }

    // The whole text as one value. A NUL anywhere is the fault named, wherever reading stopped:
    // the reader never passes one (inside the text it would read as the end), so a value read
    // whole proves there is none.
    Rep run() {
        try {
            return read_whole();
        } catch (const LiteralError&) {
            if (const std::size_t nul = s_.find('\0'); nul != std::string_view::npos) {
                fail(utf8::line_at(s_, nul), "NUL character");
            }
            throw;
        }
    }

    Rep read_whole() {
        skip_layout(true);
        if (at_end()) fail(line_, "no value: only white space and comments");
        const Rep value = parse_value();
        skip_layout(false);
        if (peek() == ',') fail(line_, "values separated by commas (tuples) are not supported");
        if (peek() == '\n' || peek() == '\r') skip_layout(true);
        if (!at_end()) fail(line_, "unexpected " + describe_here() + " after the value");
        return value;
    }

  private:
    std::string_view s_;
    std::size_t pos_ = 0;
    int line_ = 1;
    detail::Tree& tree_;             // the block of the value being read
    std::string digits_;             // a number without underscores, reused
    std::string text_;               // a text being joined or unescaped, reused
    std::vector<Rep> items_;         // elements of the open lists
    std::vector<RepEntry> entries_;  // entries of the open maps

    [[noreturn]] static void fail(int line, std::string reason) {
        throw LiteralError(LiteralError::Sort::malformed, "", line, std::move(reason));
    }

    bool at_end() const { return pos_ >= s_.size(); }
    // The padding after the text answers '\0' for the few characters looked at past its end;
    // the position itself never passes the end.
    char peek(std::size_t ahead = 0) const { return s_.data()[pos_ + ahead]; }
    bool at_line_break() const { return peek() == '\n' || peek() == '\r'; }
    void take_line_break() {
        if (peek() == '\r' && peek(1) == '\n') ++pos_;
        ++pos_;
        ++line_;
    }

    // White space, comments and continuation lines; line breaks too when `lines`. Mostly there
    // is none, or a few spaces, which the inline part takes.
    [[gnu::always_inline]] void skip_layout(bool lines) {
        while (peek() == ' ') ++pos_;
        if (kLayoutStart[static_cast<unsigned char>(peek())]) skip_more_layout(lines);
    }
    void skip_more_layout(bool lines) {
        for (;;) {
            while (peek() == ' ') ++pos_;  // the usual layout: spaces
            const char c = peek();
            if (!kLayoutStart[static_cast<unsigned char>(c)]) return;
            if (c == ' ' || c == '\t' || c == '\f') {
                ++pos_;
            } else if (c == '#') {
                skip_comment();
            } else if (c == '\\' && (peek(1) == '\n' || peek(1) == '\r')) {
                ++pos_;
                take_line_break();
            } else if (lines && (c == '\n' || c == '\r')) {
                take_line_break();
            } else {
                return;
            }
        }
    }

    // A comment, to the end of its line. Its characters must be UTF-8 like all others.
    void skip_comment() {
        for (;;) {
            const unsigned char b = static_cast<unsigned char>(peek());
            if (b == '\n' || b == '\r' || b == '\0') return;
            if (b < 0x80) {
                ++pos_;
                continue;
            }
            char32_t code;
            const std::size_t length = utf8::decode(s_, pos_, code);
            if (length == 0) fail(line_, "comment holds bytes that are not UTF-8");
            pos_ += length;
        }
    }

    // What stands at the current position, for messages.
    std::string describe_here() const {
        if (at_end()) return "end of input";
        const char c = peek();
        if (c == '\n' || c == '\r') return "end of line";
        if (static_cast<unsigned char>(c) >= 0x80) {
            char32_t code;
            if (utf8::decode(s_, pos_, code) == 0) return "byte that is not UTF-8";
            return "character " + hex_code(code);
        }
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            return "control character " + hex_code(c);
        if (is_quote(c)) return "text";
        if (is_digit(c) || (c == '.' && is_digit(peek(1)))) return "number";
        if (is_word_start(c)) {
            std::size_t end = pos_;
            while (end < s_.size() && is_word_char(s_[end]) && end - pos_ < 40) ++end;
            return "word '" + std::string(s_.substr(pos_, end - pos_)) + "'";
        }
        return std::string("'") + c + "'";
    }

    [[noreturn]] void fail_in(const Frame& frame, const char* wanted) const {
        const char c = peek();
        if (at_end()) {
            fail(frame.open_line, std::string("'") + opener(frame.type) + "' is never closed");
        }
        if (c == ']' || c == '}' || c == ')') {
            fail(line_, std::string("'") + opener(frame.type) + "' opened on line " +
                            std::to_string(frame.open_line) + " is closed by '" + c + "'");
        }
        fail(line_, std::string("expected ") + wanted + ", found " + describe_here());
    }

    Rep parse_value() {
        std::vector<Frame> stack;
        for (;;) {
            // A value is due here, the layout before it passed.
            const bool nested = !stack.empty();
            int line = line_;
            const char c = peek();
            if (c == '[' || c == '{' || c == '(') {
                const Frame::Type type = c == '['   ? Frame::list
                                         : c == '{' ? Frame::map
                                                    : Frame::paren;
                if (nested && stack.back().type == Frame::map && !stack.back().has_key &&
                    type != Frame::paren) {
                    fail(line, type == Frame::list ? "a list cannot be a map key"
                                                   : "a map cannot be a map key");
                }
                if (stack.size() >= kMaxDepth) {
                    fail(line, "nested deeper than " + std::to_string(kMaxDepth) + " levels");
                }
                ++pos_;
                skip_layout(true);
                if (peek() != closer(type)) {
                    stack.emplace_back(type, line,
                                       type == Frame::map ? entries_.size() : items_.size());
                    continue;
                }
                if (type == Frame::paren)
                    fail(line, "empty parentheses (a tuple) are not supported");
                ++pos_;  // an empty list or map
            } else if (at_end() && nested) {
                fail_in(stack.back(), "a value");
            }
            Rep value = c == '['   ? Nodes::node(Kind::list)
                        : c == '{' ? Nodes::node(Kind::map)
                                   : scan_scalar(nested, stack.size());

            // The value is complete: hand it to the open brackets until one wants another value.
            for (;;) {
                if (stack.empty()) return value;
                Frame& frame = stack.back();
                skip_layout(true);
                const char next = peek();
                bool closes = false;
                if (frame.type == Frame::list) {
                    copy_node(items_.emplace_back(), value);
                    if (next == ',') {
                        ++pos_;
                        skip_layout(true);
                        if (peek() != ']') break;
                        closes = true;
                    } else if (next == ']') {
                        closes = true;
                    } else {
                        fail_in(frame, "',' or ']' after a list element");
                    }
                    if (closes) {
                        ++pos_;
                        value = take_from(tree_, items_, frame.start, frame.open_line);
                        line = frame.open_line;
                        stack.pop_back();
                    }
                } else if (frame.type == Frame::map) {
                    if (!frame.has_key) {
                        if (value.kind == Kind::list || value.kind == Kind::map) {
                            fail(line, std::string("a ") + std::string(kind_name(value.kind)) +
                                           " cannot be a map key");
                        }
                        if (next != ':') {
                            if (next == ',' || next == '}') {
                                fail(line_,
                                     "expected ':' after a map key (sets are not supported)");
                            }
                            fail_in(frame, "':' after a map key");
                        }
                        ++pos_;
                        frame.pending = entry_for(frame, entries_, value);
                        frame.has_key = true;
                        skip_layout(true);
                        break;
                    }
                    frame.has_key = false;
                    copy_node(entries_[frame.pending].value, value);
                    if (next == ',') {
                        ++pos_;
                        skip_layout(true);
                        if (peek() != '}') break;
                        closes = true;
                    } else if (next == '}') {
                        closes = true;
                    } else {
                        fail_in(frame, "',' or '}' after a map entry");
                    }
                    if (closes) {
                        ++pos_;
                        value = take_from(tree_, entries_, frame.start, frame.open_line);
                        line = frame.open_line;
                        stack.pop_back();
                    }
                } else {
                    if (next == ',')
                        fail(line_, "values separated by commas (tuples) are not supported");
                    if (next != ')') fail_in(frame, "')'");
                    ++pos_;
                    stack.pop_back();  // the value in parentheses is that value
                }
            }
        }
    }

    // A sign, a number, a text, or a word; `depth` counts the open brackets around it.
    Rep scan_scalar(bool nested, std::size_t depth) {
        const int line = line_;
        const char c = peek();
        if (c == '+' || c == '-') {
            ++pos_;
            skip_layout(nested);
            // The number may stand in parentheses: -(5) is minus five.
            std::size_t parentheses = 0;
            while (peek() == '(') {
                if (depth + ++parentheses > kMaxDepth) {
                    fail(line_, "nested deeper than " + std::to_string(kMaxDepth) + " levels");
                }
                ++pos_;
                skip_layout(true);
            }
            const char d = peek();
            if (d == '+' || d == '-') fail(line_, "two signs before a number");
            if (!is_digit(d) && !(d == '.' && is_digit(peek(1)))) {
                fail(line_, "a sign must be followed by a number, found " + describe_here());
            }
            const Rep number = scan_number(c == '-');
            for (; parentheses > 0; --parentheses) {
                skip_layout(true);
                if (peek() == ',') {
                    fail(line_, "values separated by commas (tuples) are not supported");
                }
                if (peek() != ')') fail(line_, "expected ')', found " + describe_here());
                ++pos_;
            }
            return number;
        }
        if (is_digit(c) || (c == '.' && is_digit(peek(1)))) return scan_number(false);
        if (c == '.' && peek(1) == '.' && peek(2) == '.') fail(line, "'...' is not supported");
        if (is_quote(c)) return scan_texts(nested);
        if (is_word_start(c)) {
            const std::size_t start = pos_;
            while (is_word_char(peek())) ++pos_;
            const std::string_view word = s_.substr(start, pos_ - start);
            if (is_quote(peek())) {
                pos_ = start;
                return scan_texts(nested);
            }
            if (word == "True") return Nodes::truth(true);
            if (word == "False") return Nodes::truth(false);
            if (word == "None") return Nodes::node(Kind::empty);
            pos_ = start;
            std::string reason = "unknown " + describe_here();
            if (word == "true" || word == "false" || word == "none" || word == "TRUE" ||
                word == "FALSE" || word == "NONE") {
                reason += " (write True, False or None)";
            }
            fail(line, reason);
        }
        fail(line, "expected a value, found " + describe_here());
    }

    // A text without prefix, escapes or line breaks (the common case): the end of its content,
    // with the position after its closing quote, and whether it holds only characters written as
    // they are inside either quote; npos, with nothing consumed, for any other text.
    std::size_t scan_plain_text(bool& plain) {
        const char quote = peek();
        if (!is_quote(quote)) return std::string_view::npos;
        const char* const begin = s_.data();
        std::size_t p = pos_ + 1;
        plain = true;
        for (;;) {
            while (utf8::kPlainAscii[static_cast<unsigned char>(begin[p])])
                ++p;  // the NUL after the end stops
            const unsigned char b = static_cast<unsigned char>(begin[p]);
            if (b == static_cast<unsigned char>(quote)) {
                if (p == pos_ + 1 && peek(2) == quote) return std::string_view::npos;  // '''
                pos_ = p + 1;
                return p;
            }
            plain = false;
            if (b >= 0x80) {
                char32_t code;
                const std::size_t length = utf8::decode(s_, p, code);
                if (length == 0) return std::string_view::npos;
                p += length;
            } else if (kTextStop[b]) {
                return std::string_view::npos;  // backslash, line break, or the end
            } else {
                ++p;  // the other quote, or a control character
            }
        }
    }

    // A text part: the bytes from `start` to `end` of the input, which the block holds.
    Rep held_text(std::size_t start, std::size_t end, bool plain) {
        if (end - start > UINT32_MAX) fail(line_, "text longer than 4 GiB");
        return Nodes::text(s_.data() + start, static_cast<std::uint32_t>(end - start), plain);
    }
    // A text part copied into the block.
    Rep make_text(std::string_view content) {
        if (content.size() > UINT32_MAX) fail(line_, "text longer than 4 GiB");
        return Nodes::text(tree_.copy_text(content), static_cast<std::uint32_t>(content.size()),
                           false);
    }

    // One text, or several adjacent ones joined.
    Rep scan_texts(bool nested) {
        bool plain;
        const std::size_t start = pos_ + 1;
        const std::size_t end = scan_plain_text(plain);
        if (end != std::string_view::npos) {
            skip_layout(nested);
            if (!is_quote(peek()) && !is_letter(peek())) return held_text(start, end, plain);
        }
        return scan_joined_texts(nested, start, end);
    }

    // The texts that need the full reading: with a prefix, escapes or line breaks, or several
    // joined. `start` and `end`: a plain first text already read, or npos.
    [[gnu::noinline]] Rep scan_joined_texts(bool nested, std::size_t start, std::size_t end) {
        std::string& out = text_;
        out.clear();
        if (end != std::string_view::npos) {
            out.assign(s_.substr(start, end - start));
            std::size_t ahead = 0;
            while (ahead < 2 && is_letter(peek(ahead))) ++ahead;
            if (!is_quote(peek(ahead))) return make_text(out);
        }
        for (;;) {
            scan_text(out);
            skip_layout(nested);
            std::size_t ahead = 0;
            while (ahead < 2 && is_letter(peek(ahead))) ++ahead;
            if (!is_quote(peek(ahead))) return make_text(out);
        }
    }

    // The prefix before a text; true for a raw text.
    bool scan_prefix() {
        const int line = line_;
        const std::size_t start = pos_;
        while (is_word_char(peek())) ++pos_;
        const std::string prefix(s_.substr(start, pos_ - start));
        std::string lower = prefix;
        for (char& c : lower) c = static_cast<char>(c | 0x20);
        if (lower != "r" && lower != "u" && lower != "b" && lower != "f" && lower != "br" &&
            lower != "rb" && lower != "fr" && lower != "rf") {
            fail(line, "unknown text prefix '" + prefix + "'");
        }
        if (lower.find('f') != std::string::npos) {
            fail(line, "f-strings (text prefix '" + prefix + "') are not supported");
        }
        if (lower.find('b') != std::string::npos) {
            fail(line, "byte strings (text prefix '" + prefix + "') are not supported");
        }
        return lower == "r";
    }

    // A text with its optional prefix, appended to `out`.
    void scan_text(std::string& out) {
        const int line = line_;
        const bool raw = !is_quote(peek()) && scan_prefix();

        const char quote = peek();
        const bool triple = peek(1) == quote && peek(2) == quote;
        if (!triple && peek(1) == quote) {
            pos_ += 2;
            return;
        }
        pos_ += triple ? 3 : 1;
        const auto unclosed = [&]() -> std::string {
            return triple ? "triple-quoted text is never closed" : "text is not closed";
        };
        for (;;) {
            const char* const run = s_.data() + pos_;
            const char* p = run;
            while (!kTextStop[static_cast<unsigned char>(*p)]) ++p;  // the NUL after the end stops
            out.append(run, static_cast<std::size_t>(p - run));
            pos_ += static_cast<std::size_t>(p - run);
            if (at_end()) fail(line, unclosed());
            const char b = s_[pos_];
            if (is_quote(b) && b != quote) {
                out += b;
                ++pos_;
            } else if (b == quote) {
                if (!triple) {
                    ++pos_;
                    return;
                }
                if (peek(1) == quote && peek(2) == quote) {
                    pos_ += 3;
                    return;
                }
                out += quote;
                ++pos_;
            } else if (b == '\n' || b == '\r') {
                if (!triple) fail(line, "text is not closed before the end of its line");
                take_line_break();
                out += '\n';
            } else if (b == '\0') {
                fail(line_, "NUL character");
            } else if (static_cast<unsigned char>(b) >= 0x80) {
                char32_t code;
                const std::size_t length = utf8::decode(s_, pos_, code);
                if (length == 0) fail(line_, "text holds bytes that are not UTF-8");
                out.append(s_.data() + pos_, length);
                pos_ += length;
            } else {
                ++pos_;  // the backslash
                if (at_end()) fail(line, unclosed());
                if (raw) {
                    // Backslashes stand, but still keep the next character from ending the text.
                    out += '\\';
                    if (at_line_break()) {
                        take_line_break();
                        out += '\n';
                    } else if (peek() != '\0' && static_cast<unsigned char>(peek()) < 0x80) {
                        out += peek();
                        ++pos_;
                    }
                } else {
                    scan_escape(out);
                }
            }
        }
    }

    // The escape after a backslash; a character without escape meaning keeps its backslash.
    void scan_escape(std::string& out) {
        const char e = peek();
        const auto simple = [&](char c) {
            out += c;
            ++pos_;
        };
        switch (e) {
            case '\n':
            case '\r':
                take_line_break();
                return;
            case '\\':
                return simple('\\');
            case '\'':
                return simple('\'');
            case '"':
                return simple('"');
            case 'a':
                return simple('\a');
            case 'b':
                return simple('\b');
            case 'f':
                return simple('\f');
            case 'n':
                return simple('\n');
            case 'r':
                return simple('\r');
            case 't':
                return simple('\t');
            case 'v':
                return simple('\v');
            case 'x':
                return hex_escape(out, 2);
            case 'u':
                return hex_escape(out, 4);
            case 'U':
                return hex_escape(out, 8);
            case 'N':
                if (peek(1) == '{') fail(line_, "\\N{...} escapes are not supported");
                break;
            default:
                if (e >= '0' && e <= '7') {
                    char32_t code = 0;
                    for (int i = 0; i < 3 && peek() >= '0' && peek() <= '7'; ++i) {
                        code = code * 8 + static_cast<char32_t>(peek() - '0');
                        ++pos_;
                    }
                    utf8::append(out, code);
                    return;
                }
        }
        out += '\\';  // the character itself is copied as it stands
    }

    void hex_escape(std::string& out, int count) {
        const char kind = peek();
        ++pos_;
        char32_t code = 0;
        for (int i = 0; i < count; ++i) {
            const int v = hex_value(peek());
            if (v < 0) {
                fail(line_, std::string("\\") + kind + " needs " + std::to_string(count) +
                                " hexadecimal digits");
            }
            code = code * 16 + static_cast<char32_t>(v);
            ++pos_;
        }
        if (code > 0x10FFFF) fail(line_, "escape " + hex_code(code) + " is above U+10FFFF");
        if (code >= 0xD800 && code <= 0xDFFF) {
            fail(line_, "surrogate escape " + hex_code(code) + " is not supported");
        }
        utf8::append(out, code);
    }

    // Digits and single underscores between them; the digits go to digits_, a run at a time.
    std::size_t scan_digits() {
        std::size_t count = 0;
        for (;;) {
            const std::size_t run = pos_;
            while (pos_ < s_.size() && is_digit(s_[pos_])) ++pos_;
            digits_.append(s_.data() + run, pos_ - run);
            count += pos_ - run;
            if (count > 0 && peek() == '_' && is_digit(peek(1))) {
                ++pos_;
            } else {
                return count;
            }
        }
    }

    // The common numbers, read straight from the input: a whole number of plain decimal digits,
    // or a fraction of at most 19 digits whose value is exact from them (at most 2^53, times or
    // divided by a power of ten up to 10^22, both exact doubles, so one correctly rounded
    // operation gives the nearest double to the decimal). False, with nothing consumed, for any
    // other number.
    bool scan_plain_number(bool negative, int line, Rep& out) {
        const std::size_t start = pos_;
        std::uint64_t magnitude = 0;
        bool overflow = false;
        while (is_digit(peek())) {
            const auto d = static_cast<std::uint64_t>(peek() - '0');
            if (magnitude > (std::numeric_limits<std::uint64_t>::max() - d) / 10) overflow = true;
            magnitude = magnitude * 10 + d;
            ++pos_;
        }
        std::size_t digits = pos_ - start;
        const char next = peek();
        if (digits == 0 || next == '_') return back_to(start);
        if (next != '.' && next != 'e' && next != 'E') {
            if (s_[start] == '0' && digits > 1) return back_to(start);
            check_number_end(line);
            out = make_whole(magnitude, overflow, negative, line);
            return true;
        }
        int scale = 0;
        if (peek() == '.') {
            ++pos_;
            for (; is_digit(peek()); ++pos_, ++digits, --scale) {
                magnitude = magnitude * 10 + static_cast<std::uint64_t>(peek() - '0');
            }
        }
        if (peek() == 'e' || peek() == 'E') {
            const std::size_t sign = (peek(1) == '+' || peek(1) == '-') ? 1 : 0;
            if (!is_digit(peek(1 + sign))) return back_to(start);
            const bool down = peek(1) == '-';
            pos_ += 1 + sign;
            int exponent = 0;
            for (int count = 0; is_digit(peek()); ++pos_, ++count) {
                if (count == 4) return back_to(start);
                exponent = exponent * 10 + (peek() - '0');
            }
            scale += down ? -exponent : exponent;
        }
        constexpr std::uint64_t kExact = std::uint64_t{1} << 53;
        if (digits > 19 || peek() == '_' || magnitude > kExact || scale < -22 || scale > 22) {
            return back_to(start);
        }
        check_number_end(line);
        constexpr double kPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                      1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                      1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
        double value = static_cast<double>(magnitude);
        value = scale < 0 ? value / kPowers[-scale] : value * kPowers[scale];
        out = Nodes::fraction(negative ? -value : value);
        return true;
    }

    bool back_to(std::size_t start) {
        pos_ = start;
        return false;
    }

    void check_number_end(int line) {
        const char c = peek();
        if (c == 'j' || c == 'J') fail(line, "imaginary numbers are not supported");
        if (is_word_char(c) || c == '.') {
            fail(line, std::string("invalid number: unexpected '") + c + "'");
        }
    }

    static Rep make_whole(std::uint64_t magnitude, bool overflow, bool negative, int line) {
        constexpr std::uint64_t max = std::numeric_limits<std::int64_t>::max();
        if (overflow || magnitude > max + (negative ? 1 : 0)) {
            fail(line, "whole number outside the 64-bit range");
        }
        if (!negative) return Nodes::whole(static_cast<std::int64_t>(magnitude));
        if (magnitude == max + 1) return Nodes::whole(std::numeric_limits<std::int64_t>::min());
        return Nodes::whole(-static_cast<std::int64_t>(magnitude));
    }

    Rep scan_number(bool negative) {
        const int line = line_;
        const char p = peek(1);
        if (peek() == '0' &&
            (p == 'x' || p == 'X' || p == 'o' || p == 'O' || p == 'b' || p == 'B')) {
            const int base = (p == 'x' || p == 'X') ? 16 : (p == 'o' || p == 'O') ? 8 : 2;
            pos_ += 2;
            std::uint64_t magnitude = 0;
            bool overflow = false;
            std::size_t count = 0;
            for (;;) {
                const char c = peek();
                if (c == '_' && digit_value(peek(1), base) >= 0) {
                    ++pos_;
                    continue;
                }
                const int d = digit_value(c, base);
                if (d < 0) break;
                const auto ubase = static_cast<std::uint64_t>(base);
                if (magnitude > (std::numeric_limits<std::uint64_t>::max() - d) / ubase) {
                    overflow = true;
                } else {
                    magnitude = magnitude * ubase + static_cast<std::uint64_t>(d);
                }
                ++count;
                ++pos_;
            }
            if (count == 0) fail(line, "a base prefix must be followed by digits");
            check_number_end(line);
            return make_whole(magnitude, overflow, negative, line);
        }

        if (Rep number; scan_plain_number(negative, line, number)) return number;
        digits_.clear();
        const std::size_t whole_digits = scan_digits();
        if (whole_digits == 0) digits_ += '0';
        bool is_fraction = false;
        if (peek() == '.') {
            is_fraction = true;
            ++pos_;
            if (is_digit(peek())) {
                digits_ += '.';
                scan_digits();
            }
        }
        if (peek() == 'e' || peek() == 'E') {
            const std::size_t sign = (peek(1) == '+' || peek(1) == '-') ? 1 : 0;
            if (is_digit(peek(1 + sign))) {
                is_fraction = true;
                digits_ += 'e';
                if (sign) digits_ += peek(1);
                pos_ += 1 + sign;
                scan_digits();
            }
        }
        check_number_end(line);

        if (is_fraction) {
            double value = 0;
            const auto [end, error] =
                std::from_chars(digits_.data(), digits_.data() + digits_.size(), value);
            if (error == std::errc::result_out_of_range) {
                value = strtod_c(digits_);
            } else if (error != std::errc() || end != digits_.data() + digits_.size()) {
                fail(line, "invalid number");
            }
            return Nodes::fraction(negative ? -value : value);
        }
        if (digits_.size() > 1 && digits_[0] == '0' &&
            digits_.find_first_not_of('0') != std::string::npos) {
            fail(line, "a whole number cannot begin with 0 (as in 012)");
        }
        std::uint64_t magnitude = 0;
        bool overflow = false;
        for (const char c : digits_) {
            const auto d = static_cast<std::uint64_t>(c - '0');
            if (magnitude > (std::numeric_limits<std::uint64_t>::max() - d) / 10) {
                overflow = true;
                break;
            }
            magnitude = magnitude * 10 + d;
        }
        return make_whole(magnitude, overflow, negative, line);
    }
};

}  // namespace

namespace detail {

std::size_t first_chunk_for(std::size_t text_size) {
    return text_size + kPadding + std::min<std::size_t>(text_size * 2 + 64, kFirstChunk);
}

void parse_held(Tree& tree, std::string_view text) {
    Nodes::set_root(tree, Parser(tree, text).run());
}

}  // namespace detail

LiteralValue parse_literal(std::string_view text) {
    detail::TreeGuard guard(detail::Tree::create(detail::first_chunk_for(text.size())));
    detail::Tree& tree = *guard.get();
    char* held = static_cast<char*>(tree.allocate(text.size() + detail::kPadding));
    std::memcpy(held, text.data(), text.size());
    std::memset(held + text.size(), 0, detail::kPadding);
    detail::parse_held(tree, {held, text.size()});
    return Nodes::finish(guard);
}

}  // namespace datafiles

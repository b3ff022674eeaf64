// parse_literal: one pass over the text by recursive descent. Lists and maps nest at most 200
// levels, so the call stack stays small whatever the input.
//
// The text is read from its copy in the value's block, followed by NUL bytes: looking ahead past
// the end reads NUL, and no scan passes a NUL. A NUL inside the text therefore stops the reading
// somewhere; when reading fails, a NUL anywhere in the text is the fault named.
#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "datafiles/block.h"
#include "datafiles/literal.h"
#include "datafiles/utf8.h"

namespace datafiles {
namespace {

using detail::Block;
using detail::Build;
using detail::Part;
using detail::PartEntry;

constexpr std::size_t kMaxDepth = 200;
// Maps of this many entries find equal keys through a hash index instead of a scan.
constexpr std::size_t kIndexFrom = 32;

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
bool is_line_break(char c) {
    return c == '\n' || c == '\r';
}
int digit_value(char c, int base) {
    int value = 99;
    if (c >= '0' && c <= '9') value = c - '0';
    if (c >= 'a' && c <= 'f') value = c - 'a' + 10;
    if (c >= 'A' && c <= 'F') value = c - 'A' + 10;
    return value < base ? value : -1;
}

std::string code_name(char32_t code) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "U+%04X", static_cast<unsigned>(code));
    return buffer;
}

// Bytes at which the scan of a text's characters stops: quotes, backslash, line breaks, NUL and
// the start of a non-ASCII character.
constexpr auto kTextStop = [] {
    std::array<bool, 256> stop{};
    for (int b = 0x80; b < 0x100; ++b) stop[b] = true;
    stop['\''] = stop['"'] = stop['\\'] = stop['\n'] = stop['\r'] = stop['\0'] = true;
    return stop;
}();

// Keys are texts or scalars, whose size is 0: most unequal keys differ in kind, size or first byte.
bool same_key(const Part& a, const Part& b) {
    if (a.kind != b.kind || a.size != b.size) return false;
    if (a.kind != Kind::text) return Build::same(a, b);
    return a.size == 0 || (a.text[0] == b.text[0] && std::memcmp(a.text, b.text, a.size) == 0);
}

// The keys of one open map, whose entries stand from `start` on in the parser's stack: an earlier
// entry with an equal key is found by a scan while the map is small, and through a hash index
// (open addressing over entry positions) once it is large.
class MapKeys {
  public:
    explicit MapKeys(std::size_t start) : start_(start) {}

    // The position of the entry for `key`: an earlier one with an equal key, or entries.size(),
    // where the caller adds it.
    std::size_t entry_for(const std::vector<PartEntry>& entries, const Part& key) {
        const std::size_t count = entries.size() - start_;
        if (count < kIndexFrom) {
            for (std::size_t i = start_; i < entries.size(); ++i) {
                if (same_key(entries[i].key, key)) return i;
            }
            return entries.size();
        }
        if (slots_.size() < 2 * (count + 1)) {  // rebuilt a quarter full
            slots_.assign(std::bit_ceil(4 * (count + 1)), 0);
            for (std::size_t i = 0; i < count; ++i) {
                slot_for(entries, entries[start_ + i].key) = static_cast<std::uint32_t>(i + 1);
            }
        }
        std::uint32_t& slot = slot_for(entries, key);
        if (slot != 0) return start_ + slot - 1;
        slot = static_cast<std::uint32_t>(count + 1);
        return entries.size();
    }

  private:
    std::size_t start_;
    std::vector<std::uint32_t> slots_;  // entry position from start_ + 1; 0 is free

    // The slot of the entry whose key equals `key`, or the free slot where it belongs.
    std::uint32_t& slot_for(const std::vector<PartEntry>& entries, const Part& key) {
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t slot = hash(key) & mask;; slot = (slot + 1) & mask) {
            if (slots_[slot] == 0 || same_key(entries[start_ + slots_[slot] - 1].key, key)) {
                return slots_[slot];
            }
        }
    }

    // Equal keys hash alike: 0.0 and -0.0 are one key.
    static std::size_t hash(const Part& key) {
        const std::size_t kind = static_cast<std::size_t>(key.kind) * 0x9e3779b97f4a7c15ULL;
        switch (key.kind) {
            case Kind::text:
                return kind ^ std::hash<std::string_view>{}({key.text, key.size});
            case Kind::integer:
                return kind ^ std::hash<std::int64_t>{}(key.integer) * 0xbf58476d1ce4e5b9ULL;
            case Kind::floating:
                return kind ^ std::hash<double>{}(key.floating);
            case Kind::boolean:
                return kind ^ key.boolean;
            default:
                return kind;
        }
    }
};

// A number too large or too small for a double, which from_chars does not convert: infinity when
// its first significant digit stands left of the point once the exponent is applied, else zero.
// `digits` is a decimal without underscores and with at least one digit other than 0.
double out_of_range(std::string_view digits) {
    const std::size_t e = std::min(digits.find_first_of("eE"), digits.size());
    const std::string_view mantissa = digits.substr(0, e);
    const std::size_t point = std::min(mantissa.find('.'), mantissa.size());
    const std::size_t first = mantissa.find_first_of("123456789");
    long long power = first < point ? static_cast<long long>(point - first) - 1
                                    : static_cast<long long>(point) - static_cast<long long>(first);
    if (e < digits.size()) {
        long long exponent = 0;
        const std::size_t from = e + 1 + (digits[e + 1] == '+' || digits[e + 1] == '-');
        const auto [end, error] =
            std::from_chars(digits.data() + from, digits.data() + digits.size(), exponent);
        // No double comes near an exponent of a billion; a larger one is taken as that.
        if (error != std::errc() || exponent > 1'000'000'000) exponent = 1'000'000'000;
        power += digits[e + 1] == '-' ? -exponent : exponent;
    }
    return power > 0 ? std::numeric_limits<double>::infinity() : 0.0;
}

struct Open {
    char bracket;    // [, { or (
    std::size_t at;  // where it stands
};

class Parser {
  public:
    // `text` lies in `block`, followed by kPadding NUL bytes.
    // The stacks get room for the open elements and entries that a text of this size usually
    // holds: reserved memory is not touched until used, and a stack that grows is copied whole
    // to fresh memory.
    Parser(Block& block, std::string_view text) : s_(text), block_(block) {
        elements_.reserve(text.size() / 64);
        entries_.reserve(text.size() / 64);
    }

    Part read_whole() {
        skip_layout(true);
        if (at_end()) fail(pos_, "no value: only white space and comments");
        const Part value = parse_value(0, nullptr);
        skip_layout(false);
        refuse_tuple();
        if (is_line_break(peek())) skip_layout(true);
        if (!at_end()) {
            fail(pos_, "unexpected " + describe(pos_) + " after the value",
                 "unexpected content after the value");
        }
        return value;
    }

  private:
    std::string_view s_;
    std::size_t pos_ = 0;
    Block& block_;
    std::vector<Part> elements_;      // of the open lists
    std::vector<PartEntry> entries_;  // of the open maps
    std::string text_;                // a text being unescaped or joined
    std::string digits_;              // a number without its underscores, when it has some
    std::size_t value_at_ = 0;        // where the last value read began, inside its parentheses

    // `reason` may quote the text; `summary`, when given, quotes nothing.
    [[noreturn]] void fail(std::size_t at, std::string reason, std::string summary = {}) const {
        const utf8::Place place = utf8::place_of(s_, at);
        throw LiteralError(LiteralError::Sort::malformed, "", place.line, place.column,
                           std::move(reason), std::move(summary));
    }

    bool at_end() const { return pos_ >= s_.size(); }
    char peek(std::size_t ahead = 0) const { return s_.data()[pos_ + ahead]; }
    bool starts_number() const { return is_digit(peek()) || (peek() == '.' && is_digit(peek(1))); }

    // Passes a line break: LF, CR LF or CR.
    void skip_line_break() { pos_ += peek() == '\r' && peek(1) == '\n' ? 2 : 1; }

    // White space, comments and continuation lines; line breaks too when `lines`.
    void skip_layout(bool lines) {
        if (peek() > ' ' && peek() != '#' && peek() != '\\') return;  // mostly none at all
        for (;;) {
            const char c = peek();
            if (c == ' ' || c == '\t' || c == '\f') {
                ++pos_;
            } else if (c == '#') {
                skip_comment();
            } else if (c == '\\' && is_line_break(peek(1))) {
                ++pos_;
                skip_line_break();
            } else if (lines && is_line_break(c)) {
                skip_line_break();
            } else {
                return;
            }
        }
    }

    // A comment, to the end of its line. Its characters must be UTF-8 like all others.
    void skip_comment() {
        while (!is_line_break(peek()) && peek() != '\0') {
            char32_t code;
            const std::size_t length = tarvik::text::utf8_decode(s_, pos_, code);
            if (length == 0) fail(pos_, "comment holds bytes that are not UTF-8");
            pos_ += length;
        }
    }

    // What stands at `at`, for messages.
    std::string describe(std::size_t at) const {
        if (at >= s_.size()) return "end of input";
        const char c = s_[at];
        if (is_line_break(c)) return "end of line";
        if (static_cast<unsigned char>(c) >= 0x80) {
            char32_t code;
            if (tarvik::text::utf8_decode(s_, at, code) == 0) return "byte that is not UTF-8";
            return "character " + code_name(code);
        }
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            return "control character " + code_name(static_cast<char32_t>(c));
        }
        if (is_quote(c)) return "text";
        if (is_digit(c) || (c == '.' && is_digit(s_.data()[at + 1]))) return "number";
        if (is_word_start(c)) {
            std::size_t end = at;
            while (end < s_.size() && is_word_char(s_[end]) && end - at < 40) ++end;
            return "word '" + std::string(s_.substr(at, end - at)) + "'";
        }
        return std::string("'") + c + "'";
    }

    // "`what`, found ...", quoting what stands at `at`; the summary quotes nothing.
    [[noreturn]] void fail_found(std::size_t at, const std::string& what) const {
        fail(at, what + ", found " + describe(at), what);
    }

    void refuse_tuple() const {
        if (peek() == ',') fail(pos_, "values separated by commas (tuples) are not supported");
    }

    void check_depth(std::size_t depth) const {
        if (depth > kMaxDepth) {
            fail(pos_, "nested deeper than " + std::to_string(kMaxDepth) + " levels");
        }
    }

    // Inside `open`, where `wanted` is due and something else stands.
    [[noreturn]] void fail_in(const Open& open, const std::string& wanted) const {
        const std::string bracket = std::string("'") + open.bracket + "'";
        if (at_end()) fail(open.at, bracket + " is never closed");
        const char c = peek();
        if (c == ']' || c == '}' || c == ')') {
            fail(pos_, bracket + " opened on line " +
                           std::to_string(utf8::place_of(s_, open.at).line) + " is closed by '" +
                           c + "'");
        }
        fail_found(pos_, "expected " + wanted);
    }

    // A value; the layout before it is passed. `depth` counts the brackets around it, the
    // innermost of which is `open`.
    Part parse_value(std::size_t depth, const Open* open) {
        const std::size_t at = pos_;
        const char c = peek();
        Part value = Build::part(Kind::none);
        if (c == '[' || c == '{' || c == '(') {
            check_depth(depth + 1);
            if (c == '(') return parse_parentheses(depth);
            value = c == '[' ? parse_list(depth) : parse_map(depth);
        } else if (at_end() && open != nullptr) {
            fail_in(*open, "a value");
        } else {
            value = parse_scalar(depth);
        }
        value_at_ = at;
        return value;
    }

    // The items of the list or map opened at `open`, each read by `item` and followed by a comma
    // or the closing bracket `closer`; `wanted` names these two for messages.
    void parse_items(const Open& open, char closer, const char* wanted, auto item) {
        ++pos_;
        skip_layout(true);
        while (peek() != closer) {
            item();
            skip_layout(true);
            if (peek() == ',') {
                ++pos_;
                skip_layout(true);
            } else if (peek() != closer) {
                fail_in(open, wanted);
            }
        }
        ++pos_;
    }

    Part parse_list(std::size_t depth) {
        const Open open{'[', pos_};
        const std::size_t start = elements_.size();
        parse_items(open, ']', "',' or ']' after a list element",
                    [&] { elements_.push_back(parse_value(depth + 1, &open)); });
        const Part list = Build::list(block_, std::span(elements_).subspan(start));
        elements_.resize(start);
        return list;
    }

    // A key written again keeps its first place and takes the later value.
    Part parse_map(std::size_t depth) {
        const Open open{'{', pos_};
        const std::size_t start = entries_.size();
        MapKeys keys(start);
        parse_items(open, '}', "',' or '}' after a map entry", [&] {
            if (peek() == '[') fail(pos_, "a list cannot be a map key");
            if (peek() == '{') fail(pos_, "a map cannot be a map key");
            const Part key = parse_value(depth + 1, &open);
            if (key.kind == Kind::list || key.kind == Kind::map) {
                fail(value_at_, "a " + std::string(kind_name(key.kind)) + " cannot be a map key");
            }
            skip_layout(true);
            if (peek() != ':') {
                if (peek() == ',' || peek() == '}') {
                    fail(pos_, "expected ':' after a map key (sets are not supported)");
                }
                fail_in(open, "':' after a map key");
            }
            ++pos_;
            skip_layout(true);
            const Part value = parse_value(depth + 1, &open);
            if (const std::size_t at = keys.entry_for(entries_, key); at < entries_.size()) {
                entries_[at].value = value;
            } else {
                entries_.push_back({key, value});
            }
        });
        const Part map = Build::map(block_, std::span(entries_).subspan(start));
        entries_.resize(start);
        return map;
    }

    // A value in parentheses is that value.
    Part parse_parentheses(std::size_t depth) {
        const Open open{'(', pos_};
        ++pos_;
        skip_layout(true);
        if (peek() == ')') fail(open.at, "empty parentheses (a tuple) are not supported");
        const Part value = parse_value(depth + 1, &open);
        skip_layout(true);
        refuse_tuple();
        if (peek() != ')') fail_in(open, "')'");
        ++pos_;
        return value;
    }

    // A number, a text, or a word.
    Part parse_scalar(std::size_t depth) {
        const std::size_t at = pos_;
        const char c = peek();
        if (c == '+' || c == '-') return parse_signed(depth);
        if (starts_number()) return parse_number(false);
        if (c == '.' && peek(1) == '.' && peek(2) == '.') fail(at, "'...' is not supported");
        if (is_quote(c)) return parse_texts(depth > 0);
        if (is_word_start(c)) {
            std::size_t end = at;
            while (is_word_char(s_[end])) ++end;
            if (is_quote(s_[end])) return parse_texts(depth > 0);  // after a text prefix
            const std::string_view word = s_.substr(at, end - at);
            pos_ = end;
            if (word == "True") return Build::boolean(true);
            if (word == "False") return Build::boolean(false);
            if (word == "None") return Build::part(Kind::none);
            const bool other_case = word == "true" || word == "false" || word == "none" ||
                                    word == "TRUE" || word == "FALSE" || word == "NONE";
            fail(at, "unknown " + describe(at) + (other_case ? " (write True, False or None)" : ""),
                 "unknown word");
        }
        fail_found(at, "expected a value");
    }

    // A sign and a number, which may stand in parentheses: -(5) is minus five.
    Part parse_signed(std::size_t depth) {
        const bool negative = peek() == '-';
        ++pos_;
        skip_layout(depth > 0);
        std::size_t parentheses = 0;
        while (peek() == '(') {
            check_depth(depth + ++parentheses);
            ++pos_;
            skip_layout(true);
        }
        if (peek() == '+' || peek() == '-') fail(pos_, "two signs before a number");
        if (!starts_number()) fail_found(pos_, "a sign must be followed by a number");
        const Part number = parse_number(negative);
        for (; parentheses > 0; --parentheses) {
            skip_layout(true);
            refuse_tuple();
            if (peek() != ')') fail_found(pos_, "expected ')'");
            ++pos_;
        }
        return number;
    }

    // Digits with single underscores between them; true when there was an underscore.
    bool skip_digits() {
        bool underscore = false;
        for (;;) {
            while (is_digit(peek())) ++pos_;
            if (peek() != '_' || !is_digit(peek(1))) return underscore;
            underscore = true;
            ++pos_;
        }
    }

    Part parse_number(bool negative) {
        const std::size_t at = pos_;
        const char p = peek(1);
        if (peek() == '0' &&
            (p == 'x' || p == 'X' || p == 'o' || p == 'O' || p == 'b' || p == 'B')) {
            return parse_based_number(negative);
        }
        bool underscores = skip_digits();
        bool fraction = false;
        if (peek() == '.') {
            fraction = true;
            ++pos_;
            if (is_digit(peek())) underscores |= skip_digits();
        }
        const bool signed_exponent = peek(1) == '+' || peek(1) == '-';
        if ((peek() == 'e' || peek() == 'E') && is_digit(peek(signed_exponent ? 2 : 1))) {
            fraction = true;
            pos_ += signed_exponent ? 2 : 1;
            underscores |= skip_digits();
        }
        check_number_end(at);
        std::string_view digits = s_.substr(at, pos_ - at);
        if (underscores) {
            digits_.assign(digits);
            std::erase(digits_, '_');
            digits = digits_;
        }
        if (fraction) {
            double value = 0;
            const auto [end, error] =
                std::from_chars(digits.data(), digits.data() + digits.size(), value);
            if (error == std::errc::result_out_of_range) value = out_of_range(digits);
            return Build::floating(negative ? -value : value);
        }
        if (digits.size() > 1 && digits[0] == '0' &&
            digits.find_first_not_of('0') != std::string::npos) {
            fail(at, "a whole number cannot begin with 0 (as in 012)");
        }
        return whole_number(digits, 10, negative, at);
    }

    // 0x.., 0o.., 0b.., with single underscores before or between the digits.
    Part parse_based_number(bool negative) {
        const std::size_t at = pos_;
        const char prefix = peek(1);
        const int base = (prefix == 'x' || prefix == 'X')   ? 16
                         : (prefix == 'o' || prefix == 'O') ? 8
                                                            : 2;
        pos_ += 2;
        digits_.clear();
        for (;;) {
            if (peek() == '_' && digit_value(peek(1), base) >= 0) ++pos_;
            if (digit_value(peek(), base) < 0) break;
            digits_ += s_[pos_++];
        }
        if (digits_.empty()) fail(at, "a base prefix must be followed by digits");
        check_number_end(at);
        return whole_number(digits_, base, negative, at);
    }

    Part whole_number(std::string_view digits, int base, bool negative, std::size_t at) {
        std::uint64_t magnitude = 0;
        const auto [end, error] =
            std::from_chars(digits.data(), digits.data() + digits.size(), magnitude, base);
        constexpr std::uint64_t kMax = std::numeric_limits<std::int64_t>::max();
        if (error != std::errc() || magnitude > kMax + (negative ? 1 : 0)) {
            fail(at, "whole number outside the 64-bit range");
        }
        // Negated as unsigned, so that -2^63 needs no signed overflow.
        return Build::integer(static_cast<std::int64_t>(negative ? 0 - magnitude : magnitude));
    }

    // A number must not run on into a letter, digit, underscore or point.
    void check_number_end(std::size_t at) const {
        const char c = peek();
        if (c == 'j' || c == 'J') fail(at, "imaginary numbers are not supported");
        if (is_word_char(c) || c == '.') {
            fail(at, std::string("invalid number: unexpected '") + c + "'", "invalid number");
        }
    }

    // One text, or several adjacent ones joined. A single text whose characters stand in the
    // text read as they are is a view of it; any other is copied into the block.
    Part parse_texts(bool nested) {
        text_.clear();
        const std::optional<std::string_view> first = scan_text();
        skip_layout(nested);
        if (!text_follows()) return Build::text(first ? *first : block_.copy_text(text_));
        if (first) text_.assign(*first);
        while (text_follows()) {
            if (const std::optional<std::string_view> more = scan_text()) text_.append(*more);
            skip_layout(nested);
        }
        return Build::text(block_.copy_text(text_));
    }

    // A quote next, or a prefix of one or two letters and a quote.
    bool text_follows() const {
        std::size_t ahead = 0;
        while (ahead < 2 && is_letter(peek(ahead))) ++ahead;
        return is_quote(peek(ahead));
    }

    // The prefix before a text; true for a raw text (r or R).
    bool scan_prefix() {
        const std::size_t at = pos_;
        while (is_word_char(peek())) ++pos_;
        const std::string prefix(s_.substr(at, pos_ - at));
        std::string lower = prefix;
        for (char& c : lower) c = static_cast<char>(c | 0x20);
        static constexpr std::string_view kKnown[] = {"r", "u", "b", "f", "br", "rb", "fr", "rf"};
        if (std::ranges::find(kKnown, lower) == std::end(kKnown)) {
            fail(at, "unknown text prefix '" + prefix + "'", "unknown text prefix");
        }
        if (lower.find('f') != std::string::npos) {
            fail(at, "f-strings (text prefix '" + prefix + "') are not supported",
                 "f-strings are not supported");
        }
        if (lower.find('b') != std::string::npos) {
            fail(at, "byte strings (text prefix '" + prefix + "') are not supported",
                 "byte strings are not supported");
        }
        return lower == "r";
    }

    // One text with its prefix. Gives its characters as they stand in the text read when no
    // prefix, escape or line break changes them, else appends them to text_.
    std::optional<std::string_view> scan_text() {
        const std::size_t at = pos_;
        const bool prefixed = !is_quote(peek());
        const bool raw = prefixed && scan_prefix();
        const char quote = peek();
        const bool triple = peek(1) == quote && peek(2) == quote;
        const char* const unclosed =
            triple ? "triple-quoted text is never closed" : "text is not closed";
        pos_ += triple ? 3 : 1;
        const std::size_t from = pos_;
        std::size_t copied = from;  // the characters before this one are in text_
        for (;;) {
            while (!kTextStop[static_cast<unsigned char>(s_.data()[pos_])]) ++pos_;
            const char c = peek();
            if (c == quote && (!triple || (peek(1) == quote && peek(2) == quote))) {
                const std::string_view rest = s_.substr(copied, pos_ - copied);
                pos_ += triple ? 3 : 1;
                if (!prefixed && copied == from) return rest;
                text_.append(rest);
                return std::nullopt;
            }
            if (is_quote(c)) {  // the other quote, or one or two of a triple-quoted text's own
                ++pos_;
            } else if (c == '\0') {
                fail(at_end() ? at : pos_, at_end() ? unclosed : "NUL character");
            } else if (is_line_break(c) || c == '\\') {
                text_.append(s_.data() + copied, pos_ - copied);
                if (c == '\\') {
                    ++pos_;
                    if (at_end()) fail(at, unclosed);
                    raw ? scan_raw_backslash() : scan_escape();
                } else {
                    if (!triple) fail(at, "text is not closed before the end of its line");
                    skip_line_break();
                    text_ += '\n';
                }
                copied = pos_;
            } else {
                char32_t code;
                const std::size_t length = tarvik::text::utf8_decode(s_, pos_, code);
                if (length == 0) fail(pos_, "text holds bytes that are not UTF-8");
                pos_ += length;
            }
        }
    }

    // In a raw text the backslash stands, but still keeps the next character from ending the
    // text.
    void scan_raw_backslash() {
        text_ += '\\';
        if (is_line_break(peek())) {
            skip_line_break();
            text_ += '\n';
        } else if (peek() != '\0' && static_cast<unsigned char>(peek()) < 0x80) {
            text_ += s_[pos_++];
        }
    }

    // The escape after a backslash; a character without escape meaning keeps its backslash
    // (and is read on as it stands).
    void scan_escape() {
        static constexpr std::string_view kLetters = "\\'\"abfnrtv";
        static constexpr std::string_view kMeanings = "\\'\"\a\b\f\n\r\t\v";
        const char e = peek();
        const std::size_t at = pos_ - 1;
        if (const std::size_t i = kLetters.find(e); i != std::string_view::npos) {
            text_ += kMeanings[i];
            ++pos_;
        } else if (is_line_break(e)) {
            skip_line_break();
        } else if (e == 'x' || e == 'u' || e == 'U') {
            hex_escape(at, e == 'x' ? 2 : e == 'u' ? 4 : 8);
        } else if (e >= '0' && e <= '7') {
            char32_t code = 0;
            for (int i = 0; i < 3 && peek() >= '0' && peek() <= '7'; ++i) {
                code = code * 8 + static_cast<char32_t>(s_[pos_++] - '0');
            }
            utf8::append(text_, code);
        } else if (e == 'N' && peek(1) == '{') {
            fail(at, "\\N{...} escapes are not supported");
        } else {
            text_ += '\\';
        }
    }

    void hex_escape(std::size_t at, int count) {
        const char letter = s_[pos_++];
        char32_t code = 0;
        for (int i = 0; i < count; ++i) {
            const int value = digit_value(peek(), 16);
            if (value < 0) {
                fail(at,
                     std::string("\\") + letter + " needs " + std::to_string(count) +
                         " hexadecimal digits",
                     "expected hexadecimal digits in an escape");
            }
            code = code * 16 + static_cast<char32_t>(value);
            ++pos_;
        }
        if (code > 0x10FFFF) {
            fail(at, "escape " + code_name(code) + " is above U+10FFFF",
                 "an escape above U+10FFFF");
        }
        if (code >= 0xD800 && code <= 0xDFFF) {
            fail(at, "surrogate escape " + code_name(code) + " is not supported",
                 "surrogate escapes are not supported");
        }
        utf8::append(text_, code);
    }
};

}  // namespace

namespace detail {

Part parse_held(Block& block, std::string_view text) {
    try {
        if (text.size() > UINT32_MAX) {
            throw LiteralError(LiteralError::Sort::malformed, "", 0, 0, "larger than 4 GiB");
        }
        return Parser(block, text).read_whole();
    } catch (const LiteralError&) {
        if (const std::size_t nul = text.find('\0'); nul != std::string_view::npos) {
            const utf8::Place place = utf8::place_of(text, nul);
            throw LiteralError(LiteralError::Sort::malformed, "", place.line, place.column,
                               "NUL character");
        }
        throw;
    }
}

std::unique_ptr<Block> block_for(std::size_t text_size) {
    return std::make_unique<Block>(text_size * 3 + kPadding + 256);
}

}  // namespace detail

LiteralValue parse_literal(std::string_view text) {
    std::unique_ptr<Block> block = detail::block_for(text.size());
    char* held = static_cast<char*>(block->allocate(text.size() + detail::kPadding));
    std::memcpy(held, text.data(), text.size());
    std::memset(held + text.size(), 0, detail::kPadding);
    const Part root = detail::parse_held(*block, {held, text.size()});
    return Build::finish(std::move(block), root);
}

}  // namespace datafiles

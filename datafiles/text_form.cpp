// text_form: texts as they are; every other kind, and texts inside lists and maps, in the
// written form of the notation.
#include <utf8proc.h>

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "datafiles/literal.h"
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

// ASCII characters written as they are (but for the enclosing quote).
constexpr auto kAsIs = [] {
    std::array<bool, 256> as_is{};
    for (int c = 0x20; c < 0x7f; ++c) as_is[c] = c != '\\';
    return as_is;
}();

void append_escape(std::string& out, char32_t code) {
    char buffer[16];
    if (code < 0x100) {
        std::snprintf(buffer, sizeof buffer, "\\x%02x", static_cast<unsigned>(code));
    } else if (code < 0x10000) {
        std::snprintf(buffer, sizeof buffer, "\\u%04x", static_cast<unsigned>(code));
    } else {
        std::snprintf(buffer, sizeof buffer, "\\U%08x", static_cast<unsigned>(code));
    }
    out += buffer;
}

// The text between quotes, escaped so that it reads back as the same text.
void write_text(std::string& out, const std::string& text) {
    const bool has_single = text.find('\'') != std::string::npos;
    const char quote = has_single && text.find('"') == std::string::npos ? '"' : '\'';
    out += quote;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t run = pos;
        while (pos < text.size() && kAsIs[static_cast<unsigned char>(text[pos])] &&
               text[pos] != quote) {
            ++pos;
        }
        out.append(text.data() + run, pos - run);
        if (pos >= text.size()) break;
        const char c = text[pos];
        if (c == '\\' || c == quote) {
            out += '\\';
            out += c;
            ++pos;
            continue;
        }
        if (c == '\t' || c == '\n' || c == '\r') {
            out += c == '\t' ? "\\t" : c == '\n' ? "\\n" : "\\r";
            ++pos;
            continue;
        }
        char32_t code;
        const std::size_t length = utf8::decode(text, pos, code);
        if (length == 0) {
            // Not UTF-8 (a text made by a caller, never a parsed one): show the byte.
            append_escape(out, static_cast<unsigned char>(c));
            ++pos;
        } else if (printable(code)) {
            out.append(text, pos, length);
            pos += length;
        } else {
            append_escape(out, code);
            pos += length;
        }
    }
    out += quote;
}

// Shortest digits that read back as the same double; plain notation when the power of ten of
// the first digit lies in -4..15, else d.ddde+XX.
void write_fraction(std::string& out, double value) {
    if (std::isnan(value)) {
        out += "nan";
        return;
    }
    if (std::isinf(value)) {
        out += value < 0 ? "-inf" : "inf";
        return;
    }
    if (std::signbit(value)) out += '-';
    value = std::fabs(value);
    if (value == 0) {
        out += "0.0";
        return;
    }
    char buffer[64];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    const std::string_view form(buffer, static_cast<std::size_t>(result.ptr - buffer));
    const std::size_t e = form.find('e');
    char digit_buffer[32];  // the significant digits, without the point
    std::size_t digit_count = 0;
    for (const char c : form.substr(0, e)) {
        if (c != '.') digit_buffer[digit_count++] = c;
    }
    const std::string_view digits(digit_buffer, digit_count);
    int exponent = 0;
    std::from_chars(form.data() + e + 1 + (form[e + 1] == '+'), form.data() + form.size(),
                    exponent);
    const int count = static_cast<int>(digits.size());
    if (exponent >= -4 && exponent <= 15) {
        if (exponent < 0) {
            out += "0.";
            out.append(static_cast<std::size_t>(-exponent - 1), '0');
            out += digits;
        } else if (count > exponent + 1) {
            out.append(digits.substr(0, static_cast<std::size_t>(exponent + 1)));
            out += '.';
            out.append(digits.substr(static_cast<std::size_t>(exponent + 1)));
        } else {
            out += digits;
            out.append(static_cast<std::size_t>(exponent + 1 - count), '0');
            out += ".0";
        }
        return;
    }
    out += digits[0];
    if (count > 1) {
        out += '.';
        out.append(digits.substr(1));
    }
    out += 'e';
    out += exponent < 0 ? '-' : '+';
    const int magnitude = exponent < 0 ? -exponent : exponent;
    if (magnitude < 10) out += '0';
    char exponent_digits[8];
    const auto written =
        std::to_chars(exponent_digits, exponent_digits + sizeof exponent_digits, magnitude);
    out.append(exponent_digits, written.ptr);
}

void write_scalar(std::string& out, const LiteralValue& value) {
    switch (value.kind()) {
        case Kind::text:
            write_text(out, value.as_text());
            break;
        case Kind::whole: {
            char buffer[24];
            const auto result = std::to_chars(buffer, buffer + sizeof buffer, value.as_whole());
            out.append(buffer, result.ptr);
            break;
        }
        case Kind::fraction:
            write_fraction(out, value.as_fraction());
            break;
        case Kind::truth:
            out += value.as_truth() ? "True" : "False";
            break;
        case Kind::empty:
            out += "None";
            break;
        default:
            break;
    }
}

// Lists and maps are walked with an explicit stack, so no depth reaches the call stack.
void write_value(std::string& out, const LiteralValue& root) {
    struct Open {
        const LiteralValue* value;
        std::size_t next;
    };
    std::vector<Open> stack;
    const auto begin = [&](const LiteralValue& value) {
        if (value.kind() == Kind::list) {
            out += '[';
            stack.push_back({&value, 0});
        } else if (value.kind() == Kind::map) {
            out += '{';
            stack.push_back({&value, 0});
        } else {
            write_scalar(out, value);
        }
    };
    begin(root);
    while (!stack.empty()) {
        Open& top = stack.back();
        const bool is_list = top.value->kind() == Kind::list;
        const std::size_t size =
            is_list ? top.value->elements().size() : top.value->entries().size();
        if (top.next == size) {
            out += is_list ? ']' : '}';
            stack.pop_back();
            continue;
        }
        const std::size_t at = top.next++;
        if (at > 0) out += ", ";
        if (is_list) {
            begin(top.value->elements()[at]);  // may grow the stack: `top` is not used after
        } else {
            const MapEntry& entry = top.value->entries()[at];
            if (entry.key.kind() == Kind::list || entry.key.kind() == Kind::map) {
                write_value(out, entry.key);  // never in a parsed map; written whole all the same
            } else {
                write_scalar(out, entry.key);
            }
            out += ": ";
            begin(entry.value);
        }
    }
}

}  // namespace

std::string text_form(const LiteralValue& value) {
    if (value.kind() == Kind::text) return value.as_text();
    std::string out;
    write_value(out, value);
    return out;
}

}  // namespace datafiles

// text_form: a text as it is; every other kind, and texts inside lists and maps, in the written
// form of the notation.
#include <utf8proc.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "datafiles/block.h"
#include "datafiles/literal.h"
#include "datafiles/utf8.h"

namespace datafiles {
namespace {

using detail::Build;
using detail::Part;

// Whether a character is written as itself inside quotes: all but the categories Cc, Cf, Cs,
// Co, Cn, Zl, Zp and Zs, and the blank all the same.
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

// Printable ASCII but the backslash: written as it is, unless it is the enclosing quote.
constexpr auto kPlainAscii = [] {
    std::array<bool, 256> plain{};
    for (int c = 0x20; c < 0x7f; ++c) plain[c] = c != '\\';
    return plain;
}();

// \xhh below U+0100, \uhhhh below U+10000, else \Uhhhhhhhh.
void append_escape(std::string& out, char32_t code) {
    constexpr char kHex[] = "0123456789abcdef";
    const int digits = code < 0x100 ? 2 : code < 0x10000 ? 4 : 8;
    out += '\\';
    out += digits == 2 ? 'x' : digits == 4 ? 'u' : 'U';
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kHex[(code >> shift) & 0xF];
}

// The text between quotes, escaped so that it reads back as the same text: double quotes when
// it holds a single quote and no double quote, else single quotes.
void append_quoted(std::string& out, std::string_view text) {
    const auto plain = [](char c) {
        return kPlainAscii[static_cast<unsigned char>(c)] && c != '\'' && c != '"';
    };
    if (std::ranges::all_of(text, plain)) {  // most texts: written in one piece
        out.append(1, '\'').append(text).append(1, '\'');
        return;
    }
    const bool use_double =
        text.find('\'') != std::string_view::npos && text.find('"') == std::string_view::npos;
    const char quote = use_double ? '"' : '\'';
    out += quote;
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t run = pos;
        while (pos < text.size() && kPlainAscii[static_cast<unsigned char>(text[pos])] &&
               text[pos] != quote) {
            ++pos;
        }
        out.append(text, run, pos - run);
        if (pos == text.size()) break;
        const char c = text[pos];
        char32_t code;
        const std::size_t length = tarvik::text::utf8_decode(text, pos, code);
        if (c == '\\' || c == quote) {
            out += '\\';
            out += c;
        } else if (c == '\t' || c == '\n' || c == '\r') {
            out += c == '\t' ? "\\t" : c == '\n' ? "\\n" : "\\r";
        } else if (length == 0) {
            append_escape(out, static_cast<unsigned char>(c));  // not UTF-8: made by a caller
        } else if (printable(code)) {
            out.append(text, pos, length);
        } else {
            append_escape(out, code);
        }
        pos += length == 0 ? 1 : length;
    }
    out += quote;
}

// The shortest digits that read back as the same double, as to_chars writes them: d.ddde+XX (the
// exponent in at least two digits), "inf" and "-inf"; in plain notation instead when the power of
// ten of the first digit lies from -4 to 15.
void append_floating(std::string& out, double value) {
    if (std::isnan(value)) {
        out += "nan";
        return;
    }
    char form[32];
    const char* end =
        std::to_chars(form, form + sizeof form, value, std::chars_format::scientific).ptr;
    const char* e = std::find(static_cast<const char*>(form), end, 'e');
    int power = 0;
    if (e != end) std::from_chars(e + (e[1] == '+' ? 2 : 1), end, power);
    if (e == end || power < -4 || power > 15) {
        out.append(form, static_cast<std::size_t>(end - form));
        return;
    }
    const bool negative = form[0] == '-';
    char digit_buffer[24];
    std::size_t count = 0;
    for (const char* c = form + negative; c < e; ++c) {
        if (*c != '.') digit_buffer[count++] = *c;
    }
    const std::string_view digits(digit_buffer, count);
    const auto point = static_cast<std::size_t>(power + 1);  // digits before it
    if (negative) out += '-';
    if (power < 0) {
        out.append("0.").append(static_cast<std::size_t>(-power - 1), '0').append(digits);
    } else if (count > point) {
        out.append(digits.substr(0, point)).append(".").append(digits.substr(point));
    } else {
        out.append(digits).append(point - count, '0').append(".0");
    }
}

// The text being written: held whole, or written to a file a piece at a time.
struct Output {
    std::string text;
    std::FILE* file = nullptr;
    bool ok = true;

    void flush() {
        if (file == nullptr) return;
        ok = std::fwrite(text.data(), 1, text.size(), file) == text.size() && ok;
        text.clear();
    }
    void flush_when_full() {
        if (text.size() >= (std::size_t{64} << 10)) flush();
    }
};

void append_written(Output& out, const Part& part) {
    switch (part.kind) {
        case Kind::text:
            append_quoted(out.text, {part.text, part.size});
            return;
        case Kind::integer: {
            char digits[24];
            char* end = std::to_chars(digits, digits + sizeof digits, part.integer).ptr;
            out.text.append(digits, static_cast<std::size_t>(end - digits));
            return;
        }
        case Kind::floating:
            append_floating(out.text, part.floating);
            return;
        case Kind::boolean:
            out.text += part.boolean ? "True" : "False";
            return;
        case Kind::none:
            out.text += "None";
            return;
        case Kind::list:
            out.text += '[';
            for (std::uint32_t i = 0; i < part.size; ++i) {
                if (i > 0) out.text += ", ";
                append_written(out, part.elements[i]);
                out.flush_when_full();
            }
            out.text += ']';
            return;
        case Kind::map:
            out.text += '{';
            for (std::uint32_t i = 0; i < part.size; ++i) {
                if (i > 0) out.text += ", ";
                append_written(out, part.entries[i].key);
                out.text += ": ";
                append_written(out, part.entries[i].value);
                out.flush_when_full();
            }
            out.text += '}';
            return;
    }
}

}  // namespace

std::string text_form(const LiteralValue& value) {
    if (value.kind() == Kind::text) return std::string(value.as_text());
    return written_form(value);
}

std::string written_form(const LiteralValue& value) {
    Output out;
    append_written(out, Build::part_of(value));
    return std::move(out.text);
}

bool write_text_form(std::FILE* file, const LiteralValue& value) {
    if (value.kind() == Kind::text) {
        const std::string_view text = value.as_text();
        return std::fwrite(text.data(), 1, text.size(), file) == text.size();
    }
    Output out{{}, file};
    append_written(out, Build::part_of(value));
    out.flush();
    return out.ok;
}

}  // namespace datafiles

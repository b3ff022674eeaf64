// text_form of values built directly: numbers, quoting and escaping of texts, lists and maps.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "datafiles/literal.h"

namespace {

using datafiles::LiteralValue;
using datafiles::text_form;

LiteralValue text(const std::string& s) {
    return LiteralValue::text(s);
}
// The written form of a text, as it stands inside a list.
std::string written(const std::string& s) {
    const std::string form = text_form(LiteralValue::list({text(s)}));
    return form.substr(1, form.size() - 2);
}

TEST(TextForm, Scalars) {
    EXPECT_EQ(text_form(text("a 'b' \"c\"\n")), "a 'b' \"c\"\n");  // a text as it is
    EXPECT_EQ(text_form(LiteralValue::integer(-42)), "-42");
    EXPECT_EQ(text_form(LiteralValue::integer(std::numeric_limits<std::int64_t>::min())),
              "-9223372036854775808");
    EXPECT_EQ(text_form(LiteralValue::boolean(true)), "True");
    EXPECT_EQ(text_form(LiteralValue::boolean(false)), "False");
    EXPECT_EQ(text_form(LiteralValue()), "None");
}

TEST(TextForm, FractionNumbers) {
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<std::pair<double, std::string>> cases = {
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {0.5, "0.5"},
        {2.0, "2.0"},
        {-2.5, "-2.5"},
        {0.1, "0.1"},
        {0.1 + 0.2, "0.30000000000000004"},
        {1.0 / 3, "0.3333333333333333"},
        {0.0001, "0.0001"},  // power -4: still plain
        {0.00001, "1e-05"},  // power -5: exponent form, two exponent digits
        {0.000123, "0.000123"},
        {0.0000123, "1.23e-05"},
        {1e15, "1000000000000000.0"},  // power 15: plain
        {1e16, "1e+16"},
        {1.5e20, "1.5e+20"},
        {123456789012345678.0, "1.2345678901234568e+17"},
        {9007199254740993.0, "9007199254740992.0"},
        {1e100, "1e+100"},
        {1e-100, "1e-100"},
        {5e-324, "5e-324"},
        {1.7976931348623157e308, "1.7976931348623157e+308"},
        {123.456, "123.456"},
        // short decimals, and values next to them that need all their digits
        {100.0, "100.0"},
        {2.675, "2.675"},
        {1e-08, "1e-08"},
        {0.00123456789, "0.00123456789"},
        {123456789.5, "123456789.5"},
        {0.1 + 0.7, "0.7999999999999999"},
        {1.0000000000000002, "1.0000000000000002"},
        {12345678.12345678, "12345678.12345678"},
        {99999999999999.99, "99999999999999.98"},
        {999999999999999.9, "999999999999999.9"},
        {inf, "inf"},
        {-inf, "-inf"},
    };
    for (const auto& [value, form] : cases) {
        EXPECT_EQ(text_form(LiteralValue::floating(value)), form) << value;
    }
}

TEST(TextForm, WrittenTexts) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "''"},
        {"abc", "'abc'"},
        {"it's", "\"it's\""},  // a single quote and no double quote
        {"say \"hi\"", "'say \"hi\"'"},
        {"it's \"x\"", "'it\\'s \"x\"'"},  // both: single quotes, the single one escaped
        {"a\\b", "'a\\\\b'"},
        {"\t\n\r", "'\\t\\n\\r'"},
        {std::string("\0\x01\x1f\x7f", 4), "'\\x00\\x01\\x1f\\x7f'"},
        {"\a\b\f\v", "'\\x07\\x08\\x0c\\x0b'"},
        {" ", "' '"},                                            // the blank is printable
        {"\u00e9\u4e2d\U0001F600", "'\u00e9\u4e2d\U0001F600'"},  // printable non-ASCII as itself
        {"\u0085", "'\\x85'"},                                   // Cc
        {"\u00a0", "'\\xa0'"},                                   // Zs
        {"\u00ad", "'\\xad'"},                                   // Cf
        {"\u0378", "'\\u0378'"},                                 // Cn
        {"\u2028\u2029", "'\\u2028\\u2029'"},                    // Zl, Zp
        {"\u3000", "'\\u3000'"},                                 // Zs
        {"\ue000", "'\\ue000'"},                                 // Co
        {"\ufeff", "'\\ufeff'"},                                 // Cf
        {"\U000E0001", "'\\U000e0001'"},                         // Cf, lower-case digits
        {"\U0010FFFF", "'\\U0010ffff'"},                         // Cn
        {"\xff", "'\\xff'"},  // not UTF-8 (only a caller can make it)
    };
    for (const auto& [content, form] : cases) {
        EXPECT_EQ(written(content), form) << form;
    }
}

TEST(TextForm, ListsAndMaps) {
    using datafiles::MapEntry;
    EXPECT_EQ(text_form(LiteralValue::list({})), "[]");
    EXPECT_EQ(text_form(LiteralValue::map({})), "{}");
    const LiteralValue map = LiteralValue::map({
        MapEntry{text("a"), LiteralValue::integer(1)},
        MapEntry{LiteralValue(), LiteralValue::list({text("x"), LiteralValue::floating(1e16),
                                                     LiteralValue::list({})})},
        MapEntry{LiteralValue::floating(0.5),
                 LiteralValue::map({MapEntry{LiteralValue::boolean(true), text("it's")}})},
    });
    EXPECT_EQ(text_form(map), "{'a': 1, None: ['x', 1e+16, []], 0.5: {True: \"it's\"}}");
}

TEST(TextForm, ReadsBackAsTheSameValue) {
    const std::vector<std::string> inputs = {
        "{'a': [1, -2.5e-07, 'it\\'s \"q\"', '\\x00\\u2028\\U000e0001\\\\'], None: {True: 1e300}}",
        "[0.1, 1e22, 123456789.123, -0.0, 9007199254740993, '\\u00a0\\ue000', \"'\"]",
    };
    for (const std::string& input : inputs) {
        const LiteralValue value = datafiles::parse_literal(input);
        EXPECT_EQ(datafiles::parse_literal(text_form(value)), value) << input;
    }
}

TEST(TextForm, WrittenToAFile) {
    // A text longer than the pieces the form is written in.
    const LiteralValue value = datafiles::parse_literal(
        "{'a': [1, 2.5, 'it\\'s', \"x\\ty\"], 'b': '" + std::string(100000, 'x') + "'}");
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    ASSERT_TRUE(datafiles::write_text_form(file, value));
    std::rewind(file);
    std::string written;
    char buffer[4096];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;) {
        written.append(buffer, got);
    }
    std::fclose(file);
    EXPECT_EQ(written, text_form(value));

    // A device that takes nothing: the failure is told, not hidden.
    std::FILE* full = std::fopen("/dev/full", "w");
    ASSERT_NE(full, nullptr);
    const bool ok = datafiles::write_text_form(full, value) && std::fflush(full) == 0;
    std::fclose(full);
    EXPECT_FALSE(ok);
}

}  // namespace

// The notation: what parse_literal accepts and how it reads it, what it refuses and where.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "datafiles/literal.h"

namespace {

using namespace std::string_literals;
using datafiles::Kind;
using datafiles::LiteralError;
using datafiles::LiteralValue;
using datafiles::parse_literal;

// Several inputs may share one form, since the form shows the value and not its spelling: "0x_Ff"
// gives 255 and "(5)" gives 5. A text that is the whole value is shown bare, as a, while a text
// inside a list or map is shown in quotes, as 'ab'.
struct Accepted {
    std::string input;
    std::string form;  // text_form of the value read
};

// Each case is read and its value shown through text_form, which tells the kinds apart
// (1, 1.0, True, '1').
const std::vector<Accepted> kAccepted = {
    // layout: white space, comments, line breaks around the value; blanks before it
    {"5", "5"},
    {"  \t5 \f # five\n\n# more\n", "5"},
    {"\n\n# leading comment\n\t[1]", "[1]"},
    {"[1, # one\n 2 # two\n]", "[1, 2]"},
    {"5 \\\n", "5"},                 // continuation line outside texts
    {"[1,\r\n2,\r3]", "[1, 2, 3]"},  // CR LF and lone CR are line breaks
    // lists and maps, trailing commas, nesting, parentheses
    {"[]", "[]"},
    {"{}", "{}"},
    {"[1,]", "[1]"},
    {"{'a': 1,}", "{'a': 1}"},
    {"[[], {}, [[1]]]", "[[], {}, [[1]]]"},
    {"(5)", "5"},
    {"([1, (2)])", "[1, 2]"},
    {"{(1): ('x')}", "{1: 'x'}"},
    {"(\n5\n)", "5"},
    // words
    {"[True, False, None]", "[True, False, None]"},
    // whole numbers
    {"0", "0"},
    {"00", "0"},
    {"-0", "0"},
    {"+7", "7"},
    {"- 5", "-5"},
    {"[-\n5]", "[-5]"},
    {"-(5)", "-5"},
    {"- ( (\n2.5 ) )", "-2.5"},
    {"1_000_000", "1000000"},
    {"9223372036854775807", "9223372036854775807"},
    {"-9223372036854775808", "-9223372036854775808"},
    {"0x_Ff", "255"},
    {"0XFF", "255"},
    {"0o17", "15"},
    {"0B1_01", "5"},
    {"-0x8000000000000000", "-9223372036854775808"},
    {"[12,-3 ,0]", "[12, -3, 0]"},
    // fraction numbers
    {"1.5", "1.5"},
    {".5", "0.5"},
    {"5.", "5.0"},
    {"007.5", "7.5"},
    {"09e0", "9.0"},
    {"1e3", "1000.0"},
    {"1E+3", "1000.0"},
    {"2.5e-3", "0.0025"},
    {"1_0.0_1e0_1", "100.1"},
    {"-0.0", "-0.0"},
    {"- 0.0", "-0.0"},
    {"1e999", "inf"},
    {"-1e999", "-inf"},
    {"1e-999", "0.0"},
    {"555e9223372036854775807", "inf"},  // exponents past any double's
    {"0.5e-9223372036854775808", "0.0"},
    {"4.9e-324", "5e-324"},
    {"0.1", "0.1"},
    {"1e16", "1e+16"},
    // fractions read from their digits in one exact step, and just past where that holds
    {"1e22", "1e+22"},
    {"1e23", "1e+23"},
    {"3.0e-22", "3e-22"},
    {"0.1e-21", "1e-22"},
    {"9007199254740993.0", "9007199254740992.0"},
    {"123456789012345678901.5", "1.2345678901234568e+20"},
    {"1234567890123456789e-22", "0.00012345678901234567"},
    // texts: delimiters, joining, escapes
    {"'a'", "a"},
    {"\"a\"", "a"},
    {"''", ""},
    {"''''''", ""},
    {"'''a'b''c'''", "a'b''c"},
    {"\"\"\"x\"\"y\"\"\"", "x\"\"y"},
    {"'''a\nb'''", "a\nb"},
    {"'''a\r\nb\rc'''", "a\nb\nc"},
    {"'a' \"b\" '''c'''", "abc"},
    {"['a'\n 'b', 'c']", "['ab', 'c']"},
    {"['a' # comment\n 'b']", "['ab']"},
    {"'#x' # y", "#x"},
    {"\"it's\"", "it's"},
    {"'a\\\nb'", "ab"},
    {"'a\\\r\nb'", "ab"},
    {R"('\\ \' \" \a\b\f\n\r\t\v')", "\\ ' \" \a\b\f\n\r\t\v"},
    {R"('\d\q\8\N')", R"(\d\q\8\N)"},
    {R"('\101\1010\7')", "AA0\a"},
    {R"('\777')", "\u01ff"},
    {R"('\x41\u00e9\U0001F600\uFFFF')", "A\u00e9\U0001F600\uffff"},
    {R"(r'a\'b\n\\')", "a\\'b\\n\\\\"},
    {"R'\\\nx'", "\\\nx"},
    {"u'x' U'y'", "xy"},
    {"'\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80'", "\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80"},
    // a plain text joined to texts that need the full reading
    {"'a' r'\\n' u'b\\tc'", "a\\nb\tc"},
    {"['x\"\xc3\xa9' '''y''']", "['x\"\xc3\xa9y']"},
    {"{'k': 'v' 'w', 'z': ''}", "{'k': 'vw', 'z': ''}"},
    // maps keep the first place of a key and the last value; kinds keep keys apart
    {"{'a': 1, 'b': 2, 'a': 3}", "{'a': 3, 'b': 2}"},
    {"{1: 'a', 1.0: 'b', True: 'c', '1': 'd', None: 'e', 1: 'f'}",
     "{1: 'f', 1.0: 'b', True: 'c', '1': 'd', None: 'e'}"},
    {"{0.0: 'a', -0.0: 'b'}", "{0.0: 'b'}"},
};

// Some rows sit right on a rule's edge. An octal escape takes at most three digits, so \1010 is
// "A" followed by "0". 9007199254740993.0 lies halfway between two doubles and goes to the even
// one, ending in 2. -9223372036854775808 is accepted although the same digits without the sign are
// refused, so the range check has to take the sign into account.
TEST(ParseLiteral, AcceptedForms) {
    for (const Accepted& c : kAccepted) {
        // Adds the input to any failure reported in this pass, as the expectations alone would not
        // tell which row failed.
        SCOPED_TRACE(c.input);
        try {
            // text_form has no using declaration; it is found through the namespace of its
            // argument.
            EXPECT_EQ(text_form(parse_literal(c.input)), c.form);
        } catch (const LiteralError& error) {
            // Catching the refusal here lets the loop go on to the remaining rows.
            ADD_FAILURE() << "refused: " << error.what();
        }
    }
}

TEST(ParseLiteral, KindsOfValues) {
    // A whole number has no negative zero, so the sign leaves no trace in the kind or the value.
    EXPECT_EQ(parse_literal("-0").kind(), Kind::integer);
    // An exponent is enough to make a fraction number, even without a point.
    EXPECT_EQ(parse_literal("0e0").kind(), Kind::floating);
    EXPECT_EQ(parse_literal("None").kind(), Kind::none);
    // -0.0 compares equal to 0.0, so the sign bit has to be looked at directly.
    EXPECT_TRUE(std::signbit(parse_literal("-0.0").as_double()));
    // Built from a count and a character, because a string made from the literal "\0" would be
    // empty.
    EXPECT_EQ(parse_literal("'\\0'").as_text(), std::string(1, '\0'));
    EXPECT_EQ(parse_literal("0.1").as_double(), 0.1);
    // The number lies just under the smallest normal double, where a small rounding slip gives a
    // different result. Exact equality is meant: the reader has to arrive at the same double as
    // the compiler.
    EXPECT_EQ(parse_literal("2.2250738585072011e-308").as_double(), 2.2250738585072011e-308);
}

struct Refused {
    // A std::string, so that rows written with the s suffix keep their NUL characters; a plain
    // literal would be cut at the first one.
    std::string input;
    int line;
    std::string reason;  // a part of the reason
};

// Line breaks matter outside brackets: 'a' and 'b' on two lines are a value and an unexpected
// second one, whereas inside a list they join into one text. The no-break space row is split into
// two literals because a hexadecimal escape takes in all the digits that follow it, and the 1
// would become part of it.
const std::vector<Refused> kRefused = {
    // no value, or more than one
    {"", 1, "no value"},
    {"  \n# only a comment\n\n", 4, "no value"},
    {"1 2", 1, "unexpected number after the value"},
    {"'a'\n'b'", 2, "unexpected text after the value"},
    {"[1]\n]", 2, "unexpected ']'"},
    {"1\n,", 2, "unexpected ','"},
    {"[1] [2]", 1, "unexpected '['"},
    // characters that belong to no form
    {"1;", 1, "unexpected ';'"},
    {"a = 1", 1, "unknown word 'a'"},
    {"\xc2\xa0"
     "1",
     1, "character U+00A0"},
    {"[1,\n\v2]", 2, "control character U+000B"},
    {"[1, \\ 2]", 1, "expected a value, found '\\'"},
    {"[1,\n 2\0]"s, 2, "NUL character"},
    {"'a\0b'"s, 1, "NUL character"},
    {"5 # \0"s, 1, "NUL character"},
    {"r'a\\\0b'"s, 1, "NUL character"},
    {"[1;\n\0]"s, 2, "NUL character"},  // named before the fault that stops the reading
    // one line at the top level
    {"-\n5", 1, "a sign must be followed by a number"},
    {"'a'\n\"b\"", 2, "after the value"},
    // texts
    {"'abc", 1, "text is not closed"},
    {"\n'abc\n'", 2, "not closed before the end of its line"},
    {"\"a'", 1, "text is not closed"},
    {"'''abc\n\n", 1, "triple-quoted text is never closed"},
    {"'abc\\", 1, "text is not closed"},
    {R"('\x4')", 1, "\\x needs 2 hexadecimal digits"},
    {R"('\xg0')", 1, "\\x needs 2 hexadecimal digits"},
    {R"('\u12')", 1, "\\u needs 4 hexadecimal digits"},
    {R"('\U0010FFF')", 1, "\\U needs 8 hexadecimal digits"},
    {R"('\U00110000')", 1, "above U+10FFFF"},
    {"[\n'\\ud800']", 2, "surrogate escape U+D800"},
    {R"('\U0000DFFF')", 1, "surrogate escape U+DFFF"},
    {R"('\N{BULLET}')", 1, "\\N{...}"},
    {"'\xff'", 1, "not UTF-8"},
    {"'\xc3'", 1, "not UTF-8"},
    {"'\xed\xa0\x80'", 1, "not UTF-8"},  // an encoded surrogate
    {"'\xc0\xaf'", 1, "not UTF-8"},      // an overlong form
    {"b'x'", 1, "byte strings"},
    {"Rb'x'", 1, "byte strings"},
    {"f'x'", 1, "f-strings"},
    {"rF'x'", 1, "f-strings"},
    {"ur'x'", 1, "unknown text prefix 'ur'"},
    {"'a' x'b'", 1, "unknown text prefix 'x'"},
    // whole numbers
    {"012", 1, "cannot begin with 0"},
    {"-0_1", 1, "cannot begin with 0"},
    {"9223372036854775808", 1, "outside the 64-bit range"},
    {"[1, 18446744073709551616]", 1, "outside the 64-bit range"},
    {"[1, 12_]", 1, "invalid number"},
    {"-9223372036854775809", 1, "outside the 64-bit range"},
    {"99999999999999999999999", 1, "outside the 64-bit range"},
    {"0x8000000000000000", 1, "outside the 64-bit range"},
    {"0x", 1, "base prefix must be followed by digits"},
    {"0b102", 1, "invalid number"},
    {"0o8", 1, "base prefix must be followed by digits"},
    {"1__0", 1, "invalid number"},
    {"1_", 1, "invalid number"},
    {"_1", 1, "unknown word '_1'"},
    {"1._5", 1, "invalid number"},
    {"1e", 1, "invalid number"},
    {"1e+", 1, "invalid number"},
    {"1.5.", 1, "invalid number"},
    {"5abc", 1, "invalid number"},
    {"1j", 1, "imaginary numbers"},
    {"[1.5J]", 1, "imaginary numbers"},
    // signs
    {"--5", 1, "two signs"},
    {"+ -5", 1, "two signs"},
    {"-'a'", 1, "a sign must be followed by a number"},
    {"-None", 1, "a sign must be followed by a number"},
    {"-[1]", 1, "a sign must be followed by a number"},
    {"-(-5)", 1, "two signs"},
    {"-('a')", 1, "a sign must be followed by a number"},
    {"-(5, 6)", 1, "tuples"},
    {"-(5", 1, "expected ')', found end of input"},
    // words
    {"true", 1, "unknown word 'true' (write True, False or None)"},
    {"NONE", 1, "unknown word 'NONE'"},
    {"Truth", 1, "unknown word 'Truth'"},
    {"...", 1, "'...' is not supported"},
    // lists
    {"[,]", 1, "expected a value, found ','"},
    {"[1,,2]", 1, "expected a value, found ','"},
    {"[1\n 2]", 2, "expected ',' or ']' after a list element, found number"},
    {"[1, 2", 1, "'[' is never closed"},
    {"\n[1,\n2,\n", 2, "'[' is never closed"},
    {"[1, 2}", 1, "'[' opened on line 1 is closed by '}'"},
    {"{'a': [1)}", 1, "closed by ')'"},
    // maps
    {"{'a' 1}", 1, "expected ':' after a map key"},
    {"{'a': 1 'b': 2}", 1, "expected ',' or '}' after a map entry, found text"},
    {"{:1}", 1, "expected a value, found ':'"},
    {"{'a':}", 1, "expected a value, found '}'"},
    {"{[1]: 2}", 1, "a list cannot be a map key"},
    {"{\n{}: 2}", 2, "a map cannot be a map key"},
    {"{([1]): 2}", 1, "a list cannot be a map key"},
    {"{1, 2}", 1, "sets are not supported"},
    {"{'a': 1", 1, "'{' is never closed"},
    // tuples
    {"1, 2", 1, "tuples"},
    {"1,", 1, "tuples"},
    {"()", 1, "empty parentheses"},
    {"(1, 2)", 1, "tuples"},
    {"[(1,)]", 1, "tuples"},
};

TEST(ParseLiteral, RefusedFormsWithLineAndReason) {
    for (const Refused& c : kRefused) {
        SCOPED_TRACE(c.input);
        try {
            // The value is kept so that the failure can show what a wrongly accepted input was
            // read as.
            const LiteralValue value = parse_literal(c.input);
            ADD_FAILURE() << "accepted as " << text_form(value);
        } catch (const LiteralError& error) {
            // The sort is checked apart from the wording, so a caller can tell a fault in the
            // notation without searching the message.
            EXPECT_EQ(error.sort(), LiteralError::Sort::malformed);
            EXPECT_EQ(error.line(), c.line);
            EXPECT_NE(error.reason().find(c.reason), std::string::npos) << error.reason();
            // parse_literal receives only text, so the error carries no file name; redacted()
            // writes "<text>" in that place.
            EXPECT_EQ(error.file(), "");
        }
    }
}

// redacted() names the place and what was expected, and quotes nothing of the input: here a
// password broken in different ways.
TEST(ParseLiteral, RedactedFailuresQuoteNothing) {
    const struct {
        std::string input;
        int line, column;
        std::string summary;
    } cases[] = {
        {"{'Senha': 'Xyzzy9'Xyzzy9'}", 1, 19, "expected ',' or '}' after a map entry"},
        {"{'Senha':\n Xyzzy9}", 2, 2, "unknown word"},
        {"{'Senha': Xyzzy9'x'}", 1, 11, "unknown text prefix"},
        {"{'Senha': 9Xyzzy}", 1, 11, "invalid number"},
        {"{'Senha': -Xyzzy9}", 1, 12, "a sign must be followed by a number"},
        {"{'Senha': '\u00e9Xyzzy9\\xZZ'}", 1, 19, "expected hexadecimal digits in an escape"},
        {"{'Senha': 'Xyzzy9\\U0011FFFF'}", 1, 18, "an escape above U+10FFFF"},
        {"{'Senha': 'Xyzzy9\\uDFFF'}", 1, 18, "surrogate escapes are not supported"},
        {"{'Senha': bR'Xyzzy9'}", 1, 11, "byte strings are not supported"},
        {"{'Senha': 'Xyzzy9'} Xyzzy9", 1, 21, "unexpected content after the value"},
        {"{'Senha': 'Xyzzy9' 'Xyzzy9\n}", 1, 20, "text is not closed before the end of its line"},
        {"[1,\n 2", 1, 1, "'[' is never closed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        try {
            parse_literal(c.input);
            ADD_FAILURE() << "accepted";
        } catch (const LiteralError& error) {
            EXPECT_EQ(error.column(), c.column);
            // The whole message is compared, not searched, so any piece of the input added to it
            // would fail the test. This is also where the line number is checked.
            EXPECT_EQ(error.redacted(), "<text>: line " + std::to_string(c.line) + ", column " +
                                            std::to_string(c.column) + ": " + c.summary);
        }
    }
}

TEST(ParseLiteral, NestingBound) {
    // Builds balanced brackets around nothing: nested(2, '[', ']') is "[[]]".
    const auto nested = [](int depth, char open, char close) {
        return std::string(static_cast<std::size_t>(depth), open) +
               std::string(static_cast<std::size_t>(depth), close);
    };
    // 200 levels is the deepest nesting still accepted.
    EXPECT_EQ(text_form(parse_literal(nested(200, '[', ']'))), nested(200, '[', ']'));
    // Parentheses leave no mark on the value but count towards the same bound: 199 of them and one
    // list make 200.
    const std::string in_parentheses = std::string(199, '(') + "[1]" + std::string(199, ')');
    EXPECT_EQ(text_form(parse_literal(in_parentheses)), "[1]");
    // Each input goes past the bound in its own way. The map adds one level to 200 lists, which
    // makes 201. The two inputs of a million opening brackets are never closed, yet the depth has
    // to be the reported fault, so reading must stop at the bound and not run on to the end.
    for (const std::string& deep :
         {nested(201, '[', ']'), std::string(1000000, '['), std::string(1000000, '('),
          "{1: " + nested(200, '[', ']') + "}"}) {
        try {
            parse_literal(deep);
            ADD_FAILURE() << "accepted nesting of " << deep.size() / 2;
        } catch (const LiteralError& error) {
            EXPECT_NE(error.reason().find("nested deeper than 200 levels"), std::string::npos);
        }
    }
}

// A big map with many repeated keys reads like the plain rule: first place, last value.
TEST(ParseLiteral, BigMapWithRepeatedKeys) {
    std::string input = "{";
    // The expected text keys in order of first appearance, each with the latest number given to
    // it.
    std::vector<std::pair<std::string, int>> expected;
    for (int i = 0; i < 3000; ++i) {
        // 7919 shares no factor with 1000, so any 1000 passes in a row produce each key from 0 to
        // 999 once, in scattered order: 0, 919, 838 and so on. Over 3000 passes each key comes
        // three times; key 0 comes at 0, 1000 and 2000 and has to end with the value 2000.
        const int key = (i * 7919) % 1000;
        // Each pass adds two entries, such as 'k919': 1 and 919: None, so text keys and
        // whole-number keys are mixed in one map.
        input += "'k" + std::to_string(key) + "': " + std::to_string(i) + ", " +
                 std::to_string(key) + ": None,";
        bool found = false;
        // A plain search through the list states the rule directly: a repeated key gets the new
        // value but keeps its place.
        for (auto& [k, v] : expected) {
            if (k == "k" + std::to_string(key)) {
                v = i;
                found = true;
            }
        }
        if (!found) expected.emplace_back("k" + std::to_string(key), i);
    }
    // The last entry ended with a comma, which the notation allows before the closing brace.
    input += "}";
    // The entries are held in a vector of their own, because the parsed value is a temporary that
    // is gone after this statement.
    const std::vector<datafiles::MapEntry> entries = parse_literal(input).entries();
    // 1000 text keys and 1000 whole-number keys remain. This has to stop the test on a mismatch,
    // since the loop below indexes up to 1999.
    ASSERT_EQ(entries.size(), 2000u);
    for (std::size_t i = 0; i < expected.size(); ++i) {
        // The first 1000 passes put a text key and its number side by side, so the pair for
        // expected[i] is found at 2i and 2i + 1.
        const auto& entry = entries[2 * i];
        EXPECT_TRUE(entry.key.equals_text(expected[i].first));
        EXPECT_EQ(entry.value.as_integer(), expected[i].second);
        EXPECT_EQ(entries[2 * i + 1].value.kind(), Kind::none);
    }
}

}  // namespace

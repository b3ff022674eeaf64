// The routing rules on their own: no database, no board.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "relay/routing.h"

namespace {

using relay::routing::Action;
using relay::routing::Column;
using relay::routing::Control;
using relay::routing::control_for;
using relay::routing::reply_column;

// Checks two decisions from tables: which action a String_C value asks for, and which column a
// reply line goes to. An empty optional stands for NULL in the first table and for no reply in the
// second. Each failure prints its input, which identifies the row.
struct ControlCase {
    std::optional<std::string> string_c;
    Control expected;
};

TEST(Routing, ControlValues) {
    // Case and position must match exactly, so "#s" and " #S" give the default Control. "#!" and
    // "#E" need a character after them; "#S" needs none and drops whatever follows.
    const ControlCase cases[] = {
        {std::nullopt, {}},
        {"", {}},
        {"#", {}},
        {"#s", {}},
        {" #S", {}},
        {"!S", {}},
        {"!!k", {}},
        {"#x1", {}},
        {"#!", {}},
        {"#E", {}},
        {"#S", {Action::print_line, ""}},
        {"#Sxyz", {Action::print_line, ""}},
        {"#!1", {Action::fill_string_d, "1"}},
        {"#!abc", {Action::fill_string_d, "a"}},              // the third character alone
        {"#!é!", {Action::fill_string_d, "é"}},               // a whole UTF-8 character
        {"#!\xe2\x82", {Action::fill_string_d, "\xe2\x82"}},  // a cut sequence stays as it is
        {"#E2", {Action::send_email, "2"}},
        {"#E€x", {Action::send_email, "€"}},
    };
    for (const ControlCase& c : cases) {
        EXPECT_EQ(control_for(c.string_c), c.expected) << c.string_c.value_or("(NULL)");
    }
}

TEST(Routing, ReplyLines) {
    // The first byte decides: '#' or '!' leads to String_C, other text to String_A. The space in "
    // #x" is therefore enough to change the column.
    const std::pair<std::optional<std::string>, Column> cases[] = {
        {std::nullopt, Column::none}, {"", Column::none},
        {"#", Column::String_C},      {"#!1", Column::String_C},
        {"!alarm", Column::String_C}, {"T=25", Column::String_A},
        {" #x", Column::String_A},    {"\xc3\xa9", Column::String_A},
    };
    for (const auto& [line, column] : cases) {
        EXPECT_EQ(reply_column(line), column) << line.value_or("(none)");
    }
    EXPECT_EQ(relay::routing::column_name(Column::String_A), "String_A");
    EXPECT_EQ(relay::routing::column_name(Column::String_C), "String_C");
    EXPECT_EQ(relay::routing::column_name(Column::none), "");
}

}  // namespace

// The relay's routing rules as pure functions: which control values in String_C act, and where a
// reply line from the board is written. MySQL_Handler and Serial_Handler act on what these say.
//
// Control values (only the first two characters decide, compared exactly; nothing is trimmed):
//   "#S..."        -> print the console line "A"
//   "#!" + key...  -> fill String_D from message.txt for the key (the third character)
//   "#E" + key...  -> send the e-mails of email.txt for the key (the third character)
//   anything else ("#!" or "#E" with no key, "!...", "", NULL) -> nothing
// The key is one whole character: a UTF-8 sequence, never a part of one.
// Reply lines: empty or none -> not written; first byte '#' or '!' -> String_C; else String_A.
//
// Threads: pure; any thread. Failures: none.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace relay::routing {

enum class Action { none, print_line, fill_string_d, send_email };

struct Control {
    Action action = Action::none;
    std::string key;  // for fill_string_d and send_email: one character

    bool operator==(const Control&) const = default;
};

Control control_for(const std::optional<std::string>& string_c);

enum class Column { none, String_A, String_C };

Column reply_column(const std::optional<std::string>& line);

// "String_A", "String_C", or "" for Column::none.
std::string_view column_name(Column column);

}  // namespace relay::routing

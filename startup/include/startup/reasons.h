// Reasons: a failure of the sign-in's steps told to a person, in the window's two languages,
// with what mends it (the setting to change, the command to run, the address to share with).
//
// The sign-in screen shows them when a Start press ends without the relay running. They need no
// window toolkit: anything that tries the database, the account sheet or a port on the user's
// behalf can give the same reasons.
//
// Threads: any thread; port_failure() reads the system's lock table and the device's group, so
// it belongs off the GUI thread with the opening that failed. Failures: none; an unknown failure
// gets a general reason that quotes its text.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "account/Sheets_Func.h"
#include "common/settings.h"
#include "device/Serial_Func.h"
#include "store/MySQL_Func.h"

namespace reasons {

struct Reason {
    std::string english;     // what went wrong, short: "Account service unreachable"
    std::string portuguese;  // the same in Portuguese
    std::string remedy;      // what to do, naming the setting or the action
    std::string detail;      // a command or an address to copy; "" when none
};

// The account check ended without a result.
Reason account_failure(const Sheets_Func::SheetsError& failure, const tarvik::Settings& settings);

// The port `device` could not be opened (also: another board than the list showed is there now).
Reason port_failure(const Serial_Func::PortError& failure, const std::string& device);

// A store operation failed: `kind` and `text` as MySQL_Func::last_failure_kind() and
// last_failure() give them; names the host and port tried.
Reason database_failure(MySQL_Func::FailureKind kind, const std::string& text,
                        const tarvik::Settings& settings);

// What the sign-in screen shows: the message proper ("English /\nPortuguese" and the remedy),
// a line to copy, and a note below (a second failure, warnings).
struct Message {
    std::string text;
    std::string detail;
    std::string note;

    bool operator==(const Message&) const = default;
};

// The reason as one line, for a log: "English / Portuguese: remedy detail".
std::string one_line(const Reason& reason);

// A reason, with a database failure of the same press as its note.
Message message(const Reason& reason, const std::optional<Reason>& database = std::nullopt);

// One of the window's fixed messages ("Wrong login or password /\n..."), with a database failure
// of the same press as its note.
Message message(const std::string& text, const std::optional<Reason>& database = std::nullopt);

// The settings' warnings (unknown keys and variables) for the sign-in screen; empty when none.
Message settings_warnings(const std::vector<std::string>& warnings);

}  // namespace reasons

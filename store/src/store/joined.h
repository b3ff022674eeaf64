// The reply's write and the next cycle's row read in one round trip (internal to store/).
//
// The procedure comando_grava_le (sql/schema.sql) writes String_A or String_C of the user's rows
// and answers with the rows the relay's read gives; a failure of that read, after the write was
// committed, comes back marked as the read's. The bridge never creates it: on the first connection for a target the store asks whether
// the user can see it (information_schema.ROUTINES shows only routines the user has a right on),
// and remembers the answer for the process; without it the store sends the write and the read
// as two statements, and gives the relay a notice to say so once. A call refused because the
// procedure has gone or may not be executed any more ran nothing: the store then writes the
// two-statement way.
//
// Threads: any; what the process knows has a mutex of its own. Failures: throw Failure.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/Connection.h"

namespace MySQL_Func::detail {

inline constexpr std::string_view kProcedure = "comando_grava_le";
inline constexpr std::string_view kWriteRead = "CALL comando_grava_le(?, ?, ?)";

// Whether the user of `connection` can call the procedure. One statement.
bool procedure_callable(Connection& connection);

// Learns, on a new connection, whether the procedure can be called, unless the process already
// knows it for this target. A failure of the look leaves it unknown (the next connection asks
// again) and throws nothing.
void learn_procedure(Connection& connection);

// Whether the process knows the procedure to be callable for `target`.
bool procedure_known_callable(const Target& target);

// Forgets what the process knows (the relay's end).
void forget_procedure();

// The notice of MySQL_Func::procedure_notice().
std::optional<std::string> procedure_notice();

// For tests: forgets also that the notice was given.
void forget_procedure_notice();

// On `connection`, sets column `column` ("A" or "C") of the rows of `id` to `text` and reads those
// rows, in one round trip. Calls `written` once the server has told that the write is committed
// (the rows' answer begins, or the read's failure came marked as such); a failure before it is
// the write's (or of unknown outcome: the connection lost in the call), one after it the read's. False, with nothing run, when the
// procedure is not known callable or the server refused the call as one it cannot run (gone, no
// right to execute it): the caller then writes the two-statement way.
bool write_then_read(Connection& connection, const std::string& column, const std::string& text,
                     std::int64_t id, const std::function<void()>& written,
                     std::vector<Fields>& rows);

}  // namespace MySQL_Func::detail

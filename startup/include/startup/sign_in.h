// The sign-in's steps, the same in both programs: the attempt recorded in usuarios
// (MySQL_Login), then the account checked (Confirma_Login), which gives the user id. The window
// runs them on a Start press with the fields, the service with login_email and login_password;
// each tells the outcome in its own way (the sign-in screen, or a line and an exit status).
//
// Threads: any thread but the GUI's (both steps may wait on the network); one sign-in at a time.
// Failures: never throws; a failure of either step is part of the result.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "account/Sheets_Func.h"
#include "startup/reasons.h"

namespace tarvik::startup {

struct SignIn {
    // Why the attempt could not be recorded; the sign-in goes on without its row.
    std::optional<reasons::Reason> database;
    // False when `go_on` stopped the sign-in before the account check.
    bool checked = false;
    // The account's user id when it is confirmed; none for a wrong e-mail or password.
    std::optional<std::int64_t> user_id;
    // Why the account check ended without an answer (Retry::later: the service could not be
    // reached; Retry::never: it refused).
    std::optional<Sheets_Func::SheetsError> failure;
};

// The attempt recorded, then, unless `go_on` (asked between the steps) says no, the account
// checked.
SignIn sign_in(const std::string& email, const std::string& password,
               const std::function<bool()>& go_on = {});

}  // namespace tarvik::startup

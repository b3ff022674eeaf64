/*
 * Runs the database login, then the account check, and gathers both outcomes in one SignIn. A
 * database failure is recorded without stopping the second step.
 */
#include "startup/sign_in.h"

#include <exception>

#include "common/settings.h"
#include "store/MySQL_Func.h"

namespace tarvik::startup {

SignIn sign_in(const std::string& email, const std::string& password,
               const std::function<bool()>& go_on) {
    SignIn result;
    if (!MySQL_Func::MySQL_Login(email)) {
        result.database = reasons::database_failure(MySQL_Func::last_failure_kind(),
                                                    MySQL_Func::last_failure(), settings());
    }
    // An empty go_on means no stop is possible here; a stop leaves checked as it was, telling "not
    // asked" from "refused".
    if (go_on && !go_on()) return result;
    result.checked = true;
    try {
        result.user_id = Sheets_Func::Confirma_Login(email, password);
    } catch (const Sheets_Func::SheetsError& e) {
        result.failure = e;
    } catch (const std::exception& e) {
        result.failure = Sheets_Func::SheetsError(e.what());
    }
    return result;
}

}  // namespace tarvik::startup

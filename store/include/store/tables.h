// Tables: whether the bridge's two tables are in the database the settings name, and their
// creation on request, for the setup dialog.
//
// find_tables() connects as the store does (MySQL_Func::check_server) and asks the server about
// `comando` and `usuarios` by preparing a statement on each: there, missing, or hidden from this
// user (the server refuses to say). It also gives the account the server knows the login as
// (CURRENT_USER()), for the GRANT statements an owner would run. create_tables() runs the
// statements it is given (the project's schema: fixed text, no value of anybody's in it), one by
// one, with the settings' user; the first failure stops it.
//
// Threads: any thread; each call opens and closes a connection of its own and touches neither
// the kept connection nor the place in the host list. Both wait on the network (up to the
// connect time-outs) and belong on a thread of their own.
// Failures: none throws; a failure is in the result as the library's text and its kind.
#pragma once

#include <string>
#include <vector>

#include "common/settings.h"
#include "store/MySQL_Func.h"

namespace MySQL_Func {

enum class TableState { present, missing, hidden };

struct TablesFound {
    bool reached = false;  // a connection was made
    FailureKind kind = FailureKind::none;
    std::string failure;  // when !reached, or a question that failed otherwise
    TableState comando = TableState::missing;
    TableState usuarios = TableState::missing;
    std::string account;  // "'user'@'host'", as the server knows the login; "" when unknown
};
TablesFound find_tables(const tarvik::Settings& settings);

struct TablesCreated {
    bool ok = false;
    FailureKind kind = FailureKind::none;
    std::string failure;
    bool denied = false;  // the user may not create tables there
};
TablesCreated create_tables(const tarvik::Settings& settings,
                            const std::vector<std::string>& statements);

}  // namespace MySQL_Func

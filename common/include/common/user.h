// The signed-in user: the one `User` record `usuario` of the program.
//
// Threads: the GUI thread writes `usuario` (email and password at every Start press, user_id
// after a confirmed account check), always before the relay worker starts; afterwards the worker
// only reads user_id. Starting the worker orders those writes before its reads, so no lock.
#pragma once

#include <cstdint>
#include <string>

namespace tarvik {

struct User {
    std::string email;         // as typed, nothing trimmed
    std::string password;      // as typed; never logged or stored
    std::int64_t user_id = 0;  // row number of the account (from 1); 0 while not signed in
};

inline User usuario;

}  // namespace tarvik

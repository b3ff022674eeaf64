// The service's sign-in: the Start button's steps with the settings login_email and
// login_password in place of the fields. The attempt is recorded (MySQL_Login) and the account is
// checked (Confirma_Login).
//
// Each attempt runs in a short-lived child process that hands back its result and the user id
// through a pipe, so the account check's TLS and signing code (libcurl, OpenSSL) and its buffers
// never become resident in the long-running bridge; in this process when no child can be made.
// The child takes SIGTERM and SIGINT with their default action and closes its database
// connection with a proper quit before it ends; the parent waits for it at most 3 min, feeding
// the watchdog every 2 s, and a stop signal meanwhile ends the child and the wait at once.
//
// An account service that cannot be reached (no network yet, a time-out, HTTP 5xx, 408, 429) is
// asked again after 10 s, then after twice as long each time up to 5 min; each try is one whole
// sign-in, with its usuarios row. The STATUS= line says which attempt runs, or how long the wait
// for the next one still is and why.
//
// Threads: the main thread, with the stop signals blocked (service/stop_signals.h).
// Failures: never throws; a refusal is one line on standard error and its exit status.
#pragma once

namespace tarvik::service {

// What sign_in_until_answered() returns when SIGTERM or SIGINT came.
inline constexpr int kStopped = -1;

// Signs in until the account service answers: 0 when signed in (usuario.user_id set), kStopped
// after a stop signal, else the exit status (startup/exit_status.h).
int sign_in_until_answered();

}  // namespace tarvik::service

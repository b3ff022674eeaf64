// Headless mode: the bridge without a window, for boards on machines without a display. It is
// the program tarvik-iot-headless, which never loads the window toolkit; `tarvik-iot --headless`
// replaces itself with it.
//
// run_headless() runs the same start-up as the window (the `usuario` record, the e-mail clock
// less 61 s, the settings, the device link's start), then signs in with the settings
// login_email and login_password on the port that the setting `port` names: the attempt is
// recorded (MySQL_Login), the account is checked (Confirma_Login), and relay::Inicio() opens the
// port and starts the relay, which prints the same console lines as under the window. It relays
// until SIGTERM or SIGINT, then stops the relay (the port closed once) and returns 0.
// What start-up cannot finish yet is waited for in the process, not ended with a failure:
//   - an account service that cannot be reached (no network yet, a time-out, HTTP 5xx, 408, 429)
//     is asked again after 10 s, then after twice as long each time up to 5 min; each try is
//     one whole sign-in, with its usuarios row;
//   - a board that is not there (no such device yet) is waited for as after an unplug: the relay
//     opens it every 2 s and starts its cycles once it opens.
// Under a service manager that listens (NOTIFY_SOCKET, service/notify.h) it sends READY=1,
// in a datagram of its own, once the settings and the data files are read, before the sign-in;
// from then on a STATUS= line tells the phase, renewed every 2 s: "signing in as ...", "account
// service unreachable, trying again in N s: <why>", then the running screen's summary ("waiting
// for the board; ...", "running; ..."). WATCHDOG=1 comes every 2 s while it signs in or waits to
// try again, and from the relay worker once per cycle outcome or board reopen attempt, so only a
// worker that is stuck misses the watchdog.
//
// Threads: call from the main thread before any other thread exists; it blocks SIGTERM and
// SIGINT in every thread and takes them with sigwait() on the calling thread, so no code runs in
// a signal handler. It ignores SIGPIPE, so a console whose reader has gone does not end it.
// The sign-in runs in a short-lived child process that hands back its result and the user id, so
// the account check's TLS and signing code never becomes resident in the long-running bridge.
// The child takes SIGTERM and SIGINT with their default action and closes its database
// connection with a proper quit before it ends; the parent waits for it at most 3 min, and a stop
// signal meanwhile ends the child and the program at once.
// It never returns: it flushes the console and ends the process with std::_Exit(status), so no
// static destructor runs while a relay worker may still be inside a database call.
// Failures: never throws. The exit status:
//   0  after SIGTERM or SIGINT (also when one arrives before the relay has started);
//   1  the map file is missing or cannot be read, the port cannot be opened for a reason other
//      than the two below, the sign-in ended without an answer: a later try may succeed;
//   2  the settings are incomplete or wrong (the `port` setting included, a settings.toml that the
//      program may not read);
//   3  the account is not confirmed (wrong e-mail or password);
//   4  the map file is malformed or not UTF-8;
//   5  the account check is refused (the service-account key file, its key, the spreadsheet's key
//      or sharing): the service answered, and only an edit can mend it;
//   6  the user that runs the program may not open the port (the device's group).
// 2 to 6 wait for an edit: a restart cannot mend them.
// Start-up also prints a line for each secret file that others can read or the program cannot
// (common/secret_files.h).
// Each failure is one clear line on standard error; the console lines stay on standard output.
#pragma once

namespace tarvik {

[[noreturn]] void run_headless();

}  // namespace tarvik

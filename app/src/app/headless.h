// Headless mode: the bridge without a window, for boards on machines without a display. It is
// the program tarvik-iot-headless, which never loads the window toolkit; `tarvik-iot --headless`
// replaces itself with it.
//
// run_headless() runs the same start-up as the window (the `usuario` record, the e-mail clock
// less 61 s, the settings, the device link's start), then signs in once with the settings
// login_email and login_password on the port that the setting `port` names: the attempt is
// recorded (MySQL_Login), the account is checked (Confirma_Login), and relay::Inicio() opens the
// port and starts the relay, which prints the same console lines as under the window. It relays
// until SIGTERM or SIGINT, then stops the relay (the port closed once) and returns 0.
// Under a service manager that listens (NOTIFY_SOCKET, app/service_notify.h) it also sends
// READY=1 once the relay runs, a STATUS= line with the running screen's summary every 2 s, and
// WATCHDOG=1 from the relay worker once per cycle outcome or board reopen attempt, so only a
// worker that is stuck misses the watchdog.
//
// Threads: call from the main thread before any other thread exists; it blocks SIGTERM and
// SIGINT in every thread and takes them with sigwait() on the calling thread, so no code runs in
// a signal handler.
// The sign-in runs in a short-lived child process that hands back its result and the user id, so
// the account check's TLS and signing code never becomes resident in the long-running bridge.
// It never returns: it flushes the console and ends the process with std::_Exit(status), so no
// static destructor runs while a relay worker may still be inside a database call.
// Failures: never throws. The exit status:
//   0  after SIGTERM or SIGINT (also when one arrives before the relay has started);
//   1  the map file is missing or cannot be read, the account check fails (service or
//      spreadsheet cannot be reached, credentials refused) or the port cannot be opened: a later
//      try may succeed;
//   2  the settings are incomplete or wrong (the `port` setting included);
//   3  the account is not confirmed (wrong e-mail or password): retrying cannot help;
//   4  the map file is malformed or not UTF-8: only an edit can mend it.
// Start-up also prints a warning line for each secret file that others can read.
// Each failure is one clear line on standard error; the console lines stay on standard output.
#pragma once

namespace tarvik {

[[noreturn]] void run_headless();

}  // namespace tarvik

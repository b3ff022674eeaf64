// The service: the bridge without a window, for boards on machines without a display. It is
// the program tarvik-iot-headless, which never loads the window toolkit; `tarvik-iot --headless`
// replaces itself with it.
//
// run_headless() runs the same start-up as the window (service/start_up.h), then signs in with
// the settings login_email and login_password on the port that the setting `port` names
// (service/sign_in.h), and relay::Inicio() opens the port and starts the relay, which prints the
// same console lines as under the window. It relays until SIGTERM or SIGINT, then stops the relay
// (the port closed once) and ends with status 0.
// What start-up cannot finish yet is waited for in the process, not ended with a failure:
//   - an account service that cannot be reached is asked again with a back-off
//     (service/sign_in.h);
//   - a board that is not there (no such device yet) is waited for as after an unplug: the relay
//     opens it every 2 s and starts its cycles once it opens.
// Under a service manager that listens (NOTIFY_SOCKET, service/notify.h) it sends READY=1,
// in a datagram of its own, once the settings and the data files are read, before the sign-in;
// from then on a STATUS= line tells the phase, renewed every 2 s: "signing in as ...", "account
// service unreachable, trying again in N s: <why>", then the running screen's summary ("waiting
// for the board; ...", "running; ..."). WATCHDOG=1 comes every 2 s while it signs in or waits to
// try again, and from the relay worker once per cycle outcome or board reopen attempt, so only a
// worker that is stuck misses the watchdog. With the setting metrics_file, the relay's figures
// are written to that file every 10 s while it runs (metrics/), and removed at a stop.
//
// Threads: call from the main thread before any other thread exists; it blocks SIGTERM and
// SIGINT in every thread and takes them on the calling thread (service/stop_signals.h), so no
// code runs in a signal handler. It ignores SIGPIPE, so a console whose reader has gone does not
// end it.
// It never returns: it flushes the console and ends the process with std::_Exit(status), so no
// static destructor runs while a relay worker may still be inside a database call.
// Failures: never throws. Each failure is one clear line on standard error and ends the program
// with its exit status (startup/exit_status.h); the console lines stay on standard output.
// Start-up also prints a line for each secret file that others can read or the program cannot
// (common/secret_files.h).
#pragma once

namespace tarvik::service {

[[noreturn]] void run_headless();

}  // namespace tarvik::service

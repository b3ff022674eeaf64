// The service's relay run: the board opened (relay::Inicio, a board not there yet waited for by
// the relay, which opens it every 2 s as after an unplug), the relay's events watched (the
// STATUS= line renewed every 2 s with the running screen's summary, WATCHDOG=1 from the relay
// worker once per cycle outcome or board reopen attempt, so only a worker that is stuck misses
// the watchdog; with the setting metrics_file, the relay's figures written to that file every
// 10 s, removed at a stop), until SIGTERM or SIGINT (service/stop_signals.h).
//
// Threads: the main thread, with the stop signals blocked.
// Failures: never throws; a port that cannot be opened is one line on standard error (with the
// sign-in screen's reason when the user may not open it) and its exit status.
#pragma once

#include <string>

namespace tarvik::service {

// Opens the board named by `port` and relays until SIGTERM or SIGINT, then stops the relay (the
// port closed once); the exit status: 0 when stopped, else the port's failure
// (ExitStatus::port_denied or failure, its line on standard error).
int relay_until_stopped(const std::string& port);

}  // namespace tarvik::service

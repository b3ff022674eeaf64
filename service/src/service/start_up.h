// The service's start-up, the window's without the window: the `usuario` record, the e-mail
// clock less 61 s, the settings (read, checked, the `port` setting required, their warnings and
// the console mode; cycle_lines defaults to "changes" here), the secret files' warnings, and the
// device link's start (the port object, the String_B map, the first port listing). The settings
// come before the device link because `extra_ports` feeds its first listing.
//
// Threads: the main thread, before the relay starts.
// Failures: never throws; a failure is one line on standard error and its exit status
// (startup/exit_status.h), 0 when start-up is done.
#pragma once

namespace tarvik::service {

int start_up();

}  // namespace tarvik::service

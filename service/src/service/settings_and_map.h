// The service's own start-up steps around the ones both programs take (startup/): the
// settings read, checked, the `port` setting required, then put in force (cycle_lines defaults to
// "changes" here); then the String_B map read and the first port listing (map_and_ports()). The
// settings come first because `extra_ports` feeds that listing. The order is service/main.cpp's.
//
// Threads: the main thread, before the relay starts.
// Failures: never throw; a failure is one line on standard error and its exit status
// (startup/exit_status.h), 0 when the step is done.
#pragma once

namespace tarvik::service {

int settings_in_force();
int map_and_ports();

}  // namespace tarvik::service

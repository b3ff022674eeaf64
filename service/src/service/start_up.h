// The service's own start-up steps around the ones both programs take (startup/): the
// settings read, checked, the `port` setting required, then put in force (cycle_lines defaults to
// "changes" here); the device link's start (the port object, the String_B map, the first port
// listing). The settings come before the device link because `extra_ports` feeds its first
// listing. The order is service/main.cpp's.
//
// Threads: the main thread, before the relay starts.
// Failures: never throw; a failure is one line on standard error and its exit status
// (startup/exit_status.h), 0 when the step is done.
#pragma once

namespace tarvik::service {

int settings_in_force();
int device_link();

}  // namespace tarvik::service

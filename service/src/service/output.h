// The service's own output: a failure as one line on standard error, and the console written
// out before a fork() or the end of a process. The console lines of the modules stay on standard
// output (common/console.h).
//
// Threads: any thread. Failures: none reported; a console whose reader has gone loses the line.
#pragma once

#include <string>

namespace tarvik::service {

// "tarvik-iot --headless: <text>" on standard error, after what standard output holds.
void fail(const std::string& text);

// Standard output and standard error written out.
void flush_console();

}  // namespace tarvik::service

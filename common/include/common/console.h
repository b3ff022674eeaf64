// Console lines: the program's diagnostic lines on standard output.
//
// A console line is made of its pieces joined by one blank, so a label that ends in a blank
// ("Serial = ") is followed by two blanks before the value. There is no log file and there are
// no levels.
//
// How much a running bridge writes is set once at start-up with set_cycle_lines():
//   every    (the default) every line as it comes: the row and reply lines of every cycle.
//   changes  a quiet journal for a service: the lines that tell a state (state(): the row's four
//            lines, the reply line) only when they differ from the ones last written for the
//            same topic, and a failure or warning line that repeats (the lines given to
//            failure() and warning()) folded as common/line_fold.h says: written the first
//            time, then at most once a minute with its count, then once when it stopped. A
//            small timer thread, started at the first folded line, writes the "stopped" lines.
//
// Threads: any thread may write; each line is written whole (lines of two threads never
// interleave) and flushed at once, so a pipe reader sees it immediately. A fork() while another
// thread writes leaves the child's console usable.
// Failures: none are reported; a closed standard output loses the line silently.
#pragma once

#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace tarvik::console {

enum class CycleLines { every, changes };

// Writes the pieces joined by one blank, then LF.
void line(std::initializer_list<std::string_view> pieces);

// A failure line ("Erro ..."): written as line() does, and folded in `changes`.
void failure(std::initializer_list<std::string_view> pieces);

// A warning or waiting line of the program's own: written as line() does, and folded like a
// failure line in `changes`.
void warning(std::initializer_list<std::string_view> pieces);

// The lines that tell the current state of `topic` (the row, the reply), each written as line()
// does: every time in `every`; in `changes` only when they differ from the ones last written for
// `topic`. No lines write nothing, but count as a change for the next time.
void state(std::string_view topic, const std::vector<std::string>& lines);

// Joins pieces as line() does, without the LF.
std::string join(std::initializer_list<std::string_view> pieces);

// Sets how lines are written from now on, forgetting what was shown and folded. Call at
// start-up, before the threads that write lines.
void set_cycle_lines(CycleLines mode);

// Redirects every later line (without its LF) to `sink`; an empty function restores standard
// output. For tests; call while no other thread writes lines.
void set_sink(std::function<void(const std::string&)> sink);

}  // namespace tarvik::console

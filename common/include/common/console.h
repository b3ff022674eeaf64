// Console lines: the program's diagnostic lines on standard output.
//
// A console line is made of its pieces joined by one blank, so a label that ends in a blank
// ("Serial = ") is followed by two blanks before the value. There is no log file and there are
// no levels.
//
// Threads: any thread may call line(); each line is written whole (lines of two threads never
// interleave) and flushed at once, so a pipe reader sees it immediately.
// Failures: none are reported; a closed standard output loses the line silently.
#pragma once

#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>

namespace tarvik::console {

// Writes the pieces joined by one blank, then LF.
void line(std::initializer_list<std::string_view> pieces);

// Joins pieces as line() does, without the LF.
std::string join(std::initializer_list<std::string_view> pieces);

// Redirects every later line (without its LF) to `sink`; an empty function restores standard
// output. For tests; call while no other thread writes lines.
void set_sink(std::function<void(const std::string&)> sink);

}  // namespace tarvik::console

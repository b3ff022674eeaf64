// The command line every program of the bridge answers before it does anything else, so it needs
// neither a display nor settings: --help (or -h) prints the usage on standard output, --version
// the program's name and version, each with exit status 0; an option the program does not take,
// or an argument where it takes none, is refused with one line naming it and the usage on
// standard error, exit status 2.
//
// Threads: the main thread, at the very start. Failures: none; a closed output loses the text.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

namespace tarvik::command_line {

struct Program {
    std::string_view name;                  // as it is called: "tarvik-iot"
    std::string_view usage;                 // the whole --help text, ending in a line feed
    std::vector<std::string_view> options;  // what it takes besides --help and --version
    bool takes_operands = false;            // whether arguments that are no option are its own
};

// The exit status when the command line has been answered (help, version, refusal); nullopt when
// the program goes on.
std::optional<int> answer(const Program& program, int argc, char** argv);

// The version of the bridge ("1.7").
std::string_view version();

}  // namespace tarvik::command_line

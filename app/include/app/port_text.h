// Port texts as the port chooser shows them.
//
// shorten_port_text() gives the shown form of a port text: its first 25 characters followed by
// "..." when it has more than 25 characters, else the text unchanged. Characters are Unicode code
// points of the UTF-8 text; a byte that is not part of a well-formed UTF-8 sequence counts as one
// character, so any byte string (device names are bytes) is cut without splitting a character.
//
// Threads: pure; any thread. Failures: none.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace gui {

inline constexpr std::size_t max_port_chars = 25;

std::string shorten_port_text(std::string_view text);

}  // namespace gui

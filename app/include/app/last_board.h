// The board the window relayed with last: its name (a /dev/serial/by-id or by-path link, else a
// device node, as Serial_Func::board_name() gives it), kept in a small file of the working
// directory so that the next start can choose the same board again, under whatever node it has
// then.
//
// The file holds the name and a line feed; it is replaced atomically (a new file beside it,
// synced, renamed over it), so a crash leaves the old name or the new one, never a mix. A missing,
// unreadable or malformed file (not one absolute path on one line, or larger than a path can be)
// is nothing remembered, and start-up goes on as ever.
//
// Threads: any one thread at a time (the window's, in practice). Failures: read() never fails;
// write() gives the reason it could not write, "" when it wrote.
#pragma once

#include <string>

namespace last_board {

inline constexpr const char* kFile = "last_board.txt";

// The remembered board's name; "" when nothing is remembered.
std::string read();

// Remembers `board` (an empty name is not written); the reason of a failure, else "".
std::string write(const std::string& board);

}  // namespace last_board

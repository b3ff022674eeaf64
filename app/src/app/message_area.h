// The sign-in screen's message area, in the right-hand panel: the message proper (`msg_erro`),
// a line the user can select and copy (`msg_detail`: a command, an address), and a note below
// (`msg_note`: a second failure of the same press, warnings). It grows upward from (300, 250),
// so the window's two-line messages stay where they have always been, and holds six lines at
// most: longer lines wrap at blanks to the panel's width, and what does not fit ends in "…".
//
// Threads: the GUI thread. Failures: none.
#pragma once

#include <string>

#include "startup/reasons.h"

namespace gui {
struct Items;  // app/window.h
}  // namespace gui

namespace gui::message_area {

inline constexpr int max_lines = 6;

// Makes the three items on the window's canvas and over it; all empty.
void build(Items& items);

// Shows `message` (an empty one clears the area).
void show(Items& items, const reasons::Message& message);

// Everything the area shows, its parts joined by line feeds, each wrapped line as shown.
std::string text(const Items& items);

}  // namespace gui::message_area

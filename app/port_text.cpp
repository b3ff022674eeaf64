/*
 * Cuts a text to max_port_chars UTF-8 characters, stepping by whole characters so that the cut
 * never falls inside one.
 */
#include "app/port_text.h"

#include "common/text.h"

namespace gui {

std::string shorten_port_text(std::string_view text) {
    std::size_t end = 0;
    std::size_t count = 0;
    while (end < text.size() && count < max_port_chars) {
        end += tarvik::text::utf8_well_formed_length(text, end);
        ++count;
    }
    // A text of exactly max_port_chars characters also ends here and gets no dots.
    if (end >= text.size()) return std::string(text);
    return std::string(text.substr(0, end)) + "...";
}

}  // namespace gui

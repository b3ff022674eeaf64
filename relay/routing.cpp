/*
 * Sorts a control value by its first two bytes and a reply by its first byte, keeping no state;
 * the caller carries out the result.
 */
#include "relay/routing.h"

#include "common/text.h"

namespace relay::routing {

Control control_for(const std::optional<std::string>& string_c) {
    if (!string_c) return {};
    const std::string_view text = *string_c;
    // Tested before the length check because this action needs no key: "#S" alone, two bytes long,
    // already acts.
    if (text.starts_with("#S")) return {Action::print_line, {}};
    if (text.size() < 3) return {};  // "#!" or "#E" with no key
    const std::string key(tarvik::text::utf8_character_at(text, 2));
    if (text.starts_with("#!")) return {Action::fill_string_d, key};
    if (text.starts_with("#E")) return {Action::send_email, key};
    return {};
}

Column reply_column(const std::optional<std::string>& line) {
    if (!line || line->empty()) return Column::none;
    const char first = line->front();
    // front() relies on the empty test above.
    return first == '#' || first == '!' ? Column::String_C : Column::String_A;
}

std::string_view column_name(Column column) {
    switch (column) {
        case Column::String_A:
            return "String_A";
        case Column::String_C:
            return "String_C";
        case Column::none:
            break;
    }
    return {};
}

}  // namespace relay::routing

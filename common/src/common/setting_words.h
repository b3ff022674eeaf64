// The words of the settings' messages (internal to common/): what a TOML parser's complaint means
// in plain words, and which known name a mistyped one is closest to.
//
// Threads: pure functions. Failures: none.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvik::detail {

// The parser's description without the text it quotes from the file, which may be a secret:
// "expected '=', saw 'x'" loses its "saw"; a quoted value becomes "the value".
std::string without_content(std::string_view description);

// What the parser's description means for someone editing the file ("a text must be written in
// double quotes ..."), followed by the parser's own words without content in parentheses.
std::string plain_toml_error(std::string_view description);

// The known name closest to `name` (case ignored; a swap of two neighbouring letters counts as
// one edit), when it is close enough to be a likely typo; nullopt otherwise.
std::optional<std::string> nearest_name(std::string_view name,
                                        const std::vector<std::string>& known);

}  // namespace tarvik::detail

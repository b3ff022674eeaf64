// Settings file: writing values into settings.toml the way a person edits it.
//
// edit_settings_text() changes the values of the keys it is given where they stand, line by line:
// comments, blank lines, the order of the keys, keys it is not given and [sections] stay as they
// are, and a value that does not change keeps the way it was written. A key the file does not hold
// is added after the last top-level setting (before the first [section]). A text that is not
// TOML is edited the same way line by line, so a setting written wrongly can be mended (the
// result is checked by its caller: see parse_settings() in common/settings.h).
//
// write_settings_file() replaces the file atomically (a new file beside it, synced, renamed over
// it): a reader sees the old content or the new, never a part. An existing file keeps its owner,
// its group and its mode with the bits for others cleared; a new one is made 0600. A symbolic
// link is followed (the file it names is replaced and the link stays) only when it belongs to the
// user saving, or, when root saves, when the link's owner also owns the file it names; any other
// link is refused with a message that names it and says to remove it: a user who may write the
// folder must not make a more privileged one replace a file of someone else's.
//
// Threads: any; plain functions. Failures: write_settings_file() throws SettingsError naming the
// file and the system's reason, and then leaves the file as it was; edit_settings_text() does not
// throw.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tarvik {

struct SettingValue {
    std::string key;  // a known key: letters, digits and "_"
    std::variant<std::string, std::int64_t> value;
    // false: only a value the file holds already is changed; the key is not added.
    bool add = true;
};

std::string edit_settings_text(std::string_view text, const std::vector<SettingValue>& values);

// The text of a settings file that does not exist yet, before its values are added.
std::string new_settings_text();

void write_settings_file(const std::filesystem::path& file, std::string_view text);

}  // namespace tarvik

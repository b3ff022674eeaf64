// The settings' table: one row per setting, in the order settings.example.toml lists them. Each
// row says what a setting is: its key (TARVIK_ + the key in upper case is its variable), what it
// takes, its default, whether it is required, whether it is a secret, where Settings keeps it, and
// where the setup dialog shows it (with its label and one-line hint), if it does. The parser
// (common/settings.h), the typo suggestions, the secret-file rule and the setup dialog all read
// this table; a new setting is one row here and its field in Settings.
//
// Threads: the table is constant; any thread. Failures: none; setting_row() of an unknown key
// gives null.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/settings.h"

namespace tarvik {

// What a setting takes. A text from the file or a variable is converted as its kind says.
enum class SettingKind {
    text,          // any text
    port,          // a TCP port, 1 to 65535
    milliseconds,  // a whole number of milliseconds, 0 to 60000
    text_list,     // a list of texts (a variable: comma-separated)
    choice,        // one of the row's choices, kept as an enum
};

// required: must be given and not empty; required_may_be_empty: given, possibly empty (an empty
// database password is a real one); optional: the default when not given.
enum class SettingNeed { required, required_may_be_empty, optional };

// Where the setup dialog shows a setting: its group (the database's "More" part is a group of its
// own), or not at all. The dialog shows the groups in this order.
enum class SettingGroup { none, database, database_more, account_sheet, optional };

// A setting's field in the setup dialog.
struct DialogField {
    SettingGroup group = SettingGroup::none;
    const char* label = "";  // "&" before the letter of its keyboard shortcut
    const char* hint = "";   // one line
    // A file's field: what its chooser offers first ("JSON key (*.json)"); null for no file.
    const char* files = nullptr;
};

// A choice's field: sets the enum from the index of the chosen text in the row's choices.
using ChoiceField = void (*)(Settings&, std::size_t index);

// Where Settings keeps a setting, by its kind: text, port, milliseconds, text_list, choice.
using SettingField =
    std::variant<std::string Settings::*, std::uint16_t Settings::*, int Settings::*,
                 std::vector<std::string> Settings::*, ChoiceField>;

struct SettingRow {
    std::string_view key;
    SettingKind kind;
    SettingNeed need;
    // The value when none is given: a text (a choice's text; "" for none), or a number for a
    // port or milliseconds.
    std::variant<std::string_view, std::int64_t> default_value;
    bool secret;
    SettingField field;
    DialogField dialog = {};
    std::span<const std::string_view> choices = {};  // for a choice, in its enum's order
};

// Every setting, in the order settings.example.toml lists them.
std::span<const SettingRow> setting_table();

// The row of `key`, or null.
const SettingRow* setting_row(std::string_view key);

// The variable that overrides `key`: TARVIK_ + the key in upper case.
std::string setting_variable(std::string_view key);

// The value of `text` among the choices of the setting `key` (db_tls, db_connection, cycle_lines)
// as its enum, or nothing when it is none of them: for the texts of tests and benchmarks.
template <typename Enum>
std::optional<Enum> choice_value(std::string_view key, std::string_view text) {
    const SettingRow* row = setting_row(key);
    if (row == nullptr) return std::nullopt;
    for (std::size_t i = 0; i < row->choices.size(); ++i) {
        if (row->choices[i] == text) return static_cast<Enum>(i);
    }
    return std::nullopt;
}

}  // namespace tarvik

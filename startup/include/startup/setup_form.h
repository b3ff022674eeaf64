// Setup form: what the setup dialog shows and does, without the window toolkit.
//
// The fields (one per setting a user must give, in the dialog's order, with a one-line hint each),
// where the dialog starts (the values the file and the TARVIK_ variables give, and why the
// settings cannot be used as they are), the two tests of the values typed (the database as the
// store connects to it; the account sheet as the account check reaches it), with their results in
// the words of startup/reasons.h, and the save: the values edited into settings.toml in place
// (common/settings_file.h), never a value a TARVIK_ variable gives, checked as start-up will read
// them before anything is written.
//
// Threads: fields() and initial() anywhere; test_database() and test_account_sheet() wait on the
// network (up to the connect time-outs: 10 s a database host, 15 s a request) and belong on a
// thread of their own; save() writes a file and runs where the dialog does.
// Failures: none throws; every failure is in the result, in words for the person at the dialog.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "common/setting_table.h"
#include "common/settings.h"
#include "startup/reasons.h"

namespace setup {

// A field of the dialog: a setting of the settings' table (common/setting_table.h) that the
// dialog shows, with its place and texts from its row.
struct Field {
    enum class Kind { text, secret, port, file };
    const char* key;    // the setting
    const char* label;  // "&" before the letter of its keyboard shortcut
    const char* hint;   // one line
    Kind kind = Kind::text;
    bool required = false;  // must not stay empty (db_password may: it is required but may be)
    tarvik::SettingGroup group = tarvik::SettingGroup::none;
    const char* files = nullptr;  // a file's field: what its chooser offers first
};

// The table's rows that have a group, by group in the order of SettingGroup, then in the table's
// order.
const std::vector<Field>& fields();

// What the fields hold, by key.
using Values = std::map<std::string, std::string>;

struct Initial {
    Values values;                              // every field's starting text
    std::vector<std::string> from_environment;  // keys a TARVIK_ variable gives: shown, not edited
    // Why the settings cannot be used as they are, and the warnings about the file; "" when none.
    std::string notice;
    tarvik::Settings base;  // everything the fields do not show, for the tests and the check
};

Initial initial(const std::filesystem::path& file, const tarvik::Environment& env,
                const std::vector<std::string>& variables);

// The settings `values` make, over `initial.base`; `problems` names the fields that cannot be read
// as what they hold (a port that is no number, a sheet that is no key or address).
struct Filled {
    tarvik::Settings settings;
    std::vector<std::string> problems;
};
Filled fill(const Initial& initial, const Values& values);

// A test's result, for the lines under its button.
struct Outcome {
    bool ok = false;
    reasons::Message message;  // what was found, or the reason with what mends it
};

Outcome test_database(const Initial& initial, const Values& values);
Outcome test_account_sheet(const Initial& initial, const Values& values);

// Writes `values` into `file` as the header says; the settings start-up reads from it, or the
// problem that kept it from being written.
struct Saved {
    bool ok = false;
    tarvik::Settings settings;
    std::string problem;
};
Saved save(const std::filesystem::path& file, const Initial& initial, const Values& values,
           const tarvik::Environment& env, const std::vector<std::string>& variables);

}  // namespace setup

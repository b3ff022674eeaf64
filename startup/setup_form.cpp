/*
 * Holds the logic of the settings form: which fields it has, what they start with, what they mean
 * as settings, two tests and the save. The fields are taken once from the settings table into
 * kFields. initial() gives the starting values and the base settings; fill() lays the typed values
 * over that base and lists what it cannot read. test_database(), test_account_sheet() and save()
 * each begin with fill() and return on its problems before they touch the network or the file.
 */
#include "startup/setup_form.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <sstream>

#include "account/Sheets_Func.h"
#include "common/file_text.h"
#include "common/settings_file.h"
#include "store/MySQL_Func.h"
#include "store/host_list.h"

namespace setup {
namespace {

using Kind = Field::Kind;

using tarvik::SettingGroup;

// The first match wins: a secret row makes a secret field whatever its kind, and a port goes
// before a file. key.data() is handed on without its length, so the table's keys must end in a
// null character.
Field field_of(const tarvik::SettingRow& row) {
    const Kind kind = row.secret                              ? Kind::secret
                      : row.kind == tarvik::SettingKind::port ? Kind::port
                      : row.dialog.files != nullptr           ? Kind::file
                                                              : Kind::text;
    return {row.key.data(),
            row.dialog.label,
            row.dialog.hint,
            kind,
            row.need == tarvik::SettingNeed::required,
            row.dialog.group,
            row.dialog.files};
}

std::vector<Field> table_fields() {
    std::vector<Field> out;
    // This list sets the order of the groups, and the table sets the order within a group. A row
    // whose group is not listed here gets no field.
    for (SettingGroup group : {SettingGroup::database, SettingGroup::database_more,
                               SettingGroup::account_sheet, SettingGroup::optional}) {
        for (const tarvik::SettingRow& row : tarvik::setting_table()) {
            if (row.dialog.group == group) out.push_back(field_of(row));
        }
    }
    return out;
}

// Built before main() runs and const from then on, so setting_table() must be usable during static
// initialisation.
const std::vector<Field> kFields = table_fields();

// The text a field of the kind text, secret or file edits.
std::string* text_field(tarvik::Settings& s, std::string_view key) {
    // The key must be in the table and its member a string: std::get throws when the row points to
    // a member of another type.
    return &(s.*std::get<std::string tarvik::Settings::*>(tarvik::setting_row(key)->field));
}

std::uint16_t* port_field(tarvik::Settings& s, std::string_view key) {
    return &(s.*std::get<std::uint16_t tarvik::Settings::*>(tarvik::setting_row(key)->field));
}

std::uint16_t port_of(const tarvik::Settings& s, std::string_view key) {
    // The cast only lets reading and writing callers share one lookup; nothing is written through
    // it here.
    return *port_field(const_cast<tarvik::Settings&>(s), key);
}

const std::string& text_of(const tarvik::Settings& s, std::string_view key) {
    return *text_field(const_cast<tarvik::Settings&>(s), key);
}

std::string trimmed(std::string text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.back())) text.pop_back();
    const auto first = std::find_if_not(text.begin(), text.end(), blank);
    return std::string(first, text.end());
}

// A field's value as the settings take it: blanks around it dropped, except from a password.
std::string value(const Field& field, const Values& values) {
    const auto it = values.find(field.key);
    // A field missing from the map reads as empty, the same as one left blank.
    const std::string text = it == values.end() ? std::string() : it->second;
    return field.kind == Kind::secret ? text : trimmed(text);
}

std::string label(const Field& field) {
    std::string out = field.label;
    // Each '&' goes, so a label "Data&base" reads "Database" in a message.
    out.erase(std::remove(out.begin(), out.end(), '&'), out.end());
    return out;
}

bool from_environment(const Initial& initial, std::string_view key) {
    return std::find(initial.from_environment.begin(), initial.from_environment.end(), key) !=
           initial.from_environment.end();
}

// The labels of the required fields of `group` left empty, joined by commas.
std::string empty_fields(const Values& values, SettingGroup group) {
    std::string out;
    for (const Field& f : kFields) {
        if (f.group != group || !f.required || !value(f, values).empty()) continue;
        out += (out.empty() ? "" : ", ") + label(f);
    }
    return out;
}

// A test that cannot run for what the fields hold.
Outcome not_ready(const std::string& what) {
    return {false, {"Fill in the fields first /\nPreencha os campos antes\n" + what, "", ""}};
}

// A test of the fields of `group` cannot run while one it needs is empty or unreadable.
std::optional<Outcome> unready(const Filled& filled, const Values& values, SettingGroup group) {
    // Empty fields are named first, and unreadable values only once no required field of the group
    // is empty.
    if (const std::string empty = empty_fields(values, group); !empty.empty()) {
        return not_ready("Empty: " + empty);
    }
    if (!filled.problems.empty()) {
        std::string what;
        for (const std::string& p : filled.problems) what += (what.empty() ? "" : "\n") + p;
        return not_ready(what);
    }
    return std::nullopt;
}

}  // namespace

const std::vector<Field>& fields() {
    return kFields;
}

Initial initial(const std::filesystem::path& file, const tarvik::Environment& env,
                const std::vector<std::string>& variables) {
    const tarvik::GivenSettings given = tarvik::given_settings(file, env, variables);
    Initial out;
    out.base = given.settings;
    for (const Field& f : kFields) {
        out.values[f.key] = f.kind == Kind::port ? std::to_string(port_of(out.base, f.key))
                                                 : text_of(given.settings, f.key);
        if (std::find(given.from_environment.begin(), given.from_environment.end(), f.key) !=
            given.from_environment.end()) {
            // Remembered so that save() neither asks for this key nor writes it into the file.
            out.from_environment.emplace_back(f.key);
        }
    }
    std::error_code ec;
    // One kind of notice is given, in this order: no file yet, a file that failed to load, then
    // the warnings, one per line. With the error_code, exists() reports a failure without
    // throwing.
    if (!std::filesystem::exists(file, ec)) {
        out.notice = "No settings yet: fill in the fields, test them, and Save writes them to " +
                     file.string() + ".";
    } else if (!given.failure.empty()) {
        out.notice = given.failure;
    } else {
        for (const std::string& w : given.settings.warnings) {
            out.notice += (out.notice.empty() ? "" : "\n") + w;
        }
    }
    return out;
}

Filled fill(const Initial& initial, const Values& values) {
    // Starting from the base keeps the settings that have no field. A field with a problem also
    // keeps its base value, so a caller must look at `problems` before it uses the settings.
    Filled out{initial.base, {}};
    for (const Field& f : kFields) {
        const std::string text = value(f, values);
        if (f.kind == Kind::port) {
            unsigned port = tarvik::kDefaultDbPort;
            if (!text.empty()) {
                const auto [end, ec] =
                    std::from_chars(text.data(), text.data() + text.size(), port);
                // The whole text must be a number: "33x6" stops at the x, "-1" does not parse as
                // unsigned, "99999999999" is out of range, and 0 and 70000 fail the bounds. An
                // empty text skips this and takes the default port.
                if (ec != std::errc() || end != text.data() + text.size() || port == 0 ||
                    port > 65535) {
                    out.problems.push_back(label(f) + ": a whole number from 1 to 65535");
                    continue;
                }
            }
            *port_field(out.settings, f.key) = static_cast<std::uint16_t>(port);
        } else if (std::string_view(f.key) == "sheet_key" && !text.empty()) {
            // A full address is cut down to its key, and that key is what save() writes. An empty
            // sheet_key goes to the last branch instead and clears the setting.
            if (const auto key = Sheets_Func::sheet_key_from(text)) {
                out.settings.sheet_key = *key;
            } else {
                out.problems.push_back(label(f) + ": neither a sheet's address nor its key");
            }
        } else {
            *text_field(out.settings, f.key) = text;
        }
    }
    return out;
}

namespace {

// Which way the relay will write a reply and read the next row with these settings.
std::string relay_way(const MySQL_Func::ServerCheck& check, const tarvik::Settings& s) {
    // The order counts: a cluster node must be told apart before the last text, which names the
    // user's rights as the cause and speaks of the commands that test_database() adds as detail
    // under the same condition.
    if (check.one_round_trip) return "One round trip per cycle (comando_grava_le)";
    if (check.cluster)
        return "Two round trips per cycle (a Galera node: the write and the read go apart)";
    return "Two round trips per cycle: " + s.db_user +
           " cannot call comando_grava_le (add it with these commands, as the database's owner)";
}

}  // namespace

Outcome test_database(const Initial& initial, const Values& values) {
    const Filled filled = fill(initial, values);
    if (auto unfit = unready(filled, values, SettingGroup::database)) return *unfit;
    const tarvik::Settings& s = filled.settings;
    const MySQL_Func::ServerCheck check = MySQL_Func::check_server(s);
    Outcome outcome;
    if (!check.ok) {
        outcome = {false,
                   reasons::message(reasons::database_failure(check.kind, check.failure, s))};
    } else {
        const std::string link = check.cipher.empty() ? "not encrypted" : "TLS " + check.cipher;
        outcome = {true,
                   {"Database answers /\nO banco responde\n" + check.version + " at " + check.host +
                        ", " + link + "\n" + relay_way(check, s),
                    "", ""}};
        if (!check.one_round_trip && !check.cluster)
            outcome.message.detail = MySQL_Func::procedure_commands(s.db_name, s.db_user);
    }
    // The line start-up prints: the test reached the socket, not that port.
    if (const auto socket = MySQL_Func::localhost_port_warning(s)) {
        // Added whether the test passed or failed, as the text exists by now in both cases.
        outcome.message.text += "\nWarning: " + *socket;
    }
    return outcome;
}

Outcome test_account_sheet(const Initial& initial, const Values& values) {
    const Filled filled = fill(initial, values);
    if (auto unfit = unready(filled, values, SettingGroup::account_sheet)) return *unfit;
    const tarvik::Settings& s = filled.settings;
    // SheetsError is caught first because its cause picks the words. Another exception brings only
    // its text and is wrapped in a SheetsError, so that account_failure() can word it too.
    try {
        const std::string title = Sheets_Func::first_worksheet(s);
        return {
            true,
            {"Account sheet opens /\nA planilha de contas abre\nIts first worksheet:", title, ""}};
    } catch (const Sheets_Func::SheetsError& e) {
        return {false, reasons::message(reasons::account_failure(e, s))};
    } catch (const std::exception& e) {
        return {false,
                reasons::message(reasons::account_failure(Sheets_Func::SheetsError(e.what()), s))};
    }
}

Saved save(const std::filesystem::path& file, const Initial& initial, const Values& values,
           const tarvik::Environment& env, const std::vector<std::string>& variables) {
    const Filled filled = fill(initial, values);
    std::string missing;
    for (const Field& f : kFields) {
        // A required field that the environment supplies may be empty here, since the file does
        // not have to hold it.
        if (!f.required || from_environment(initial, f.key) || !value(f, values).empty()) continue;
        missing += (missing.empty() ? "" : ", ") + label(f);
    }
    if (!missing.empty()) return {false, {}, "Still empty: " + missing};
    if (!filled.problems.empty()) {
        std::string problem;
        for (const std::string& p : filled.problems) problem += (problem.empty() ? "" : "\n") + p;
        return {false, {}, problem};
    }

    std::vector<tarvik::SettingValue> changes;
    for (const Field& f : kFields) {
        if (from_environment(initial, f.key)) continue;  // never written into the file
        if (f.kind == Kind::port) {
            const std::int64_t port = port_of(filled.settings, f.key);
            // The last member tells whether the key is to be written: the default port is not, and
            // neither is an empty text below unless its key must be present even when empty.
            changes.push_back({f.key, port, port != tarvik::kDefaultDbPort});
        } else {
            // Taken from the filled settings and not from `values`, so blanks are already trimmed
            // and a sheet address is already a key.
            const std::string& text = text_of(filled.settings, f.key);
            // A key that is required but may be empty is written even empty.
            const bool always =
                tarvik::setting_row(f.key)->need == tarvik::SettingNeed::required_may_be_empty;
            changes.push_back({f.key, text, always || !text.empty()});
        }
    }

    // The new text serves only when there is no file; otherwise the present text is edited, so
    // that the rest of it is carried over.
    std::string text = tarvik::new_settings_text();
    std::error_code ec;
    if (std::filesystem::exists(file, ec)) {
        try {
            text = tarvik::read_file_text(file);
        } catch (const tarvik::FileReadError& e) {
            return {false, {}, e.what()};  // a part would lose the rest of the file on Save
        }
    }
    const std::string edited = tarvik::edit_settings_text(text, changes);
    try {
        // Checked as start-up will read it before it replaces anything.
        tarvik::Settings loaded = tarvik::parse_settings(edited, file, env, variables);
        // A SettingsError from this check or from the parse above skips the write, and the old
        // file stays as it was. On success the caller gets these settings, parsed from the edited
        // text together with the environment, and not the ones fill() made.
        MySQL_Func::check_settings(loaded);
        tarvik::write_settings_file(file, edited);
        return {true, std::move(loaded), ""};
    } catch (const tarvik::SettingsError& e) {
        return {false, {}, e.what()};
    }
}

}  // namespace setup

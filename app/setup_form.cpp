/*
 * Holds the logic behind the settings form, with no widgets: the table of fields, their first
 * values, the tests and the save. start() turns the file and the environment into text for each
 * field and keeps the loaded settings as the base. fill() goes the other way, laying the typed
 * text over that base and collecting problems instead of throwing. Both tests and save() begin
 * with fill(), so they judge the same input by the same rules, and each stops before connecting or
 * writing when a field it needs is empty or any field is malformed.
 */
#include "app/setup_form.h"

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

// The table that start(), fill() and save() walk, so its order is also the order in their
// messages. An entry that is not a port needs a branch in text_field(): the callers use the
// pointer from there without a check. The '&' in a label marks its shortcut letter.
const std::vector<Field> kFields = {
    {"db_host", "Database &host",
     "Name or address of the MySQL/MariaDB server; several: host:port,host:port", Kind::text, true},
    {"db_port", "&Port", "Its TCP port: 3306 unless the server was set up otherwise", Kind::port},
    {"db_name", "Database &name", "The database that holds the tables comando and usuarios",
     Kind::text, true},
    {"db_user", "&User", "Needs SELECT, UPDATE on comando and INSERT on usuarios", Kind::text,
     true},
    {"db_password", "Pass&word", "Password of that user; may be empty", Kind::secret},
    {"db_tls_ca", "Database CA &file",
     "CA (PEM) that signed a remote server's certificate, when it is not a public one", Kind::file,
     false, true},
    {"sheet_key", "Account &sheet",
     "The account sheet's address (https://docs.google.com/spreadsheets/d/…) or its key",
     Kind::text, true},
    {"service_account_key", "Service-account &key",
     "The Google service account's JSON key file; share the sheet with its client_email",
     Kind::file, true},
    {"smtp_server", "S&MTP server",
     "For e-mails asked by #E: host, or host:port when not 587; may stay empty"},
    {"login_email", "Sign-in &e-mail",
     "Fills in the sign-in screen's e-mail field; may stay empty"},
};

// What each test cannot do without. The password is left out because it may be empty, and the port
// because an empty one takes the default.
const char* const kDatabaseKeys[] = {"db_host", "db_name", "db_user"};
const char* const kSheetKeys[] = {"sheet_key", "service_account_key"};

// Maps a key to its member, so that fields can be read and written in a loop. The pointer is into
// `s` and lasts as long as it does. The result is null for db_port, which is a number, and for an
// unknown key.
std::string* text_field(tarvik::Settings& s, std::string_view key) {
    if (key == "db_host") return &s.db_host;
    if (key == "db_name") return &s.db_name;
    if (key == "db_user") return &s.db_user;
    if (key == "db_password") return &s.db_password;
    if (key == "db_tls_ca") return &s.db_tls_ca;
    if (key == "sheet_key") return &s.sheet_key;
    if (key == "service_account_key") return &s.service_account_key;
    if (key == "smtp_server") return &s.smtp_server;
    if (key == "login_email") return &s.login_email;
    return nullptr;
}

// The const_cast lets the mapping above serve for reading too; nothing is written through it. The
// key must be one that text_field() knows, as its null is not checked here.
const std::string& text_of(const tarvik::Settings& s, std::string_view key) {
    return *text_field(const_cast<tarvik::Settings&>(s), key);
}

std::string trimmed(std::string text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.back())) text.pop_back();
    // Trailing blanks are gone by now, so a text of blanks only is already empty and gives "".
    // Blanks inside stay: " a b " becomes "a b".
    const auto first = std::find_if_not(text.begin(), text.end(), blank);
    return std::string(first, text.end());
}

// A field's value as the settings take it: blanks around it dropped, except from a password.
std::string value(const Field& field, const Values& values) {
    // A key missing from `values` counts as an empty field.
    const auto it = values.find(field.key);
    const std::string text = it == values.end() ? std::string() : it->second;
    return field.kind == Kind::secret ? text : trimmed(text);
}

std::string label(const Field& field) {
    std::string out = field.label;
    out.erase(std::remove(out.begin(), out.end(), '&'), out.end());
    return out;
}

// The key must be in kFields, since the result of the search is used without a check.
const Field& field(std::string_view key) {
    return *std::find_if(kFields.begin(), kFields.end(),
                         [&](const Field& f) { return f.key == key; });
}

bool from_environment(const Start& start, std::string_view key) {
    return std::find(start.from_environment.begin(), start.from_environment.end(), key) !=
           start.from_environment.end();
}

// The labels of the fields of `keys` left empty, joined by commas.
template <typename Keys>
std::string empty_fields(const Values& values, const Keys& keys) {
    std::string out;
    for (const char* key : keys) {
        // With db_host and db_user empty the result is "Database host, User". A field that holds
        // only blanks counts as empty too, unless it is a secret.
        if (!value(field(key), values).empty()) continue;
        out += (out.empty() ? "" : ", ") + label(field(key));
    }
    return out;
}

// A test that cannot run for what the fields hold.
Outcome not_ready(const std::string& what) {
    return {false, {"Fill in the fields first /\nPreencha os campos antes\n" + what, "", ""}};
}

// Gives the reason a test cannot run, or nullopt when it can. Empty fields are reported first and
// only for this test's keys. The problems are those of the whole form, so a malformed port also
// stops the account sheet test.
template <typename Keys>
std::optional<Outcome> unready(const Filled& filled, const Values& values, const Keys& keys) {
    if (const std::string empty = empty_fields(values, keys); !empty.empty()) {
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

Start start(const std::filesystem::path& file, const tarvik::Environment& env,
            const std::vector<std::string>& variables) {
    const tarvik::GivenSettings given = tarvik::given_settings(file, env, variables);
    Start out;
    out.base = given.settings;
    // Each value is shown as text, the port included, wherever it came from. The keys set by the
    // environment are noted separately, because save() has to leave them out of the file.
    for (const Field& f : kFields) {
        out.values[f.key] = f.kind == Kind::port ? std::to_string(given.settings.db_port)
                                                 : text_of(given.settings, f.key);
        if (std::find(given.from_environment.begin(), given.from_environment.end(), f.key) !=
            given.from_environment.end()) {
            out.from_environment.emplace_back(f.key);
        }
    }
    std::error_code ec;
    // One notice at most, the most basic first: no file yet, then a failure to load it, and the
    // warnings only when it loaded.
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

Filled fill(const Start& start, const Values& values) {
    // Starts from the loaded settings, so whatever has no field in this form keeps its value. A
    // field with a problem also keeps the base value, and the caller must look at `problems`
    // before using the settings.
    Filled out{start.base, {}};
    for (const Field& f : kFields) {
        const std::string text = value(f, values);
        if (f.kind == Kind::port) {
            unsigned port = tarvik::kDefaultDbPort;
            if (!text.empty()) {
                const auto [end, ec] =
                    std::from_chars(text.data(), text.data() + text.size(), port);
                // The end check refuses trailing text: "33x6" parses as 33 but stops at the x.
                // "70000" parses whole and fails the range, and "-1" fails because an unsigned
                // number takes no sign. An empty field never gets here and keeps the default port.
                if (ec != std::errc() || end != text.data() + text.size() || port == 0 ||
                    port > 65535) {
                    out.problems.push_back(label(f) + ": a whole number from 1 to 65535");
                    continue;
                }
            }
            out.settings.db_port = static_cast<std::uint16_t>(port);
        } else if (std::string_view(f.key) == "sheet_key" && !text.empty()) {
            // Accepts a pasted address or a bare key and stores only the key. An empty field goes
            // to the last branch instead and is no problem here; save() and the sheet test report
            // it as empty.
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
    // The order matters: the last sentence blames a missing right to call the procedure, so it may
    // be reached only once a cluster has been ruled out.
    if (check.one_round_trip) return "One round trip per cycle (comando_grava_le)";
    if (check.cluster)
        return "Two round trips per cycle (a Galera node: the write and the read go apart)";
    return "Two round trips per cycle: " + s.db_user +
           " cannot call comando_grava_le (add it with these commands, as the database's owner)";
}

}  // namespace

// Connects with the typed settings, not the saved ones. A failure comes back as an Outcome with
// its reason in words; a success names the server's version, host and encryption and how many
// round trips a cycle will take.
Outcome test_database(const Start& start, const Values& values) {
    const Filled filled = fill(start, values);
    if (auto unfit = unready(filled, values, kDatabaseKeys)) return *unfit;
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
        // The commands are offered only where adding the procedure would help: not when it can
        // already be called, and not on a cluster, which uses two round trips for another reason.
        if (!check.one_round_trip && !check.cluster)
            outcome.message.detail = MySQL_Func::procedure_commands(s.db_name, s.db_user);
    }
    // The line start-up prints: the test reached the socket, not that port.
    if (const auto socket = MySQL_Func::localhost_port_warning(s)) {
        // Added to a failure as well as to a success, since both came through the socket.
        outcome.message.text += "\nWarning: " + *socket;
    }
    return outcome;
}

Outcome test_account_sheet(const Start& start, const Values& values) {
    const Filled filled = fill(start, values);
    if (auto unfit = unready(filled, values, kSheetKeys)) return *unfit;
    const tarvik::Settings& s = filled.settings;
    try {
        const std::string title = Sheets_Func::first_worksheet(s);
        return {
            true,
            {"Account sheet opens /\nA planilha de contas abre\nIts first worksheet:", title, ""}};
    } catch (const Sheets_Func::SheetsError& e) {
        // This handler comes first so that the error is passed on whole. Any other exception is
        // wrapped from its text alone and takes the same path to a message.
        return {false, reasons::message(reasons::account_failure(e, s))};
    } catch (const std::exception& e) {
        return {false,
                reasons::message(reasons::account_failure(Sheets_Func::SheetsError(e.what()), s))};
    }
}

// Refuses before touching the file when a required field is empty or malformed, then applies the
// fields to the file's text in memory and writes it only after that text has passed the checks.
Saved save(const std::filesystem::path& file, const Start& start, const Values& values,
           const tarvik::Environment& env, const std::vector<std::string>& variables) {
    const Filled filled = fill(start, values);
    std::string missing;
    for (const Field& f : kFields) {
        // A required field that the environment supplies is not counted as missing.
        if (!f.required || from_environment(start, f.key) || !value(f, values).empty()) continue;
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
        if (from_environment(start, f.key)) continue;  // never written into the file
        if (f.kind == Kind::port) {
            const std::int64_t port = filled.settings.db_port;
            changes.push_back({f.key, port, port != tarvik::kDefaultDbPort});
        } else {
            const std::string& text = text_of(filled.settings, f.key);
            const bool always = std::string_view(f.key) == "db_password";  // required, may be ""
            changes.push_back({f.key, text, always || !text.empty()});
        }
    }

    // The starting text for a first save. An existing file replaces it with its own content, so
    // the edit works on what the user already has.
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
        MySQL_Func::check_settings(loaded);
        tarvik::write_settings_file(file, edited);
        // Returns what was read back from the edited text and the environment, not
        // filled.settings, so the caller gets the settings that this file really yields.
        return {true, std::move(loaded), ""};
    } catch (const tarvik::SettingsError& e) {
        return {false, {}, e.what()};
    }
}

}  // namespace setup

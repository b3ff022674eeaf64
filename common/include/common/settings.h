// Settings: the deployment's values, read once at start-up.
//
// Source: `settings.toml` in the working directory (TOML); every key can be overridden by the
// environment variable TARVIK_ + the key in upper case (TARVIK_DB_PASSWORD), so secrets need not
// sit in a file. `extra_ports` from the environment is a comma-separated list of paths. A variable
// that is set but empty counts as not set (the file's value, or the default, stays), except
// TARVIK_DB_PASSWORD: an empty database password is a real one. The keys, what each takes, its
// default and whether it is required are the settings' table's (common/setting_table.h); the
// choices (db_tls, db_connection, cycle_lines) are enums once read.
//
// Threads: load_settings(), given_settings() and parse_settings() may run anywhere; set_settings()
// runs on the main thread at start-up before any other thread exists, and settings() is read-only
// afterwards from any thread. Failures: load_settings() throws SettingsError with one message that
// names the file problem (for a file that is not TOML: the line, the column and, in plain words,
// what is wrong there, never the text found; for a file the program may not open: "permission
// denied" with the user it runs as), every value of the wrong kind with the kind its key takes,
// and every missing required key with how to set it. A required key that is given but empty
// counts as missing, except db_password, which may be empty. No message ever holds a value.
// A key of the file or a TARVIK_ variable that nothing reads is no failure: it becomes one of
// Settings::warnings, with the nearest known name ("unknown setting db_prot; did you mean
// db_port?"), and goes with the failure's message when there is one.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "common/console.h"

namespace tarvik {

// The database's TCP port when neither db_port nor a db_host entry names one.
inline constexpr std::uint16_t kDefaultDbPort = 3306;

// The database link's encryption (db_tls): "auto" (TLS, verified, unless every host of db_host is
// loopback), "required" or "off".
enum class DbTls { automatic, required, off };

// The database connection (db_connection): "kept" (one connection, opened on first use) or
// "per_operation".
enum class DbConnection { kept, per_operation };

// The values; each starts as its default in the settings' table (common/setting_table.h).
struct Settings {
    Settings();

    // Required.
    std::string db_host;
    std::string db_name;
    std::string db_user;
    std::string db_password;  // secret; required, but may be empty
    std::string sheet_key;
    std::string service_account_key;  // path of the service account's JSON key file
    // Optional.
    std::uint16_t db_port = 0;
    std::string smtp_server;  // needed only when an e-mail is due
    std::string login_email;
    std::string login_password;  // secret
    std::string sheets_api_url;
    std::vector<std::string> extra_ports;  // device paths listed after the USB boards
    std::string tls_ca_file;  // CA bundle for SMTP and HTTPS; empty: the platform's store
    std::string port;         // port text used by headless mode
    DbTls db_tls{};
    std::string db_tls_ca;  // database CA bundle; empty: tls_ca_file, then the platform's store
    // The database server's RSA public key (PEM file): lets caching_sha2_password and
    // sha256_password log in over a link without TLS; empty: they may not there.
    std::string db_server_public_key;
    DbConnection db_connection{};
    // Wait after the port opens, before the first command: the board's reset and boot.
    int board_settle_ms = 0;
    // Console lines of the cycle (common/console.h); none: the program's own default (the window:
    // every; the headless bridge: changes).
    std::optional<console::CycleLines> cycle_lines;
    // Headless bridge: the file its metrics are written to (empty: none), and the name of the
    // board's instance that labels them (empty: the port).
    std::string metrics_file;
    std::string instance;

    // Not settings: what load_settings() noticed and let pass (unknown keys and variables), one
    // line each, for the console and the sign-in screen; and the secret keys the file gives a
    // value (every secret key when the file is not TOML), for start-up's judgement of who may
    // read the file.
    std::vector<std::string> warnings;
    std::vector<std::string> secrets_in_file;
};

class SettingsError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Every key, in the order settings.example.toml lists them.
std::vector<std::string_view> setting_keys();

// Environment lookup; returns nullopt when the variable is not set.
using Environment = std::function<std::optional<std::string>(const std::string& name)>;
Environment process_environment();

// The names of the process's environment variables that begin with TARVIK_.
std::vector<std::string> tarvik_variable_names();

// Reads `file` and applies the environment overrides; `variables` are the TARVIK_ names set,
// checked against the known ones.
Settings load_settings(const std::filesystem::path& file = "settings.toml",
                       const Environment& env = process_environment(),
                       const std::vector<std::string>& variables = tarvik_variable_names());

// What the file and the environment give, for a setup that fills in the rest: no key is
// required and nothing throws. A file that is not TOML gives what its lines that are settings on
// their own say (a key = value on one line, before any [section]).
struct GivenSettings {
    Settings settings;                          // every value that could be read; defaults else
    std::vector<std::string> from_environment;  // keys a TARVIK_ variable gave (file's overridden)
    std::vector<std::string> in_file;           // keys the file holds
    std::string failure;                        // what load_settings() would throw; "" if nothing
};
GivenSettings given_settings(const std::filesystem::path& file = "settings.toml",
                             const Environment& env = process_environment(),
                             const std::vector<std::string>& variables = tarvik_variable_names());

// load_settings() of a file whose content is `text` (a text to be written, checked first).
Settings parse_settings(std::string_view text, const std::filesystem::path& file,
                        const Environment& env = process_environment(),
                        const std::vector<std::string>& variables = tarvik_variable_names());

// The process-wide settings.
const Settings& settings();
void set_settings(Settings value);

}  // namespace tarvik

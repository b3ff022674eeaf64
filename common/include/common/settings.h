// Settings: the deployment's values, read once at start-up.
//
// Source: `settings.toml` in the working directory (TOML); every key can be overridden by the
// environment variable TARVIK_ + the key in upper case (TARVIK_DB_PASSWORD), so secrets need not
// sit in a file. `extra_ports` from the environment is a comma-separated list of paths. A variable
// that is set but empty counts as not set (the file's value, or the default, stays), except
// TARVIK_DB_PASSWORD: an empty database password is a real one.
//
// Threads: load_settings() may run anywhere; set_settings() runs on the main thread at start-up
// before any other thread exists, and settings() is read-only afterwards from any thread.
// Failures: load_settings() throws SettingsError with one message that names the file problem
// (for a file that is not TOML: the line, the column and what was expected there, never the text
// found; for a file the program may not open: "permission denied" with the user it runs as) and
// every missing required key with how to set it. A required key that is given but empty counts as
// missing, except db_password, which may be empty. No message ever holds a value.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tarvik {

struct Settings {
    // Required.
    std::string db_host;
    std::string db_name;
    std::string db_user;
    std::string db_password;  // secret; required, but may be empty
    std::string sheet_key;
    std::string service_account_key;  // path of the service account's JSON key file
    // Optional.
    std::uint16_t db_port = 3306;
    std::string smtp_server;  // needed only when an e-mail is due
    std::string login_email;
    std::string login_password;  // secret
    std::string sheets_api_url = "https://sheets.googleapis.com/v4";
    std::vector<std::string> extra_ports;  // device paths listed after the real ports
    std::string tls_ca_file;  // CA bundle for SMTP and HTTPS; empty: the platform's store
    std::string port;         // port text used by headless mode
    // Database link: "auto" (TLS, verified, unless db_host is loopback), "required" or "off".
    std::string db_tls = "auto";
    std::string db_tls_ca;  // database CA bundle; empty: tls_ca_file, then the platform's store
    // "kept" (one connection, opened on first use) or "per_operation".
    std::string db_connection = "kept";
    // Wait after the port opens, before the first command: the board's reset and boot.
    int board_settle_ms = 1000;
};

class SettingsError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Environment lookup; returns nullopt when the variable is not set.
using Environment = std::function<std::optional<std::string>(const std::string& name)>;
Environment process_environment();

// Reads `file` and applies the environment overrides.
Settings load_settings(const std::filesystem::path& file = "settings.toml",
                       const Environment& env = process_environment());

// The process-wide settings.
const Settings& settings();
void set_settings(Settings value);

}  // namespace tarvik

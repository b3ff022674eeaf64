// AccountService: the local account service (account_service.py) for C++ tests and benchmarks.
//
// The constructor prepares a directory (test key pairs, key records, TLS certificates, a sheet
// fixture), starts the service on 127.0.0.1 with a free port and returns once it serves; the
// destructor stops it (SIGTERM, then waits) and removes a directory it made itself. The service
// also ends by itself when the process that started it ends.
//
//     tarvik::test::AccountService accounts;
//     tarvik::Settings s;                 // plus the other settings the test needs
//     accounts.apply(s);                  // service_account_key, sheet_key, sheets_api_url,
//     tarvik::set_settings(s);            // tls_ca_file
//     accounts.set_sheet("Contas", {{"ana@example.com", "", "", "s3cret"}});
//     accounts.fail(AccountService::Kind::cell, AccountService::Failure::http500);
//     accounts.counts().token;            // requests since start or reset_counts()
//
// Threads: one thread uses an object at a time.
// Failures: start-up problems (no /usr/bin/python3, the service exits, no answer within 30 s)
// throw std::runtime_error with the service's log.
#pragma once

#include "common/settings.h"

#include <sys/types.h>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace tarvik::test {

class AccountService {
  public:
    // Request kinds: the token exchange, the spreadsheet's metadata, a range of more than one
    // cell (the search), a one-cell range (the password cell).
    enum class Kind { token, spreadsheet, values, cell };
    enum class Failure { http403, http404, http500, drop };
    struct Counts {
        int token = 0, spreadsheet = 0, values = 0, cell = 0, other = 0, total = 0;
    };
    using Rows = std::vector<std::vector<std::string>>;  // "" is an empty cell

    // Starts the service in `dir`, or in a new temporary directory when `dir` is empty.
    explicit AccountService(std::filesystem::path dir = {});
    ~AccountService();
    AccountService(const AccountService&) = delete;
    AccountService& operator=(const AccountService&) = delete;

    void stop();  // idempotent; afterwards the port refuses connections

    const std::filesystem::path& dir() const { return dir_; }
    std::uint16_t port() const { return port_; }
    std::filesystem::path key_file() const { return dir_ / "service_account.json"; }
    std::filesystem::path other_key_file() const { return dir_ / "other_key.json"; }
    std::filesystem::path ca_file() const { return dir_ / "ca.pem"; }
    std::filesystem::path env_file() const { return dir_ / "env"; }
    std::string sheet_key() const { return "test-sheet-key"; }
    std::string api_url() const;    // https://127.0.0.1:PORT/v4
    std::string token_uri() const;  // https://127.0.0.1:PORT/token

    // Sets service_account_key, sheet_key, sheets_api_url and tls_ca_file.
    void apply(Settings& settings) const;

    // Replaces the sheet fixture (read by the service at every request).
    void set_sheet(const std::string& title, const Rows& rows);
    void set_sheets(const std::vector<std::pair<std::string, Rows>>& sheets);  // first = index 0

    // Every later request of `kind` fails so, until clear_failures().
    void fail(Kind kind, Failure failure);
    void clear_failures();

    // Every later token and API request is held this long before its answer (0: none).
    void set_delay(double seconds);

    Counts counts() const;
    void reset_counts();

  private:
    Counts read_counts() const;
    void write_control() const;

    std::filesystem::path dir_;
    bool own_dir_ = false;
    pid_t pid_ = -1;
    std::uint16_t port_ = 0;
    std::map<Kind, Failure> failures_;
    double delay_ = 0;
    Counts baseline_;
};

}  // namespace tarvik::test

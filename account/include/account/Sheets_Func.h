// Sheets_Func: the account check against the account spreadsheet.
//
// Confirma_Login() authorises afresh at every call with the service-account key record (the file
// named by the setting service_account_key; an RS256-signed JWT exchanged at its token_uri), reads
// the first worksheet of the spreadsheet `sheet_key` from `sheets_api_url`, finds the typed e-mail
// (exact, case-sensitive whole-cell match, row by row from the top, left to right) and compares the
// password cell in column 4 of that row. TLS verification always on (tls_ca_file for a private CA);
// 15 s per request. Nothing is cached and nothing is printed.
//
// Threads: any one thread at a time per call; no shared state.
// Failures: returns nullopt for "not confirmed": an e-mail that is empty, only blanks or holds no
// "@" (refused before any request is made), an unknown e-mail, an e-mail found in column 4, a
// wrong or empty password, any failure while reading the password cell. An empty cell never
// matches. Every other failure throws
// SheetsError whose text carries the cause (e.g. "HTTP 403: The caller does not have permission")
// and whose cause() tells a service that cannot be reached now from a refusal.
// The private key, the JWT and the access token never appear in any text.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

namespace Sheets_Func {

class SheetsError : public std::runtime_error {
  public:
    // unreachable: the service could not be reached or answered that it cannot serve now (no
    // network, no name, a refused or timed-out connection, a TLS handshake that failed, HTTP 408,
    // 429 or 5xx): a later try may succeed. refused: anything else (the key file, a refusal of
    // the service account or the spreadsheet, a reply of the wrong shape, the HTTPS client).
    enum class Cause { refused, unreachable };

    explicit SheetsError(const std::string& what, Cause cause = Cause::refused)
        : std::runtime_error(what), cause_(cause) {}

    Cause cause() const { return cause_; }

  private:
    Cause cause_;
};

// The user id (row number, from 1) of a confirmed account, or nullopt when not confirmed.
std::optional<std::int64_t> Confirma_Login(const std::string& email, const std::string& password);

}  // namespace Sheets_Func

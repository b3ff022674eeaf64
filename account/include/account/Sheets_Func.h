// Sheets_Func: the account check against the account spreadsheet.
//
// Confirma_Login() authorises afresh at every call with the service-account key record (the file
// named by the setting service_account_key; an RS256-signed JWT exchanged at its token_uri), reads
// the first worksheet of the spreadsheet `sheet_key` from `sheets_api_url`, finds the typed e-mail
// (exact, case-sensitive whole-cell match, row by row from the top, left to right) and compares the
// password cell in column 4 of that row. TLS verification always on (tls_ca_file for a private CA);
// 15 s per request. Nothing is cached and nothing is printed.
//
// Threads: any one thread at a time per call; no shared state (first_worksheet() and
// sheet_key_from() take all they need as arguments).
// Failures: returns nullopt for "not confirmed": an e-mail that is empty, only blanks or holds no
// "@" (refused before any request is made), an unknown e-mail, an e-mail found in column 4, a
// wrong or empty password, any failure while reading the password cell. An empty cell never
// matches. Every other failure throws
// SheetsError whose text carries the cause (e.g. "HTTP 403: The caller does not have permission")
// and whose cause() sorts it for whoever has to mend it (with the key's client_email and the
// address tried where they tell what to do), and whose retry() tells a service that cannot be
// reached now from a refusal.
// The private key, the JWT and the access token never appear in any text.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "common/settings.h"

namespace Sheets_Func {

class SheetsError : public std::runtime_error {
  public:
    enum class Cause {
        other,
        unreachable,     // no connection to the service: name, network, refused
        no_answer,       // connected, but no reply within 15 s, or an empty one
        certificate,     // the service's certificate did not verify
        key_file,        // the service-account key file is missing or no key record
        key_refused,     // the token service refused the key (deleted, revoked, another's)
        not_shared,      // the spreadsheet refused the key's account: not shared with it
        no_spreadsheet,  // no spreadsheet has the key sheet_key
        service_failed,  // the service answered with a failure of its own or an odd reply
    };

    // later: the service could not be reached or answered that it cannot serve now (no network,
    // no name, a refused or timed-out connection, a TLS handshake or a certificate that failed,
    // HTTP 408, 429 or 5xx): a later try may succeed. never: anything else (the key file, a
    // refusal of the service account or the spreadsheet, a reply of the wrong shape, a reply too
    // large, the HTTPS client itself).
    enum class Retry { never, later };

    explicit SheetsError(const std::string& text, Cause cause = Cause::other,
                         std::string address = {}, std::string client_email = {},
                         Retry retry = Retry::never)
        : std::runtime_error(text),
          cause_(cause),
          retry_(retry),
          address_(std::move(address)),
          client_email_(std::move(client_email)) {}

    Cause cause() const { return cause_; }
    Retry retry() const { return retry_; }
    // The address tried, without its query ("" when none was).
    const std::string& address() const { return address_; }
    // The key's service account, once the key file was read ("" before).
    const std::string& client_email() const { return client_email_; }

  private:
    Cause cause_;
    Retry retry_;
    std::string address_;
    std::string client_email_;
};

// The user id (row number, from 1) of a confirmed account, or nullopt when not confirmed.
std::optional<std::int64_t> Confirma_Login(const std::string& email, const std::string& password);

// The title of the first worksheet of the account sheet that `settings` name, reached as
// Confirma_Login() reaches it (the key record, a fresh token, the spreadsheet's properties): a
// check of the settings before they are used. Throws SheetsError as Confirma_Login() does.
std::string first_worksheet(const tarvik::Settings& settings);

// The client_email of the service-account key in `file`: the address the account sheet is shared
// with. Throws SheetsError as the key's reading does (missing, unreadable, not a key).
std::string key_client_email(const std::filesystem::path& file);

// The sheet key in `text`: the key itself, or a sheet's whole address
// (https://docs.google.com/spreadsheets/d/KEY/edit#gid=0), blanks around it ignored. nullopt
// when it holds none (a key is letters, digits, "-" and "_").
std::optional<std::string> sheet_key_from(std::string_view text);

}  // namespace Sheets_Func

#include "account/Sheets_Func.h"

#include "account/http.h"
#include "account/jwt.h"
#include "account/key_record.h"
#include "common/settings.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstddef>

namespace Sheets_Func {
namespace {

using detail::Http;
using detail::KeyRecord;
using detail::Response;
using nlohmann::json;

constexpr const char* kScope = "https://spreadsheets.google.com/feeds";
constexpr const char* kJwtBearer = "urn:ietf:params:oauth:grant-type:jwt-bearer";
constexpr std::int64_t kPasswordColumn = 4;

// A cell position, both counted from 1.
struct Cell {
    std::int64_t row = 1;
    std::int64_t column = 1;
};

// The service's own words for a failed request: Google's {"error":{"message":...}}, the token
// endpoint's {"error":...,"error_description":...}, or a short plain-text body.
std::string service_message(const std::string& body) {
    const json reply = json::parse(body, nullptr, false);
    if (reply.is_object()) {
        auto error = reply.find("error");
        if (error != reply.end() && error->is_object()) {
            auto message = error->find("message");
            if (message != error->end() && message->is_string()) return message->get<std::string>();
        } else if (error != reply.end() && error->is_string()) {
            std::string text = error->get<std::string>();
            auto description = reply.find("error_description");
            if (description != reply.end() && description->is_string()) {
                text += ": " + description->get<std::string>();
            }
            return text;
        }
        return {};
    }
    std::string text = body.substr(0, body.find_first_of("\r\n"));
    if (text.size() > 200) text.resize(200);
    for (char c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7e) return {};
    }
    return text;
}

std::string http_failure(const Response& response) {
    std::string text = "HTTP " + std::to_string(response.status);
    if (std::string message = service_message(response.body); !message.empty()) {
        text += ": " + message;
    }
    return text;
}

// Which request a reply answers: the token request speaks for the key, the others for the
// spreadsheet.
enum class Request { token, spreadsheet };

SheetsError::Cause failure_cause(long status, Request request) {
    using Cause = SheetsError::Cause;
    if (status >= 500 || status < 400) return Cause::service_failed;
    if (request == Request::token || status == 401) return Cause::key_refused;
    if (status == 403) return Cause::not_shared;
    if (status == 404) return Cause::no_spreadsheet;
    return Cause::service_failed;
}

// The JSON object of a successful reply; anything else is a failure described by `what`.
json parse_reply(const Response& response, const std::string& what, Request request,
                 const KeyRecord& key) {
    if (response.status < 200 || response.status > 299) {
        // Busy, rate-limited or failing for now: a later try may succeed.
        const bool later = response.status == 408 || response.status == 429 ||
                           (response.status >= 500 && response.status <= 599);
        throw SheetsError(what + ": " + http_failure(response),
                          failure_cause(response.status, request), {}, key.client_email,
                          later ? SheetsError::Retry::later : SheetsError::Retry::never);
    }
    json reply = json::parse(response.body, nullptr, false);
    if (!reply.is_object()) {
        throw SheetsError(what + ": the reply is not a JSON object",
                          SheetsError::Cause::service_failed);
    }
    return reply;
}

std::string fetch_access_token(Http& http, const KeyRecord& key) {
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    const std::string form = "grant_type=" + http.escape(kJwtBearer) +
                             "&assertion=" + http.escape(detail::make_assertion(key, kScope, now));
    const json reply =
        parse_reply(http.post_form(key.token_uri, form),
                    "Token request to " + key.token_uri + " failed", Request::token, key);
    auto token = reply.find("access_token");
    if (token == reply.end() || !token->is_string() ||
        token->get_ref<const std::string&>().empty()) {
        throw SheetsError(
            "Token request to " + key.token_uri + " failed: no access token in the reply",
            SheetsError::Cause::service_failed);
    }
    return token->get<std::string>();
}

// A sheet title in A1 notation: always quoted, apostrophes doubled.
std::string a1_title(const std::string& title) {
    std::string out = "'";
    for (char c : title) {
        out += c;
        if (c == '\'') out += '\'';
    }
    return out + "'";
}

// One authorised look at the account sheet: the key read, a fresh token, the sheet's address.
struct Session {
    KeyRecord key;
    Http http;
    std::string token;
    std::string spreadsheet_url;

    explicit Session(const tarvik::Settings& settings)
        : key(detail::read_key_record(settings.service_account_key)), http(settings.tls_ca_file) {
        token = fetch_access_token(http, key);
        std::string base = settings.sheets_api_url;
        while (!base.empty() && base.back() == '/') base.pop_back();
        spreadsheet_url = base + "/spreadsheets/" + http.escape(settings.sheet_key);
    }

    // The reply to a GET of the spreadsheet's address followed by `rest`; a failure is
    // described by `what`.
    json get(const std::string& rest, const std::string& what) {
        return parse_reply(http.get(spreadsheet_url + rest, token), what, Request::spreadsheet,
                           key);
    }

    // The formatted values of `range` (A1 notation), row by row.
    json values(const std::string& range, const std::string& what) {
        return get("/values/" + http.escape(range) +
                       "?valueRenderOption=FORMATTED_VALUE&majorDimension=ROWS",
                   what);
    }
};

std::string first_sheet_title(Session& session) {
    const json reply = session.get("?fields=sheets.properties", "Could not open the spreadsheet");
    auto sheets = reply.find("sheets");
    if (sheets == reply.end() || !sheets->is_array() || sheets->empty()) {
        throw SheetsError("Could not open the spreadsheet: it has no worksheet");
    }
    const json& first = (*sheets)[0];
    if (first.is_object() && first.contains("properties") && first["properties"].is_object()) {
        const json& properties = first["properties"];
        auto title = properties.find("title");
        if (title != properties.end() && title->is_string()) return title->get<std::string>();
    }
    throw SheetsError("Could not open the spreadsheet: its first worksheet has no title");
}

// The top-left cell of a reply's "range" ("'Title'!B3:Z1000"); A1 when it names none.
Cell range_start(const json& reply) {
    Cell start;
    auto range = reply.find("range");
    if (range == reply.end() || !range->is_string()) return start;
    const std::string& text = range->get_ref<const std::string&>();
    const std::size_t bang = text.rfind('!');
    if (bang == std::string::npos) return start;
    std::size_t i = bang + 1;
    std::int64_t column = 0;
    for (; i < text.size() && text[i] >= 'A' && text[i] <= 'Z' && column < (1 << 20); ++i) {
        column = column * 26 + (text[i] - 'A' + 1);
    }
    std::int64_t row = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9' && row < (1LL << 40); ++i) {
        row = row * 10 + (text[i] - '0');
    }
    if (column > 0) start.column = column;
    if (row > 0) start.row = row;
    return start;
}

// The first cell, row by row from the top and left to right, whose formatted value is exactly
// `email`.
std::optional<Cell> find_cell(const json& reply, const std::string& email) {
    auto values = reply.find("values");
    if (values == reply.end() || !values->is_array()) return std::nullopt;
    const Cell start = range_start(reply);
    for (std::size_t r = 0; r < values->size(); ++r) {
        const json& row = (*values)[r];
        if (!row.is_array()) continue;
        for (std::size_t c = 0; c < row.size(); ++c) {
            // An empty cell (the service gives "" for one inside a row) never matches.
            if (row[c].is_string() && !row[c].get_ref<const std::string&>().empty() &&
                row[c].get_ref<const std::string&>() == email) {
                return Cell{start.row + static_cast<std::int64_t>(r),
                            start.column + static_cast<std::int64_t>(c)};
            }
        }
    }
    return std::nullopt;
}

// The formatted value of the password cell of `row`; empty when the cell is empty.
std::string read_password_cell(Session& session, const std::string& title, std::int64_t row) {
    const std::string range = a1_title(title) + "!D" + std::to_string(row);
    const json reply = session.values(range, "Could not read the password cell");
    auto values = reply.find("values");
    if (values == reply.end()) return {};
    return values->at(0).at(0).get<std::string>();
}

// Only a text with an "@" and something other than blanks can name an account: an empty
// e-mail or a header text such as "E-mail" must never meet an empty or a header cell.
bool could_be_an_email(const std::string& email) {
    return email.find('@') != std::string::npos &&
           email.find_first_not_of(" \t\r\n") != std::string::npos;
}

bool key_char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_';
}

}  // namespace

std::optional<std::int64_t> Confirma_Login(const std::string& email, const std::string& password) {
    if (!could_be_an_email(email)) return std::nullopt;  // refused without a request
    Session session(tarvik::settings());
    const std::string title = first_sheet_title(session);
    const json sheet = session.values(a1_title(title), "Could not read the worksheet");
    const std::optional<Cell> found = find_cell(sheet, email);
    if (!found || found->column == kPasswordColumn) return std::nullopt;

    std::string stored;
    try {
        stored = read_password_cell(session, title, found->row);
    } catch (const std::exception&) {
        return std::nullopt;  // a password that cannot be read confirms nothing
    }
    if (stored.empty() || stored != password) return std::nullopt;
    return found->row;
}

std::string first_worksheet(const tarvik::Settings& settings) {
    Session session(settings);
    return first_sheet_title(session);
}

std::string key_client_email(const std::filesystem::path& file) {
    return detail::read_key_record(file).client_email;
}

std::optional<std::string> sheet_key_from(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    constexpr std::string_view kPath = "/spreadsheets/d/";
    if (const std::size_t at = text.find(kPath); at != std::string_view::npos) {
        text = text.substr(at + kPath.size());
        text = text.substr(0, text.find_first_of("/?#"));
    }
    if (text.empty() || !std::all_of(text.begin(), text.end(), key_char)) return std::nullopt;
    return std::string(text);
}

}  // namespace Sheets_Func

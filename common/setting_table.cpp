#include "common/setting_table.h"

#include <algorithm>
#include <cctype>
#include <type_traits>

namespace tarvik {
namespace {

using Kind = SettingKind;
using Need = SettingNeed;
using Group = SettingGroup;
using Default = std::variant<std::string_view, std::int64_t>;

// The enum a choice's field holds (an optional's value type for a choice with no default).
template <typename T>
struct EnumOf {
    using type = T;
};
template <typename T>
struct EnumOf<std::optional<T>> {
    using type = T;
};

// The field of a choice kept in the member `M`; its enum's values follow the row's choices.
template <auto M>
constexpr ChoiceField choice_field() {
    return [](Settings& s, std::size_t index) {
        using Enum = typename EnumOf<std::remove_cvref_t<decltype(s.*M)>>::type;
        s.*M = static_cast<Enum>(index);
    };
}

constexpr std::string_view kTlsChoices[] = {"auto", "required", "off"};
constexpr std::string_view kConnectionChoices[] = {"kept", "per_operation"};
constexpr std::string_view kCycleLinesChoices[] = {"every", "changes"};

constexpr Default kNone = std::string_view();
constexpr bool kSecret = true;
constexpr bool kPlain = false;

// One setting per row (and its dialog field below it, when it has one): key, kind, need,
// default, secret, field in Settings, {dialog's group, label, hint, files}, choices.
// clang-format off
constexpr SettingRow kTable[] = {
    {"db_host", Kind::text, Need::required, kNone, kPlain, &Settings::db_host,
        {Group::database, "Database &host",
         "Name or address of the MySQL/MariaDB server; several: host:port,host:port"}},
    {"db_port", Kind::port, Need::optional, std::int64_t{kDefaultDbPort}, kPlain,
        &Settings::db_port,
        {Group::database, "&Port", "Its TCP port: 3306 unless the server was set up otherwise"}},
    {"db_name", Kind::text, Need::required, kNone, kPlain, &Settings::db_name,
        {Group::database, "Database &name",
         "The database that holds the tables comando and usuarios"}},
    {"db_user", Kind::text, Need::required, kNone, kPlain, &Settings::db_user,
        {Group::database, "&User", "Needs SELECT, UPDATE on comando and INSERT on usuarios"}},
    {"db_password", Kind::text, Need::required_may_be_empty, kNone, kSecret, &Settings::db_password,
        {Group::database, "Pass&word", "Password of that user; may be empty"}},
    {"db_tls", Kind::choice, Need::optional, std::string_view("auto"), kPlain,
        choice_field<&Settings::db_tls>(), {}, kTlsChoices},
    {"db_tls_ca", Kind::text, Need::optional, kNone, kPlain, &Settings::db_tls_ca,
        {Group::database_more, "Database CA &file",
         "CA (PEM) that signed a remote server's certificate, when it is not a public one",
         "PEM certificates (*.pem *.crt)"}},
    {"db_server_public_key", Kind::text, Need::optional, kNone, kPlain,
        &Settings::db_server_public_key},
    {"db_connection", Kind::choice, Need::optional, std::string_view("kept"), kPlain,
        choice_field<&Settings::db_connection>(), {}, kConnectionChoices},
    {"smtp_server", Kind::text, Need::optional, kNone, kPlain, &Settings::smtp_server,
        {Group::optional, "S&MTP server",
         "For e-mails asked by #E: host, or host:port when not 587; may stay empty"}},
    {"sheet_key", Kind::text, Need::required, kNone, kPlain, &Settings::sheet_key,
        {Group::account_sheet, "Account &sheet",
         "The account sheet's address (https://docs.google.com/spreadsheets/d/…) or its key"}},
    {"service_account_key", Kind::text, Need::required, kNone, kPlain,
        &Settings::service_account_key,
        {Group::account_sheet, "Service-account &key",
         "The Google service account's JSON key file; share the sheet with its client_email",
         "JSON key (*.json)"}},
    {"sheets_api_url", Kind::text, Need::optional,
        std::string_view("https://sheets.googleapis.com/v4"), kPlain, &Settings::sheets_api_url},
    {"login_email", Kind::text, Need::optional, kNone, kPlain, &Settings::login_email,
        {Group::optional, "Sign-in &e-mail",
         "Fills in the sign-in screen's e-mail field; may stay empty"}},
    {"login_password", Kind::text, Need::optional, kNone, kSecret, &Settings::login_password},
    {"extra_ports", Kind::text_list, Need::optional, kNone, kPlain, &Settings::extra_ports},
    {"tls_ca_file", Kind::text, Need::optional, kNone, kPlain, &Settings::tls_ca_file},
    {"port", Kind::text, Need::optional, kNone, kPlain, &Settings::port},
    {"board_settle_ms", Kind::milliseconds, Need::optional, std::int64_t{1000}, kPlain,
        &Settings::board_settle_ms},
    // No default here: each program has its own (startup/settings_step.h).
    {"cycle_lines", Kind::choice, Need::optional, kNone, kPlain,
        choice_field<&Settings::cycle_lines>(), {}, kCycleLinesChoices},
    {"metrics_file", Kind::text, Need::optional, kNone, kPlain, &Settings::metrics_file},
    {"instance", Kind::text, Need::optional, kNone, kPlain, &Settings::instance},
};
// clang-format on

// Sets `row`'s field to its default.
void set_default(Settings& s, const SettingRow& row) {
    if (const auto* number = std::get_if<std::int64_t>(&row.default_value)) {
        if (const auto* port = std::get_if<std::uint16_t Settings::*>(&row.field))
            s.** port = static_cast<std::uint16_t>(*number);
        else if (const auto* whole = std::get_if<int Settings::*>(&row.field))
            s.** whole = static_cast<int>(*number);
        return;
    }
    const std::string_view text = std::get<std::string_view>(row.default_value);
    if (text.empty()) return;
    if (const auto* field = std::get_if<std::string Settings::*>(&row.field)) {
        s.** field = std::string(text);
    } else if (const auto* choose = std::get_if<ChoiceField>(&row.field)) {
        const auto at = std::find(row.choices.begin(), row.choices.end(), text);
        (*choose)(s, static_cast<std::size_t>(at - row.choices.begin()));
    }
}

}  // namespace

Settings::Settings() {
    for (const SettingRow& row : kTable) set_default(*this, row);
}

std::span<const SettingRow> setting_table() {
    return kTable;
}

const SettingRow* setting_row(std::string_view key) {
    const auto it = std::find_if(std::begin(kTable), std::end(kTable),
                                 [&](const SettingRow& row) { return row.key == key; });
    return it == std::end(kTable) ? nullptr : &*it;
}

std::string setting_variable(std::string_view key) {
    std::string name = "TARVIK_";
    for (char c : key) name += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return name;
}

}  // namespace tarvik

#include "common/settings.h"

#include <toml++/toml.h>

#include <charconv>
#include <cstdlib>
#include <sstream>
#include <string_view>
#include <vector>

#include "common/secret_files.h"

namespace tarvik {
namespace {

Settings g_settings;

// required: the key must be given and not empty; required_may_be_empty: given, possibly empty
// (an empty database password is a real one).
enum class Need { required, required_may_be_empty, optional };

// Each key with the text field it fills; db_port and extra_ports have no text field and are
// converted in assign(). A key with choices takes only one of them.
struct Key {
    const char* name;
    Need need;
    std::string Settings::*field;
    std::vector<std::string_view> choices = {};
};

const Key kKeys[] = {
    {"db_host", Need::required, &Settings::db_host},
    {"db_name", Need::required, &Settings::db_name},
    {"db_user", Need::required, &Settings::db_user},
    {"db_password", Need::required_may_be_empty, &Settings::db_password},
    {"sheet_key", Need::required, &Settings::sheet_key},
    {"service_account_key", Need::required, &Settings::service_account_key},
    {"db_port", Need::optional, nullptr},
    {"smtp_server", Need::optional, &Settings::smtp_server},
    {"login_email", Need::optional, &Settings::login_email},
    {"login_password", Need::optional, &Settings::login_password},
    {"sheets_api_url", Need::optional, &Settings::sheets_api_url},
    {"extra_ports", Need::optional, nullptr},
    {"tls_ca_file", Need::optional, &Settings::tls_ca_file},
    {"port", Need::optional, &Settings::port},
    {"db_tls", Need::optional, &Settings::db_tls, {"auto", "required", "off"}},
    {"db_tls_ca", Need::optional, &Settings::db_tls_ca},
    {"db_connection", Need::optional, &Settings::db_connection, {"kept", "per_operation"}},
    {"board_settle_ms", Need::optional, nullptr},
};

// A parser message without the text it quotes from the file, which may be a secret: toml++ says
// what it expected and then what it saw ("expected '=', saw 'x'"), or names what it could not
// take ("'123...' is not representable in 64 bits", "unknown escape sequence '\q'").
std::string without_content(std::string_view description) {
    if (const std::size_t saw = description.find(", saw "); saw != std::string_view::npos) {
        description = description.substr(0, saw);
    }
    if (description.find(": expected ") != std::string_view::npos) return std::string(description);
    std::string out;
    for (std::size_t i = 0; i < description.size(); ++i) {
        if (description[i] != '\'') {
            out += description[i];
            continue;
        }
        const std::size_t close = description.find('\'', i + 1);
        if (close == std::string_view::npos) break;  // an unmatched quote: drop the rest
        if (out.ends_with(": ")) out += "the value";
        i = close;
    }
    while (out.ends_with(' ')) out.pop_back();
    std::string tidy;  // one blank where a dropped quote left two
    for (char c : out) {
        if (c == ' ' && tidy.ends_with(' ')) continue;
        tidy += c;
    }
    return tidy;
}

bool allowed(const Key& key, const std::string& value, std::vector<std::string>& problems) {
    if (key.choices.empty()) return true;
    for (std::string_view choice : key.choices) {
        if (value == choice) return true;
    }
    std::string msg = std::string(key.name) + ": expected";
    for (std::size_t i = 0; i < key.choices.size(); ++i) {
        msg += i == 0 ? " \"" : i + 1 == key.choices.size() ? " or \"" : ", \"";
        msg += std::string(key.choices[i]) + "\"";
    }
    problems.push_back(msg + ", not \"" + value + "\"");
    return false;
}

std::string env_name(std::string_view key) {
    std::string name = "TARVIK_";
    for (char c : key) name += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return name;
}

std::vector<std::string> split_commas(const std::string& text) {
    std::vector<std::string> out;
    std::string item;
    std::istringstream in(text);
    while (std::getline(in, item, ',')) {
        if (!item.empty()) out.push_back(item);
    }
    return out;
}

// One raw value per key: a text, or a list of texts for extra_ports.
struct Raw {
    std::optional<std::string> text;
    std::optional<std::vector<std::string>> list;
};

Raw from_toml(const toml::node& node, std::string_view key, std::vector<std::string>& problems) {
    Raw raw;
    if (auto s = node.value<std::string>(); s && node.is_string()) {
        raw.text = *s;
    } else if (node.is_integer()) {
        raw.text = std::to_string(*node.value<std::int64_t>());
    } else if (const toml::array* arr = node.as_array()) {
        std::vector<std::string> items;
        for (const toml::node& item : *arr) {
            if (!item.is_string()) {
                problems.push_back(std::string(key) + ": every element must be a text");
                return raw;
            }
            items.push_back(*item.value<std::string>());
        }
        raw.list = std::move(items);
    } else {
        problems.push_back(std::string(key) + ": expected a text");
    }
    return raw;
}

std::uint16_t parse_port(const std::string& text, std::vector<std::string>& problems) {
    unsigned value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value == 0 || value > 65535) {
        problems.push_back("db_port: not a port number (1 to 65535)");
        return 3306;
    }
    return static_cast<std::uint16_t>(value);
}

// Milliseconds from 0 to a minute.
int parse_settle_ms(const std::string& text, std::vector<std::string>& problems) {
    constexpr int kMax = 60000;
    int value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value < 0 || value > kMax) {
        problems.push_back("board_settle_ms: expected a whole number of milliseconds from 0 to " +
                           std::to_string(kMax));
        return 1000;
    }
    return value;
}

void assign(Settings& s, const Key& key, const Raw& raw, std::vector<std::string>& problems) {
    const std::string_view name = key.name;
    if (name == "extra_ports") {
        if (raw.list)
            s.extra_ports = *raw.list;
        else if (raw.text)
            s.extra_ports = split_commas(*raw.text);
        return;
    }
    if (!raw.text) {
        if (raw.list) problems.push_back(std::string(name) + ": expected a text, not a list");
        return;
    }
    if (name == "db_port")
        s.db_port = parse_port(*raw.text, problems);
    else if (name == "board_settle_ms")
        s.board_settle_ms = parse_settle_ms(*raw.text, problems);
    else if (allowed(key, *raw.text, problems))
        s.*key.field = *raw.text;
}

}  // namespace

Environment process_environment() {
    return [](const std::string& name) -> std::optional<std::string> {
        const char* value = std::getenv(name.c_str());
        if (value == nullptr) return std::nullopt;
        return std::string(value);
    };
}

Settings load_settings(const std::filesystem::path& file, const Environment& env) {
    std::vector<std::string> problems;
    toml::table table;
    std::error_code ec;
    if (!std::filesystem::exists(file, ec)) {
        problems.push_back(file.string() +
                           " not found (copy settings.example.toml and fill it in)");
    } else if (std::optional<std::string> denied = permission_problem(file)) {
        throw SettingsError(*denied);
    } else {
        try {
            table = toml::parse_file(file.string());
        } catch (const toml::parse_error& e) {
            std::ostringstream msg;
            msg << file.string() << ": line " << e.source().begin.line << ", column "
                << e.source().begin.column << ": " << without_content(e.description());
            throw SettingsError(msg.str());
        }
    }

    Settings s;
    std::vector<std::string> missing;
    for (const Key& key : kKeys) {
        Raw raw;
        if (const toml::node* node = table.get(key.name))
            raw = from_toml(*node, key.name, problems);
        const bool may_be_empty = key.need == Need::required_may_be_empty;
        // An empty variable means "not set", except where the empty value is a real one.
        if (auto value = env(env_name(key.name)); value && (!value->empty() || may_be_empty))
            raw = Raw{*value, std::nullopt};
        const bool present = (raw.text && (!raw.text->empty() || may_be_empty)) || raw.list;
        if (!present) {
            if (key.need != Need::optional) missing.push_back(key.name);
            continue;
        }
        assign(s, key, raw, problems);
    }
    for (const std::string& key : missing) {
        problems.push_back("missing setting " + key + " (set it in " + file.string() + " or " +
                           env_name(key) + ")");
    }
    if (!problems.empty()) {
        std::string msg = "Settings incomplete:";
        for (const std::string& p : problems) msg += "\n  " + p;
        throw SettingsError(msg);
    }
    return s;
}

const Settings& settings() {
    return g_settings;
}

void set_settings(Settings value) {
    g_settings = std::move(value);
}

}  // namespace tarvik

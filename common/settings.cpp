#include "common/settings.h"

#include <toml++/toml.h>

#include "common/setting_table.h"
#include "common/setting_words.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string_view>
#include <vector>

#include "common/file_text.h"
#include "common/secret_files.h"

extern char** environ;

namespace tarvik {
namespace {

Settings g_settings;

using Kind = SettingKind;
using Need = SettingNeed;

// A key's choices as the messages name them: "auto", "required" or "off".
std::string choice_list(const SettingRow& row) {
    std::string out;
    for (std::size_t i = 0; i < row.choices.size(); ++i) {
        out += i == 0 ? "\"" : i + 1 == row.choices.size() ? " or \"" : ", \"";
        out += std::string(row.choices[i]) + "\"";
    }
    return out;
}

// The index of `value` among the row's choices, or nothing (and the problem).
std::optional<std::size_t> chosen(const SettingRow& row, const std::string& value,
                                  std::vector<std::string>& problems) {
    const auto at = std::find(row.choices.begin(), row.choices.end(), value);
    if (at != row.choices.end()) return static_cast<std::size_t>(at - row.choices.begin());
    problems.push_back(std::string(row.key) + ": expected " + choice_list(row) + ", not \"" +
                       value + "\"");
    return std::nullopt;
}

constexpr std::string_view kPrefix = "TARVIK_";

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

// What a TOML value is, in the words of the messages.
const char* kind_of(const toml::node& node) {
    switch (node.type()) {
        case toml::node_type::string:
            return "a text";
        case toml::node_type::integer:
            return "a whole number";
        case toml::node_type::floating_point:
            return "a fraction number";
        case toml::node_type::boolean:
            return "true or false";
        case toml::node_type::date:
        case toml::node_type::time:
        case toml::node_type::date_time:
            return "a date or time";
        case toml::node_type::array:
            return "a list";
        case toml::node_type::table:
            return "a [section]";
        case toml::node_type::none:
            break;
    }
    return "nothing";
}

// What a key takes, for the message about a value of another kind.
std::string expected_kind(const SettingRow& row) {
    switch (row.kind) {
        case Kind::port:
            return "a whole number (a port, 1 to 65535)";
        case Kind::milliseconds:
            return "a whole number (milliseconds, 0 to 60000)";
        case Kind::text_list:
            return "a list of texts";
        case Kind::choice:
            return "a text in double quotes (" + choice_list(row) + ")";
        case Kind::text:
            break;
    }
    return "a text in double quotes";
}

Raw from_toml(const toml::node& node, const SettingRow& row, std::vector<std::string>& problems) {
    Raw raw;
    const auto wrong = [&](const toml::node& found, const std::string& where) {
        problems.push_back(std::string(row.key) + ": expected " + expected_kind(row) + ", not " +
                           kind_of(found) + where);
    };
    const bool list_key = row.kind == Kind::text_list;
    if (node.is_string()) {
        raw.text = *node.value<std::string>();
    } else if (node.is_integer() && !list_key) {
        raw.text = std::to_string(*node.value<std::int64_t>());
    } else if (const toml::array* arr = node.as_array(); arr && list_key) {
        std::vector<std::string> items;
        for (std::size_t i = 0; i < arr->size(); ++i) {
            const toml::node& item = *arr->get(i);
            if (!item.is_string()) {
                wrong(item, " (item " + std::to_string(i + 1) + " of the list)");
                return raw;
            }
            items.push_back(*item.value<std::string>());
        }
        raw.list = std::move(items);
    } else {
        wrong(node, "");
    }
    return raw;
}

// A whole number from `least` to `most`, or nothing.
std::optional<int> whole_number(const std::string& text, int least, int most) {
    int value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value < least || value > most)
        return std::nullopt;
    return value;
}

// The longest wait after the port opens: a minute.
constexpr int kMostSettleMs = 60000;

void assign(Settings& s, const SettingRow& row, const Raw& raw,
            std::vector<std::string>& problems) {
    const std::string key(row.key);
    if (const auto* list = std::get_if<std::vector<std::string> Settings::*>(&row.field)) {
        if (raw.list)
            s.** list = *raw.list;
        else if (raw.text)
            s.** list = split_commas(*raw.text);
        return;
    }
    if (!raw.text) return;
    if (const auto* text = std::get_if<std::string Settings::*>(&row.field)) {
        s.** text = *raw.text;
    } else if (const auto* port = std::get_if<std::uint16_t Settings::*>(&row.field)) {
        if (const auto value = whole_number(*raw.text, 1, 65535))
            s.** port = static_cast<std::uint16_t>(*value);
        else
            problems.push_back(key + ": not a port number (1 to 65535)");
    } else if (const auto* ms = std::get_if<int Settings::*>(&row.field)) {
        if (const auto value = whole_number(*raw.text, 0, kMostSettleMs))
            s.** ms = *value;
        else
            problems.push_back(key + ": expected a whole number of milliseconds from 0 to " +
                               std::to_string(kMostSettleMs));
    } else if (const auto* choose = std::get_if<ChoiceField>(&row.field)) {
        if (const auto index = chosen(row, *raw.text, problems)) (*choose)(s, *index);
    }
}

// The TARVIK_ variables the program reads that are not settings, so setting them draws no
// warning. The tests' and scripts' own variables do not begin with TARVIK_.
constexpr const char* kOtherVariables[] = {
    "TARVIK_QUIT_WHEN_SHOWN",  // the window ends once shown (start-up measurements)
};

// One warning for each key of the file and each TARVIK_ variable that nothing reads, with the
// nearest known name when one is close.
std::vector<std::string> unknown_names(const std::filesystem::path& file, const toml::table& table,
                                       const std::vector<std::string>& variables) {
    std::vector<std::string> keys;
    std::vector<std::string> known_variables;
    for (const SettingRow& row : setting_table()) {
        keys.emplace_back(row.key);
        known_variables.push_back(setting_variable(row.key));
    }
    std::vector<std::string> all_variables = known_variables;
    all_variables.insert(all_variables.end(), std::begin(kOtherVariables),
                         std::end(kOtherVariables));

    const auto warning = [](std::string what, const std::string& name,
                            const std::vector<std::string>& known) {
        what += name;
        if (const auto near = detail::nearest_name(name, known)) {
            what += "; did you mean " + *near + "?";
        } else {
            what += " (it is not read; settings.example.toml lists the known ones)";
        }
        return what;
    };
    std::vector<std::string> warnings;
    for (const auto& [name, node] : table) {
        const std::string key(name.str());
        if (std::find(keys.begin(), keys.end(), key) != keys.end()) continue;
        warnings.push_back(warning(file.string() + ": unknown setting ", key, keys));
    }
    for (const std::string& variable : variables) {
        if (std::find(all_variables.begin(), all_variables.end(), variable) !=
            all_variables.end()) {
            continue;
        }
        warnings.push_back(warning("unknown variable ", variable, known_variables));
    }
    return warnings;
}

}  // namespace

std::vector<std::string_view> setting_keys() {
    std::vector<std::string_view> keys;
    for (const SettingRow& row : setting_table()) keys.push_back(row.key);
    return keys;
}

Environment process_environment() {
    return [](const std::string& name) -> std::optional<std::string> {
        const char* value = std::getenv(name.c_str());
        if (value == nullptr) return std::nullopt;
        return std::string(value);
    };
}

namespace {

// What one reading of a file's table and the environment gives.
struct Reading {
    Settings settings;
    std::vector<std::string> problems;  // values that cannot be used, then the missing keys
    std::vector<std::string> from_environment;
    std::vector<std::string> in_file;
};

Reading read(const std::filesystem::path& file, const toml::table& table, const Environment& env,
             const std::vector<std::string>& variables) {
    Reading r;
    r.settings.warnings = unknown_names(file, table, variables);
    std::vector<std::string> missing;
    for (const SettingRow& row : setting_table()) {
        const std::string key(row.key);
        Raw raw;
        if (const toml::node* node = table.get(key)) {
            r.in_file.push_back(key);
            raw = from_toml(*node, row, r.problems);
            if (row.secret && !(raw.text && raw.text->empty()))
                r.settings.secrets_in_file.push_back(key);
        }
        const bool may_be_empty = row.need == Need::required_may_be_empty;
        // An empty variable means "not set", except where the empty value is a real one.
        if (auto value = env(setting_variable(key)); value && (!value->empty() || may_be_empty)) {
            r.from_environment.push_back(key);
            raw = Raw{*value, std::nullopt};
        }
        const bool present = (raw.text && (!raw.text->empty() || may_be_empty)) || raw.list;
        if (!present) {
            if (row.need != Need::optional) missing.push_back(key);
            continue;
        }
        assign(r.settings, row, raw, r.problems);
    }
    for (const std::string& key : missing) {
        r.problems.push_back("missing setting " + key + " (set it in " + file.string() + " or " +
                             setting_variable(key) + ")");
    }
    return r;
}

std::string syntax_failure(const std::filesystem::path& file, const toml::parse_error& e) {
    std::ostringstream msg;
    msg << file.string() << ": line " << e.source().begin.line << ", column "
        << e.source().begin.column << ": " << detail::plain_toml_error(e.description());
    return msg.str();
}

// The lines of a text that is not TOML which are settings on their own (a key = value on one
// line, before any [section]), each key once: what can still be read of it.
toml::table readable_lines(std::string_view text) {
    std::string kept;
    std::vector<std::string> keys;
    std::size_t from = 0;
    while (from < text.size()) {
        std::size_t end = text.find('\n', from);
        if (end == std::string_view::npos) end = text.size();
        const std::string line(text.substr(from, end - from));
        from = end + 1;
        const std::size_t first = line.find_first_not_of(" \t");
        if (first != std::string::npos && line[first] == '[') break;
        try {
            const toml::table one = toml::parse(line);
            if (one.size() != 1) continue;
            const std::string key(one.cbegin()->first.str());
            if (std::find(keys.begin(), keys.end(), key) != keys.end()) continue;
            keys.push_back(key);
            kept += line + "\n";
        } catch (const toml::parse_error&) {
        }
    }
    return toml::parse(kept);
}

// `text` is the file's content, nullopt when there is no file.
GivenSettings given(const std::optional<std::string_view>& text, const std::filesystem::path& file,
                    const Environment& env, const std::vector<std::string>& variables) {
    toml::table table;
    std::string syntax;
    if (text) {
        try {
            table = toml::parse(*text, file.string());
        } catch (const toml::parse_error& e) {
            syntax = syntax_failure(file, e);
            table = readable_lines(*text);
        }
    }
    Reading r = read(file, table, env, variables);
    if (!syntax.empty()) {
        // What a file that is not TOML holds is not known: it is judged as if it held secrets.
        r.settings.secrets_in_file.clear();
        for (const SettingRow& row : setting_table()) {
            if (row.secret) r.settings.secrets_in_file.emplace_back(row.key);
        }
    }
    GivenSettings out{std::move(r.settings), std::move(r.from_environment), std::move(r.in_file),
                      syntax};
    if (!text) {
        r.problems.insert(r.problems.begin(),
                          file.string() + " not found (copy settings.example.toml and fill it in)");
    }
    if (out.failure.empty() && !r.problems.empty()) {
        // A mistyped key often is the missing one: its warning goes with the failure.
        out.failure = "Settings incomplete:";
        for (const std::string& p : r.problems) out.failure += "\n  " + p;
        for (const std::string& w : out.settings.warnings) out.failure += "\n  " + w;
    }
    return out;
}

Settings checked(GivenSettings given) {
    if (!given.failure.empty()) throw SettingsError(given.failure);
    return std::move(given.settings);
}

}  // namespace

GivenSettings given_settings(const std::filesystem::path& file, const Environment& env,
                             const std::vector<std::string>& variables) {
    std::error_code ec;
    if (!std::filesystem::exists(file, ec)) return given(std::nullopt, file, env, variables);
    if (std::optional<std::string> denied = permission_problem(file)) {
        GivenSettings out = given(std::string_view(), file, env, variables);
        out.failure = *denied;
        return out;
    }
    std::string text;
    try {
        text = read_file_text(file);
    } catch (const FileReadError& e) {
        GivenSettings out = given(std::string_view(), file, env, variables);
        out.failure = e.what();
        return out;
    }
    return given(std::string_view(text), file, env, variables);
}

Settings load_settings(const std::filesystem::path& file, const Environment& env,
                       const std::vector<std::string>& variables) {
    return checked(given_settings(file, env, variables));
}

Settings parse_settings(std::string_view text, const std::filesystem::path& file,
                        const Environment& env, const std::vector<std::string>& variables) {
    return checked(given(text, file, env, variables));
}

std::vector<std::string> tarvik_variable_names() {
    std::vector<std::string> names;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view text = *entry;
        if (!text.starts_with(kPrefix)) continue;
        names.emplace_back(text.substr(0, text.find('=')));
    }
    return names;
}

const Settings& settings() {
    return g_settings;
}

void set_settings(Settings value) {
    g_settings = std::move(value);
}

}  // namespace tarvik

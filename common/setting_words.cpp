#include "common/setting_words.h"

#include <algorithm>
#include <cctype>

namespace tarvik::detail {
namespace {

struct Plain {
    std::string_view parser_says;  // a piece of the parser's description
    std::string_view meaning;
};

// The parser's complaints that a person meets when editing settings by hand, most specific first.
constexpr Plain kPlain[] = {
    {"could not determine value type",
     "a text must be written in double quotes (db_tls = \"off\"); only numbers and true/false "
     "go without"},
    {"unescaped control characters", "a text is not closed: its closing \" is missing"},
    {"unknown escape sequence",
     "a backslash in double quotes starts an escape: write \\\\ for one backslash, or put the "
     "text in single quotes"},
    {"expected '='",
     "a setting is written as key = value on one line; the = is missing, or the key holds a "
     "blank or a sign other than letters, digits, _ and -"},
    {"expected a comment or whitespace",
     "something follows the value on its line: one setting per line, and # before a comment"},
    {"expected comma or closing ']'",
     "the items of a list are separated by commas and closed by ]"},
    {"encountered end-of-file", "the file ends inside a list or a text: a ] or a quote is missing"},
    {"expected value", "the value after = is missing"},
    {"expected keys, tables, whitespace or comments",
     "this line cannot begin a setting: a setting is written as key = value"},
    {"parsing table header", "a [section] line is not closed by ]; settings need no sections"},
    {"not representable in 64 bits", "the number is too large"},
    {"expected 'true'", "true and false are written whole, in lower case"},
    {"expected 'false'", "true and false are written whole, in lower case"},
    {"underscores must be followed by digits", "an _ in a number must stand between two digits"},
    {"expected decimal digit",
     "a number holds a sign that is not a digit; a text must be written in double quotes"},
};

// The name inside the first pair of single quotes of `text`, if any.
std::optional<std::string> quoted_name(std::string_view text) {
    const std::size_t open = text.find('\'');
    if (open == std::string_view::npos) return std::nullopt;
    const std::size_t close = text.find('\'', open + 1);
    if (close == std::string_view::npos) return std::nullopt;
    return std::string(text.substr(open + 1, close - open - 1));
}

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Edits between a and b: insertions, deletions, changes, and swaps of neighbouring letters.
std::size_t distance(const std::string& a, const std::string& b) {
    const std::size_t n = a.size(), m = b.size();
    std::vector<std::vector<std::size_t>> d(n + 1, std::vector<std::size_t>(m + 1));
    for (std::size_t i = 0; i <= n; ++i) d[i][0] = i;
    for (std::size_t j = 0; j <= m; ++j) d[0][j] = j;
    for (std::size_t i = 1; i <= n; ++i) {
        for (std::size_t j = 1; j <= m; ++j) {
            const std::size_t change = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + change});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
            }
        }
    }
    return d[n][m];
}

}  // namespace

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

std::string plain_toml_error(std::string_view description) {
    const std::string parser = without_content(description);
    // A key or a section given twice: the parser quotes its name, which is no value.
    if (description.find("cannot redefine existing") != std::string_view::npos) {
        const std::optional<std::string> name = quoted_name(description);
        return (name ? name->c_str() : std::string("a key")) +
               std::string(" is given twice; give each setting once (") + parser + ")";
    }
    for (const Plain& plain : kPlain) {
        if (description.find(plain.parser_says) != std::string_view::npos) {
            return std::string(plain.meaning) + " (" + parser + ")";
        }
    }
    return parser;
}

std::optional<std::string> nearest_name(std::string_view name,
                                        const std::vector<std::string>& known) {
    const std::string wanted = lower(name);
    std::optional<std::string> best;
    std::size_t best_distance = 0;
    for (const std::string& candidate : known) {
        const std::string other = lower(candidate);
        std::size_t d = distance(wanted, other);
        // A name that holds the other whole ("password" in "db_password") is as good as a typo.
        const bool holds =
            std::min(wanted.size(), other.size()) >= 4 &&
            (other.find(wanted) != std::string::npos || wanted.find(other) != std::string::npos);
        const std::size_t bound = std::max<std::size_t>(2, wanted.size() / 3);
        if (d > bound && !holds) continue;
        if (holds) d = std::min(d, bound);
        if (!best || d < best_distance) {
            best = candidate;
            best_distance = d;
        }
    }
    return best;
}

}  // namespace tarvik::detail

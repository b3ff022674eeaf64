#include "common/settings_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <toml++/toml.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>

#include "common/secret_files.h"
#include "common/settings.h"
#include "common/text.h"

namespace tarvik {
namespace {

using Value = std::variant<std::string, std::int64_t>;

// Where a key's value stands in the text (bytes [from, to)), and what it is when it could be read.
struct Place {
    std::size_t from = 0;
    std::size_t to = 0;
    std::optional<Value> current;
};

struct Layout {
    std::multimap<std::string, Place> values;
    std::size_t insert_at = 0;  // where added keys go: a line's start, or the text's end
};

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Where each line begins; the first after a byte-order mark, which the parser does not count.
std::vector<std::size_t> line_starts(std::string_view text) {
    std::vector<std::size_t> starts{text.starts_with(kByteOrderMark) ? kByteOrderMark.size() : 0};
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n') starts.push_back(i + 1);
    }
    return starts;
}

std::size_t next_line(std::string_view text, std::size_t at) {
    const std::size_t end = text.find('\n', at);
    return end == std::string_view::npos ? text.size() : end + 1;
}

// The byte offset of a parser position: its line and column count from 1, the column in
// characters (UTF-8 sequences), not bytes.
std::size_t offset(std::string_view text, const std::vector<std::size_t>& starts,
                   const toml::source_position& at) {
    if (at.line == 0 || at.line > starts.size()) return text.size();
    std::size_t i = starts[at.line - 1];
    for (toml::source_index c = 1; c < at.column && i < text.size(); ++c) {
        ++i;
        while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
    }
    return i;
}

std::optional<Value> value_of(const toml::node& node) {
    if (const auto text = node.value_exact<std::string>()) return Value(*text);
    if (const auto whole = node.value_exact<std::int64_t>()) return Value(*whole);
    return std::nullopt;
}

// The top-level values of a text that is TOML, placed by the parser.
Layout parsed_layout(std::string_view text, const toml::table& table) {
    const std::vector<std::size_t> starts = line_starts(text);
    Layout layout;
    std::optional<std::size_t> last_value_end;
    std::optional<std::size_t> first_section;
    for (const auto& [key, node] : table) {
        const bool section =
            (node.is_table() && !node.as_table()->is_inline()) || node.is_array_of_tables();
        const toml::source_region& where = node.source();
        if (section) {
            const std::size_t at =
                starts[std::min<std::size_t>(where.begin.line, starts.size()) - 1];
            first_section = std::min(first_section.value_or(at), at);
            continue;
        }
        const Place place{offset(text, starts, where.begin), offset(text, starts, where.end),
                          value_of(node)};
        layout.values.emplace(std::string(key.str()), place);
        last_value_end = std::max(last_value_end.value_or(0), place.to);
    }
    if (last_value_end) {
        layout.insert_at = next_line(text, *last_value_end);
    } else {
        layout.insert_at = first_section.value_or(text.size());
    }
    return layout;
}

bool bare_key_char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-';
}

// The top-level "key = value" lines of a text that is not TOML, read one by one: a line that is
// TOML on its own is placed by the parser, any other from after its "=" to its end.
Layout line_layout(std::string_view text) {
    Layout layout;
    for (std::size_t at = text.starts_with(kByteOrderMark) ? kByteOrderMark.size() : 0;
         at < text.size();) {
        const std::size_t end = next_line(text, at);
        std::size_t content_end = end;
        while (content_end > at && (text[content_end - 1] == '\n' || text[content_end - 1] == '\r'))
            --content_end;
        const std::string_view line = text.substr(at, content_end - at);
        const std::size_t first = line.find_first_not_of(" \t");
        if (first != std::string_view::npos && line[first] == '[') break;
        std::size_t k = first == std::string_view::npos ? line.size() : first;
        while (k < line.size() && bare_key_char(line[k])) ++k;
        const std::size_t equals = line.find_first_not_of(" \t", k);
        if (first != std::string_view::npos && k > first && equals != std::string_view::npos &&
            line[equals] == '=') {
            const std::string key(line.substr(first, k - first));
            Place place{at + equals + 1, content_end, std::nullopt};
            try {
                const toml::table one = toml::parse(line);
                if (const toml::node* node = one.get(key)) {
                    const std::vector<std::size_t> starts = line_starts(line);
                    place.from = at + offset(line, starts, node->source().begin);
                    place.to = at + offset(line, starts, node->source().end);
                    place.current = value_of(*node);
                }
            } catch (const toml::parse_error&) {
                // The value is what is wrong: it is replaced whole, with a blank before it.
            }
            layout.values.emplace(key, place);
            layout.insert_at = end;
        }
        at = end;
    }
    if (layout.values.empty()) {
        layout.insert_at = 0;
        for (std::size_t at = 0; at < text.size(); at = next_line(text, at)) {
            const std::size_t first = text.find_first_not_of(" \t", at);
            if (first != std::string_view::npos && text[first] == '[') {
                layout.insert_at = at;
                return layout;
            }
        }
        layout.insert_at = text.size();
    }
    return layout;
}

// A TOML literal: a basic string with the escapes TOML requires, or a whole number.
std::string literal(const Value& value) {
    if (const auto* whole = std::get_if<std::int64_t>(&value)) return std::to_string(*whole);
    std::string out = "\"";
    for (const char c : std::get<std::string>(value)) {
        const auto u = static_cast<unsigned char>(c);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                if (u < 0x20 || u == 0x7F) {
                    char escaped[8];
                    std::snprintf(escaped, sizeof escaped, "\\u%04X", u);
                    out += escaped;
                } else {
                    out += c;
                }
        }
    }
    return out + "\"";
}

[[noreturn]] void fail(const std::filesystem::path& file, const std::string& what, int error) {
    throw SettingsError("cannot write " + file.string() + ": " + what + " (" +
                        std::strerror(error) + ")");
}

// The refusal of a link that someone other than the user saving could have planted. `named` is
// what the link names, followed to its end; null when that does not exist.
[[noreturn]] void untrusted_link(const std::filesystem::path& file,
                                 const std::filesystem::path& link, uid_t owner,
                                 const struct stat* named) {
    const uid_t me = ::geteuid();
    std::string what = "the symbolic link " + link.string() + " belongs to the user " +
                       user_name(owner) + ", not to " + user_name(me);
    if (me == 0) {
        what += named != nullptr ? ", and the file it names to the user " + user_name(named->st_uid)
                                 : ", and the file it names does not exist";
        what += "; a save as root follows a link only to a file of the link's own owner";
    } else {
        what += "; a save follows only its own user's links";
    }
    throw SettingsError("cannot write " + file.string() + ": " + what + ": remove the link (rm " +
                        text::shell_word(link.string()) +
                        ") and save again to write a file of its own there");
}

// The file that `file` names once its symbolic links are followed, each only when it belongs to
// the user saving or, for root, when its owner also owns the file it names: a link planted by
// someone else must not make this user replace a file of a third.
std::filesystem::path followed(const std::filesystem::path& file) {
    const uid_t me = ::geteuid();
    std::filesystem::path at = file;
    for (int hops = 0;; ++hops) {
        struct stat link {};
        if (::lstat(at.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) return at;
        if (hops == 40) fail(file, "cannot follow the link", ELOOP);
        std::error_code ec;
        std::filesystem::path next = std::filesystem::read_symlink(at, ec);
        if (ec) fail(file, "cannot follow the link", ec.value());
        if (next.is_relative()) next = at.parent_path() / next;
        struct stat named {};
        const bool exists = ::stat(next.c_str(), &named) == 0;
        if (link.st_uid != me && !(me == 0 && exists && named.st_uid == link.st_uid)) {
            untrusted_link(file, at, link.st_uid, exists ? &named : nullptr);
        }
        at = next.lexically_normal();
    }
}

}  // namespace

std::string edit_settings_text(std::string_view text, const std::vector<SettingValue>& values) {
    Layout layout;
    try {
        const toml::table table = toml::parse(text);
        layout = parsed_layout(text, table);
    } catch (const toml::parse_error&) {
        layout = line_layout(text);
    }
    const std::string newline = text.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";

    struct Replacement {
        std::size_t from, to;
        std::string with;
    };
    std::vector<Replacement> replacements;
    std::string added;
    for (const SettingValue& v : values) {
        const auto [first, last] = layout.values.equal_range(v.key);
        if (first == last) {
            if (v.add) added += v.key + " = " + literal(v.value) + newline;
            continue;
        }
        for (auto it = first; it != last; ++it) {
            const Place& place = it->second;
            if (place.current == v.value) continue;  // as written, unchanged
            const bool blank =
                place.from > 0 && (text[place.from - 1] == ' ' || text[place.from - 1] == '\t');
            replacements.push_back({place.from, place.to, (blank ? "" : " ") + literal(v.value)});
        }
    }

    std::string out(text);
    if (!added.empty()) {
        std::size_t at = layout.insert_at;
        if (at == out.size() && !out.empty() && out.back() != '\n') {
            out += newline;
            at = out.size();
        }
        out.insert(at, added);
    }
    std::sort(replacements.begin(), replacements.end(),
              [](const Replacement& a, const Replacement& b) { return a.from > b.from; });
    for (const Replacement& r : replacements) out.replace(r.from, r.to - r.from, r.with);
    return out;
}

std::string new_settings_text() {
    return "# Tarvik.IoT settings, written by its setup dialog (tarvik-iot --setup).\n"
           "# settings.example.toml lists every key and what it means.\n";
}

void write_settings_file(const std::filesystem::path& file, std::string_view text) {
    const std::filesystem::path target = followed(file);
    struct stat old {};
    const bool existing = ::stat(target.c_str(), &old) == 0;
    if (!existing && errno != ENOENT) fail(file, "cannot look at it", errno);

    const std::filesystem::path dir = target.has_parent_path() ? target.parent_path() : ".";
    std::string temp = (dir / ("." + target.filename().string() + ".XXXXXX")).string();
    const int fd = ::mkstemp(temp.data());  // 0600
    if (fd < 0) fail(file, "cannot make a new file in " + dir.string(), errno);
    const auto abandon = [&](const std::string& what, int error) {
        ::close(fd);
        ::unlink(temp.c_str());
        fail(file, what, error);
    };
    if (existing) {
        struct stat made {};
        ::fstat(fd, &made);
        if ((made.st_uid != old.st_uid || made.st_gid != old.st_gid) &&
            ::fchown(fd, old.st_uid, old.st_gid) != 0) {
            abandon("cannot keep its owner and group", errno);
        }
        // Its mode with the bits for others cleared (after fchown, which may clear set-id bits).
        if (::fchmod(fd, old.st_mode & 07770 & ~static_cast<mode_t>(S_IRWXO)) != 0) {
            abandon("cannot keep its mode", errno);
        }
    }
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) abandon("cannot write the new content", n < 0 ? errno : EIO);
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0) abandon("cannot sync the new content", errno);
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(temp.c_str());
        fail(file, "cannot write the new content", error);
    }
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        const int error = errno;
        ::unlink(temp.c_str());
        fail(file, "cannot replace it", error);
    }
    // The rename itself is made durable by syncing the folder.
    if (const int d = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY); d >= 0) {
        ::fsync(d);
        ::close(d);
    }
}

}  // namespace tarvik

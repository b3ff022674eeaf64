/*
 * Reads, edits and writes the e-mail account in the first entry of email.txt, and tries it at the
 * SMTP server. An edit runs in three stages: the text is parsed to make sure it holds an account,
 * Walk finds the byte ranges of the two values in the raw text, and the edited text is parsed
 * again and compared with the first parse. Checking and writing share planned(), so both reach
 * their verdict the same way. Problems travel back as text in the results, with parse errors
 * redacted because the file holds a password.
 */
#include "startup/email_login.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "common/settings.h"
#include "common/settings_file.h"
#include "datafiles/literal.h"
#include "relay/smtp_login.h"

namespace setup {
namespace {

using datafiles::Kind;
using datafiles::LiteralError;
using datafiles::LiteralValue;

constexpr const char* kLogin = "Usuario";
constexpr const char* kPassword = "Senha";

// A walk over the notation's text that knows where texts, comments and brackets are; enough to
// find the first entry's values without reading them.
class Walk {
  public:
    explicit Walk(std::string_view text) : text_(text) {}

    // Stops at the first character that belongs to a token, or at the end of the text. Callers
    // compare the result with the size before they index.
    std::size_t skip_blanks(std::size_t at) const {
        while (at < text_.size()) {
            const char c = text_[at];
            if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f') {
                ++at;
            } else if (c == '#') {
                // Stops on the newline, which the next turn skips as a blank; min() turns a
                // comment without a newline into the end of the text.
                at = std::min(text_.find('\n', at), text_.size());
            } else if (c == '\\' && at + 1 < text_.size() && text_[at + 1] == '\n') {
                at += 2;
            } else {
                break;
            }
        }
        return at;
    }

    // The end of the token at `at`; npos for a text left open.
    std::size_t token_end(std::size_t at) const {
        // Quoted texts are tried first, so a bracket, comma or # inside one is never taken for
        // structure. `at` must lie inside the text.
        if (const std::size_t quote = text_start(at); quote != npos) return text_end(quote);
        if (std::string_view("[]{}():,").find(text_[at]) != std::string_view::npos) return at + 1;
        std::size_t end = at;
        while (end < text_.size() &&
               std::string_view(" \t\r\n\f#[]{}():,'\"").find(text_[end]) == std::string_view::npos)
            ++end;
        // At least one character is taken, so a loop that steps from token to token always moves
        // on.
        return end == at ? at + 1 : end;
    }

    // One value from `at` up to (not taking) a `stops` character outside brackets: the start and
    // end of its last token, and where the stop is; npos when the text ends first.
    struct Span {
        std::size_t begin = npos;
        std::size_t end = npos;
        std::size_t stop = npos;
    };
    // For "(1, 2), 'x'" with the stops ",}" the comma at 2 is inside a bracket and is passed over;
    // the span begins at 0, ends at 6 and stops at 6. Blanks and comments between the last token
    // and the stop stay outside the span, so a replacement leaves them in place.
    Span value(std::size_t at, std::string_view stops) const {
        Span span;
        int depth = 0;
        for (at = skip_blanks(at); at < text_.size(); at = skip_blanks(at)) {
            const char c = text_[at];
            // Tested before the token is taken: a closing brace at depth 0 is then the stop and
            // does not count as an unmatched bracket.
            if (depth == 0 && stops.find(c) != std::string_view::npos) {
                span.stop = at;
                return span;
            }
            const std::size_t end = token_end(at);
            if (end == npos) return {};
            if (c == '[' || c == '{' || c == '(') ++depth;
            if (c == ']' || c == '}' || c == ')') --depth;
            // A closing bracket that was never opened gives the same empty span as a text that
            // ends too soon.
            if (depth < 0) return {};
            // Stays npos when the stop comes before any token, so callers must test begin as well
            // as stop.
            if (span.begin == npos) span.begin = at;
            span.end = end;
            at = end;
        }
        return {};
    }

    static constexpr std::size_t npos = std::string_view::npos;

  private:
    // Where the quote of a text at `at` is (after a prefix such as r or u); npos for no text.
    std::size_t text_start(std::size_t at) const {
        // Up to two prefix letters are passed, so rb'x' gives the quote at at + 2. A bare word
        // such as bar has no quote after its prefix letters and gives npos.
        std::size_t quote = at;
        while (quote < text_.size() && quote - at < 2 &&
               std::string_view("rRuUbBfF").find(text_[quote]) != std::string_view::npos)
            ++quote;
        if (quote < text_.size() && (text_[quote] == '\'' || text_[quote] == '"')) return quote;
        return npos;
    }

    std::size_t text_end(std::size_t quote) const {
        const char q = text_[quote];
        // An empty text is not mistaken for a triple quote: in '', the third character is a comma,
        // so the search starts at the second quote and ends there.
        const bool triple = text_.substr(quote, 3) == std::string(3, q);
        for (std::size_t at = quote + (triple ? 3 : 1); at < text_.size(); ++at) {
            const char c = text_[at];
            if (c == '\\') {
                // The character after a backslash is skipped, so an escaped quote does not close
                // the text and an escaped newline does not count as one left open.
                ++at;
            } else if (!triple && c == '\n') {
                return npos;
            } else if (c == q && (!triple || text_.substr(at, 3) == std::string(3, q))) {
                return at + (triple ? 3 : 1);
            }
        }
        return npos;
    }

    // A view, not a copy: the text must outlive the Walk and stay unchanged while its offsets are
    // in use.
    std::string_view text_;
};

// A text as the notation writes it, between single quotes.
std::string written(const std::string& text) {
    std::string out = "'";
    // Unsigned, so the bytes of UTF-8 letters compare above 0x20 and pass through as they are; as
    // negative values they would fall into the escape branch.
    for (const unsigned char c : text) {
        static const char* const kHex = "0123456789abcdef";
        if (c == '\\' || c == '\'') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7f) {
            out += "\\x";
            // The high and low half of the byte, one digit each: 0x1b is written as \x1b.
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "'";
}

std::string unreadable(const LiteralError& e) {
    // The error comes from parsing a string, so the file's name is added here.
    return e.in_file("email.txt").redacted();
}

// Compares what the token means and not how it is spelled, so 'Senha' matches in single or double
// quotes. A token that does not parse counts as some other key and is left alone.
bool is_key(std::string_view token, const char* key) {
    try {
        return datafiles::parse_literal(token).equals_text(key);
    } catch (const LiteralError&) {
        return false;
    }
}

// Whether `edited` holds the account and otherwise what `before` holds.
bool same_but_account(const LiteralValue& before, const LiteralValue& edited,
                      const std::string& login, const std::string& password) {
    // Relies on the caller having checked that `before` is a list whose first entry is a map;
    // equal sizes then make at(0) valid for `edited` too.
    if (edited.kind() != Kind::list || edited.size() != before.size()) return false;
    const LiteralValue old_account = before.at(0);
    const LiteralValue account = edited.at(0);
    if (account.kind() != Kind::map) return false;
    const auto login_value = account.find(std::string_view(kLogin));
    const auto password_value = account.find(std::string_view(kPassword));
    if (!login_value || !login_value->equals_text(login)) return false;
    if (!password_value || !password_value->equals_text(password)) return false;
    // Every other key of the old account must still be there with an equal value.
    for (const datafiles::MapEntry& entry : old_account.entries()) {
        if (entry.key.equals_text(kLogin) || entry.key.equals_text(kPassword)) continue;
        const auto now = account.find(entry.key);
        if (!now || !(*now == entry.value)) return false;
    }
    for (std::size_t i = 1; i < before.size(); ++i) {
        if (!(edited.at(i) == before.at(i))) return false;
    }
    return true;
}

std::string read_text(const std::filesystem::path& file, bool& ok) {
    // Binary, so line ends reach the edit as they stand in the file.
    std::ifstream in(file, std::ios::binary);
    ok = in.is_open();
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ok = ok && !in.bad();
    return text;
}

// The text write_email_account() would write, or the problem.
EmailEdit planned(const std::filesystem::path& file, const std::string& login,
                  const std::string& password) {
    std::error_code ec;
    // A missing file is no problem: the plan is then a whole new text.
    if (!std::filesystem::exists(file, ec)) return {new_email_text(login, password), ""};
    bool ok = false;
    const std::string text = read_text(file, ok);
    if (!ok) return {std::nullopt, "email.txt cannot be read; it was not changed"};
    return edit_email_account(text, login, password);
}

}  // namespace

EmailAccount read_email_account(const std::filesystem::path& file) {
    EmailAccount out;
    std::error_code ec;
    out.exists = std::filesystem::exists(file, ec);
    // A missing file comes back with `exists` false and no problem, which sets it apart from one
    // that is there but unusable.
    if (!out.exists) return out;
    try {
        const LiteralValue value = datafiles::read_literal_file(file);
        if (value.kind() != Kind::list || value.size() == 0 || value.at(0).kind() != Kind::map) {
            out.problem =
                "email.txt: its first entry is not the account ({'Usuario': ..., "
                "'Senha': ...})";
            return out;
        }
        const LiteralValue account = value.at(0);
        // A key the account lacks leaves its field empty without a problem.
        if (const auto login = account.find(std::string_view(kLogin)))
            out.login = datafiles::text_form(*login);
        if (const auto password = account.find(std::string_view(kPassword)))
            out.password = datafiles::text_form(*password);
    } catch (const LiteralError& e) {
        out.problem = e.redacted();
    }
    return out;
}

EmailEdit edit_email_account(const std::string& text, const std::string& login,
                             const std::string& password) {
    LiteralValue before;
    try {
        before = datafiles::parse_literal(text);
    } catch (const LiteralError& e) {
        return {std::nullopt, unreadable(e) + "; email.txt was not changed"};
    }
    const std::string not_account =
        "email.txt: its first entry is not the account ({'Usuario': ..., 'Senha': ...}); it was "
        "not changed";
    // The structure is settled on the parsed value first; the scan below only has to find
    // positions in it.
    if (before.kind() != Kind::list || before.size() == 0 || before.at(0).kind() != Kind::map)
        return {std::nullopt, not_account};

    // The account's braces and the places of its two values.
    const Walk walk(text);
    std::size_t at = walk.skip_blanks(0);
    // The scan handles a text that opens directly with [ and then {, with blanks or comments
    // between them. Another spelling is refused, even if it parsed to the same value.
    if (at >= text.size() || text[at] != '[') return {std::nullopt, not_account};
    at = walk.skip_blanks(at + 1);
    if (at >= text.size() || text[at] != '{') return {std::nullopt, not_account};
    const std::size_t open = at;
    struct Replace {
        std::size_t begin, end;
        std::string with;
    };
    // Offsets all refer to the original text, which stays untouched until the whole account has
    // been scanned.
    std::vector<Replace> replaces;
    bool has_login = false, has_password = false;
    for (at = open + 1;;) {
        at = walk.skip_blanks(at);
        // Tested at the top of each turn, which covers an empty account and a comma after the last
        // value.
        if (at < text.size() && text[at] == '}') break;
        const Walk::Span key = walk.value(at, ":");
        if (key.stop == Walk::npos || key.begin == Walk::npos) return {std::nullopt, not_account};
        // Both stops are needed: a comma ends a value in the middle, a brace the last one.
        const Walk::Span value = walk.value(key.stop + 1, ",}");
        if (value.stop == Walk::npos || value.begin == Walk::npos)
            return {std::nullopt, not_account};
        const std::string_view key_text =
            std::string_view(text).substr(key.begin, key.end - key.begin);
        if (is_key(key_text, kLogin)) {
            has_login = true;
            // A key that occurs twice has both of its values replaced.
            replaces.push_back({value.begin, value.end, written(login)});
        } else if (is_key(key_text, kPassword)) {
            has_password = true;
            replaces.push_back({value.begin, value.end, written(password)});
        }
        // Steps over a comma but stays on a closing brace, so the next turn sees it and leaves the
        // loop.
        at = value.stop + (text[value.stop] == ',' ? 1 : 0);
    }
    std::string added;
    if (!has_login) added += std::string("'") + kLogin + "': " + written(login) + ", ";
    if (!has_password) added += std::string("'") + kPassword + "': " + written(password) + ", ";
    // An empty range makes this an insertion just after the brace. With the login a and the
    // password b, [{'X': 1}] becomes [{'Usuario': 'a', 'Senha': 'b', 'X': 1}].
    if (!added.empty()) replaces.push_back({open + 1, open + 1, added});

    std::string edited = text;
    // Back to front: a replacement of another length shifts what follows it, so with values at 12
    // and 30 the one at 30 has to go first for both offsets to hold.
    std::sort(replaces.begin(), replaces.end(),
              [](const Replace& a, const Replace& b) { return a.begin > b.begin; });
    for (const Replace& r : replaces) edited.replace(r.begin, r.end - r.begin, r.with);

    // The edited text is handed out only after it parses and compares as expected. One that fails
    // to parse ends in the same refusal as one that holds something else.
    try {
        if (same_but_account(before, datafiles::parse_literal(edited), login, password))
            return {edited, ""};
    } catch (const LiteralError&) {
    }
    return {std::nullopt, "email.txt could not be edited in place; it was not changed"};
}

// Starts with comments and then [ and {, a form that edit_email_account() can find its way through
// later. Both values go through written(), so quotes and control characters in them cannot break
// the notation.
std::string new_email_text(const std::string& login, const std::string& password) {
    return "# email.txt: the e-mail account (entry 0) and the e-mails sent for a command key.\n"
           "# Entries after the account: {'Comando': 'k', 'Destino': ..., 'Assunto': ..., "
           "'Corpo': ...}.\n[\n    {'Usuario': " +
           written(login) + ", 'Senha': " + written(password) + "},\n]\n";
}

std::string check_email_account(const std::filesystem::path& file, const std::string& login,
                                const std::string& password) {
    // The text is dropped and only the problem kept. The answer holds for a later write as long as
    // the file does not change in between.
    return planned(file, login, password).problem;
}

std::string write_email_account(const std::filesystem::path& file, const std::string& login,
                                const std::string& password) {
    const EmailEdit edit = planned(file, login, password);
    // No text means the plan was refused, and the file is left as it is.
    if (!edit.text) return edit.problem;
    try {
        tarvik::write_settings_file(file, *edit.text);
    } catch (const tarvik::SettingsError& e) {
        return e.what();
    }
    // It holds a password: only its owner may read it, when that is who runs the program (a
    // file another user owns keeps its group's right to read, else the program could not).
    struct stat info {};
    // Runs after the write, on the file now in place. The mask takes in the set-id and sticky bits
    // too, so 0644 and 04600 are both brought to 0600, while a file already at 0600 needs no
    // chmod.
    if (::stat(file.c_str(), &info) == 0 && info.st_uid == ::geteuid() &&
        (info.st_mode & 07777) != 0600 && ::chmod(file.c_str(), 0600) != 0) {
        return "email.txt was written but could not be made private (chmod 600)";
    }
    return "";
}

Outcome test_email_server(const Initial& initial, const Values& values, const std::string& login,
                          const std::string& password) {
    // The typed values laid over the rest of the settings; the server and the CA file are taken
    // from the result, the login and password from the arguments.
    const tarvik::Settings s = fill(initial, values).settings;
    if (s.smtp_server.empty() || login.empty()) {
        // Names what is missing: "SMTP server, SMTP login" when both are empty, "SMTP login" for
        // the login alone. An empty password is not stopped here and goes on to the server test.
        std::string empty = s.smtp_server.empty() ? "SMTP server" : "";
        if (login.empty()) empty += std::string(empty.empty() ? "" : ", ") + "SMTP login";
        return {false,
                {"Fill in the fields first /\nPreencha os campos antes\nEmpty: " + empty, "", ""}};
    }
    const relay::SmtpLogin checked =
        relay::check_smtp_login(s.smtp_server, login, password, s.tls_ca_file);
    using K = relay::SmtpLogin::Kind;
    // `none` is the one kind that counts as success. In the others the failure text goes into the
    // message's second string, the detail, apart from the advice.
    switch (checked.kind) {
        case K::none:
            return {true,
                    {"E-mail server accepts the login /\nO servidor de e-mail aceita o login\n" +
                         login + " at " + s.smtp_server + ", over STARTTLS; nothing was sent.",
                     "", ""}};
        case K::refused:
            return {false,
                    {"E-mail server refused the login /\nO servidor recusou o login\nCheck the "
                     "SMTP login and password (an app password where the provider asks for one):",
                     checked.failure, ""}};
        case K::unreachable:
            return {false,
                    {"E-mail server not reachable /\nServidor de e-mail inacessível\nCheck the "
                     "SMTP server (host, or host:port when not 587):",
                     checked.failure, ""}};
        case K::tls:
            return {false,
                    {"E-mail server's TLS failed /\nO TLS do servidor de e-mail falhou\nThe "
                     "server must offer STARTTLS with a certificate the system trusts (or "
                     "tls_ca_file's CA):",
                     checked.failure, ""}};
        case K::no_login:
            return {false,
                    {"E-mail server offers no login /\nO servidor não oferece login\nIt offered "
                     "no AUTH after STARTTLS; e-mails would not be sent:",
                     checked.failure, ""}};
        // Listed by name in place of a default, so a compiler that checks switches over enums can
        // point out a kind added later. Both share the general message below.
        case K::bad_server:
        case K::other:
            break;
    }
    return {
        false,
        {"E-mail server test failed /\nO teste do servidor de e-mail falhou", checked.failure, ""}};
}

}  // namespace setup

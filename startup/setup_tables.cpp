/*
 * Finds out whether the tables comando and usuarios can be used, and turns the answer into an
 * offer with text for the user: create them, hand statements to the database's owner, or just name
 * what is wrong. look_at_tables makes the offer and make_tables carries out the creation, falling
 * back to the owner's statements when the server denies it. Both draw on schema_statements, so the
 * program and the owner run the same schema. The small helpers split that schema and quote names
 * for SQL that is pasted into a client.
 */
#include "startup/setup_tables.h"

#include <algorithm>
#include <optional>

#include "startup/schema_sql.h"
#include "store/tables.h"

namespace setup {
namespace {

using MySQL_Func::TableState;

// Text of blanks alone becomes empty, which split_schema relies on to drop empty statements.
std::string trimmed(std::string text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.back())) text.pop_back();
    return std::string(std::find_if_not(text.begin(), text.end(), blank), text.end());
}

// The client's "DELIMITER X" line: the text after it ends a statement until the next one.
std::optional<std::string> delimiter_of(const std::string& line) {
    const std::string word = "DELIMITER ";
    const std::string text = trimmed(line);
    // The trimmed line cannot end in a blank, so a match has at least one character after the
    // word. The delimiter is therefore never empty; an empty one would be found at position 0
    // forever in split_schema.
    if (!text.starts_with(word)) return std::nullopt;
    return trimmed(text.substr(word.size()));
}

// Collects lines in a buffer and cuts it at each delimiter, which is itself dropped. After
// "DELIMITER //", the text "BEGIN a; b; END //" comes out as the single statement "BEGIN a; b;
// END", because ";" no longer cuts.
std::vector<std::string> split_schema(const std::string& text) {
    // The schema holds no quoted ";" or "--": a statement ends at the delimiter (";", or the one
    // a DELIMITER line sets around the procedure's body), a comment at the line's end.
    std::vector<std::string> out;
    std::string statement;
    std::string delimiter = ";";
    for (std::size_t at = 0; at < text.size();) {
        // Without a final newline, find gives npos and min turns it into the text's size; at then
        // passes the end and the loop stops.
        const std::size_t end = std::min(text.find('\n', at), text.size());
        std::string line = text.substr(at, end - at);
        at = end + 1;
        if (const std::size_t dash = line.find("--"); dash != std::string::npos) line.resize(dash);
        if (const auto set = delimiter_of(line)) {
            delimiter = *set;
            continue;
        }
        // The newline goes back in so that the last word of one line and the first of the next
        // stay apart.
        statement += line + '\n';
        // One line may end several statements: "a; b;" is cut twice, into "a" and "b".
        for (std::size_t cut; (cut = statement.find(delimiter)) != std::string::npos;) {
            if (!trimmed(statement.substr(0, cut)).empty()) {
                out.push_back(trimmed(statement.substr(0, cut)));
            }
            statement.erase(0, cut + delimiter.size());
        }
    }
    // Keeps a last statement that has no delimiter after it.
    if (!trimmed(statement).empty()) out.push_back(trimmed(statement));
    return out;
}

// One statement as the owner types it into the mariadb client: a body with ";" inside it
// between DELIMITER lines.
std::string for_client(const std::string& statement) {
    // split_schema removed the delimiter, so it is added again here. A body sent through the other
    // branch must not contain "//", where the client would end it early.
    if (statement.find(';') == std::string::npos) return statement + ";\n";
    return "DELIMITER //\n" + statement + " //\nDELIMITER ;\n";
}

// Quotes a name for SQL, doubling a backtick inside it: a`b becomes `a``b`.
std::string identifier(const std::string& name) {
    std::string out = "`";
    for (const char c : name) {
        if (c == '`') out += c;
        out += c;
    }
    return out + "`";
}

// A known account is pasted as it stands, so it must already be in quoted form. Otherwise the user
// is quoted, with quotes and backslashes doubled, and given the host '%', which matches any host:
// o'neil becomes 'o''neil'@'%'.
std::string account_or_guess(const std::string& account, const std::string& user) {
    if (!account.empty()) return account;
    std::string out = "'";
    for (const char c : user) {
        if (c == '\'' || c == '\\') out += c;
        out += c;
    }
    return out + "'@'%'";
}

std::string grants(const std::string& database, const std::string& account) {
    const std::string db = identifier(database);
    return "GRANT SELECT, UPDATE ON " + db + ".`comando` TO " + account + ";\nGRANT INSERT ON " +
           db + ".`usuarios` TO " + account + ";\nGRANT EXECUTE ON PROCEDURE " + db +
           ".`comando_grava_le` TO " + account + ";";
}

const char* const kFirstRow =
    "The command row of each user comes from the web app. For a first try, the row of the "
    "account sheet's user in row 2:";
const char* const kInsert = "INSERT INTO comando (id_usuario) VALUES (2);";

// Gives "comando", "usuarios", "comando and usuarios", or an empty string when neither table is in
// that state; look_at_tables tests for the empty one.
std::string names(const MySQL_Func::TablesFound& found, TableState state) {
    std::string out;
    if (found.comando == state) out = "comando";
    if (found.usuarios == state) out += std::string(out.empty() ? "" : " and ") + "usuarios";
    return out;
}

}  // namespace

const std::vector<std::string>& schema_statements() {
    // Split once, on the first call; the reference stays valid for later callers.
    static const std::vector<std::string> statements = split_schema(schema_sql);
    return statements;
}

std::string owner_statements(const std::string& database, const std::string& account) {
    // USE sets the default database for the schema's statements; the grants name the database
    // themselves.
    std::string out = "USE " + identifier(database) + ";\n";
    for (const std::string& statement : schema_statements()) out += for_client(statement);
    return out + grants(database, account);
}

// Returns a default Tables when the values have problems, the database is not reached, or neither
// table is missing or hidden. The order of the branches matters: the first two need both tables in
// the same state, and the later ones handle what is left.
Tables look_at_tables(const Initial& initial, const Values& values) {
    const Filled filled = fill(initial, values);
    if (!filled.problems.empty()) return {};
    const tarvik::Settings& s = filled.settings;
    const MySQL_Func::TablesFound found = MySQL_Func::find_tables(s);
    if (!found.reached) return {};
    const std::string account = account_or_guess(found.account, s.db_user);
    Tables out;
    if (found.comando == TableState::missing && found.usuarios == TableState::missing) {
        out.offer = Tables::Offer::create;
        out.text = "Neither table is there / Nenhuma das tabelas existe\nThe database " +
                   s.db_name +
                   " holds neither comando nor usuarios. Create the tables creates both with "
                   "this program's schema, as " +
                   s.db_user + ".";
        out.first_row = std::string(kFirstRow) + "\n" + kInsert;
    } else if (found.comando == TableState::hidden && found.usuarios == TableState::hidden) {
        out.offer = Tables::Offer::statements;
        out.text = "Tables not there or not shown to " + s.db_user +
                   " / Tabelas ausentes ou ocultas\nThe user may not create them. The "
                   "database's owner can run:";
        out.statements = owner_statements(s.db_name, account);
        // The first row is suggested only where both tables are about to be new.
        out.first_row = std::string(kFirstRow) + "\n" + kInsert;
    } else if (const std::string missing = names(found, TableState::missing); !missing.empty()) {
        // Missing is tested before hidden, so with comando missing and usuarios hidden the text
        // speaks of comando alone.
        out.offer = Tables::Offer::name_only;
        out.text = "Missing in " + s.db_name + ": table " + missing +
                   ". The tables belong to the web app: create it there (sql/schema.sql); "
                   "nothing is created here.";
    } else if (const std::string hidden = names(found, TableState::hidden); !hidden.empty()) {
        out.offer = Tables::Offer::name_only;
        out.text = s.db_user + " may not use table " + hidden + ". The database's owner can grant:";
        out.statements = grants(s.db_name, account);
    }
    return out;
}

// Expects values that fill without problems, a condition look_at_tables checks before it offers
// creation.
Tables make_tables(const Initial& initial, const Values& values) {
    const Filled filled = fill(initial, values);
    const tarvik::Settings& s = filled.settings;
    const MySQL_Func::TablesCreated created = MySQL_Func::create_tables(s, schema_statements());
    Tables out;
    if (created.ok) {
        out.text = "Tables created / Tabelas criadas: comando, usuarios";
        out.first_row = std::string(kFirstRow) + "\n" + kInsert;
        return out;
    }
    if (created.denied) {
        // Looked up again only for the account name to put in the grants; if it is empty, the name
        // is guessed from the user.
        const MySQL_Func::TablesFound found = MySQL_Func::find_tables(s);
        out.offer = Tables::Offer::statements;
        out.text = s.db_user + " may not create tables in " + s.db_name +
                   " / Sem permissão para criar as tabelas\nThe database's owner can run:";
        out.statements = owner_statements(s.db_name, account_or_guess(found.account, s.db_user));
        out.first_row = std::string(kFirstRow) + "\n" + kInsert;
        return out;
    }
    out.offer = Tables::Offer::create;  // may be pressed again
    out.text = "The tables could not be created / As tabelas não foram criadas\n" + created.failure;
    return out;
}

}  // namespace setup

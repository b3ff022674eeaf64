#include "tests/support/mariadb/db_rig.h"

#include <arpa/inet.h>
#include <mysql.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>

#include "common/setting_table.h"

namespace tarvik::db_rig {
namespace {

std::map<std::string, std::string> read_env(const std::filesystem::path& dir = directory()) {
    const auto file = dir / "env";
    std::ifstream in(file);
    if (!in) throw RigError("no database rig: cannot read " + file.string());
    std::map<std::string, std::string> values;
    std::string line;
    while (std::getline(in, line)) {
        const auto eq = line.find('=');
        if (eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return values;
}

std::string env_value(const std::map<std::string, std::string>& env, const std::string& key) {
    const auto it = env.find(key);
    if (it == env.end()) throw RigError("database rig env lacks " + key);
    return it->second;
}

struct Closer {
    void operator()(MYSQL* m) const { mysql_close(m); }
    void operator()(MYSQL_STMT* s) const { mysql_stmt_close(s); }
};

std::unique_ptr<MYSQL, Closer> connect_root(const std::filesystem::path& dir) {
    static std::once_flag init;
    std::call_once(init, [] { mysql_library_init(0, nullptr, nullptr); });
    const auto env = read_env(dir);
    std::unique_ptr<MYSQL, Closer> m(mysql_init(nullptr));
    if (!m) throw RigError("mysql_init failed");
    mysql_options(m.get(), MYSQL_SET_CHARSET_NAME, "utf8mb4");
    const unsigned timeout = 10;
    mysql_options(m.get(), MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
    if (!mysql_real_connect(m.get(), "localhost", "root", "",
                            env_value(env, "TARVIK_DB_NAME").c_str(), 0,
                            env_value(env, "MARIADB_RIG_SOCKET").c_str(), 0)) {
        throw RigError(std::string("database rig: ") + mysql_error(m.get()));
    }
    return m;
}

// A prepared statement with its parameters bound and executed.
struct Executed {
    std::unique_ptr<MYSQL, Closer> conn;
    std::unique_ptr<MYSQL_STMT, Closer> stmt;
};

[[noreturn]] void fail(MYSQL_STMT* stmt, std::string_view sql) {
    throw RigError("database rig: " + std::string(mysql_stmt_error(stmt)) +
                   " in: " + std::string(sql));
}

Executed run(const std::filesystem::path& dir, std::string_view sql,
             const std::vector<Value>& params) {
    Executed e{connect_root(dir), nullptr};
    e.stmt.reset(mysql_stmt_init(e.conn.get()));
    if (!e.stmt) throw RigError(std::string("database rig: ") + mysql_error(e.conn.get()));
    MYSQL_STMT* s = e.stmt.get();
    if (mysql_stmt_prepare(s, sql.data(), sql.size()) != 0) fail(s, sql);
    if (mysql_stmt_param_count(s) != params.size()) {
        throw RigError("database rig: wrong number of parameters for: " + std::string(sql));
    }
    std::vector<MYSQL_BIND> binds(params.size());
    std::vector<unsigned long> lengths(params.size());
    for (std::size_t i = 0; i < params.size(); ++i) {
        binds[i] = MYSQL_BIND{};
        if (!params[i]) {
            binds[i].buffer_type = MYSQL_TYPE_NULL;
            continue;
        }
        lengths[i] = params[i]->size();
        binds[i].buffer_type = MYSQL_TYPE_STRING;
        binds[i].buffer = const_cast<char*>(params[i]->data());
        binds[i].buffer_length = lengths[i];
        binds[i].length = &lengths[i];
    }
    if (!binds.empty() && mysql_stmt_bind_param(s, binds.data())) fail(s, sql);
    if (mysql_stmt_execute(s) != 0) fail(s, sql);
    return e;
}

}  // namespace

std::filesystem::path directory() {
    if (const char* dir = std::getenv("MARIADB_RIG_DIR"); dir && *dir) return dir;
    return TARVIK_MARIADB_DEFAULT_DIR;
}

Settings settings() {
    return settings_of(directory());
}

Settings settings_of(const std::filesystem::path& dir) {
    const auto env = read_env(dir);
    Settings s;
    s.db_host = env_value(env, "TARVIK_DB_HOST");
    s.db_port = static_cast<std::uint16_t>(std::stoi(env_value(env, "TARVIK_DB_PORT")));
    s.db_name = env_value(env, "TARVIK_DB_NAME");
    s.db_user = env_value(env, "TARVIK_DB_USER");
    s.db_password = env_value(env, "TARVIK_DB_PASSWORD");
    if (const char* mode = std::getenv("TARVIK_DB_CONNECTION"); mode && *mode) {
        if (const auto connection =
                tarvik::choice_value<tarvik::DbConnection>("db_connection", mode))
            s.db_connection = *connection;
    }
    return s;
}

void use_rig_settings() {
    set_settings(settings());
}

std::uint64_t exec(std::string_view sql, const std::vector<Value>& params) {
    return exec_in(directory(), sql, params);
}

std::vector<Row> query(std::string_view sql, const std::vector<Value>& params) {
    return query_in(directory(), sql, params);
}

std::uint64_t exec_in(const std::filesystem::path& dir, std::string_view sql,
                      const std::vector<Value>& params) {
    if (params.empty()) {  // plain text protocol: takes every statement (DDL, triggers)
        auto conn = connect_root(dir);
        if (mysql_real_query(conn.get(), sql.data(), sql.size()) != 0) {
            throw RigError("database rig: " + std::string(mysql_error(conn.get())) +
                           " in: " + std::string(sql));
        }
        return mysql_affected_rows(conn.get());
    }
    auto e = run(dir, sql, params);
    return mysql_stmt_affected_rows(e.stmt.get());
}

std::vector<Row> query_in(const std::filesystem::path& dir, std::string_view sql,
                          const std::vector<Value>& params) {
    auto e = run(dir, sql, params);
    MYSQL_STMT* s = e.stmt.get();
    const unsigned columns = mysql_stmt_field_count(s);
    std::vector<Row> rows;
    if (columns == 0) return rows;
    // Fetch each column's length first, then the bytes themselves.
    std::vector<MYSQL_BIND> binds(columns);
    std::vector<unsigned long> lengths(columns);
    std::vector<my_bool> nulls(columns);
    for (unsigned c = 0; c < columns; ++c) {
        binds[c] = MYSQL_BIND{};
        binds[c].buffer_type = MYSQL_TYPE_STRING;
        binds[c].length = &lengths[c];
        binds[c].is_null = &nulls[c];
    }
    if (mysql_stmt_bind_result(s, binds.data())) fail(s, sql);
    for (;;) {
        const int r = mysql_stmt_fetch(s);
        if (r == MYSQL_NO_DATA) break;
        if (r == 1) fail(s, sql);
        Row row(columns);
        for (unsigned c = 0; c < columns; ++c) {
            if (nulls[c]) continue;
            std::string text(lengths[c], '\0');
            if (lengths[c] > 0) {
                MYSQL_BIND one{};
                one.buffer_type = MYSQL_TYPE_STRING;
                one.buffer = text.data();
                one.buffer_length = lengths[c];
                if (mysql_stmt_fetch_column(s, &one, c, 0) != 0) fail(s, sql);
            }
            row[c] = std::move(text);
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

std::uint64_t count_rows(std::string_view table, std::string_view where,
                         const std::vector<Value>& params) {
    std::string sql = "SELECT COUNT(*) FROM " + std::string(table);
    if (!where.empty()) sql += " WHERE " + std::string(where);
    const auto rows = query(sql, params);
    return std::stoull(rows.at(0).at(0).value());
}

void reset() {
    for (const auto& row : query("SELECT TRIGGER_NAME FROM information_schema.TRIGGERS "
                                 "WHERE TRIGGER_SCHEMA = DATABASE()")) {
        exec("DROP TRIGGER `" + row.at(0).value() + "`");
    }
    exec("TRUNCATE TABLE comando");
    exec("TRUNCATE TABLE usuarios");
}

void insert_comando(std::int64_t id_usuario, Value a, Value b, Value c, Value d) {
    exec(
        "INSERT INTO comando (id_usuario, String_A, String_B, String_C, String_D) "
        "VALUES (?, ?, ?, ?, ?)",
        {std::to_string(id_usuario), std::move(a), std::move(b), std::move(c), std::move(d)});
}

namespace {
void run_script(const char* verb, const std::filesystem::path& dir = directory(),
                const char* option = "") {
    const std::string command = std::string("'") + TARVIK_MARIADB_RIG_SCRIPT + "' " + verb + " '" +
                                dir.string() + "' " + option + " >/dev/null";
    if (std::system(command.c_str()) != 0) {
        throw RigError(std::string("mariadb-rig ") + verb + " failed; see " +
                       (dir / "error.log").string());
    }
}
}  // namespace

void halt() {
    run_script("halt");
}
void resume() {
    run_script("resume");
}

Server::Server(std::filesystem::path dir, bool tls) : dir_(std::move(dir)) {
    run_script("start", dir_, tls ? "tls" : "");
}

Server::~Server() {
    try {
        run_script("stop", dir_);
    } catch (const RigError&) {
        // A destructor cannot report; the script has written its log in the directory.
    }
}

Settings Server::settings() const {
    return settings_of(dir_);
}

void Server::sql(const std::string& statement) const {
    const std::string command =
        std::string("'") + TARVIK_MARIADB_RIG_SCRIPT + "' sql '" + dir_.string() + "' >/dev/null";
    FILE* pipe = ::popen(command.c_str(), "w");
    if (pipe == nullptr) throw RigError("cannot run mariadb-rig sql");
    std::fputs((statement + ";\n").c_str(), pipe);
    if (::pclose(pipe) != 0) throw RigError("mariadb-rig sql failed: " + statement);
}

std::string Server::ca_file() const {
    return env_value(read_env(dir_), "MARIADB_RIG_TLS_CA");
}

std::string Server::other_ca_file() const {
    return env_value(read_env(dir_), "MARIADB_RIG_TLS_OTHER_CA");
}

std::uint16_t unused_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) throw RigError("socket() failed");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        ::close(fd);
        throw RigError("cannot pick a free port");
    }
    ::close(fd);
    return ntohs(addr.sin_port);
}

}  // namespace tarvik::db_rig

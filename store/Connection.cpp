#include "store/Connection.h"

#include <errmsg.h>
#include <mysql.h>
#include <mysqld_error.h>
#include <poll.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <mutex>

namespace MySQL_Func::detail {
namespace {

constexpr unsigned kConnectTimeout = 10;     // seconds, a single host
constexpr unsigned kListConnectTimeout = 2;  // each host of a list: a walk past dead hosts is quick
constexpr unsigned kReadWriteTimeout = 30;

std::string error_text(MYSQL* m) {
    const char* text = mysql_error(m);
    return text && *text ? text : "unknown error of the MySQL client library";
}

// The library's text for a failed TLS set-up, with what to do about it.
std::string tls_failure(MYSQL* m, const Target& t, const Host& host) {
    const std::string text = error_text(m);
    if (text.find("does not support") != std::string::npos) {
        return text + " (the database server " + host.name +
               " offers no TLS: turn TLS on at the server, or set db_tls = \"off\" if the "
               "network to it is trusted)";
    }
    const std::string ca = t.ca.empty() ? "the platform's CA store" : t.ca;
    return text + " (the certificate of the database server " + host.name +
           " did not verify against " + ca +
           ": set db_tls_ca to the CA that signed it, and db_host to a name the certificate "
           "holds)";
}

// The login methods (client authentication plugins) a server may ask for. Never one that sends
// the password as it is (mysql_clear_password, PAM's dialog) over a link that a program posing as
// the server could take, a plain one: over a link without TLS a local program that holds the
// loopback port while the database is down, or anyone on the path, would get it. The sha2 methods
// over such a link encrypt the password to a key the server sends, unless the server's key is
// configured (db_server_public_key). Verified TLS proves the server; so does the Unix socket,
// which only the database server's own user may make.
constexpr const char* kPlainLinkLogins = "mysql_native_password,client_ed25519";
constexpr const char* kKeyedLogins = "caching_sha2_password,sha256_password";
constexpr const char* kProvedServerLogins =
    "mysql_native_password,client_ed25519,caching_sha2_password,sha256_password,"
    "mysql_clear_password,dialog";

bool server_proved(const Target& t, const Host& host) {
    return t.tls || host.name == "localhost";
}

void restrict_logins(MYSQL* m, const Target& t, const Host& host) {
    std::string allowed = kProvedServerLogins;
    if (!server_proved(t, host)) {
        allowed = kPlainLinkLogins;
        if (!t.server_public_key.empty()) allowed += std::string(",") + kKeyedLogins;
    }
    mysql_optionsv(m, MARIADB_OPT_RESTRICTED_AUTH, allowed.c_str());
    if (!t.server_public_key.empty()) {
        mysql_optionsv(m, MYSQL_SERVER_PUBLIC_KEY, t.server_public_key.c_str());
    }
}

// A login method the server asked for and the library refused, with what to do about it. The
// method is not named: the library's text names it wrongly (Connector/C 3.3 formats a pointer that
// no longer holds the name), and the request itself is freed with the failed connect.
std::string refused_login(const Target& t, const Host& host) {
    std::string text = "the database server " + host.text() +
                       " asked for a login method this link does not allow; refused before the "
                       "password was sent: ";
    if (server_proved(t, host)) {
        return text +
               "the program does not log in with it (give db_user mysql_native_password or "
               "ed25519)";
    }
    return text +
           "without verified TLS the password goes only to mysql_native_password and ed25519, "
           "and to caching_sha2_password and sha256_password with the server's key (set db_tls "
           "= \"required\" with a certificate that verifies, or db_server_public_key to the file "
           "of the server's public key, or give db_user mysql_native_password or ed25519)";
}

// The text of a failed connect: the library's, with the cause and the setting to change for a
// TLS set-up or a login method that was refused.
std::string connect_failure(MYSQL* m, const Target& t, const Host& host) {
    switch (mysql_errno(m)) {
        case CR_SSL_CONNECTION_ERROR:
            return tls_failure(m, t, host);
        case CR_PLUGIN_NOT_ALLOWED:
            return refused_login(t, host);
        default:
            return error_text(m);
    }
}

void set_tls(MYSQL* m, const Target& t) {
    const my_bool on = 1;
    mysql_optionsv(m, MYSQL_OPT_SSL_ENFORCE, &on);
    mysql_optionsv(m, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &on);
    // With no CA named the library verifies against OpenSSL's default store.
    if (!t.ca.empty()) mysql_optionsv(m, MYSQL_OPT_SSL_CA, t.ca.c_str());
}

// On a Galera node, makes every read of this session wait until the node has applied every write
// the cluster committed before it (bit 1 of wsrep_sync_wait), so that a read after a fail-over
// sees the writes made on the node before. SHOW VARIABLES answers on every MySQL and MariaDB
// server, with or without Galera, and on a Galera node that is not ready. True when set.
bool set_causal_reads(MYSQL* m) {
    constexpr std::string_view kShow =
        "SHOW VARIABLES WHERE Variable_name IN ('wsrep_on', 'wsrep_sync_wait')";
    if (mysql_real_query(m, kShow.data(), kShow.size()) != 0) throw Failure{error_text(m)};
    std::unique_ptr<MYSQL_RES, decltype(&mysql_free_result)> result(mysql_store_result(m),
                                                                    &mysql_free_result);
    if (!result) throw Failure{error_text(m)};
    bool on = false;
    unsigned long wait = 0;
    while (MYSQL_ROW row = mysql_fetch_row(result.get())) {
        if (!row[0] || !row[1]) continue;
        const std::string_view name = row[0];
        const std::string_view value = row[1];
        if (name == "wsrep_on") on = value == "ON" || value == "1";
        if (name == "wsrep_sync_wait") {
            std::from_chars(value.data(), value.data() + value.size(), wait);
        }
    }
    if (!on) return false;
    if (wait & 1) return true;  // the server's default already waits before reads
    const std::string set = "SET SESSION wsrep_sync_wait = " + std::to_string(wait | 1);
    if (mysql_real_query(m, set.data(), set.size()) != 0) throw Failure{error_text(m)};
    return true;
}

}  // namespace

FailureKind Failure::kind() const {
    switch (code) {
        case 0:
            return FailureKind::other;
        case ER_ACCESS_DENIED_ERROR:
        case ER_ACCESS_DENIED_NO_PASSWORD_ERROR:
            return FailureKind::login_refused;
        case ER_BAD_DB_ERROR:
            return FailureKind::unknown_database;
        case ER_DBACCESS_DENIED_ERROR:
        case ER_TABLEACCESS_DENIED_ERROR:
        case ER_COLUMNACCESS_DENIED_ERROR:
        case ER_NO_SUCH_TABLE:
            return FailureKind::no_rights;
        case CR_UNKNOWN_HOST:
            return FailureKind::unknown_host;
        case CR_CONNECTION_ERROR:
        case CR_CONN_HOST_ERROR:
            return FailureKind::unreachable;
        case CR_SERVER_GONE_ERROR:
        case CR_SERVER_LOST:
            return FailureKind::no_answer;
        case CR_SSL_CONNECTION_ERROR:
            return FailureKind::tls;
        case CR_PLUGIN_NOT_ALLOWED:
            return FailureKind::unsafe_login;
        default:
            return FailureKind::other;
    }
}

Target Target::from(const tarvik::Settings& s) {
    Target t{{}, s.db_user, s.db_password, s.db_name, false, "", s.db_server_public_key};
    try {
        t.hosts = parse_hosts(s.db_host, s.db_port);
    } catch (const HostListError& e) {
        throw Failure{std::string("db_host: ") + e.what()};
    }
    const bool all_loopback =
        std::all_of(t.hosts.begin(), t.hosts.end(), [](const Host& h) { return h.loopback(); });
    t.tls =
        s.db_tls == tarvik::DbTls::required || (s.db_tls != tarvik::DbTls::off && !all_loopback);
    if (t.tls) t.ca = !s.db_tls_ca.empty() ? s.db_tls_ca : s.tls_ca_file;
    return t;
}

void Closer::operator()(MYSQL* m) const {
    mysql_close(m);
}
void Closer::operator()(MYSQL_STMT* s) const {
    mysql_stmt_close(s);
}

Connection::Connection(const Target& target, std::size_t host) : target_(target), host_(host) {
    // The library's global set-up is not thread-safe; do it once, before the first connection.
    static std::once_flag init;
    std::call_once(init, [] { mysql_library_init(0, nullptr, nullptr); });

    mysql_.reset(mysql_init(nullptr));
    MYSQL* m = mysql_.get();
    if (!m) throw Failure{"out of memory while creating a MySQL connection"};
    mysql_optionsv(m, MYSQL_SET_CHARSET_NAME, "utf8mb4");
    // The library applies the connect time-out to the TCP connect and to the waits of the
    // handshake as well (the server's greeting, the answer to the login).
    mysql_optionsv(m, MYSQL_OPT_CONNECT_TIMEOUT,
                   target.hosts.size() > 1 ? &kListConnectTimeout : &kConnectTimeout);
    mysql_optionsv(m, MYSQL_OPT_READ_TIMEOUT, &kReadWriteTimeout);
    mysql_optionsv(m, MYSQL_OPT_WRITE_TIMEOUT, &kReadWriteTimeout);
    if (target.tls) set_tls(m, target);
    const Host& to = target.hosts.at(host);
    restrict_logins(m, target, to);
    if (!mysql_real_connect(m, to.name.c_str(), target.user.c_str(), target.password.c_str(),
                            target.database.c_str(), to.port, nullptr, 0)) {
        throw Failure{connect_failure(m, target, to), mysql_errno(m)};
    }
    // The options above ask for TLS; a connection that is not encrypted all the same (a library
    // that ignored one of them) goes no further.
    if (target.tls && mysql_get_ssl_cipher(m) == nullptr) {
        throw Failure{"the connection to the database server " + to.name +
                      " is not encrypted although TLS is required (db_tls): closed before any "
                      "statement"};
    }
    // Autocommit is the server's default; the handshake tells, so it costs a round trip only on
    // a server configured otherwise.
    unsigned status = 0;
    mariadb_get_infov(m, MARIADB_CONNECTION_SERVER_STATUS, &status);
    if (!(status & SERVER_STATUS_AUTOCOMMIT) && mysql_autocommit(m, 1) != 0) {
        throw Failure{error_text(m), mysql_errno(m)};
    }
    causal_reads_ = set_causal_reads(m);
}

Statement& Connection::statement(std::string_view sql) {
    auto it = statements_.find(sql);
    if (it == statements_.end()) {
        auto made = std::make_unique<Statement>(mysql_.get(), sql);
        it = statements_.emplace(std::string(sql), std::move(made)).first;
    }
    return *it->second;
}

std::string Connection::server_version() const {
    const char* version = mysql_get_server_info(mysql_.get());
    return version != nullptr ? version : "";
}

std::string Connection::cipher() const {
    const char* cipher = mysql_get_ssl_cipher(mysql_.get());
    return cipher != nullptr ? cipher : "";
}

bool Connection::closed_by_server() const {
    const auto fd = mysql_get_socket(mysql_.get());
    if (fd < 0) return true;
    // Idle, the server sends nothing; its end of the stream or an error shows at once.
    pollfd p{static_cast<int>(fd), POLLRDHUP, 0};
    return ::poll(&p, 1, 0) != 0;
}

Statement::Statement(MYSQL* mysql, std::string_view sql) : mysql_(mysql) {
    stmt_.reset(mysql_stmt_init(mysql));
    if (!stmt_) throw Failure{error_text(mysql)};
    if (mysql_stmt_prepare(stmt_.get(), sql.data(), sql.size()) != 0) fail();
}

void Statement::fail() {
    const char* text = mysql_stmt_error(stmt_.get());
    const unsigned code = mysql_stmt_errno(stmt_.get());
    throw Failure{text && *text ? text : error_text(mysql_),
                  code != 0 ? code : mysql_errno(mysql_)};
}

void Statement::execute(const std::vector<Param>& params) {
    std::vector<MYSQL_BIND> binds(params.size());
    std::vector<unsigned long> lengths(params.size());
    for (std::size_t i = 0; i < params.size(); ++i) {
        MYSQL_BIND& b = binds[i];
        b = MYSQL_BIND{};
        const Param& p = params[i];
        if (p.text_) {
            lengths[i] = p.text_->size();
            b.buffer_type = MYSQL_TYPE_STRING;
            b.buffer = const_cast<char*>(p.text_->data());
            b.buffer_length = lengths[i];
            b.length = &lengths[i];
        } else {
            b.buffer_type = MYSQL_TYPE_LONGLONG;
            b.buffer = const_cast<std::int64_t*>(&p.whole_);
        }
    }
    if (!binds.empty() && mysql_stmt_bind_param(stmt_.get(), binds.data()) != 0) fail();
    if (mysql_stmt_execute(stmt_.get()) != 0) fail();
}

std::vector<Fields> Statement::fetch_all() {
    const unsigned columns = mysql_stmt_field_count(stmt_.get());
    if (mysql_stmt_store_result(stmt_.get()) != 0) fail();
    // Bound with no buffer, so each fetch only tells every column's length and NULL-ness; the
    // bytes are then copied into a string of exactly that size.
    std::vector<MYSQL_BIND> binds(columns);
    std::vector<unsigned long> lengths(columns);
    std::vector<my_bool> nulls(columns);
    for (unsigned c = 0; c < columns; ++c) {
        binds[c] = MYSQL_BIND{};
        binds[c].buffer_type = MYSQL_TYPE_STRING;
        binds[c].length = &lengths[c];
        binds[c].is_null = &nulls[c];
    }
    if (columns > 0 && mysql_stmt_bind_result(stmt_.get(), binds.data()) != 0) fail();
    std::vector<Fields> rows;
    for (;;) {
        const int r = mysql_stmt_fetch(stmt_.get());
        if (r == MYSQL_NO_DATA) break;
        if (r == 1) fail();
        auto& row = rows.emplace_back(columns);
        for (unsigned c = 0; c < columns; ++c) {
            if (nulls[c]) continue;
            std::string text(lengths[c], '\0');
            if (!text.empty()) {
                MYSQL_BIND one{};
                one.buffer_type = MYSQL_TYPE_STRING;
                one.buffer = text.data();
                one.buffer_length = text.size();
                if (mysql_stmt_fetch_column(stmt_.get(), &one, c, 0) != 0) fail();
            }
            row[c] = std::move(text);
        }
    }
    // The stored result is freed here (no message to the server), ready for the next execute.
    if (mysql_stmt_free_result(stmt_.get()) != 0) fail();
    return rows;
}

bool Statement::next_result() {
    const int r = mysql_stmt_next_result(stmt_.get());
    if (r > 0) fail();
    return r == 0;
}

}  // namespace MySQL_Func::detail

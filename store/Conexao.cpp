/*
 * Opens a MySQL connection, runs prepared statements on it and returns their rows as text. A
 * caller makes a Conexao, then a Comando on it, calls executa, reads any rows with
 * todas_as_linhas, and ends with commit, since autocommit is off. Library errors leave as a Falha
 * whose text is copied before the handle that holds it is closed. The Conexao must outlive its
 * Comandos, which keep a reference to it.
 */
#include "store/Conexao.h"

#include <mysql.h>

#include <mutex>

namespace MySQL_Func::detail {
namespace {

constexpr unsigned kConnectTimeout = 10;  // seconds
constexpr unsigned kReadWriteTimeout = 30;

// The library gives an empty string when it has recorded no error, hence the substitute text.
std::string error_text(MYSQL* m) {
    const char* text = mysql_error(m);
    return text && *text ? text : "unknown error of the MySQL client library";
}

}  // namespace

void Fecha::operator()(MYSQL* m) const {
    mysql_close(m);
}
void Fecha::operator()(MYSQL_STMT* s) const {
    mysql_stmt_close(s);
}

Conexao::Conexao(const tarvik::Settings& s) {
    // The library's global set-up is not thread-safe; do it once, before the first connection.
    static std::once_flag init;
    std::call_once(init, [] { mysql_library_init(0, nullptr, nullptr); });

    mysql_.reset(mysql_init(nullptr));
    MYSQL* m = mysql_.get();
    if (!m) throw Falha{"out of memory while creating a MySQL connection"};
    // These options act on the coming connect, so they must be set before mysql_real_connect.
    mysql_optionsv(m, MYSQL_SET_CHARSET_NAME, "utf8mb4");
    mysql_optionsv(m, MYSQL_OPT_CONNECT_TIMEOUT, &kConnectTimeout);
    mysql_optionsv(m, MYSQL_OPT_READ_TIMEOUT, &kReadWriteTimeout);
    mysql_optionsv(m, MYSQL_OPT_WRITE_TIMEOUT, &kReadWriteTimeout);
    if (!mysql_real_connect(m, s.db_host.c_str(), s.db_user.c_str(), s.db_password.c_str(),
                            s.db_name.c_str(), s.db_port, nullptr, 0)) {
        throw Falha{error_text(m)};
    }
    // From here on, changes to transactional tables last only after commit(); closing the
    // connection without it rolls them back.
    if (mysql_autocommit(m, 0) != 0) throw Falha{error_text(m)};
}

void Conexao::commit() {
    if (mysql_commit(handle()) != 0) throw Falha{error_text(handle())};
}

Comando::Comando(Conexao& conexao, std::string_view sql) : conexao_(conexao) {
    stmt_.reset(mysql_stmt_init(conexao.handle()));
    if (!stmt_) throw Falha{error_text(conexao.handle())};
    if (mysql_stmt_prepare(stmt_.get(), sql.data(), sql.size()) != 0) falha();
}

// Prefers the statement's own error and falls back to the connection's when the statement has
// none.
void Comando::falha() {
    const char* text = mysql_stmt_error(stmt_.get());
    throw Falha{text && *text ? text : error_text(conexao_.handle())};
}

// There must be one value for each "?", because the library reads as many binds as the statement
// has markers. A text Parametro only points at its string, which must live until this call
// returns.
void Comando::executa(const std::vector<Parametro>& parametros) {
    std::vector<MYSQL_BIND> binds(parametros.size());
    // Sized in full beforehand: the binds keep addresses of its elements, which growth would
    // invalidate.
    std::vector<unsigned long> lengths(parametros.size());
    for (std::size_t i = 0; i < parametros.size(); ++i) {
        MYSQL_BIND& b = binds[i];
        b = MYSQL_BIND{};
        const Parametro& p = parametros[i];
        if (p.texto_) {
            lengths[i] = p.texto_->size();
            b.buffer_type = MYSQL_TYPE_STRING;
            b.buffer = const_cast<char*>(p.texto_->data());
            b.buffer_length = lengths[i];
            b.length = &lengths[i];
        } else {
            b.buffer_type = MYSQL_TYPE_LONGLONG;
            b.buffer = const_cast<std::int64_t*>(&p.inteiro_);
        }
    }
    if (!binds.empty() && mysql_stmt_bind_param(stmt_.get(), binds.data()) != 0) falha();
    if (mysql_stmt_execute(stmt_.get()) != 0) falha();
}

std::vector<std::vector<std::optional<std::string>>> Comando::todas_as_linhas() {
    const unsigned columns = mysql_stmt_field_count(stmt_.get());
    // Brings the whole result to the client, so memory use grows with the number of rows.
    if (mysql_stmt_store_result(stmt_.get()) != 0) falha();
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
    if (columns > 0 && mysql_stmt_bind_result(stmt_.get(), binds.data()) != 0) falha();
    std::vector<std::vector<std::optional<std::string>>> rows;
    for (;;) {
        const int r = mysql_stmt_fetch(stmt_.get());
        if (r == MYSQL_NO_DATA) break;
        // With no buffers bound, a fetch may also report truncation. That is expected here, so
        // only 1 counts as a failure.
        if (r == 1) falha();
        // Each column starts as nullopt, and a NULL stays so; an empty text becomes an empty
        // string instead.
        auto& row = rows.emplace_back(columns);
        for (unsigned c = 0; c < columns; ++c) {
            if (nulls[c]) continue;
            std::string text(lengths[c], '\0');
            if (!text.empty()) {
                MYSQL_BIND one{};
                one.buffer_type = MYSQL_TYPE_STRING;
                one.buffer = text.data();
                one.buffer_length = text.size();
                // Asking for a string converts other types too: a number 42 arrives as "42".
                if (mysql_stmt_fetch_column(stmt_.get(), &one, c, 0) != 0) falha();
            }
            row[c] = std::move(text);
        }
    }
    return rows;
}

void Comando::fecha() {
    // Ownership is given up first, because mysql_stmt_close frees the handle even when it fails
    // and the destructor must not close it again. The error is then read from the connection, and
    // this Comando can no longer be used.
    MYSQL_STMT* stmt = stmt_.release();
    if (mysql_stmt_close(stmt) != 0) throw Falha{error_text(conexao_.handle())};
}

}  // namespace MySQL_Func::detail

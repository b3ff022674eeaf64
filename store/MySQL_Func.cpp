#include "store/MySQL_Func.h"

#include <array>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

#include "common/console.h"
#include "common/settings.h"
#include "store/Connection.h"
#include "store/failover.h"
#include "store/joined.h"
#include "store/statements.h"

namespace MySQL_Func {
namespace {

using detail::Connection;
using detail::Failure;
using detail::Fields;
using detail::Target;

std::mutex g_clock_mutex;
std::function<std::tm()> g_clock;  // empty: the real local clock

std::tm local_now() {
    {
        std::lock_guard lock(g_clock_mutex);
        if (g_clock) return g_clock();
    }
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return local;
}

// "%Y-%m-%d %H:%M": 16 characters, no seconds, no time zone.
std::string login_time_text(const std::tm& t) {
    std::array<char, 32> text{};
    const std::size_t n = std::strftime(text.data(), text.size(), "%Y-%m-%d %H:%M", &t);
    return std::string(text.data(), n);
}

thread_local std::string g_last_failure;
thread_local FailureKind g_last_failure_kind = FailureKind::none;

void report(const Failure& failure) {
    g_last_failure = failure.text;
    g_last_failure_kind = failure.kind();
    tarvik::console::failure({"Erro ao acessar tabela MySQL", failure.text});
}

std::string_view shown(const std::optional<std::string>& value) {
    return value ? std::string_view(*value) : std::string_view("None");
}

// The kept connection and the mutex that every use of it holds. Never destroyed: a relay worker
// still inside an operation at exit must not find it gone.
struct Kept {
    std::mutex mutex;
    std::unique_ptr<Connection> connection;
};

Kept& kept() {
    static Kept* const k = new Kept;
    return *k;
}

// A new connection, which learns whether the procedure can be called.
std::unique_ptr<Connection> open(const Target& target, std::size_t first) {
    auto connection = detail::connect(target, first);
    detail::learn_procedure(*connection);
    return connection;
}

// Runs `work` on an open connection. A failure moves the ring past the connection's host and
// names that host when there are several.
template <typename Work>
void run_on(Connection& connection, Work& work) {
    try {
        work(connection);
    } catch (const Failure& failure) {
        detail::ring().failed(connection.host());
        throw detail::at_host(failure, connection.target(), connection.host());
    }
}

// Runs `work` on the kept connection, first replacing one that the server has ended, that was
// made for other settings, or that is not on the host the ring stands on (the sign-in's, before
// the user id placed the ring). A failure in `work` drops the connection.
template <typename Work>
void on_kept(const Target& target, std::int64_t id, Work& work) {
    Kept& k = kept();
    std::lock_guard lock(k.mutex);
    auto& connection = k.connection;
    const std::size_t first = detail::ring().first(target, id);
    if (connection && (connection->target() != target || connection->host() != first ||
                       connection->closed_by_server())) {
        connection.reset();
    }
    if (!connection) connection = open(target, first);
    try {
        run_on(*connection, work);
    } catch (const Failure&) {
        connection.reset();
        throw;
    }
}

// Runs `work` on a connection as db_connection says, for the user `id` (0: none known yet).
// The failure, when there is one; nothing is written to the console.
template <typename Work>
std::optional<Failure> attempt(std::int64_t id, Work&& work) {
    const tarvik::Settings& s = tarvik::settings();
    try {
        const Target target = Target::from(s);
        if (s.db_connection == tarvik::DbConnection::per_operation) {
            auto connection = open(target, detail::ring().first(target, id));
            run_on(*connection, work);
        } else {
            on_kept(target, id, work);
        }
        return std::nullopt;
    } catch (const Failure& failure) {
        return failure;
    }
}

// attempt(), with the failure line. False after it.
template <typename Work>
bool on_connection(std::int64_t id, Work&& work) {
    const std::optional<Failure> failure = attempt(id, std::forward<Work>(work));
    if (failure) report(*failure);
    return !failure;
}

bool write(std::int64_t id, std::string_view sql, const std::vector<detail::Param>& params) {
    return on_connection(id, [&](Connection& c) { c.statement(sql).execute(params); });
}

// Writes `text` to String_A or String_C and, when the procedure can be called, reads the rows
// of `id` in the same round trip into `next`. A failure after the write was committed is the
// read's: the write is done, and the failure waits in `next` for its line.
bool write_then_read(std::int64_t id, const std::string& column, std::string_view plain,
                     const std::string& text, std::optional<NextRead>& next) {
    next.reset();
    bool written = false;
    bool joined = false;
    std::vector<Fields> rows;
    const std::optional<Failure> failure = attempt(id, [&](Connection& c) {
        joined = detail::write_then_read(
            c, column, text, id, [&] { written = true; }, rows);
        if (!joined) c.statement(plain).execute({text, id});
    });
    if (failure && !written) {
        report(*failure);
        return false;
    }
    if (failure) {
        next = NextRead{id, {}, true, failure->text, failure->kind()};
    } else if (joined) {
        next = NextRead{id, std::move(rows), false, {}, FailureKind::none};
    }
    return true;
}

// The row's console lines and the result of a read that found `rows`.
ReadResult show_rows(std::vector<Fields> rows) {
    static constexpr std::array<std::string_view, 4> kLabels = {
        "String_A = ", "String_B = ", "String_C = ", "String_D = "};
    std::vector<std::string> lines;
    for (const auto& row : rows) {
        for (std::size_t c = 0; c < kLabels.size(); ++c) {
            lines.push_back(tarvik::console::join({kLabels[c], shown(row.at(c))}));
        }
    }
    tarvik::console::state("row", lines);
    if (rows.empty()) return {Status::no_row, {}};
    auto& last = rows.back();
    return {Status::ok, Row{std::move(last[0]), std::move(last[1]), std::move(last[2])}};
}

}  // namespace

ReadResult Le_MySQL(const NextRead& next) {
    if (next.failed) {
        g_last_failure = next.failure;
        g_last_failure_kind = next.failure_kind;
        tarvik::console::failure({"Erro ao acessar tabela MySQL", next.failure});
        return {Status::failed, {}};
    }
    return show_rows(next.rows);
}

bool Envia_MySQL(std::int64_t id, const std::string& text, std::optional<NextRead>& next) {
    next.reset();
    if (text.empty()) return true;  // nothing runs, not even a connection
    static const std::string kColumn = "A";
    return write_then_read(id, kColumn, detail::kSetStringA, text, next);
}

bool MySQL_Atualiza_String_C(std::int64_t id, const std::string& text,
                             std::optional<NextRead>& next) {
    static const std::string kColumn = "C";
    return write_then_read(id, kColumn, detail::kSetStringC, text, next);
}

ReadResult Le_MySQL(std::int64_t id) {
    std::vector<Fields> rows;
    const bool ok = on_connection(id, [&](Connection& c) {
        auto& read = c.statement(detail::kReadRow);
        read.execute({id});
        rows = read.fetch_all();
    });
    if (!ok) return {Status::failed, {}};
    return show_rows(std::move(rows));
}

bool Envia_MySQL(std::int64_t id, const std::string& text) {
    if (text.empty()) return true;  // nothing runs, not even a connection
    return write(id, detail::kSetStringA, {text, id});
}

bool MySQL_Atualiza_String_C(std::int64_t id, const std::string& text) {
    return write(id, detail::kSetStringC, {text, id});
}

bool MySQL_Atualiza_String_D(std::int64_t id, const datafiles::LiteralValue& value) {
    const std::string text = datafiles::text_form(value);
    return write(id, detail::kSetStringD, {text, id});
}

bool MySQL_Login(const std::string& email) {
    static const std::string kNome = "IoT";
    return on_connection(0, [&](Connection& c) {
        auto& insert = c.statement(detail::kInsertLogin);
        // The time of the sign-in is taken once the connection is open.
        const std::string when = login_time_text(local_now());
        insert.execute({email, when, kNome});
    });
}

void close() {
    Kept& k = kept();
    std::lock_guard lock(k.mutex);
    k.connection.reset();
    detail::ring().reset();
    detail::forget_procedure();
}

std::string procedure_commands(const std::string& database, const std::string& user) {
    return "mariadb " + database + " < /usr/share/doc/tarvik-iot-headless/schema.sql; " +
           "GRANT EXECUTE ON PROCEDURE " + database + ".comando_grava_le TO '" + user + "'@'%'";
}

std::optional<std::string> procedure_notice() {
    return detail::procedure_notice();
}

std::string last_failure() {
    return g_last_failure;
}

FailureKind last_failure_kind() {
    return g_last_failure_kind;
}

void set_local_clock(std::function<std::tm()> clock) {
    std::lock_guard lock(g_clock_mutex);
    g_clock = std::move(clock);
}

}  // namespace MySQL_Func

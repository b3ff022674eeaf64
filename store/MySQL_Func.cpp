#include "store/MySQL_Func.h"

#include <array>
#include <memory>
#include <mutex>
#include <utility>

#include "common/console.h"
#include "common/settings.h"
#include "store/Connection.h"
#include "store/failover.h"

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
    tarvik::console::line({"Erro ao acessar tabela MySQL", failure.text});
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
    if (!connection) connection = detail::connect(target, first);
    try {
        run_on(*connection, work);
    } catch (const Failure&) {
        connection.reset();
        throw;
    }
}

// Runs `work` on a connection as db_connection says, for the user `id` (0: none known yet).
// False after the failure line.
template <typename Work>
bool on_connection(std::int64_t id, Work&& work) {
    const tarvik::Settings& s = tarvik::settings();
    try {
        const Target target = Target::from(s);
        if (s.db_connection == "per_operation") {
            auto connection = detail::connect(target, detail::ring().first(target, id));
            run_on(*connection, work);
        } else {
            on_kept(target, id, work);
        }
        return true;
    } catch (const Failure& failure) {
        report(failure);
        return false;
    }
}

bool write(std::int64_t id, std::string_view sql, const std::vector<detail::Param>& params) {
    return on_connection(id, [&](Connection& c) { c.statement(sql).execute(params); });
}

}  // namespace

ReadResult Le_MySQL(std::int64_t id) {
    static constexpr std::array<std::string_view, 4> kLabels = {
        "String_A = ", "String_B = ", "String_C = ", "String_D = "};
    std::vector<Fields> rows;
    const bool ok = on_connection(id, [&](Connection& c) {
        auto& read = c.statement(
            "SELECT String_A, String_B, String_C, String_D FROM comando WHERE id_usuario = ?");
        read.execute({id});
        rows = read.fetch_all();
    });
    if (!ok) return {Status::failed, {}};
    std::vector<std::string> lines;
    for (const auto& row : rows) {
        for (std::size_t c = 0; c < kLabels.size(); ++c) {
            lines.push_back(tarvik::console::join({kLabels[c], shown(row[c])}));
        }
    }
    tarvik::console::state("row", lines);
    if (rows.empty()) return {Status::no_row, {}};
    auto& last = rows.back();
    return {Status::ok, Row{std::move(last[0]), std::move(last[1]), std::move(last[2])}};
}

bool Envia_MySQL(std::int64_t id, const std::string& text) {
    if (text.empty()) return true;  // nothing runs, not even a connection
    return write(id, "UPDATE comando SET String_A = ? WHERE id_usuario = ?", {text, id});
}

bool MySQL_Atualiza_String_C(std::int64_t id, const std::string& text) {
    return write(id, "UPDATE comando SET String_C = ? WHERE id_usuario = ?", {text, id});
}

bool MySQL_Atualiza_String_D(std::int64_t id, const datafiles::LiteralValue& value) {
    const std::string text = datafiles::text_form(value);
    return write(id, "UPDATE comando SET String_D = ? WHERE id_usuario = ?", {text, id});
}

bool MySQL_Login(const std::string& email) {
    static const std::string kNome = "IoT";
    return on_connection(0, [&](Connection& c) {
        auto& insert = c.statement(
            "INSERT INTO usuarios (sobrenome, data_ultimo_login, nome) VALUES (?, ?, ?)");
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

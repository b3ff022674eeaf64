#include "store/tables.h"

#include <mysqld_error.h>

#include "store/Connection.h"
#include "store/failover.h"

namespace MySQL_Func {
namespace {

TableState probe(detail::Connection& connection, std::string_view sql) {
    try {
        connection.statement(sql);
        return TableState::present;
    } catch (const detail::Failure& failure) {
        if (failure.code == ER_NO_SUCH_TABLE) return TableState::missing;
        if (failure.kind() == FailureKind::no_rights) return TableState::hidden;
        throw;
    }
}

// "'user'@'host'" from CURRENT_USER()'s "user@host", quoted for a GRANT.
std::string account_of(const std::string& current) {
    const std::size_t at = current.rfind('@');
    const auto quoted = [](std::string_view text) {
        std::string out = "'";
        for (const char c : text) {
            if (c == '\'' || c == '\\') out += c;
            out += c;
        }
        return out + "'";
    };
    if (at == std::string::npos) return quoted(current);
    return quoted(std::string_view(current).substr(0, at)) + "@" +
           quoted(std::string_view(current).substr(at + 1));
}

}  // namespace

TablesFound find_tables(const tarvik::Settings& settings) {
    TablesFound found;
    try {
        const detail::Target target = detail::Target::from(settings);
        detail::HostRing own;
        const auto connection = detail::connect(target, 0, &own);
        found.reached = true;
        try {
            found.comando = probe(*connection, "SELECT id_usuario FROM comando LIMIT 0");
            found.usuarios = probe(*connection, "SELECT id FROM usuarios LIMIT 0");
            detail::Statement& who = connection->statement("SELECT CURRENT_USER()");
            who.execute({});
            const auto rows = who.fetch_all();
            if (!rows.empty() && !rows[0].empty() && rows[0][0])
                found.account = account_of(*rows[0][0]);
        } catch (const detail::Failure& failure) {
            throw detail::at_host(failure, target, connection->host());
        }
    } catch (const detail::Failure& failure) {
        found.kind = failure.kind();
        found.failure = failure.text;
    }
    return found;
}

TablesCreated create_tables(const tarvik::Settings& settings,
                            const std::vector<std::string>& statements) {
    TablesCreated created;
    try {
        const detail::Target target = detail::Target::from(settings);
        detail::HostRing own;
        const auto connection = detail::connect(target, 0, &own);
        for (const std::string& sql : statements) {
            try {
                connection->statement(sql).execute({});
            } catch (const detail::Failure& failure) {
                created.denied = failure.code == ER_TABLEACCESS_DENIED_ERROR ||
                                 failure.code == ER_DBACCESS_DENIED_ERROR ||
                                 failure.code == ER_SPECIFIC_ACCESS_DENIED_ERROR;
                throw detail::at_host(failure, target, connection->host());
            }
        }
        created.ok = true;
    } catch (const detail::Failure& failure) {
        created.kind = failure.kind();
        created.failure = failure.text;
    }
    return created;
}

}  // namespace MySQL_Func

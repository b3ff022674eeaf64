#include "store/Connection.h"
#include "store/MySQL_Func.h"
#include "store/failover.h"
#include "store/joined.h"
#include "store/statements.h"

namespace MySQL_Func {

ServerCheck check_server(const tarvik::Settings& settings) {
    ServerCheck check;
    try {
        const detail::Target target = detail::Target::from(settings);
        detail::HostRing own;  // the process's place in the list stays where it is
        const auto connection = detail::connect(target, 0, &own);
        check.host = target.hosts.at(connection->host()).text();
        try {
            for (std::string_view sql : {detail::kReadRow, detail::kSetStringA, detail::kSetStringC,
                                         detail::kSetStringD, detail::kInsertLogin}) {
                connection->statement(sql);
            }
            check.one_round_trip = detail::procedure_callable(*connection);
        } catch (const detail::Failure& failure) {
            throw detail::at_host(failure, target, connection->host());
        }
        check.version = connection->server_version();
        check.cipher = connection->cipher();
        check.ok = true;
    } catch (const detail::Failure& failure) {
        check.kind = failure.kind();
        check.failure = failure.text;
    }
    return check;
}

}  // namespace MySQL_Func

#include "store/joined.h"

#include <mysqld_error.h>

#include <mutex>
#include <optional>

namespace MySQL_Func::detail {
namespace {

// The procedure's name is a constant of the program, not a value: it may stand in the text.
constexpr std::string_view kFindProcedure =
    "SELECT 1 FROM information_schema.ROUTINES WHERE ROUTINE_SCHEMA = DATABASE() AND "
    "ROUTINE_TYPE = 'PROCEDURE' AND ROUTINE_NAME = 'comando_grava_le'";

// What the process knows about the procedure, for the last target it asked about.
struct Known {
    std::mutex mutex;
    std::optional<Target> target;
    bool callable = false;
    bool said = false;  // the notice was given (once per process)
};

Known& known() {
    static Known* const k = new Known;  // never destroyed: a worker may use it at exit
    return *k;
}

std::string absent_notice(const Target& t) {
    return "Procedimento comando_grava_le ausente ou sem EXECUTE para " + t.user +
           ": cada ciclo faz duas idas ao banco. Para uma so: " +
           MySQL_Func::procedure_commands(t.database, t.user);
}

void set_known(const Target& target, bool callable) {
    Known& k = known();
    std::lock_guard lock(k.mutex);
    k.target = target;
    k.callable = callable;
}

// The mark the procedure puts before the text of a failure of its read, the write being done.
constexpr std::string_view kReadFailed = "comando_grava_le, leitura: ";

// The server refused the call before running any of it.
bool refused_call(const Failure& failure) {
    return failure.code == ER_SP_DOES_NOT_EXIST || failure.code == ER_PROCACCESS_DENIED_ERROR ||
           failure.code == ER_SP_WRONG_NO_OF_ARGS;
}

}  // namespace

bool procedure_callable(Connection& connection) {
    auto& find = connection.statement(kFindProcedure);
    find.execute({});
    return !find.fetch_all().empty();
}

void learn_procedure(Connection& connection) {
    {
        Known& k = known();
        std::lock_guard lock(k.mutex);
        if (k.target == connection.target()) return;
    }
    try {
        // A Galera node keeps the two statements whatever the procedure (see write_then_read):
        // nothing there to tell its owner, so it counts as callable for the notice.
        set_known(connection.target(), connection.causal_reads() || procedure_callable(connection));
    } catch (const Failure&) {
        // Unknown still; the operation that follows meets the same fault, if it lasts.
    }
}

bool procedure_known_callable(const Target& target) {
    Known& k = known();
    std::lock_guard lock(k.mutex);
    return k.target == target && k.callable;
}

void forget_procedure() {
    Known& k = known();
    std::lock_guard lock(k.mutex);
    k.target.reset();
    k.callable = false;
}

std::optional<std::string> procedure_notice() {
    Known& k = known();
    std::lock_guard lock(k.mutex);
    if (!k.target) return std::nullopt;
    if (k.callable || k.said) return std::string();
    k.said = true;
    return absent_notice(*k.target);
}

void forget_procedure_notice() {
    forget_procedure();
    Known& k = known();
    std::lock_guard lock(k.mutex);
    k.said = false;
}

bool write_then_read(Connection& connection, const std::string& column, const std::string& text,
                     std::int64_t id, const std::function<void()>& written,
                     std::vector<Fields>& rows) {
    if (!procedure_known_callable(connection.target())) return false;
    // On a Galera node a conflict with a write on another node can end the call after its rows
    // with the update undone: the two statements keep each outcome apart there.
    if (connection.causal_reads()) return false;
    auto& call = connection.statement(kWriteRead);
    try {
        call.execute({column, text, id});
    } catch (const Failure& failure) {
        if (refused_call(failure)) {
            set_known(connection.target(), false);
            return false;
        }
        if (!failure.text.starts_with(kReadFailed)) throw;  // the write's, or unknown: not done
        written();
        throw Failure{failure.text.substr(kReadFailed.size()), failure.code};
    }
    // The rows' answer begins: the write before them is committed.
    written();
    rows = call.fetch_all();
    // The call's own status ends its answer; nothing may be left unread on the connection.
    while (call.next_result()) {
    }
    return true;
}

}  // namespace MySQL_Func::detail

// The reply's write with the next read joined to it (comando_grava_le), against the rig's server.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/console.h"
#include "common/setting_table.h"
#include "common/settings.h"
#include "store/Connection.h"
#include "store/MySQL_Func.h"
#include "store/joined.h"
#include "tests/support/mariadb/db_rig.h"

namespace {

namespace rig = tarvik::db_rig;
using MySQL_Func::NextRead;
using MySQL_Func::Status;
using Lines = std::vector<std::string>;

constexpr std::int64_t kId = 7;
constexpr const char* kFailure = "Erro ao acessar tabela MySQL Incorrect string value";

// The procedure's CREATE statement as sql/schema.sql holds it.
std::string procedure_text() {
    std::ifstream in(TARVIK_SCHEMA_SQL);
    std::stringstream all;
    all << in.rdbuf();
    const std::string text = all.str();
    const auto begin = text.find("CREATE PROCEDURE");
    const auto end = text.find("END //", begin);
    EXPECT_NE(end, std::string::npos);
    return text.substr(begin, end + 3 - begin);
}

// The two writes of a reply, in both forms.
struct Writer {
    const char* name;
    int column;  // of (A, B, C, D)
    bool (*plain)(std::int64_t, const std::string&);
    bool (*joined)(std::int64_t, const std::string&, std::optional<NextRead>&);
};
const std::vector<Writer> kWriters = {
    {"Envia_MySQL", 0, MySQL_Func::Envia_MySQL, MySQL_Func::Envia_MySQL},
    {"MySQL_Atualiza_String_C", 2, MySQL_Func::MySQL_Atualiza_String_C,
     MySQL_Func::MySQL_Atualiza_String_C},
};

// Whether the rig gave the bridge's user the procedure (MARIADB_RIG_PROCEDURE, read by the rig
// script, lets a run take the two-statement path everywhere).
bool rig_grants_procedure() {
    const char* how = std::getenv("MARIADB_RIG_PROCEDURE");
    return how == nullptr || std::string(how) == "granted";
}

class WriteReadTest : public testing::TestWithParam<const char*> {
  protected:
    Lines lines;

    void SetUp() override {
        if (!rig_grants_procedure()) GTEST_SKIP() << "the rig runs without the procedure";
        auto s = rig::settings();
        s.db_connection = *tarvik::choice_value<tarvik::DbConnection>("db_connection", GetParam());
        tarvik::set_settings(s);
        MySQL_Func::close();
        MySQL_Func::detail::forget_procedure_notice();
        rig::reset();
        tarvik::console::set_sink([this](const std::string& line) { lines.push_back(line); });
    }
    void TearDown() override {
        tarvik::console::set_sink({});
        MySQL_Func::close();
    }

    static rig::Row row() {
        const auto rows = rig::query(
            "SELECT String_A, String_B, String_C, String_D FROM comando WHERE id_usuario = ?",
            {std::to_string(kId)});
        EXPECT_EQ(rows.size(), 1u);
        return rows.empty() ? rig::Row(4) : rows[0];
    }

    // A server setting for the test's length; new connections take it.
    struct Global {
        std::string name, before;
        Global(std::string n, const std::string& value)
            : name(std::move(n)), before(rig::query("SELECT @@GLOBAL." + name)[0][0].value()) {
            rig::exec("SET GLOBAL " + name + " = " + value);
            MySQL_Func::close();
        }
        ~Global() {
            const bool number =
                !before.empty() && before.find_first_not_of("0123456789") == std::string::npos;
            rig::exec("SET GLOBAL " + name + " = " + (number ? before : "'" + before + "'"));
            MySQL_Func::close();
        }
    };

    // Counts the writes that reach comando's rows (in a table of its own: the relay tests keep a
    // row_writes of another shape in the same database).
    static void count_writes() {
        rig::exec("CREATE TABLE IF NOT EXISTS call_writes (n INT)");
        rig::exec("TRUNCATE TABLE call_writes");
        rig::exec(
            "CREATE TRIGGER counts AFTER UPDATE ON comando FOR EACH ROW "
            "INSERT INTO call_writes VALUES (1)");
    }
    static std::size_t writes() { return rig::count_rows("call_writes"); }
    static void stop_counting() {
        rig::exec("DROP TRIGGER counts");
        rig::exec("DROP TABLE call_writes");
    }
};

// Replies that try to leave their value: the row holds exactly what the two-statement path
// writes, byte for byte, whichever way the server treats backslashes; the joined read hands the
// row on as written.
TEST_P(WriteReadTest, HostileRepliesStoreTheBytesOfTheTwoStatementPath) {
    const std::vector<std::string> replies = {
        "'",
        "\"; DROP TABLE comando; --",
        "\\",
        "\\'); SELECT 1; --",
        "a' OR '1'='1",
        std::string("nul\0byte", 8),
        "*/ SELECT /*",
        "\xFF\xFE invalid UTF-8 \xC3",
        "\\xff as the reader writes it",
        std::string(5000, 'x') + "'\\;",
        "#!x",
        "!falha",
        "#",
        "",
        "emoji \xF0\x9F\x98\x80",
    };
    for (const char* mode : {"", "NO_BACKSLASH_ESCAPES"}) {
        Global sql_mode("sql_mode", std::string("'STRICT_TRANS_TABLES,") + mode + "'");
        for (const auto& w : kWriters) {
            for (const auto& reply : replies) {
                SCOPED_TRACE(std::string(mode) + " " + w.name + " [" + reply.substr(0, 40) + "]");
                rig::reset();
                rig::insert_comando(kId, "a", "b", "c", "d");
                lines.clear();
                const bool plain_ok = w.plain(kId, reply);
                const rig::Row plain_row = row();
                const Lines plain_lines = lines;

                rig::reset();
                rig::insert_comando(kId, "a", "b", "c", "d");
                lines.clear();
                std::optional<NextRead> next;
                EXPECT_EQ(w.joined(kId, reply, next), plain_ok);
                EXPECT_EQ(row(), plain_row);
                // The same failure, if any (its text names the procedure's parameter instead
                // of the column).
                EXPECT_EQ(lines.size(), plain_lines.size());
                for (const auto& line : lines) EXPECT_EQ(line.rfind(kFailure, 0), 0u) << line;
                const bool wrote = plain_ok && !(w.column == 0 && reply.empty());
                ASSERT_EQ(next.has_value(), wrote);
                if (!wrote) continue;
                EXPECT_FALSE(next->failed);
                ASSERT_EQ(next->rows.size(), 1u);
                EXPECT_EQ(next->rows[0], plain_row);
            }
        }
    }
}

// The joined read is what Le_MySQL would give: its lines come when the next cycle takes it.
TEST_P(WriteReadTest, NextReadPrintsWhenTaken) {
    rig::insert_comando(kId, "a", "b", "c", "d");
    rig::insert_comando(kId, "a2", "b2", std::nullopt, "d2");
    std::optional<NextRead> next;
    ASSERT_TRUE(MySQL_Func::MySQL_Atualiza_String_C(kId, "#ok", next));
    EXPECT_EQ(lines, Lines{});
    ASSERT_TRUE(next);
    const auto read = MySQL_Func::Le_MySQL(*next);
    EXPECT_EQ(lines,
              (Lines{"String_A =  a", "String_B =  b", "String_C =  #ok", "String_D =  d",
                     "String_A =  a2", "String_B =  b2", "String_C =  #ok", "String_D =  d2"}));
    EXPECT_EQ(read.status, Status::ok);
    EXPECT_EQ(read.row.String_A, "a2");
    EXPECT_EQ(read.row.String_C, "#ok");

    // No row for the id: the write changes nothing, the read finds nothing and says nothing.
    lines.clear();
    ASSERT_TRUE(MySQL_Func::Envia_MySQL(99, "x", next));
    ASSERT_TRUE(next);
    EXPECT_EQ(MySQL_Func::Le_MySQL(*next).status, Status::no_row);
    EXPECT_EQ(lines, Lines{});
}

// Statements and connections the server counts for ten cycles of a read and a reply's write.
TEST_P(WriteReadTest, OneStatementACycle) {
    rig::insert_comando(kId, "a", "b", "c", "d");
    std::optional<NextRead> next;
    MySQL_Func::MySQL_Atualiza_String_C(kId, "#0", next);  // the connection is open from here
    const auto count = [this] {
        // A closed connection's counts join the server's totals as its thread ends, a moment after
        // it leaves the process list: wait for both.
        if (std::string(GetParam()) != "kept") {
            for (int i = 0; i < 100 && !rig::query("SELECT ID FROM information_schema.PROCESSLIST "
                                                   "WHERE USER = 'tarvik_bridge'")
                                            .empty();
                 ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        const auto rows = rig::query(
            "SELECT VARIABLE_VALUE FROM information_schema.GLOBAL_STATUS WHERE VARIABLE_NAME IN "
            "('CONNECTIONS', 'QUESTIONS') ORDER BY VARIABLE_NAME");
        return std::pair(std::stoull(rows[0][0].value()), std::stoull(rows[1][0].value()));
    };
    const auto before = count();
    const auto idle = count();
    constexpr unsigned kCycles = 10;
    for (unsigned i = 1; i <= kCycles; ++i) {
        ASSERT_TRUE(next);
        EXPECT_EQ(MySQL_Func::Le_MySQL(*next).row.String_C, "#" + std::to_string(i - 1));
        ASSERT_TRUE(MySQL_Func::MySQL_Atualiza_String_C(kId, "#" + std::to_string(i), next));
    }
    const auto after = count();
    const auto connections = after.first - idle.first - (idle.first - before.first);
    const auto questions = after.second - idle.second - (idle.second - before.second);
    if (std::string(GetParam()) == "kept") {
        EXPECT_EQ(connections, 0u);
        EXPECT_EQ(questions, kCycles);  // the CALL alone
    } else {
        EXPECT_EQ(connections, kCycles);
        EXPECT_EQ(questions, 3 * kCycles);  // the Galera check, the prepare and the CALL
    }
}

// Without the procedure, or without the right to execute it, the writes go the two-statement
// way with one line at the first connection; a procedure that goes away while the bridge runs
// costs no failure either.
TEST_P(WriteReadTest, WithoutTheProcedureTheTwoStatementPathRuns) {
    const std::string create = procedure_text();
    struct Case {
        const char* name;
        const char* take_away;
        const char* give_back;
    };
    const std::string user = "'tarvik_bridge'@'127.0.0.1'";
    const std::string grant = "GRANT EXECUTE ON PROCEDURE tarvik.comando_grava_le TO " + user;
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"DROP PROCEDURE comando_grava_le", create},
        {"REVOKE EXECUTE ON PROCEDURE tarvik.comando_grava_le FROM " + user, grant},
    };
    for (const auto& [take_away, give_back] : cases) {
        SCOPED_TRACE(take_away);
        rig::reset();
        rig::insert_comando(kId, "a", "b", "c", "d");
        MySQL_Func::close();
        MySQL_Func::detail::forget_procedure_notice();

        // Taken away before the first connection: the sign-in's connection finds out, and the
        // notice for the relay's line says so once; the check of the settings tells it too.
        rig::exec(take_away);
        EXPECT_FALSE(MySQL_Func::check_server(tarvik::settings()).one_round_trip);
        EXPECT_EQ(MySQL_Func::procedure_notice(), std::nullopt);  // no connection yet
        lines.clear();
        ASSERT_TRUE(MySQL_Func::MySQL_Login("ana@example.com"));
        EXPECT_EQ(lines, Lines{});
        const auto notice = MySQL_Func::procedure_notice();
        ASSERT_TRUE(notice);
        EXPECT_EQ(*notice,
                  "Procedimento comando_grava_le ausente ou sem EXECUTE para tarvik_bridge: cada "
                  "ciclo faz duas idas ao banco. Para uma so: mariadb tarvik < "
                  "/usr/share/doc/tarvik-iot-headless/schema.sql; GRANT EXECUTE ON PROCEDURE "
                  "tarvik.comando_grava_le TO 'tarvik_bridge'@'%'");
        EXPECT_EQ(MySQL_Func::procedure_notice(), "");  // once
        lines.clear();
        for (const auto& w : kWriters) {
            std::optional<NextRead> next;
            EXPECT_TRUE(w.joined(kId, std::string("#") + w.name, next));
            EXPECT_FALSE(next);
            EXPECT_EQ(row()[w.column], std::string("#") + w.name);
        }
        EXPECT_EQ(MySQL_Func::Le_MySQL(kId).status, Status::ok);
        EXPECT_EQ(lines.size(), 4u);  // the read's lines, nothing else

        // Given back: the process keeps the two statements until the relay ends (close()
        // forgets), and the next start calls it.
        rig::exec(give_back);
        if (give_back == create) rig::exec(grant);
        EXPECT_TRUE(MySQL_Func::check_server(tarvik::settings()).one_round_trip);
        MySQL_Func::close();
        std::optional<NextRead> next;
        EXPECT_TRUE(MySQL_Func::MySQL_Atualiza_String_C(kId, "#de volta", next));
        EXPECT_TRUE(next);

        // Taken away while it runs: the refused call ran nothing, the write goes alone.
        rig::exec(take_away);
        lines.clear();
        EXPECT_TRUE(MySQL_Func::MySQL_Atualiza_String_C(kId, "#sem ele", next));
        EXPECT_FALSE(next);
        EXPECT_EQ(row()[2], "#sem ele");
        EXPECT_EQ(lines, Lines{});
        rig::exec(give_back);
        if (give_back == create) rig::exec(grant);
    }
}

// A write that fails is the write's failure: one line, nothing joined, and the next read goes
// afresh and finds the row as it was.
TEST_P(WriteReadTest, FailedWriteIsReportedOnceAndTheNextReadGoesAfresh) {
    rig::insert_comando(kId, "a", "b", "c", "d");
    auto check_failure = [&](const std::string& expected) {
        for (const auto& w : kWriters) {
            SCOPED_TRACE(w.name);
            lines.clear();
            std::optional<NextRead> next;
            EXPECT_FALSE(w.joined(kId, "#novo", next));
            EXPECT_FALSE(next);
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_EQ(lines[0].rfind("Erro ao acessar tabela MySQL ", 0), 0u) << lines[0];
            EXPECT_NE(lines[0].find(expected), std::string::npos) << lines[0];
            lines.clear();
            EXPECT_EQ(MySQL_Func::Le_MySQL(kId).row.String_C, "c");
            EXPECT_EQ(lines.size(), 4u);
        }
    };
    {
        SCOPED_TRACE("read-only server");
        Global read_only("read_only", "1");
        check_failure("read-only");
    }
    {
        SCOPED_TRACE("lock wait time-out");
        Global wait("innodb_lock_wait_timeout", "1");
        // Another session holds the row's lock for the whole check.
        auto holder = std::make_unique<MySQL_Func::detail::Connection>(
            MySQL_Func::detail::Target::from(rig::settings()), 0);
        holder->statement("SET autocommit = 0").execute({});
        auto& lock = holder->statement("SELECT id FROM comando WHERE id_usuario = 7 FOR UPDATE");
        lock.execute({});
        lock.fetch_all();
        check_failure("Lock wait timeout");
    }
    EXPECT_EQ(row(), (rig::Row{"a", "b", "c", "d"}));
}

// A read that fails after its write was committed: the write is done and never sent again, and
// the read is a failed read, shown when the next cycle takes it; the read after that goes afresh.
TEST_P(WriteReadTest, ReadFailingAfterTheWriteIsTheReadsFailure) {
    rig::insert_comando(kId, "a", "b", "c", "d");
    count_writes();
    // The user may still update rows by id_usuario, but no longer read String_D.
    const std::string user = "'tarvik_bridge'@'127.0.0.1'";
    rig::exec("REVOKE SELECT ON tarvik.comando FROM " + user);
    rig::exec("GRANT SELECT (id, id_usuario, String_A, String_B, String_C) ON tarvik.comando TO " +
              user);
    std::optional<NextRead> next;
    const bool wrote = MySQL_Func::MySQL_Atualiza_String_C(kId, "#feito", next);
    rig::exec(
        "REVOKE SELECT (id, id_usuario, String_A, String_B, String_C) ON tarvik.comando "
        "FROM " +
        user);
    rig::exec("GRANT SELECT ON tarvik.comando TO " + user);

    EXPECT_TRUE(wrote);
    EXPECT_EQ(lines, Lines{});
    EXPECT_EQ(writes(), 1u);
    EXPECT_EQ(row()[2], "#feito");
    ASSERT_TRUE(next);
    ASSERT_TRUE(next->failed);

    const auto read = MySQL_Func::Le_MySQL(*next);
    EXPECT_EQ(read.status, Status::failed);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("Erro ao acessar tabela MySQL ", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find("String_D"), std::string::npos) << lines[0];
    EXPECT_EQ(MySQL_Func::last_failure_kind(), MySQL_Func::FailureKind::no_rights);

    lines.clear();
    EXPECT_EQ(MySQL_Func::Le_MySQL(kId).row.String_C, "#feito");
    EXPECT_EQ(writes(), 1u);
    stop_counting();
}

INSTANTIATE_TEST_SUITE_P(ConnectionModes, WriteReadTest, testing::Values("kept", "per_operation"));

}  // namespace

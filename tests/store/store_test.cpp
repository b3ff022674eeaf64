// The command store against the throwaway MariaDB server of the test rig.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/console.h"
#include "common/setting_table.h"
#include "common/settings.h"
#include "store/Connection.h"
#include "store/MySQL_Func.h"
#include "tests/support/mariadb/db_rig.h"

namespace {

namespace rig = tarvik::db_rig;
using datafiles::LiteralValue;
using MySQL_Func::Status;
using Lines = std::vector<std::string>;

constexpr const char* kFailure = "Erro ao acessar tabela MySQL ";

std::string joined(const Lines& lines) {
    std::string text;
    for (const auto& line : lines) text += line + "\n";
    return text;
}

// Every test runs in both connection modes.
class StoreTest : public testing::TestWithParam<const char*> {
  protected:
    Lines lines;

    void SetUp() override {
        tarvik::set_settings(settings());
        MySQL_Func::close();
        rig::reset();
        tarvik::console::set_sink([this](const std::string& line) { lines.push_back(line); });
    }
    void TearDown() override {
        tarvik::console::set_sink({});
        MySQL_Func::set_local_clock({});
        MySQL_Func::close();
    }

    // The rig's server in this test's connection mode.
    static tarvik::Settings settings() {
        auto s = rig::settings();
        s.db_connection = *tarvik::choice_value<tarvik::DbConnection>("db_connection", GetParam());
        return s;
    }

    // Every row of comando for an id, in key order, as (A, B, C, D).
    static std::vector<rig::Row> rows_of(std::int64_t id) {
        return rig::query(
            "SELECT String_A, String_B, String_C, String_D FROM comando WHERE id_usuario = ? "
            "ORDER BY id",
            {std::to_string(id)});
    }
    static rig::Row only_row(std::int64_t id) {
        auto rows = rows_of(id);
        EXPECT_EQ(rows.size(), 1u);
        return rows.empty() ? rig::Row(4) : rows[0];
    }
};

// The five operations, each run for one id with the given text.
struct Operation {
    const char* name;
    std::function<void(std::int64_t, const std::string&)> run;
    int column;  // column of comando that it writes (0..3), -1 for none
};

const std::vector<Operation> kWriters = {
    {"Envia_MySQL", [](auto id, auto& t) { MySQL_Func::Envia_MySQL(id, t); }, 0},
    {"MySQL_Atualiza_String_C",
     [](auto id, auto& t) { MySQL_Func::MySQL_Atualiza_String_C(id, t); }, 2},
    {"MySQL_Atualiza_String_D",
     [](auto id, auto& t) { MySQL_Func::MySQL_Atualiza_String_D(id, LiteralValue::text(t)); }, 3},
};

const std::vector<Operation> kAllOperations = {
    {"Le_MySQL", [](auto id, auto&) { EXPECT_EQ(MySQL_Func::Le_MySQL(id).status, Status::failed); },
     -1},
    kWriters[0],
    kWriters[1],
    kWriters[2],
    {"MySQL_Login", [](auto, auto& t) { MySQL_Func::MySQL_Login(t); }, -1},
};

TEST_P(StoreTest, ReadPrintsFourLinesPerRowAndReturnsTheLastRow) {
    struct Case {
        const char* name;
        std::vector<rig::Row> rows;  // inserted for id 7, in this order
        Lines expected_lines;
        Status status;
        rig::Row result;  // A, B, C
    };
    const std::vector<Case> cases = {
        {"no row", {}, {}, Status::no_row, {std::nullopt, std::nullopt, std::nullopt}},
        {"one row",
         {{"liga", "L1", "#ok", "pronto"}},
         {"String_A =  liga", "String_B =  L1", "String_C =  #ok", "String_D =  pronto"},
         Status::ok,
         {"liga", "L1", "#ok"}},
        {"two rows",
         {{"a1", "b1", "c1", "d1"}, {"a2", "b2", "c2", "d2"}},
         {"String_A =  a1", "String_B =  b1", "String_C =  c1", "String_D =  d1", "String_A =  a2",
          "String_B =  b2", "String_C =  c2", "String_D =  d2"},
         Status::ok,
         {"a2", "b2", "c2"}},
        {"NULL and empty columns",
         {{std::nullopt, "", std::nullopt, std::nullopt}},
         {"String_A =  None", "String_B =  ", "String_C =  None", "String_D =  None"},
         Status::ok,
         {std::nullopt, "", std::nullopt}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        rig::reset();
        lines.clear();
        rig::insert_comando(8, "other", "user", "row", "here");  // never read for id 7
        for (const auto& r : c.rows) rig::insert_comando(7, r[0], r[1], r[2], r[3]);

        const auto read = MySQL_Func::Le_MySQL(7);

        EXPECT_EQ(lines, c.expected_lines);
        EXPECT_EQ(read.status, c.status);
        EXPECT_EQ(read.row.String_A, c.result[0]);
        EXPECT_EQ(read.row.String_B, c.result[1]);
        EXPECT_EQ(read.row.String_C, c.result[2]);
    }
}

TEST_P(StoreTest, WritesChangeEveryRowOfTheIdAndNothingElse) {
    for (const auto& w : kWriters) {
        SCOPED_TRACE(w.name);
        rig::reset();
        lines.clear();
        rig::insert_comando(7, "a", "b", "c", "d");
        rig::insert_comando(7, "a", "b", "c", "d");
        rig::insert_comando(8, "a", "b", "c", "d");

        w.run(7, "novo");
        w.run(9, "sem linha");  // an id without a row: nothing changes, nothing is said

        EXPECT_EQ(lines, Lines{});
        rig::Row changed = {"a", "b", "c", "d"};
        changed[w.column] = "novo";
        EXPECT_EQ(rows_of(7), (std::vector<rig::Row>{changed, changed}));
        EXPECT_EQ(rows_of(8), (std::vector<rig::Row>{{"a", "b", "c", "d"}}));
        EXPECT_EQ(rig::count_rows("comando"), 3u);
    }
}

TEST_P(StoreTest, TextsAreStoredExactlyAsPassed) {
    const std::vector<std::string> texts = {
        "it's \"quoted\"",
        "a; DROP TABLE comando; --",
        "back\\slash \\' \\\\",
        "'); UPDATE comando SET String_A = 'x' WHERE ('1' = '1",
        "\x01\x02\x1b[0m\t\r\n\x7f ~ \xC2\x80",
        "emoji \xF0\x9F\x98\x80 and \xC3\xA7\xC3\xA3o",
        std::string(60000, 'x'),
    };
    rig::insert_comando(7, "a", "b", "c", "d");
    for (const auto& text : texts) {
        SCOPED_TRACE(text.substr(0, 40));
        MySQL_Func::Envia_MySQL(7, text);
        MySQL_Func::MySQL_Atualiza_String_C(7, text);
        MySQL_Func::MySQL_Atualiza_String_D(7, LiteralValue::text(text));
        EXPECT_EQ(only_row(7), (rig::Row{text, "b", text, text}));
        const auto read = MySQL_Func::Le_MySQL(7);
        EXPECT_EQ(read.status, Status::ok);
        EXPECT_EQ(read.row.String_A, text);
        EXPECT_EQ(read.row.String_C, text);
    }
    EXPECT_EQ(rig::count_rows("comando"), 1u);
}

TEST_P(StoreTest, EmptyTexts) {
    rig::insert_comando(7, "a", "b", std::nullopt, "d");
    MySQL_Func::MySQL_Atualiza_String_C(7, "");
    EXPECT_EQ(only_row(7), (rig::Row{"a", "b", "", "d"}));  // the empty text, not NULL

    MySQL_Func::Envia_MySQL(7, "");
    EXPECT_EQ(only_row(7), (rig::Row{"a", "b", "", "d"}));

    // It does not even connect: with no server to reach it still says nothing.
    auto broken = settings();
    broken.db_port = rig::unused_port();
    tarvik::set_settings(broken);
    MySQL_Func::Envia_MySQL(7, "");
    EXPECT_EQ(lines, Lines{});
}

TEST_P(StoreTest, StringDGetsTheTextFormOfTheValue) {
    rig::insert_comando(7, "a", "b", "c", "d");
    const std::vector<std::pair<LiteralValue, std::string>> cases = {
        {LiteralValue::integer(42), "42"},
        {LiteralValue::integer(-7), "-7"},
        {LiteralValue::boolean(true), "True"},
        {LiteralValue::text("Temperatura alta"), "Temperatura alta"},
    };
    for (const auto& [value, text] : cases) {
        SCOPED_TRACE(text);
        MySQL_Func::MySQL_Atualiza_String_D(7, value);
        EXPECT_EQ(only_row(7)[3], text);
    }
}

TEST_P(StoreTest, LoginInsertsOneRecordWithTheLocalMinute) {
    int clock_calls = 0;
    MySQL_Func::set_local_clock([&] {
        ++clock_calls;
        std::tm t{};
        t.tm_year = 2026 - 1900;
        t.tm_mon = 2;  // March
        t.tm_mday = 7;
        t.tm_hour = 9;
        t.tm_min = 5;
        t.tm_sec = 59;
        return t;
    });
    MySQL_Func::MySQL_Login("ana@example.com");
    MySQL_Func::MySQL_Login("");
    MySQL_Func::MySQL_Login("o'brien\"; --@x");

    EXPECT_EQ(lines, Lines{});
    EXPECT_EQ(clock_calls, 3);
    const auto rows =
        rig::query("SELECT sobrenome, data_ultimo_login, nome FROM usuarios ORDER BY id");
    EXPECT_EQ(rows, (std::vector<rig::Row>{{"ana@example.com", "2026-03-07 09:05", "IoT"},
                                           {"", "2026-03-07 09:05", "IoT"},
                                           {"o'brien\"; --@x", "2026-03-07 09:05", "IoT"}}));
}

TEST_P(StoreTest, LoginWithTheRealClockStoresTheLocalMinute) {
    // A zone half an hour off UTC, so a UTC time or a lost half hour shows.
    ::setenv("TZ", "XYZ-5:30", 1);
    ::tzset();
    const std::time_t before = std::time(nullptr);
    MySQL_Func::MySQL_Login("ana@example.com");
    const std::time_t after = std::time(nullptr);
    const auto rows = rig::query("SELECT data_ultimo_login FROM usuarios");
    ASSERT_EQ(rows.size(), 1u);
    // The stored text is the local minute of the call, made the same way here.
    std::vector<std::string> minutes;
    for (std::time_t t : {before, after}) {
        std::tm local{};
        localtime_r(&t, &local);
        char text[32];
        minutes.emplace_back(text, std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local));
    }
    ::unsetenv("TZ");
    ::tzset();
    const std::string stored = rows[0][0].value();
    EXPECT_TRUE(stored == minutes[0] || stored == minutes[1]) << stored;
}

// The failure line carries the library's own text, and the operation gives no result.
TEST_P(StoreTest, UnreachableOrRefusingServerGivesTheFailureLineOnEveryOperation) {
    rig::insert_comando(7, "a", "b", "c", "d");
    const auto good = settings();
    struct Case {
        const char* name;
        std::function<void(tarvik::Settings&)> spoil;
        const char* library_text;  // part of the library's message
    };
    const std::vector<Case> cases = {
        {"closed port", [](auto& s) { s.db_port = rig::unused_port(); }, "Can't connect"},
        {"wrong password", [](auto& s) { s.db_password += "x"; }, "Access denied"},
        {"unknown database", [](auto& s) { s.db_name = "nao_existe"; }, "nao_existe"},
    };
    bool clock_called = false;
    MySQL_Func::set_local_clock([&] {
        clock_called = true;
        return std::tm{};
    });
    for (const auto& c : cases) {
        auto s = good;
        c.spoil(s);
        tarvik::set_settings(s);
        for (const auto& op : kAllOperations) {
            SCOPED_TRACE(std::string(c.name) + " / " + op.name);
            lines.clear();
            op.run(7, "novo");
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_EQ(lines[0].rfind(kFailure, 0), 0u) << lines[0];
            EXPECT_NE(lines[0].find(c.library_text), std::string::npos) << lines[0];
        }
    }
    EXPECT_FALSE(clock_called);  // the time is taken only once connected
    tarvik::set_settings(good);
    EXPECT_EQ(only_row(7), (rig::Row{"a", "b", "c", "d"}));
    EXPECT_EQ(rig::count_rows("usuarios"), 0u);
}

TEST_P(StoreTest, ServerStoppedAndRestarted) {
    rig::insert_comando(7, "a", "b", "c", "d");
    EXPECT_EQ(MySQL_Func::Le_MySQL(7).status, Status::ok);  // a kept connection is open
    lines.clear();
    rig::halt();
    for (const auto& op : kAllOperations) {
        SCOPED_TRACE(op.name);
        lines.clear();
        op.run(7, "novo");
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].rfind(kFailure, 0), 0u) << lines[0];
        EXPECT_GT(lines[0].size(), std::string(kFailure).size());
    }
    rig::resume();
    lines.clear();
    const auto read = MySQL_Func::Le_MySQL(7);  // the next call simply connects afresh
    EXPECT_EQ(read.status, Status::ok);
    EXPECT_EQ(read.row.String_A, "a");
}

// A write whose statement fails leaves every row as it was, also a row that the statement had
// already changed before failing on the next one.
TEST_P(StoreTest, FailedWriteLeavesTheRowsUnchanged) {
    rig::insert_comando(7, "a", "b", "c", "d");
    rig::insert_comando(7, "a", "b", "c", "d");
    const auto second = rig::query("SELECT MAX(id) FROM comando")[0][0].value();
    rig::exec(
        "CREATE TRIGGER recusa BEFORE UPDATE ON comando FOR EACH ROW "
        "IF NEW.id = " +
        second +
        " THEN "
        "SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'linha recusada'; END IF");
    for (const auto& w : kWriters) {
        SCOPED_TRACE(w.name);
        lines.clear();
        w.run(7, "novo");
        EXPECT_EQ(lines, Lines{"Erro ao acessar tabela MySQL linha recusada"});
    }
    rig::exec("DROP TRIGGER recusa");

    lines.clear();
    MySQL_Func::Envia_MySQL(7, std::string(70000, 'x'));  // longer than a TEXT column holds
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("Data too long"), std::string::npos) << lines[0];

    EXPECT_EQ(rows_of(7), (std::vector<rig::Row>{{"a", "b", "c", "d"}, {"a", "b", "c", "d"}}));
}

// The same failure inside a query after the connection is made.
TEST_P(StoreTest, MissingTableGivesTheFailureLine) {
    rig::exec("RENAME TABLE comando TO comando_fora");
    lines.clear();
    const auto read = MySQL_Func::Le_MySQL(7);
    rig::exec("RENAME TABLE comando_fora TO comando");
    EXPECT_EQ(read.status, Status::failed);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind(kFailure, 0), 0u) << lines[0];
}

// The sign-in runs on the window's thread and the relay on its own: operations on two threads at
// once share nothing.
TEST_P(StoreTest, OperationsOnTwoThreadsAtOnce) {
    rig::insert_comando(7, "a", "b", "c", "d");
    std::thread relay([] {
        for (int i = 0; i < 20; ++i) {
            MySQL_Func::MySQL_Atualiza_String_C(7, "#" + std::to_string(i));
            EXPECT_EQ(MySQL_Func::Le_MySQL(7).row.String_C, "#" + std::to_string(i));
        }
    });
    for (int i = 0; i < 20; ++i) MySQL_Func::MySQL_Login("ana@example.com");
    relay.join();
    EXPECT_EQ(rig::count_rows("usuarios"), 20u);
    EXPECT_EQ(lines.size(), 20u * 4);  // the reads' lines only: no failure
}

// A server restarted while no operation runs ends the kept connection; the next operation
// notices before sending and connects afresh, with no failure line.
TEST_P(StoreTest, RestartBetweenOperationsCostsNoFailureLine) {
    rig::insert_comando(7, "a", "b", "c", "d");
    MySQL_Func::MySQL_Atualiza_String_C(7, "#1");
    rig::halt();
    rig::resume();
    MySQL_Func::MySQL_Atualiza_String_C(7, "#2");
    EXPECT_EQ(MySQL_Func::Le_MySQL(7).row.String_C, "#2");
    EXPECT_EQ(lines.size(), 4u) << joined(lines);  // the read's four lines only
}

// The bridge's connections as the server lists them.
std::vector<rig::Row> bridge_connections() {
    return rig::query("SELECT ID FROM information_schema.PROCESSLIST WHERE USER = 'tarvik_bridge'");
}

// Waits (generously) until the server lists no connection of the bridge.
void wait_until_no_bridge_connection() {
    for (int i = 0; i < 300 && !bridge_connections().empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_EQ(bridge_connections().size(), 0u);
}

TEST_P(StoreTest, KilledConnectionIsReplacedWithoutFailureLine) {
    rig::insert_comando(7, "a", "b", "c", "d");
    MySQL_Func::MySQL_Atualiza_String_C(7, "#1");
    for (const auto& row : bridge_connections()) rig::exec("KILL " + row[0].value());
    wait_until_no_bridge_connection();

    MySQL_Func::MySQL_Atualiza_String_C(7, "#2");
    EXPECT_EQ(lines, Lines{});
    EXPECT_EQ(only_row(7)[2], "#2");
}

// The server's wait_timeout ending an idle kept connection costs one reconnect, never a line.
TEST_P(StoreTest, IdleTimeOutCostsNoFailureLine) {
    struct ShortWaitTimeout {
        std::string before = rig::query("SELECT @@GLOBAL.wait_timeout")[0][0].value();
        ShortWaitTimeout() { rig::exec("SET GLOBAL wait_timeout = 1"); }
        ~ShortWaitTimeout() { rig::exec("SET GLOBAL wait_timeout = " + before); }
    } short_timeout;
    rig::insert_comando(7, "a", "b", "c", "d");
    MySQL_Func::MySQL_Atualiza_String_C(7, "#1");  // a new connection takes the 1 s
    wait_until_no_bridge_connection();

    MySQL_Func::MySQL_Atualiza_String_C(7, "#2");
    EXPECT_EQ(MySQL_Func::Le_MySQL(7).row.String_C, "#2");
    EXPECT_EQ(lines.size(), 4u) << joined(lines);
}

// What the server counts while the store runs a number of relay cycles (a read and a write).
struct ServerCounts {
    std::uint64_t connections = 0;
    std::uint64_t prepares = 0;
    std::uint64_t questions = 0;
};

ServerCounts server_counts() {
    ServerCounts c;
    for (const auto& row : rig::query("SHOW GLOBAL STATUS WHERE Variable_name IN "
                                      "('Connections', 'Com_stmt_prepare', 'Questions')")) {
        const auto value = std::stoull(row[1].value());
        if (row[0] == "Connections") c.connections = value;
        if (row[0] == "Com_stmt_prepare") c.prepares = value;
        if (row[0] == "Questions") c.questions = value;
    }
    return c;
}

ServerCounts counts_of(const std::function<void()>& work) {
    const auto before = server_counts();
    const auto idle = server_counts();  // what counting itself costs
    work();
    const auto after = server_counts();
    return {after.connections - idle.connections - (idle.connections - before.connections),
            after.prepares - idle.prepares - (idle.prepares - before.prepares),
            after.questions - idle.questions - (idle.questions - before.questions)};
}

TEST_P(StoreTest, RoundTripsOfACycle) {
    rig::insert_comando(7, "a", "b", "c", "d");
    MySQL_Func::Le_MySQL(7);  // a kept connection is open from here on
    MySQL_Func::MySQL_Atualiza_String_C(7, "#0");
    constexpr std::uint64_t kCycles = 10;
    const auto counts = counts_of([] {
        for (std::uint64_t i = 0; i < kCycles; ++i) {
            MySQL_Func::Le_MySQL(7);
            MySQL_Func::MySQL_Atualiza_String_C(7, "#" + std::to_string(i));
        }
    });
    EXPECT_EQ(lines.size(), (kCycles + 1) * 4);
    if (std::string(GetParam()) == "kept") {
        EXPECT_EQ(counts.connections, 0u);
        EXPECT_EQ(counts.prepares, 0u);
        EXPECT_EQ(counts.questions, 2 * kCycles);  // one statement per operation, no commit
    } else {
        EXPECT_EQ(counts.connections, 2 * kCycles);
        EXPECT_EQ(counts.prepares, 2 * kCycles);
        // The Galera check of each new connection, the prepare and the execute.
        EXPECT_EQ(counts.questions, 6 * kCycles);
    }
}

INSTANTIATE_TEST_SUITE_P(ConnectionModes, StoreTest, testing::Values("kept", "per_operation"));

// The database link's encryption, against servers of the test's own.
class StoreTlsTest : public testing::Test {
  protected:
    Lines lines;

    void SetUp() override {
        MySQL_Func::close();
        tarvik::console::set_sink([this](const std::string& line) { lines.push_back(line); });
    }
    void TearDown() override {
        tarvik::console::set_sink({});
        MySQL_Func::close();
    }
    static std::filesystem::path server_dir(const char* name) {
        return std::filesystem::path(testing::TempDir()) /
               (std::string("tarvik-store-") + name + "-" + std::to_string(::getpid()));
    }
    // A write and a read: true when both worked without a line beyond the read's four.
    bool works(const tarvik::Settings& s) {
        tarvik::set_settings(s);
        lines.clear();
        MySQL_Func::MySQL_Atualiza_String_C(7, "#tls");
        return MySQL_Func::Le_MySQL(7).row.String_C == "#tls" && lines.size() == 4;
    }
    void expect_one_failure_line(const tarvik::Settings& s, const std::vector<std::string>& parts) {
        tarvik::set_settings(s);
        lines.clear();
        MySQL_Func::MySQL_Atualiza_String_C(7, "#tls");
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].rfind(kFailure, 0), 0u) << lines[0];
        for (const auto& part : parts)
            EXPECT_NE(lines[0].find(part), std::string::npos) << lines[0];
    }
};

TEST_F(StoreTlsTest, VerifiedConnectionOrAClearFailure) {
    const rig::Server server(server_dir("tls"), true);
    server.sql("INSERT INTO comando (id_usuario, String_C) VALUES (7, 'c')");
    // The server refuses the bridge's user without TLS, so a working call proves the encryption.
    server.sql("ALTER USER 'tarvik_bridge'@'127.0.0.1' REQUIRE SSL");
    for (const char* mode : {"kept", "per_operation"}) {
        SCOPED_TRACE(mode);
        auto s = server.settings();
        s.db_connection = *tarvik::choice_value<tarvik::DbConnection>("db_connection", mode);
        s.db_tls = tarvik::DbTls::required;  // on loopback too, and verified there
        s.db_tls_ca = server.ca_file();
        EXPECT_TRUE(works(s));

        auto from_tls_ca_file = s;  // the CA of SMTP and HTTPS serves when db_tls_ca is empty
        from_tls_ca_file.db_tls_ca.clear();
        from_tls_ca_file.tls_ca_file = server.ca_file();
        EXPECT_TRUE(works(from_tls_ca_file));

        auto wrong_ca = s;
        wrong_ca.db_tls_ca = server.other_ca_file();
        expect_one_failure_line(wrong_ca, {"did not verify", server.other_ca_file(), "db_tls_ca"});

        auto platform_store = s;  // which does not hold the test's CA
        platform_store.db_tls_ca.clear();
        expect_one_failure_line(platform_store, {"did not verify", "platform", "db_tls_ca"});

        auto other_name = s;  // the same address, but not a name the certificate holds
        other_name.db_host = "127.1";
        expect_one_failure_line(other_name, {"did not verify", "db_host"});

        auto off = s;
        off.db_tls = tarvik::DbTls::off;
        expect_one_failure_line(off, {"Access denied"});
    }
}

TEST_F(StoreTlsTest, ServerWithoutTls) {
    rig::reset();
    rig::insert_comando(7, "a", "b", "c", "d");
    auto s = rig::settings();  // the shared server offers no TLS
    s.db_tls = tarvik::DbTls::required;
    expect_one_failure_line(s, {"offers no TLS", "db_tls"});
    s.db_tls = tarvik::DbTls::off;
    EXPECT_TRUE(works(s));
    s.db_tls = tarvik::DbTls::automatic;  // plain on loopback
    EXPECT_TRUE(works(s));
}

// The check behind the setup's "Test database": the server that answers, or why none does, with
// no console line and without touching the kept connection.
TEST_F(StoreTlsTest, CheckOfTheSettingsConnectsAsTheStoreDoes) {
    rig::reset();
    const auto good = rig::settings();
    tarvik::set_settings(good);
    MySQL_Func::Le_MySQL(7);  // the kept connection, which the checks leave alone
    lines.clear();

    MySQL_Func::ServerCheck check = MySQL_Func::check_server(good);
    EXPECT_TRUE(check.ok) << check.failure;
    EXPECT_EQ(check.host, "127.0.0.1:" + std::to_string(good.db_port));
    EXPECT_NE(check.version.find("MariaDB"), std::string::npos) << check.version;
    EXPECT_EQ(check.cipher, "");  // loopback: plain under "auto"

    // The rights the relay needs: a user that may only read is refused at the check already.
    rig::exec("CREATE USER IF NOT EXISTS 'tarvik_reader'@'127.0.0.1' IDENTIFIED BY 'r'");
    rig::exec("GRANT SELECT ON " + good.db_name + ".comando TO 'tarvik_reader'@'127.0.0.1'");
    auto reader = good;
    reader.db_user = "tarvik_reader";
    reader.db_password = "r";
    check = MySQL_Func::check_server(reader);
    rig::exec("DROP USER 'tarvik_reader'@'127.0.0.1'");
    EXPECT_FALSE(check.ok);
    EXPECT_EQ(check.kind, MySQL_Func::FailureKind::no_rights) << check.failure;

    struct Case {
        const char* what;
        std::function<void(tarvik::Settings&)> spoil;
        MySQL_Func::FailureKind kind;
    };
    const Case cases[] = {
        {"wrong password", [](auto& s) { s.db_password += "x"; },
         MySQL_Func::FailureKind::login_refused},
        {"nothing listens", [](auto& s) { s.db_port = rig::unused_port(); },
         MySQL_Func::FailureKind::unreachable},
        {"no TLS on the server", [](auto& s) { s.db_tls = tarvik::DbTls::required; },
         MySQL_Func::FailureKind::tls},
        {"malformed host list", [](auto& s) { s.db_host = "a,,b"; },
         MySQL_Func::FailureKind::other},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto s = good;
        c.spoil(s);
        check = MySQL_Func::check_server(s);
        EXPECT_FALSE(check.ok);
        EXPECT_EQ(check.kind, c.kind) << check.failure;
        EXPECT_FALSE(check.failure.empty());
    }
    EXPECT_EQ(lines, Lines{});
    EXPECT_EQ(MySQL_Func::Le_MySQL(7).status, Status::no_row);  // still served, no failure line
    EXPECT_EQ(lines, Lines{});
}

TEST_F(StoreTlsTest, CheckOfTheSettingsTellsTheCipher) {
    const rig::Server server(server_dir("check"), true);
    auto s = server.settings();
    s.db_tls = tarvik::DbTls::required;
    s.db_tls_ca = server.ca_file();
    const MySQL_Func::ServerCheck check = MySQL_Func::check_server(s);
    EXPECT_TRUE(check.ok) << check.failure;
    EXPECT_FALSE(check.cipher.empty());
    s.db_tls_ca = server.other_ca_file();
    EXPECT_EQ(MySQL_Func::check_server(s).kind, MySQL_Func::FailureKind::tls);
}

TEST(StoreTarget, TlsByHostAndSetting) {
    struct Case {
        const char* host;
        const char* db_tls;  // its text in settings.toml
        bool tls;
    };
    const std::vector<Case> cases = {
        {"db.example.com", "auto", true},
        {"10.0.0.5", "auto", true},
        {"127.0.0.1", "auto", false},
        {"127.3.4.5", "auto", false},
        {"localhost", "auto", false},
        {"::1", "auto", false},
        {"128.0.0.1", "auto", true},
        {"127.0.0.1", "required", true},
        {"db.example.com", "off", false},
        // A list is plain only when every host is loopback.
        {"127.0.0.1:3307,127.0.0.2:3308,localhost", "auto", false},
        {"[::1]:3307,127.0.0.1", "auto", false},
        {"127.0.0.1:3307,db.example.com:3307", "auto", true},
        {"10.0.0.5,127.0.0.1", "auto", true},
        {"127.0.0.1:3307,127.0.0.1:3308", "required", true},
        {"db1.example.com,db2.example.com", "off", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.host) + " " + c.db_tls);
        tarvik::Settings s;
        s.db_host = c.host;
        s.db_tls = *tarvik::choice_value<tarvik::DbTls>("db_tls", c.db_tls);
        s.tls_ca_file = "/etc/mail-ca.pem";
        const auto target = MySQL_Func::detail::Target::from(s);
        EXPECT_EQ(target.tls, c.tls);
        EXPECT_EQ(target.ca, c.tls ? "/etc/mail-ca.pem" : "");
        s.db_tls_ca = "/etc/db-ca.pem";
        EXPECT_EQ(MySQL_Func::detail::Target::from(s).ca, c.tls ? "/etc/db-ca.pem" : "");
    }
}

TEST(StoreSettings, DefaultsAndChoices) {
    const auto file = std::filesystem::path(testing::TempDir()) / "store_settings_test.toml";
    const std::string complete =
        "db_host = \"h\"\ndb_name = \"n\"\ndb_user = \"u\"\ndb_password = \"p\"\n"
        "sheet_key = \"k\"\nservice_account_key = \"key.json\"\n";
    const auto no_env = [](const std::string&) -> std::optional<std::string> {
        return std::nullopt;
    };
    std::ofstream(file) << complete;
    auto s = tarvik::load_settings(file, no_env);
    EXPECT_EQ(s.db_tls, tarvik::DbTls::automatic);
    EXPECT_EQ(s.db_tls_ca, "");
    EXPECT_EQ(s.db_connection, tarvik::DbConnection::kept);

    std::ofstream(file) << complete
                        << "db_tls = \"required\"\ndb_tls_ca = \"/ca.pem\"\n"
                           "db_connection = \"per_operation\"\n";
    s = tarvik::load_settings(file, no_env);
    EXPECT_EQ(s.db_tls, tarvik::DbTls::required);
    EXPECT_EQ(s.db_tls_ca, "/ca.pem");
    EXPECT_EQ(s.db_connection, tarvik::DbConnection::per_operation);

    std::ofstream(file) << complete << "db_tls = \"yes\"\ndb_connection = \"pooled\"\n";
    try {
        tarvik::load_settings(file, no_env);
        ADD_FAILURE() << "expected SettingsError";
    } catch (const tarvik::SettingsError& e) {
        const std::string msg = e.what();
        EXPECT_NE(msg.find("db_tls: expected \"auto\", \"required\" or \"off\", not \"yes\""),
                  std::string::npos)
            << msg;
        EXPECT_NE(msg.find("db_connection: expected \"kept\" or \"per_operation\""),
                  std::string::npos)
            << msg;
    }
    std::filesystem::remove(file);
}

}  // namespace

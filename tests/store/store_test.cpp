// The command store against the throwaway MariaDB server of the test rig.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/console.h"
#include "store/MySQL_Func.h"
#include "tests/support/mariadb/db_rig.h"

namespace {

namespace rig = tarvik::db_rig;
using datafiles::LiteralValue;
using MySQL_Func::Estado;
using Lines = std::vector<std::string>;

constexpr const char* kFailure = "Erro ao acessar tabela MySQL ";

class StoreTest : public testing::Test {
  protected:
    Lines lines;

    void SetUp() override {
        rig::use_rig_settings();
        rig::reset();
        tarvik::console::set_sink([this](const std::string& line) { lines.push_back(line); });
    }
    void TearDown() override {
        tarvik::console::set_sink({});
        MySQL_Func::set_local_clock({});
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
    {"Le_MySQL", [](auto id, auto&) { EXPECT_EQ(MySQL_Func::Le_MySQL(id).estado, Estado::falha); },
     -1},
    kWriters[0],
    kWriters[1],
    kWriters[2],
    {"MySQL_Login", [](auto, auto& t) { MySQL_Func::MySQL_Login(t); }, -1},
};

TEST_F(StoreTest, ReadPrintsFourLinesPerRowAndReturnsTheLastRow) {
    struct Case {
        const char* name;
        std::vector<rig::Row> rows;  // inserted for id 7, in this order
        Lines expected_lines;
        Estado estado;
        rig::Row result;  // A, B, C
    };
    const std::vector<Case> cases = {
        {"no row", {}, {}, Estado::sem_linha, {std::nullopt, std::nullopt, std::nullopt}},
        {"one row",
         {{"liga", "L1", "#ok", "pronto"}},
         {"String_A =  liga", "String_B =  L1", "String_C =  #ok", "String_D =  pronto"},
         Estado::ok,
         {"liga", "L1", "#ok"}},
        {"two rows",
         {{"a1", "b1", "c1", "d1"}, {"a2", "b2", "c2", "d2"}},
         {"String_A =  a1", "String_B =  b1", "String_C =  c1", "String_D =  d1", "String_A =  a2",
          "String_B =  b2", "String_C =  c2", "String_D =  d2"},
         Estado::ok,
         {"a2", "b2", "c2"}},
        {"NULL and empty columns",
         {{std::nullopt, "", std::nullopt, std::nullopt}},
         {"String_A =  None", "String_B =  ", "String_C =  None", "String_D =  None"},
         Estado::ok,
         {std::nullopt, "", std::nullopt}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        rig::reset();
        lines.clear();
        rig::insert_comando(8, "other", "user", "row", "here");  // never read for id 7
        for (const auto& r : c.rows) rig::insert_comando(7, r[0], r[1], r[2], r[3]);

        const auto leitura = MySQL_Func::Le_MySQL(7);

        EXPECT_EQ(lines, c.expected_lines);
        EXPECT_EQ(leitura.estado, c.estado);
        EXPECT_EQ(leitura.linha.String_A, c.result[0]);
        EXPECT_EQ(leitura.linha.String_B, c.result[1]);
        EXPECT_EQ(leitura.linha.String_C, c.result[2]);
    }
}

TEST_F(StoreTest, WritesChangeEveryRowOfTheIdAndNothingElse) {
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

TEST_F(StoreTest, TextsAreStoredExactlyAsPassed) {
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
        const auto leitura = MySQL_Func::Le_MySQL(7);
        EXPECT_EQ(leitura.estado, Estado::ok);
        EXPECT_EQ(leitura.linha.String_A, text);
        EXPECT_EQ(leitura.linha.String_C, text);
    }
    EXPECT_EQ(rig::count_rows("comando"), 1u);
}

TEST_F(StoreTest, EmptyTexts) {
    rig::insert_comando(7, "a", "b", std::nullopt, "d");
    MySQL_Func::MySQL_Atualiza_String_C(7, "");
    EXPECT_EQ(only_row(7), (rig::Row{"a", "b", "", "d"}));  // the empty text, not NULL

    MySQL_Func::Envia_MySQL(7, "");
    EXPECT_EQ(only_row(7), (rig::Row{"a", "b", "", "d"}));

    // It does not even connect: with no server to reach it still says nothing.
    auto broken = rig::settings();
    broken.db_port = rig::unused_port();
    tarvik::set_settings(broken);
    MySQL_Func::Envia_MySQL(7, "");
    EXPECT_EQ(lines, Lines{});
}

TEST_F(StoreTest, StringDGetsTheTextFormOfTheValue) {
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

TEST_F(StoreTest, LoginInsertsOneRecordWithTheLocalMinute) {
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

TEST_F(StoreTest, LoginWithTheRealClockStoresTheLocalMinute) {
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
TEST_F(StoreTest, UnreachableOrRefusingServerGivesTheFailureLineOnEveryOperation) {
    rig::insert_comando(7, "a", "b", "c", "d");
    const auto good = rig::settings();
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

TEST_F(StoreTest, ServerStoppedAndRestarted) {
    rig::insert_comando(7, "a", "b", "c", "d");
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
    const auto leitura = MySQL_Func::Le_MySQL(7);  // the next call simply connects afresh
    EXPECT_EQ(leitura.estado, Estado::ok);
    EXPECT_EQ(leitura.linha.String_A, "a");
}

// A write whose statement fails leaves every row as it was, also a row that the statement had
// already changed before failing on the next one.
TEST_F(StoreTest, FailedWriteLeavesTheRowsUnchanged) {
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
TEST_F(StoreTest, MissingTableGivesTheFailureLine) {
    rig::exec("RENAME TABLE comando TO comando_fora");
    lines.clear();
    const auto leitura = MySQL_Func::Le_MySQL(7);
    rig::exec("RENAME TABLE comando_fora TO comando");
    EXPECT_EQ(leitura.estado, Estado::falha);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind(kFailure, 0), 0u) << lines[0];
}

// The sign-in runs on the window's thread and the relay on its own: operations on two threads at
// once share nothing.
TEST_F(StoreTest, OperationsOnTwoThreadsAtOnce) {
    rig::insert_comando(7, "a", "b", "c", "d");
    std::thread relay([] {
        for (int i = 0; i < 20; ++i) {
            MySQL_Func::MySQL_Atualiza_String_C(7, "#" + std::to_string(i));
            EXPECT_EQ(MySQL_Func::Le_MySQL(7).linha.String_C, "#" + std::to_string(i));
        }
    });
    for (int i = 0; i < 20; ++i) MySQL_Func::MySQL_Login("ana@example.com");
    relay.join();
    EXPECT_EQ(rig::count_rows("usuarios"), 20u);
    EXPECT_EQ(lines.size(), 20u * 4);  // the reads' lines only: no failure
}

}  // namespace

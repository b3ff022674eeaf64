// The relay cycle run step by step on the test's thread: control values of String_C, the
// message file, the routing of reply lines, and whole cycles against the pty board.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>

#include "tests/relay/relay_fixture.h"
#include "tests/support/pty/pty_board.h"

namespace relay_test {
namespace {

using tarvik::testing::PtyBoard;

constexpr const char* kMessages =
    "[{'Comando': '1', 'Texto': 'um'}, {'Comando': '2', 'Texto': 'dois'},"
    " {'Comando': 'é', 'Texto': 'acento'}]\n";

class ControlTest : public RelayTest {
  protected:
    void SetUp() override {
        RelayTest::SetUp();
        write_file("message.txt", kMessages);
        insert_row("cmd", "b", std::nullopt, "inicial");
    }
};

struct ControlCase {
    std::optional<std::string> string_c;
    int a_lines;                          // console lines "A"
    std::optional<std::string> string_d;  // String_D afterwards
};

TEST_F(ControlTest, OnlyExactPrefixesAct) {
    const std::vector<ControlCase> cases = {
        {std::nullopt, 0, "inicial"}, {"", 0, "inicial"},    {"#", 0, "inicial"},
        {"!x", 0, "inicial"},         {"!!1", 0, "inicial"}, {"#s", 0, "inicial"},
        {" #S", 0, "inicial"},        {"#S", 1, "inicial"},  {"#Sxyz", 1, "inicial"},
        {"#!", 0, "inicial"},         {"#!3", 0, "inicial"}, {"#!1abc", 0, "um"},
        {"#!é", 0, "acento"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.string_c.value_or("NULL"));
        db::exec("UPDATE comando SET String_D = 'inicial'");
        console_.clear();
        relay::MySQL_Handler(c.string_c);
        EXPECT_EQ(static_cast<int>(console_.starting("A").size()), c.a_lines);
        EXPECT_EQ(console_.lines().size(), static_cast<std::size_t>(c.a_lines));
        EXPECT_EQ(column("String_D"), c.string_d);
    }
}

struct MessageCase {
    const char* name;
    const char* file;                 // nullptr: no message.txt
    std::vector<db::Value> d_writes;  // String_D after each write, in order
    bool failure_line;
};

TEST_F(ControlTest, MessageFileSelectsEveryMatchingEntryInOrder) {
    const std::vector<MessageCase> cases = {
        {"duplicate keys",
         "[{'Comando': '1', 'Texto': 'a'}, {'Comando': '2', 'Texto': 'x'},"
         " {'Comando': '1', 'Texto': 'b'}]",
         {"a", "b"},
         false},
        {"unknown key", "[{'Comando': '2', 'Texto': 'x'}]", {}, false},
        {"number Comando",
         "[{'Comando': 1, 'Texto': 'x'}, {'Comando': 1.0, 'Texto': 'y'}]",
         {},
         false},
        {"longer text", "[{'Comando': '12', 'Texto': 'x'}]", {}, false},
        {"number Texto",
         "[{'Comando': '1', 'Texto': 42}, {'Comando': '1', 'Texto': 2.5}]",
         {"42", "2.5"},
         false},
        {"other keys ignored", "[{'Comando': '1', 'Texto': None, 'Extra': [1]}]", {"None"}, false},
        {"empty list", "[]", {}, false},
        {"missing file", nullptr, {}, true},
        {"malformed", "[{'Comando': '1', 'Texto': 'a'", {}, true},
        {"not a list", "{'Comando': '1', 'Texto': 'a'}", {}, true},
        {"entry without Comando", "[{'Texto': 'a'}, {'Comando': '1', 'Texto': 'b'}]", {}, true},
        {"entry not a map", "['1']", {}, true},
        // The whole file is checked first: a bad entry after a match writes nothing at all.
        {"match without Texto after a good match",
         "[{'Comando': '1', 'Texto': 'a'}, {'Comando': '1'}]",
         {},
         true},
        {"entry without Comando after a good match",
         "[{'Comando': '1', 'Texto': 'a'}, {'Texto': 'b'}]",
         {},
         true},
        {"non-matching entry without Texto", "[{'Comando': '2'}]", {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove("message.txt");
        if (c.file != nullptr) write_file("message.txt", c.file);
        db::exec("TRUNCATE TABLE row_writes");
        console_.clear();
        relay::MySQL_Handler("#!1");
        EXPECT_EQ(writes("d"), c.d_writes);
        EXPECT_EQ(console_.lines().size(), c.failure_line ? 1u : 0u);
    }
}

TEST_F(ControlTest, MessageFileIsReadAfreshAtEveryAction) {
    relay::MySQL_Handler("#!1");
    EXPECT_EQ(column("String_D"), "um");
    write_file("message.txt", "[{'Comando': '1', 'Texto': 'novo'}]");
    relay::MySQL_Handler("#!1");
    EXPECT_EQ(column("String_D"), "novo");
}

TEST_F(ControlTest, RepliesAreRoutedByTheirFirstCharacter) {
    const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
        {std::nullopt, ""}, {"", ""},          {"#ok", "c"},
        {"!falha", "c"},    {"resposta", "a"}, {" #x", "a"},
    };
    for (const auto& [reply, target] : cases) {
        SCOPED_TRACE(reply.value_or("no line"));
        db::exec("TRUNCATE TABLE row_writes");
        relay::Serial_Handler(reply);
        if (target.empty()) {
            EXPECT_EQ(write_count(), 0u);
        } else {
            ASSERT_EQ(writes(target), std::vector<db::Value>{reply});
        }
    }
}

// Whole cycles against the board, on the test's thread.
class CycleTest : public RelayTest {
  protected:
    void SetUp() override {
        RelayTest::SetUp();
        write_file("message.txt", kMessages);
        Serial_Func::Ligar_Serial(board_.path());
    }

    // Answers each command pair (at its "<B>") with the next of `replies`, then stays silent.
    void reply_with(std::vector<std::string> replies) {
        // The board may copy its responder, so the position lives outside it.
        auto next = std::make_shared<std::atomic<std::size_t>>(0);
        board_.set_responder([replies = std::move(replies),
                              next](const std::string& message) -> std::optional<std::string> {
            if (!message.ends_with("<B>")) return std::nullopt;
            const std::size_t i = (*next)++;
            return i < replies.size() ? std::optional(replies[i]) : std::nullopt;
        });
    }

    PtyBoard board_;
};

TEST_F(CycleTest, KeyFromTheBoardReachesStringCNowAndStringDNextCycle) {
    insert_row("cmd", "b", "#!2", "inicial");
    reply_with({"#!1\r\n", "#!1\r\n"});

    relay::Rotina_Atualizar();
    EXPECT_EQ(column("String_C"), "#!1");
    EXPECT_EQ(column("String_D"), "dois");  // acted on the String_C read before the reply

    relay::Rotina_Atualizar();
    EXPECT_EQ(column("String_D"), "um");
    EXPECT_EQ(board_.received(), "cmd<B>cmd<B>");
}

TEST_F(CycleTest, PlainReplyBecomesTheNextCommand) {
    insert_row("cmd", "b", std::nullopt, std::nullopt);
    reply_with({"LED_ON\r\n"});

    relay::Rotina_Atualizar();
    EXPECT_EQ(column("String_A"), "LED_ON");
    relay::Rotina_Atualizar();  // the board stays silent now
    relay::Rotina_Atualizar();
    EXPECT_EQ(board_.received(), "cmd<B>LED_ON<B>LED_ON<B>");
    EXPECT_EQ(write_count(), 1u);  // silence writes nothing
}

TEST_F(CycleTest, ConsoleShowsTheCycleInOrder) {
    insert_row("cmd", "b", "#S", std::nullopt);
    reply_with({"#pronto\r\n"});
    relay::Rotina_Atualizar();
    const auto lines = console_.lines();
    const auto a = std::find(lines.begin(), lines.end(), "A");
    const auto serial = std::find(lines.begin(), lines.end(), "Serial =  #pronto");
    ASSERT_NE(a, lines.end());
    ASSERT_NE(serial, lines.end());
    EXPECT_LT(a, serial);
}

TEST_F(CycleTest, NoRowSkipsTheCycleWithOneLine) {
    const auto begin = std::chrono::steady_clock::now();
    relay::Rotina_Atualizar();
    EXPECT_GE(std::chrono::steady_clock::now() - begin, 900ms);  // the 1 s pause
    EXPECT_EQ(console_.starting("Nenhuma linha em comando para o usuario 7").size(), 1u);
    EXPECT_EQ(board_.received(), "");
}

// With the procedure, a cycle's reply write brings the next cycle's row: its lines are the next
// cycle's, and they show the reply just written. A reply that tries to break out of SQL arrives
// as the reader normalised it and is stored as such.
TEST_F(CycleTest, TheRowReadWithTheReplyBelongsToTheNextCycle) {
    insert_row("cmd", "b", std::nullopt, std::nullopt);
    reply_with({"#\xFF'\\; DROP TABLE comando; -- */\r\n", "#dois\r\n"});
    const std::string stored = "#\\xff'\\\\; DROP TABLE comando; -- */";
    EventLog log;

    relay::Rotina_Atualizar();
    EXPECT_EQ(console_.lines().back(), "Serial =  " + stored);  // no row line after the reply
    EXPECT_EQ(column("String_C"), stored);
    console_.clear();

    relay::Rotina_Atualizar();
    const auto lines = console_.lines();
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(std::vector(lines.begin(), lines.begin() + 4),
              (std::vector<std::string>{"String_A =  cmd", "String_B =  b", "String_C =  " + stored,
                                        "String_D =  None"}));
    EXPECT_EQ(lines.back(), "Serial =  #dois");
    EXPECT_EQ(writes("c"), (std::vector<db::Value>{stored, "#dois"}));
    const auto events = log.events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].kind, relay::EventKind::cycle_completed);
    EXPECT_EQ(events[1].kind, relay::EventKind::cycle_completed);
    EXPECT_EQ(events[1].reply, "#dois");
}

// A failed write fails its own cycle; the next cycle reads afresh.
TEST_F(CycleTest, AFailedReplyWriteFailsItsCycle) {
    insert_row("cmd", "b", std::nullopt, std::nullopt);
    reply_with({"#um\r\n", "#dois\r\n"});
    EventLog log;
    db::exec("SET GLOBAL read_only = 1");
    relay::Rotina_Atualizar();
    db::exec("SET GLOBAL read_only = 0");
    EXPECT_EQ(console_.starting("Erro ao acessar tabela MySQL").size(), 1u);
    ASSERT_EQ(log.events().size(), 1u);
    EXPECT_EQ(log.events()[0].kind, relay::EventKind::database_failed);
    console_.clear();

    relay::Rotina_Atualizar();
    EXPECT_EQ(console_.starting("String_C =  ").front(), "String_C =  None");
    EXPECT_EQ(column("String_C"), "#dois");
    EXPECT_EQ(log.events().back().kind, relay::EventKind::cycle_completed);
}

// A read that fails after the reply's write was committed: the cycle of the write completed, the
// next cycle is a failed read (its line, a pause of 1 s), and the write is never sent again.
TEST_F(CycleTest, AReadFailingAfterTheWriteFailsTheNextCycle) {
    const char* rig_procedure = std::getenv("MARIADB_RIG_PROCEDURE");
    if (rig_procedure != nullptr && std::string(rig_procedure) != "granted") {
        GTEST_SKIP() << "the read goes with the write only through the procedure";
    }
    insert_row("cmd", "b", std::nullopt, std::nullopt);
    EventLog log;
    const std::string user = "'tarvik_bridge'@'127.0.0.1'";
    // Once the cycle has read the row, its user may no longer read String_D.
    board_.set_responder([&](const std::string& message) -> std::optional<std::string> {
        if (!message.ends_with("<B>")) return std::nullopt;
        db::exec("REVOKE SELECT ON tarvik.comando FROM " + user);
        db::exec(
            "GRANT SELECT (id, id_usuario, String_A, String_B, String_C) ON tarvik.comando "
            "TO " +
            user);
        return "#um\r\n";
    });
    relay::Rotina_Atualizar();
    reply_with({"#dois\r\n"});
    db::exec(
        "REVOKE SELECT (id, id_usuario, String_A, String_B, String_C) ON tarvik.comando "
        "FROM " +
        user);
    db::exec("GRANT SELECT ON tarvik.comando TO " + user);
    EXPECT_EQ(console_.starting("Erro").size(), 0u);
    ASSERT_EQ(log.events().size(), 1u);
    EXPECT_EQ(log.events()[0].kind, relay::EventKind::cycle_completed);

    console_.clear();
    relay::Rotina_Atualizar();  // the failed read
    EXPECT_EQ(console_.starting("Erro ao acessar tabela MySQL").size(), 1u);
    EXPECT_EQ(console_.starting("Serial").size(), 0u);
    EXPECT_EQ(log.events().back().kind, relay::EventKind::database_failed);

    relay::Rotina_Atualizar();  // afresh
    EXPECT_EQ(console_.starting("String_C =  #um").size(), 1u);
    EXPECT_EQ(writes("c"), (std::vector<db::Value>{"#um", "#dois"}));
    EXPECT_EQ(board_.received(), "cmd<B>cmd<B>");
}

}  // namespace
}  // namespace relay_test

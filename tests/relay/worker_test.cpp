// The relay worker (Inicio/stop) through faults: the database going away and coming back, the
// board unplugged and plugged in again, and the exit while a read is pending.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>

#include "tests/relay/relay_fixture.h"
#include "tests/support/pty/pty_board.h"

namespace relay_test {
namespace {

using tarvik::testing::PtyBoard;

TEST_F(WorkerTest, ResumesByItselfWhenTheDatabaseComesBack) {
    insert_row("cmd", "b", std::nullopt, std::nullopt);
    PtyBoard board;
    answer_with_count(board);
    relay::Inicio(board.path());
    ASSERT_TRUE(eventually([] { return row_count() >= 2; }, 20s));

    EventLog log;
    db::halt();
    ASSERT_TRUE(console_.wait_for("Erro ao acessar tabela MySQL", 20s));
    const std::size_t sent_while_down = board.received().size();
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(board.received().size(), sent_while_down);  // no command pair without a row
    db::resume();

    const int before = answers_;
    EXPECT_TRUE(eventually([&] { return row_count() > before; }, 20s));
    EXPECT_TRUE(relay::stop());

    // Events: the failure with the first line of the library's error, the way back, then
    // completed cycles that name what was sent, the reply and where it went.
    const auto failed = log.wait_for(relay::EventKind::database_failed);
    ASSERT_TRUE(failed);
    const auto all = log.events();
    EXPECT_FALSE(all[*failed].text.empty());
    EXPECT_EQ(all[*failed].text.find('\n'), std::string::npos);
    const auto back = log.wait_for(relay::EventKind::database_back, *failed);
    ASSERT_TRUE(back);
    const auto completed = log.wait_for(relay::EventKind::cycle_completed, *back);
    ASSERT_TRUE(completed);
    EXPECT_EQ(all[*completed].command, "cmd");
    EXPECT_TRUE(all[*completed].reply.starts_with("!")) << all[*completed].reply;
    EXPECT_EQ(all[*completed].column, "String_C");
}

TEST_F(WorkerTest, ReopensTheBoardWhenItIsPluggedInAgain) {
    insert_row("cmd", "b", std::nullopt, std::nullopt);
    PtyBoard board(dir_ / "ttyBOARD");
    answer_with_count(board);
    EventLog log;
    relay::Inicio(board.path());
    ASSERT_TRUE(eventually([] { return row_count() >= 2; }, 20s));

    board.unplug();
    ASSERT_TRUE(console_.wait_for("Placa desconectada", 20s));
    const auto writes_while_away = write_count();
    std::this_thread::sleep_for(2500ms);          // at least one failed reopen
    EXPECT_EQ(write_count(), writes_while_away);  // the row is left alone

    board.replug();
    EXPECT_TRUE(console_.wait_for("Placa reconectada", 20s));
    const int before = answers_;
    EXPECT_TRUE(eventually([&] { return row_count() > before; }, 20s));
    EXPECT_TRUE(relay::stop());

    const auto lost = log.wait_for(relay::EventKind::board_lost);
    ASSERT_TRUE(lost);
    const auto retry = log.wait_for(relay::EventKind::board_still_lost, *lost);
    ASSERT_TRUE(retry);
    const auto back = log.wait_for(relay::EventKind::board_back, *retry);
    ASSERT_TRUE(back);
    EXPECT_TRUE(log.wait_for(relay::EventKind::cycle_completed, *back));
}

TEST_F(WorkerTest, ExitDuringAPendingReadIsPromptAndSilencesTheBoard) {
    insert_row("cmd", "b", std::nullopt, std::nullopt);
    PtyBoard board;  // never answers: the worker waits in its 1 s read
    relay::Inicio(board.path());
    ASSERT_TRUE(board.wait_for("cmd<B>", 20s));
    std::this_thread::sleep_for(100ms);

    const auto begin = std::chrono::steady_clock::now();
    EXPECT_TRUE(relay::stop());
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 500ms);
    EXPECT_FALSE(Serial_Func::port_is_open());

    const std::size_t received = board.received().size();
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(board.received().size(), received);
    EXPECT_EQ(write_count(), 0u);
    EXPECT_TRUE(relay::stop());  // a second call does nothing
}

TEST_F(WorkerTest, ExitDuringADatabaseCallLeavesTheWorkerBehind) {
    insert_row("cmd", "b", std::nullopt, std::nullopt);
    // The routing write of the first reply hangs in the server for 2 s.
    db::exec("CREATE TRIGGER slow_write BEFORE UPDATE ON comando FOR EACH ROW SET @x = SLEEP(2)");
    PtyBoard board;
    answer_with_count(board);
    relay::Inicio(board.path());
    ASSERT_TRUE(console_.wait_for("Serial =  !1", 20s));
    std::this_thread::sleep_for(200ms);

    const auto begin = std::chrono::steady_clock::now();
    EXPECT_FALSE(relay::stop());  // the caller ends the process at once
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 1s);
    EXPECT_FALSE(Serial_Func::port_is_open());

    // Before the fixture goes, let the left-behind worker finish its write and end.
    EXPECT_TRUE(eventually([] { return write_count() == 1; }, 20s));
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(board.received(), "cmd<B>");
}

TEST_F(WorkerTest, FloodWithoutLineBreakIsCutAndTheCycleGoesOn) {
    insert_row("cmd", "b", std::nullopt, std::nullopt);
    PtyBoard board;
    relay::Inicio(board.path());
    ASSERT_TRUE(board.wait_for("cmd<B>", 20s));

    std::thread flood([&] {
        board.flood('x', 2s);
        board.write("\n#fim\r\n");
    });
    // The cut line fits String_A, and the relay takes the line after the flood.
    EXPECT_TRUE(console_.wait_for("Linha da placa cortada em 4096 bytes", 20s));
    EXPECT_TRUE(eventually([] { return column("String_C") == "#fim"; }, 20s));
    flood.join();
    EXPECT_EQ(column("String_A"), std::string(4092, 'x'));
    EXPECT_EQ(console_.starting("Linha da placa cortada").size(), 1u);
    EXPECT_TRUE(console_.starting("Erro").empty());

    // The stop is prompt while a flood goes on.
    std::thread second([&] { board.flood('y', 1500ms); });
    std::this_thread::sleep_for(500ms);
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_TRUE(relay::stop());
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 500ms);
    second.join();
}

TEST_F(WorkerTest, BoardThatStopsReadingIsReportedAndRecoversWhenItReadsAgain) {
    // More than the pty holds, so the first send stalls while the board does not read.
    insert_row(std::string(60000, 'c'), "b", std::nullopt, std::nullopt);
    PtyBoard board;
    board.set_reading(false);
    answer_with_count(board);
    relay::Inicio(board.path());
    EXPECT_TRUE(console_.wait_for("Placa desconectada: the device has taken no byte for 2 s", 20s));
    EXPECT_FALSE(console_.starting("Erro: String enviada errada").empty());
    EXPECT_EQ(write_count(), 0u);

    board.set_reading(true);
    EXPECT_TRUE(console_.wait_for("Placa reconectada", 20s));
    EXPECT_TRUE(eventually([] { return row_count() >= 1; }, 30s));
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_TRUE(relay::stop());
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 500ms);
}

TEST_F(WorkerTest, ABoardNotThereAtTheStartIsWaitedForWhenAsked) {
    insert_row("cmd", "b", std::nullopt, std::nullopt);
    EventLog log;
    const std::filesystem::path link = dir_ / "ttyLATE";
    relay::Inicio(link.string(), relay::Absent::wait);
    ASSERT_TRUE(console_.wait_for("Placa ausente, aguardando: could not open port", 20s));
    ASSERT_TRUE(log.wait_for(relay::EventKind::board_still_lost));  // a reopen came to nothing
    EXPECT_EQ(write_count(), 0u);

    PtyBoard board(link);  // plugged in
    answer_with_count(board);
    EXPECT_TRUE(console_.wait_for("Placa conectada", 20s));
    EXPECT_TRUE(eventually([] { return row_count() >= 1; }, 20s));
    EXPECT_TRUE(console_.starting("Erro").empty());
    EXPECT_TRUE(relay::stop());

    const auto all = log.events();
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all[0].kind, relay::EventKind::board_lost);
    EXPECT_NE(all[0].text.find("No such file"), std::string::npos) << all[0].text;
    const auto back = log.wait_for(relay::EventKind::board_back);
    ASSERT_TRUE(back);
    EXPECT_TRUE(log.wait_for(relay::EventKind::cycle_completed, *back));
}

TEST_F(WorkerTest, AStopWhileWaitingForTheBoardIsPrompt) {
    relay::Inicio((dir_ / "ttyNEVER").string(), relay::Absent::wait);
    ASSERT_TRUE(console_.wait_for("Placa ausente", 20s));
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_TRUE(relay::stop());
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 500ms);
}

TEST_F(WorkerTest, PortThatCannotOpenStartsNoWorker) {
    insert_row("cmd", "b", std::nullopt, std::nullopt);
    EXPECT_THROW(relay::Inicio((dir_ / "no-such-port").string() + " - nada"),
                 Serial_Func::PortError);
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(console_.lines().empty());  // no cycle ran
}

// Without the right to call the procedure, the worker says once which way it runs, then relays
// with two statements a cycle as before.
TEST_F(WorkerTest, WithoutTheProcedureOneLineSaysSo) {
    insert_row("cmd", "b", std::nullopt, std::nullopt);
    const char* rig_procedure = std::getenv("MARIADB_RIG_PROCEDURE");
    const bool granted = rig_procedure == nullptr || std::string(rig_procedure) == "granted";
    const std::string revoke =
        "REVOKE EXECUTE ON PROCEDURE tarvik.comando_grava_le FROM "
        "'tarvik_bridge'@'127.0.0.1'";
    if (granted) db::exec(revoke);
    PtyBoard board;
    answer_with_count(board);
    relay::Inicio(board.path());
    const bool cycled = eventually([] { return row_count() >= 3; }, 20s);
    EXPECT_TRUE(relay::stop());
    if (granted) {
        db::exec(
            "GRANT EXECUTE ON PROCEDURE tarvik.comando_grava_le TO "
            "'tarvik_bridge'@'127.0.0.1'");
    }
    EXPECT_TRUE(cycled);
    const auto said = console_.starting("Procedimento comando_grava_le ausente ou sem EXECUTE");
    EXPECT_EQ(said.size(), 1u);
    EXPECT_EQ(console_.starting("Erro").size(), 0u);
    // It comes after the first cycle's row, the first connection's.
    const auto lines = console_.lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "String_A =  cmd");
}

}  // namespace
}  // namespace relay_test

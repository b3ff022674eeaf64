// The relay worker after an unplug, with boards that udev names (a private /dev/serial, see
// tests/support/devserial): it waits for its board by name while another board holds the old node,
// and a by-id name carried by two boards is said once and never followed to the other board. The
// other board receives nothing, and nothing it would answer reaches the row.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <thread>

#include "relay/status.h"
#include "tests/relay/relay_fixture.h"
#include "tests/support/devserial/dev_serial.h"

namespace relay_test {
namespace {

using relay::EventKind;
using tarvik::testing::UdevBoard;

// A board that is not the relay's: it answers anything, so a stray send would show in the row.
void answer_as_stranger(UdevBoard& board) {
    board.pty().set_responder(
        [](const std::string&) -> std::optional<std::string> { return "#stranger\r\n"; });
}

class IdentityWorkerTest : public WorkerTest {
  protected:
    void SetUp() override {
        tarvik::testing::clear_dev_serial();
        WorkerTest::SetUp();
    }

    // What a status board makes of the events so far.
    static relay::StatusSnapshot folded(const EventLog& log, const std::string& port) {
        relay::StatusBoard status(port);
        for (const relay::Event& event : log.events()) status.on_event(event);
        return status.snapshot();
    }

    static bool never_stranger() {
        const auto c = column("String_C");
        return !c || *c != "#stranger";
    }
};

TEST_F(IdentityWorkerTest, WaitsForItsBoardByNameWhileAnotherBoardHoldsTheOldNode) {
    insert_row("cmd", "b", std::nullopt, std::nullopt);
    UdevBoard board("usb-Arduino_Uno_8573531-if00", "pci-0000:00:14.0-usb-0:1:1.0");
    answer_with_count(board.pty());
    EventLog log;
    relay::Inicio(board.node());
    ASSERT_TRUE(eventually([] { return row_count() >= 2; }, 20s));

    const std::string old_node = board.node();
    board.unplug();
    const auto lost = log.wait_for(EventKind::board_lost);
    ASSERT_TRUE(lost);
    ASSERT_TRUE(log.wait_for(EventKind::board_still_lost, *lost));  // the old node is let go
    const auto writes_while_away = write_count();

    UdevBoard stranger("", "");
    ASSERT_EQ(stranger.node(), old_node);
    answer_as_stranger(stranger);
    ASSERT_TRUE(console_.wait_for("Aguardando a placa", 20s));
    EXPECT_EQ(console_.starting("Aguardando a placa"),
              std::vector<std::string>{"Aguardando a placa " + board.by_id() + ": " + old_node +
                                       " e de outra placa"});
    const relay::StatusSnapshot waiting = folded(log, old_node);
    EXPECT_EQ(waiting.light, relay::Light::amber);
    EXPECT_FALSE(waiting.board_connected);
    EXPECT_EQ(waiting.waiting_for, board.by_id());
    std::this_thread::sleep_for(2500ms);          // more looks: said once, the stranger left alone
    EXPECT_EQ(write_count(), writes_while_away);  // and the row too

    board.plug();  // the stranger holds the old node: the board comes back under another one
    ASSERT_TRUE(console_.wait_for("Placa reconectada", 20s));
    const int before = answers_;
    EXPECT_TRUE(eventually([&] { return row_count() > before; }, 20s));
    EXPECT_TRUE(relay::stop());

    EXPECT_EQ(stranger.pty().received(), "");
    EXPECT_TRUE(never_stranger());
    EXPECT_EQ(console_.starting("Aguardando a placa").size(), 1u);
    const auto back = log.wait_for(EventKind::board_back);
    ASSERT_TRUE(back);
    EXPECT_EQ(log.events()[*back].text, board.node());
    const relay::StatusSnapshot after = folded(log, old_node);
    EXPECT_TRUE(after.board_connected);
    EXPECT_EQ(after.waiting_for, "");
    EXPECT_EQ(after.board_node, board.node());
}

TEST_F(IdentityWorkerTest, ByIdNameOfTwoBoardsIsSaidOnceAndTheOtherBoardNeverDriven) {
    insert_row("cmd", "b", std::nullopt, std::nullopt);
    const std::string shared = "usb-1a86_USB2.0-Serial-if00-port0";  // no serial number
    UdevBoard board(shared, "pci-0000:00:14.0-usb-0:1:1.0-port0");
    answer_with_count(board.pty());
    EventLog log;
    relay::Inicio(board.node());
    ASSERT_TRUE(eventually([] { return row_count() >= 2; }, 20s));

    UdevBoard twin(shared, "pci-0000:00:14.0-usb-0:2:1.0-port0");  // udev moves the name to it
    answer_as_stranger(twin);
    ASSERT_TRUE(console_.wait_for("Duas placas com a mesma identidade", 20s));
    EXPECT_EQ(console_.starting("Duas placas"),
              std::vector<std::string>{"Duas placas com a mesma identidade " + board.by_id() +
                                       "; a placa e seguida agora por " + board.by_path()});
    const int before = answers_;
    EXPECT_TRUE(eventually([&] { return row_count() > before + 2; }, 20s));  // the board still
    EXPECT_EQ(console_.starting("Duas placas").size(), 1u);

    // The board goes; the shared name leads to the twin, which is not its board.
    board.unplug();
    ASSERT_TRUE(console_.wait_for("Placa desconectada", 20s));
    std::this_thread::sleep_for(2500ms);
    board.plug();  // back in its socket
    ASSERT_TRUE(console_.wait_for("Placa reconectada", 20s));
    const int again = answers_;
    EXPECT_TRUE(eventually([&] { return row_count() > again; }, 20s));
    EXPECT_TRUE(relay::stop());

    EXPECT_EQ(twin.pty().received(), "");
    EXPECT_TRUE(never_stranger());
    const auto named = log.wait_for(EventKind::board_name_shared);
    ASSERT_TRUE(named);
    EXPECT_EQ(log.events()[*named].text, board.by_id());
    EXPECT_EQ(folded(log, board.node()).shared_name, board.by_id());
}

}  // namespace
}  // namespace relay_test

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new tarvik::testing::PrivateDevSerial);
    return RUN_ALL_TESTS();
}

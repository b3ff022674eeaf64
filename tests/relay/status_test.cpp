// The status fold on its own: events in, light and texts out, on a clock the test moves.
#include <gtest/gtest.h>

#include <chrono>

#include "relay/status.h"

namespace {

using namespace std::chrono_literals;
using relay::Event;
using relay::EventKind;
using relay::Light;
using relay::StatusBoard;

// Feeds hand-made relay events to a StatusBoard and checks the light, the snapshot fields and the
// summary line that come out. Events and snapshots take their times as offsets from t0, so a test
// covers minutes without sleeping. The board carries state from one event to the next, so the
// order of the calls within a test matters; each test gets a new fixture and with it a new board.
class StatusTest : public ::testing::Test {
  protected:
    // Must stay declared before the board: members are initialised in declaration order, and the
    // board's initialiser reads t0.
    StatusBoard::Clock::time_point t0 = StatusBoard::Clock::now();
    StatusBoard board{"/dev/ttyACM0 - Arduino Uno", t0};

    void at(std::chrono::milliseconds when, EventKind kind, std::string text = {}) {
        Event event{kind, t0 + when};
        event.text = std::move(text);
        board.on_event(event);
    }
    // With pair_sent false the cycle still completes, but counts as one that sent no command pair.
    void cycle(std::chrono::milliseconds when, std::string command, std::string reply,
               std::string column, bool pair_sent = true) {
        Event event{EventKind::cycle_completed, t0 + when};
        event.pair_sent = pair_sent;
        event.command = std::move(command);
        event.reply = std::move(reply);
        event.column = std::move(column);
        board.on_event(event);
    }
    Light light(std::chrono::milliseconds when) const { return board.snapshot(t0 + when).light; }
};

TEST_F(StatusTest, LightFollowsCyclesFaultsAndQuiet) {
    EXPECT_EQ(light(0ms), Light::amber);  // no cycle yet
    // With no cycle to count from, the 10 s run from the t0 given to the constructor.
    EXPECT_EQ(light(10s), Light::red);    // none for 10 s
    cycle(11s, "LED_ON", "#OK", "String_C");
    EXPECT_EQ(light(11500ms), Light::green);

    at(12s, EventKind::board_lost, "device gone");
    EXPECT_EQ(light(12100ms), Light::amber);
    at(14s, EventKind::board_still_lost);
    // The failed reopen at 14 s does not restart the count. The last cycle was at 11 s, so 20.9 s
    // is 9.9 s after it and still amber, while 21 s is exactly 10 s and already red.
    EXPECT_EQ(light(20900ms), Light::amber);
    EXPECT_EQ(light(21s), Light::red);  // 10 s after the last cycle, whatever the reason
    at(22s, EventKind::board_back);
    EXPECT_EQ(light(22100ms), Light::red);  // back, but nothing completed yet
    cycle(23s, "LED_ON", "", "");
    EXPECT_EQ(light(23100ms), Light::green);

    at(24s, EventKind::database_failed, "Lost connection to server");
    EXPECT_EQ(light(24100ms), Light::amber);
    at(25s, EventKind::database_back);
    // Green without a new cycle, unlike after board_back above: the cycle at 23 s is only 2.1 s
    // old here, whereas at 22.1 s the last one was 11.1 s old.
    EXPECT_EQ(light(25100ms), Light::green);

    // The map gives no text for String_B: amber, with what it lacks, over the cycles that
    // cannot send their pair; green again once a pair goes out.
    const std::string lacks = "'MOTOR' is not in String_B2Microcontrolador.txt";
    at(26s, EventKind::map_failed, lacks);
    cycle(26100ms, "LED_ON", "", "", false);
    at(27s, EventKind::map_failed, lacks);
    cycle(27100ms, "LED_ON", "", "", false);
    EXPECT_EQ(light(27200ms), Light::amber);
    EXPECT_EQ(board.snapshot(t0 + 27200ms).map_problem, lacks);
    EXPECT_NE(relay::summary(board.snapshot(t0 + 27200ms)).find("pair not sent"),
              std::string::npos);
    // No event reports the map as mended; a cycle with pair_sent true, the helper's default, is
    // what clears map_problem.
    cycle(28s, "LED_ON", "", "");
    EXPECT_EQ(light(28100ms), Light::green);
    EXPECT_EQ(board.snapshot(t0 + 28100ms).map_problem, "");
}

TEST_F(StatusTest, TextsAndCounts) {
    for (int i = 0; i < 70; ++i)
        cycle(std::chrono::seconds(i), "cmd", "T=" + std::to_string(i), "String_A");
    at(70s, EventKind::database_failed, "Can't connect to server on '10.0.0.1'");
    relay::StatusSnapshot s = board.snapshot(t0 + 70500ms);
    // The minute before 70.5 s begins at 10.5 s, so the cycles at 11 s to 69 s count: 69 - 11 + 1
    // = 59. The newest is 70.5 - 69 = 1.5 s old.
    EXPECT_EQ(s.cycles_last_minute, 59);  // from 11 s to 69 s
    EXPECT_DOUBLE_EQ(s.seconds_since_cycle, 1.5);
    EXPECT_EQ(s.last_command, "cmd");
    EXPECT_EQ(s.last_reply, "T=69");
    EXPECT_EQ(s.reply_column, "String_A");
    EXPECT_FALSE(s.database_ok);
    EXPECT_EQ(s.database_error, "Can't connect to server on '10.0.0.1'");
    EXPECT_EQ(relay::summary(s),
              "reconnecting; board /dev/ttyACM0 - Arduino Uno connected; database: Can't connect "
              "to server on '10.0.0.1'; sent \"cmd\"; reply \"T=69\" -> String_A; 59 cycles in "
              "the last minute; last cycle 1.5 s ago");
    // The count falls with the snapshot's time alone; no event came after 70 s.
    EXPECT_EQ(board.snapshot(t0 + 200s).cycles_last_minute, 0);

    at(201s, EventKind::email_failed, "Login denied");
    // The rest does not replace the failure: the email text keeps the error and adds the rest's
    // duration in brackets.
    at(201s, EventKind::notifier_resting, "60 s");
    EXPECT_EQ(board.snapshot(t0 + 201s).email, "failed: Login denied (resting 60 s)");
}

TEST_F(StatusTest, ABoardNotThereAtTheStartIsWaitedForAndLongTextsAreShortened) {
    // A loss before the board was ever connected reads "not there yet"; the one at 15 s, after
    // board_back and a cycle, reads "lost, reconnecting".
    at(0ms, EventKind::board_lost, "could not open port '/dev/ttyACM0': No such file or directory");
    at(2s, EventKind::board_still_lost);
    EXPECT_EQ(relay::summary(board.snapshot(t0 + 12s)),
              "waiting for the board; board /dev/ttyACM0 - Arduino Uno not there yet (could not "
              "open port '/dev/ttyACM0': No such file or directory); database ok; 0 cycles in "
              "the last minute; last cycle none");
    at(13s, EventKind::board_back);
    cycle(14s, std::string(5000, 'a'), "#" + std::string(5000, 'b'), "String_C");
    const std::string line = relay::summary(board.snapshot(t0 + 14s));
    // The limit counts bytes and includes the ellipsis, which takes three in UTF-8: kShownText - 3
    // letters fill the command, and the reply has one fewer because of its '#'. Comparing rfind
    // from position 0 with 0 tests for a prefix.
    EXPECT_EQ(
        line.rfind("running; board /dev/ttyACM0 - Arduino Uno connected; database ok; sent \"" +
                       std::string(relay::kShownText - 3, 'a') + "\u2026\"; reply \"#" +
                       std::string(relay::kShownText - 4, 'b') + "\u2026\" -> String_C;",
                   0),
        0u)
        << line;
    EXPECT_LT(line.size(), 400u);
    at(15s, EventKind::board_lost, "the device is gone: Input/output error");
    EXPECT_NE(relay::summary(board.snapshot(t0 + 15s))
                  .find("lost, reconnecting (the device is gone: Input/output error)"),
              std::string::npos);
}

TEST_F(StatusTest, BoardWaitedForByNameComesBackUnderItsNewNode) {
    cycle(1s, "cmd", "#OK", "String_C");
    at(2s, EventKind::board_lost, "device gone");
    at(3s, EventKind::board_still_lost);
    // This event's text is the name being waited for, and it turns the summary from a plain loss
    // into a wait for that name.
    at(3s, EventKind::board_waiting, "/dev/serial/by-id/usb-Arduino_Uno_85-if00");
    relay::StatusSnapshot s = board.snapshot(t0 + 4s);
    EXPECT_EQ(s.light, Light::amber);
    EXPECT_EQ(s.waiting_for, "/dev/serial/by-id/usb-Arduino_Uno_85-if00");
    EXPECT_TRUE(relay::summary(s).starts_with(
        "reconnecting; board /dev/ttyACM0 - Arduino Uno lost, waiting for "
        "/dev/serial/by-id/usb-Arduino_Uno_85-if00 (another board holds its old node); "))
        << relay::summary(s);
    at(5s, EventKind::board_still_lost);  // later looks keep the name
    EXPECT_EQ(board.snapshot(t0 + 5s).waiting_for, "/dev/serial/by-id/usb-Arduino_Uno_85-if00");

    // The text of board_back is the node the board was found under. It ends the wait, and the
    // summary shows it beside the label given at construction, which stays unchanged.
    at(6s, EventKind::board_back, "/dev/ttyACM1");
    at(6s, EventKind::board_name_shared, "/dev/serial/by-id/usb-1a86-if00");
    cycle(7s, "cmd", "#OK", "String_C");
    s = board.snapshot(t0 + 7s);
    EXPECT_EQ(s.light, Light::green);
    EXPECT_EQ(s.waiting_for, "");
    EXPECT_EQ(s.board_node, "/dev/ttyACM1");
    // The shared name is a notice only: the light is green and the summary still opens with
    // "running".
    EXPECT_TRUE(relay::summary(s).starts_with(
        "running; board /dev/ttyACM0 - Arduino Uno (now /dev/ttyACM1) connected; two boards "
        "carry the name /dev/serial/by-id/usb-1a86-if00; database ok"))
        << relay::summary(s);
}

}  // namespace

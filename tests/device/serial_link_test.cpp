// The serial link against a pseudo-terminal board: opening, sending a command pair, reading and
// escaping reply lines, and closing from another thread.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/fsuid.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/console.h"
#include "common/settings.h"
#include "device/Serial_Func.h"
#include "device/serial_port.h"
#include "tests/device/exclusive_mode.h"
#include "tests/device/link_fixture.h"
#include "tests/support/pty/pty_board.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
namespace sf = Serial_Func;

// A Python-style dictionary. Its None key serves a pair whose second string is absent, 'num' holds
// a value that is not a text and so cannot be sent, and 'ç' takes text beyond ASCII through both
// the lookup and the sending.
constexpr const char* kMap = R"({'LED': 'ON', None: 'nulo', 'num': 5, 'ç': 'ação'})";

// board_ belongs to the derived class, and the fixture's TearDown() runs before it is destroyed,
// so the link shuts its port while the pseudo-terminal still exists.
class SerialLink : public device_test::LinkTest {
  protected:
    SerialLink() : LinkTest("serial", kMap) {}

    // Opening waits for the board to settle and discards what it sent until then, so the tests
    // write their replies after this call; bytes written earlier would be lost.
    void open_board() { sf::Ligar_Serial(board_.path()); }

    tarvik::testing::PtyBoard board_;
};

struct ReplyCase {
    std::string bytes;
    std::string line;
};

// Escaping comes before the cut. "#OK\r\n" becomes #OK\r\n with the two control bytes spelled out
// as four characters, and exactly those go. A bare LF is only two characters when escaped, so
// "hello\n" also loses "lo", and "T=25\xB0\n" loses the "b0" of its own escape. Quotes follow
// Python's repr: a single quote is escaped only if the line also holds a double one.
TEST_F(SerialLink, ReplyLinesAreEscapedAndLoseTheirLastFourCharacters) {
    const std::vector<ReplyCase> cases = {
        {"#OK\r\n", "#OK"},
        {"#!1\r\n", "#!1"},
        {"hello\n", "hel"},
        {"ok\n", ""},
        {"\r\n", ""},
        {"T=25\xB0\r\n", "T=25\\xb0"},
        {"T=25\xB0\n", "T=25\\x"},
        {"a\\b\r\n", "a\\\\b"},
        {"a\tb\r\n", "a\\tb"},
        {"it's\r\n", "it's"},
        {"a'b\"d\r\n", "a\\'b\"d"},
        {std::string("\x00\x7F\r\n", 4), "\\x00\\x7f"},
        {"\"q\"\r\n", "\"q\""},
        {"caf\xC3\xA9\r\n", "caf\\xc3\\xa9"},
    };
    open_board();
    for (const ReplyCase& c : cases) {
        board_.write(c.bytes);
        EXPECT_EQ(sf::Le_Serial(), c.line) << "bytes: " << c.bytes;
        ASSERT_FALSE(lines().empty());
        EXPECT_EQ(lines().back(), "Serial =  " + c.line);
    }
    // One console line for each read, the empty replies included.
    EXPECT_EQ(lines().size(), cases.size());
}

TEST_F(SerialLink, ReadTimeOutGivesWhatArrivedAndCountsFromTheStartOfTheRead) {
    open_board();
    auto start = Clock::now();
    // An empty string means that the time ran out with the port open; a shut port gives nullopt
    // instead.
    EXPECT_EQ(sf::Le_Serial(), "");  // nothing before the time-out
    EXPECT_GE(Clock::now() - start, 990ms);
    EXPECT_EQ(lines().back(), "Serial =  ");

    // A line trickling in without its LF: the read still ends 1 s after it began.
    board_.write_pieces({"a", "b", "c", "d", "e", "f"}, 150ms);
    start = Clock::now();
    // All six letters arrive within the second, the last at about 750 ms. The cut takes four
    // characters whether or not a line feed came, which leaves "ab".
    EXPECT_EQ(sf::Le_Serial(), "ab");
    auto took = Clock::now() - start;
    EXPECT_GE(took, 990ms);
    EXPECT_LT(took, 1700ms);  // counted from the last byte it would be 1.75 s
}

TEST_F(SerialLink, LinesWaitInOrderAndBytesAfterTheLineFeedStay) {
    open_board();
    // All of this can reach the link in one read from the system, so what follows the first LF has
    // to be kept for later calls. The unfinished "par" then joins the pieces written below into
    // one line.
    board_.write("#A\r\n#B\r\npar");
    EXPECT_EQ(sf::Le_Serial(), "#A");
    EXPECT_EQ(sf::Le_Serial(), "#B");
    board_.write_pieces({"ti", "al\r", "\n"}, 50ms);
    EXPECT_EQ(sf::Le_Serial(), "partial");
}

TEST_F(SerialLink, NoLineWhenThePortIsNotOpen) {
    auto start = Clock::now();
    EXPECT_EQ(sf::Le_Serial(), std::nullopt);
    // Well under the 1 s time-out: a port that is not open is reported without waiting for bytes.
    EXPECT_LT(Clock::now() - start, 500ms);
    open_board();
    sf::close_port();
    board_.write("#OK\r\n");
    EXPECT_EQ(sf::Le_Serial(), std::nullopt);
    EXPECT_TRUE(lines().empty());
}

// One call of Envia_Serial(a, b). `sent` is everything the board must receive from it, also when
// the call fails: `a` goes out before `b` is looked up, so a `b` that cannot be mapped still
// leaves "X" on the wire.
struct SendCase {
    std::optional<std::string> a;
    std::optional<std::string> b;
    std::string sent;
    bool failed;
    std::string map_problem = {};  // what the map lacks, naming the value and the file
};

TEST_F(SerialLink, SendWritesThePairOrReportsTheFailure) {
    const std::string file = " String_B2Microcontrolador.txt";
    // An absent `a` fails before any byte is written, while an absent `b` is looked up under None
    // and sends "nulo". The last case sends 8 bytes, 2 for the key and 6 for "ação" in UTF-8. Its
    // literal is split because a hex escape takes in every hex digit after it, and the "a" would
    // become part of \xA7.
    const std::vector<SendCase> cases = {
        {"LED_ON", "LED", "LED_ONON", false},
        {"LED_ON", "LED", "LED_ONON", false},  // a repeated pair is sent again
        {std::nullopt, "LED", "", true},       // not the map's fault
        {"X", "nothing", "X", true, "'nothing' is not in" + file},
        {"X", "led", "X", true, "'led' is not in" + file},  // keys match exactly
        {"X", "num", "X", true, "'num' maps to a whole number, not a text, in" + file},
        {"X", std::nullopt, "Xnulo", false},
        {"", "LED", "ON", false},
        {"\xC3\xA7", "\xC3\xA7",
         "\xC3\xA7"
         "a\xC3\xA7\xC3\xA3o",
         false},
    };
    open_board();
    // The board keeps its bytes from case to case, so the wait and the size check use a running
    // total and only the tail is compared with this case's text.
    std::size_t total = 0;
    for (const SendCase& c : cases) {
        auto lines_before = lines().size();
        const sf::PairSent outcome = sf::Envia_Serial(c.a, c.b);
        EXPECT_EQ(outcome.sent, !c.failed);
        EXPECT_EQ(outcome.map_problem, c.map_problem);
        total += c.sent.size();
        ASSERT_TRUE(board_.wait_for_bytes(total, 2s));
        // The wait above ends once the expected count is there; a surplus byte would show only
        // after this pause, in the size check.
        std::this_thread::sleep_for(50ms);  // nothing more comes
        std::string received = board_.received();
        EXPECT_EQ(received.substr(received.size() - c.sent.size()), c.sent);
        EXPECT_EQ(received.size(), total) << "after " << c.sent;
        auto now = lines();
        if (c.failed) {
            // An assertion that ends the test, since back() on an empty list is undefined.
            ASSERT_EQ(now.size(), lines_before + 1);
            EXPECT_EQ(now.back(), "Erro: String enviada errada");
        } else {
            EXPECT_EQ(now.size(), lines_before);
        }
    }
}

TEST_F(SerialLink, MappedTextFollowsAfterAtLeastATenthOfASecond) {
    open_board();
    auto start = Clock::now();
    sf::Envia_Serial("LED_ON", "LED");
    ASSERT_TRUE(board_.wait_for_bytes(8, 2s));
    EXPECT_EQ(board_.received(), "LED_ONON");
    // Arrivals are counted by byte from 0: "LED_ON" fills 0 to 5, so byte 6 is the first of the
    // mapped "ON".
    EXPECT_GE(*board_.arrival(6) - start, 100ms);

    auto empty_start = Clock::now();
    sf::Envia_Serial("", "LED");
    ASSERT_TRUE(board_.wait_for_bytes(10, 2s));
    // Eight bytes came from the first pair and the empty string adds none, so byte 8 is again the
    // start of "ON". The gap is kept even when nothing was sent before it.
    EXPECT_GE(*board_.arrival(8) - empty_start, 100ms);
}

TEST_F(SerialLink, MapFileHoldingAListFailsEverySendAfterStringA) {
    // SetUp() has already read the good map, so the file has to be read again for the list to take
    // effect.
    write_map("['LED', 'ON']");
    sf::read_map_and_list_ports();
    open_board();
    EXPECT_EQ(sf::Envia_Serial("LED_ON", "LED").map_problem,
              "String_B2Microcontrolador.txt holds a list, not a map");
    ASSERT_TRUE(board_.wait_for_bytes(6, 2s));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(board_.received(), "LED_ON");
    EXPECT_EQ(lines(), std::vector<std::string>{"Erro: String enviada errada"});
}

TEST_F(SerialLink, StartUpFailsWithoutTheMapFileAndAlwaysListsSomething) {
    EXPECT_FALSE(sf::ports.empty());
    // The map is found by its bare name in the working directory, which the fixture has set to
    // dir_.
    fs::remove(dir_ / "String_B2Microcontrolador.txt");
    EXPECT_THROW(sf::read_map_and_list_ports(), datafiles::LiteralError);

    tarvik::Settings settings;
    // The second path holds a blank and must still be listed whole. Both paths have to appear next
    // to each other in the order given here.
    settings.extra_ports = {"/dev/pts/98", "/tmp/board link"};
    tarvik::set_settings(settings);
    auto listed = sf::Lista_Portas();
    // Settings outlast a test, so the defaults return before the assertions below, which may leave
    // the function early.
    tarvik::set_settings({});
    const auto at = std::find(listed.begin(), listed.end(), "/dev/pts/98");
    ASSERT_NE(at, listed.end());
    ASSERT_NE(at + 1, listed.end());
    EXPECT_EQ(*(at + 1), "/tmp/board link");
    for (const std::string& text : listed) EXPECT_NE(text.find('/'), std::string::npos) << text;
}

TEST_F(SerialLink, OpeningTakesTheDeviceNameBeforeTheFirstBlankAndSettles) {
    auto start = Clock::now();
    // The name ends at the first blank, so the tab further on is dropped with the rest of the
    // description.
    sf::Ligar_Serial(board_.path() + " - Pseudo board\twith tab");
    EXPECT_GE(Clock::now() - start, 990ms);
    // A failed first try would add a pause of about half a second to the settling second, so
    // staying below 1490 ms shows that the first try succeeded.
    EXPECT_LT(Clock::now() - start, 1490ms);  // no close and retry pause
    EXPECT_TRUE(sf::port_is_open());
    EXPECT_TRUE(board_.received().empty());  // opening writes nothing
    EXPECT_TRUE(lines().empty());            // nothing was there to discard
    board_.write("#first\r\n#second\r\n");
    EXPECT_EQ(sf::Le_Serial(), "#first");  // within a connection lines carry over
    EXPECT_EQ(sf::Le_Serial(), "#second");
}

// What the board sends before the first command of a connection (a greeting, noise of its
// reset) is thrown away after the settling wait, also a greeting still coming in then, and
// after every reopen.
TEST_F(SerialLink, BoardOutputBeforeTheFirstCommandIsDiscardedAfterEachOpen) {
    tarvik::Settings settings;
    settings.board_settle_ms = 300;
    tarvik::set_settings(settings);
    // A board of its own under a fixed path, so that it can vanish and come back under the same
    // name.
    tarvik::testing::PtyBoard board(dir_ / "ttyBOARD");
    // Both greetings add up to 14 bytes: "noise" is 5 and the pieces are 3, 2, 3 and 1; after the
    // reopen, "noise" and "ready" are 5 each with two line ends of 2.
    const std::string discarded_line =
        "Descartados 14 bytes que a placa enviou antes do primeiro "
        "comando";
    board.write("noise");
    // A greeting that is still arriving when the settling wait ends, with gaps under 0.2 s.
    board.write_pieces({"\r\nr", "ea", "dy\r", "\n"}, 150ms);
    auto start = Clock::now();
    sf::Ligar_Serial(board.path());
    auto took = Clock::now() - start;
    // The pieces leave at 0, 150, 300 and 450 ms, so the last comes after the 300 ms of settling.
    // Each gap is shorter than the 0.2 s of silence that ends the discard, which therefore runs to
    // about 650 ms.
    EXPECT_GE(took, 450ms + 190ms);  // until 0.2 s after the last piece
    EXPECT_LT(took, 1900ms);
    EXPECT_EQ(lines(), std::vector<std::string>{discarded_line});
    board.write("#one\r\n");
    EXPECT_EQ(sf::Le_Serial(), "#one");

    board.unplug();
    EXPECT_THROW(sf::Le_Serial(), sf::PortFailure);
    board.replug();
    // Written before the reopen, so the bytes are already waiting when the port opens. The
    // settling wait applies here too, hence the lower bound of 290 ms.
    board.write("noise\r\nready\r\n");  // 14 bytes
    start = Clock::now();
    ASSERT_EQ(sf::reopen_port().outcome, sf::Reopen::Outcome::opened);
    took = Clock::now() - start;
    EXPECT_GE(took, 290ms);
    EXPECT_LT(took, 1500ms);
    EXPECT_EQ(lines().back(), discarded_line);
    board.write("#two\r\n");
    EXPECT_EQ(sf::Le_Serial(), "#two");
    tarvik::set_settings({});
}

// A board that never stops talking holds the open for at most 2 s after the settling wait.
TEST_F(SerialLink, DiscardOfAChatteringBoardIsBounded) {
    tarvik::Settings settings;
    // Without a settling wait the measured time is that of the discard alone.
    settings.board_settle_ms = 0;
    tarvik::set_settings(settings);
    std::atomic<bool> stop{false};
    std::thread chatter([&] {
        while (!stop) {
            board_.write("tick\r\n");
            // Far below the 0.2 s of silence the discard waits for, so only its upper limit can
            // end it.
            std::this_thread::sleep_for(20ms);
        }
    });
    std::this_thread::sleep_for(50ms);  // it has begun
    const auto start = Clock::now();
    sf::Ligar_Serial(board_.path());
    const auto took = Clock::now() - start;
    // The thread is stopped and joined before any assertion: leaving the test with a joinable
    // std::thread would end the whole program.
    stop = true;
    chatter.join();
    tarvik::set_settings({});
    EXPECT_GE(took, 1990ms);
    EXPECT_LT(took, 3500ms);
    ASSERT_EQ(lines().size(), 1u);
    EXPECT_TRUE(lines()[0].starts_with("Descartados ")) << lines()[0];
}

TEST_F(SerialLink, OpeningFailsTwiceThenPassesTheFailureOn) {
    using Cause = sf::PortError::Cause;
    struct Case {
        std::string porta;
        std::string reason;
        Cause cause;
    };
    // The leading blank leaves an empty device name. The tab stays part of the name, so a path
    // that does not exist is looked up. /dev/null does open, but it is no terminal.
    const std::vector<Case> cases = {
        {" " + board_.path(), "no device name", Cause::other},
        {board_.path() + "\tx", "No such file", Cause::absent},  // a tab does not separate
        {"/dev/null", "not a serial port", Cause::other},
    };
    for (const Case& c : cases) {
        auto start = Clock::now();
        try {
            sf::Ligar_Serial(c.porta);
            ADD_FAILURE() << "opened " << c.porta;
        } catch (const sf::PortError& e) {
            EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
            EXPECT_EQ(e.cause(), c.cause) << e.what();
        }
        // Every failure goes through the pause and the second try, even one that a retry cannot
        // cure, such as the empty name.
        EXPECT_GE(Clock::now() - start, 490ms);
        EXPECT_FALSE(sf::port_is_open());
    }
    EXPECT_TRUE(lines().empty());
}

// A user outside the device's group is told so: a thread of its own opens the device with the
// file-system identity of the user nobody (which drops root's right to open any file).
TEST_F(SerialLink, ADeviceTheUserMayNotOpenIsDenied) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to take another user's identity";
    // Access for the owner alone, so that another identity is refused whatever mode the terminal
    // was created with.
    ASSERT_EQ(::chmod(board_.path().c_str(), 0600), 0);
    // An exception that leaves a thread's function ends the program, so the error is copied out
    // here and examined after the join.
    std::optional<sf::PortError> refused;
    // On Linux the file-system identity belongs to a single thread, so the change ends with this
    // one and the rest of the test program stays root.
    std::thread as_nobody([&] {
        ::setfsgid(65534);
        ::setfsuid(65534);
        try {
            sf::SerialPort port;
            port.open(board_.path());
        } catch (const sf::PortError& e) {
            refused = e;
        }
    });
    as_nobody.join();
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->cause(), sf::PortError::Cause::denied) << refused->what();
    EXPECT_NE(std::string(refused->what()).find("Permission denied"), std::string::npos);
}

// The refused opener leaves the holder's exclusive hold on the terminal as it was (root opens it
// all the same, so the refusal comes from the lock, after the open).
TEST_F(SerialLink, ASecondOpenerIsRefusedAndLeavesTheHoldersExclusiveMode) {
    open_board();
    sf::SerialPort other;
    try {
        other.open(board_.path());
        ADD_FAILURE() << "a second opener got the port";
    } catch (const sf::PortError& e) {
        EXPECT_NE(std::string(e.what()).find("in use"), std::string::npos) << e.what();
    }
    const auto exclusive = device_test::exclusive_mode(board_.path());
    // The refusal has been checked by now; where the mode cannot be read, only this last check is
    // skipped.
    if (!exclusive) GTEST_SKIP() << device_test::kExclusiveModeUnreadable;
    EXPECT_EQ(*exclusive, 1) << "the failed open lifted the holder's exclusive mode";
}

TEST_F(SerialLink, UnplugIsAPortFailureAndTheSameDeviceReopens) {
    tarvik::testing::PtyBoard board(dir_ / "ttyBOARD");
    sf::Ligar_Serial(board.path());
    board.write("#one\r\n");
    EXPECT_EQ(sf::Le_Serial(), "#one");
    board.unplug();
    // The read is where the link notices that the device has gone; the reopen calls below then use
    // the name given to Ligar_Serial().
    EXPECT_THROW(sf::Le_Serial(), sf::PortFailure);
    EXPECT_EQ(sf::reopen_port().outcome, sf::Reopen::Outcome::absent);  // nothing to open yet
    board.replug();
    ASSERT_EQ(sf::reopen_port().outcome, sf::Reopen::Outcome::opened);
    board.write("#two\r\n");
    EXPECT_EQ(sf::Le_Serial(), "#two");
    // The reopened port has to work in both directions: a line was read above, and now a pair is
    // sent.
    sf::Envia_Serial("A", "LED");
    EXPECT_TRUE(board.wait_for("AON", 2s));
}

TEST_F(SerialLink, CloseEndsAPendingReadAndNothingIsSentAfterIt) {
    open_board();
    // The reader takes the time itself, right after its call returns, so the wait in get() does
    // not distort it.
    auto reader = std::async(std::launch::async, [] {
        auto line = sf::Le_Serial();
        return std::make_pair(line, Clock::now());
    });
    std::this_thread::sleep_for(200ms);
    auto closed_at = Clock::now();
    sf::close_port();
    auto closed_by = Clock::now();
    auto [line, returned_at] = reader.get();
    EXPECT_EQ(line, std::nullopt);
    // The close comes 200 ms into a 1 s read. Left to its time-out, the read would last another
    // 800 ms, so returning within 500 ms shows that the close ended it.
    EXPECT_LT(returned_at - closed_at, 500ms);
    EXPECT_LT(closed_by - closed_at, 500ms);
    EXPECT_FALSE(sf::port_is_open());

    sf::Envia_Serial("LED_ON", "LED");
    sf::close_port();  // a second close does nothing
    // `shut` rather than `absent`: the device is still there, but reopen_port() does not undo a
    // requested close.
    EXPECT_EQ(sf::reopen_port().outcome, sf::Reopen::Outcome::shut);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(board_.received(), "");
    EXPECT_TRUE(lines().empty());  // a requested stop is no failure of the send
}

// The port object alone, with waits long enough that only the close can end them early.
TEST(SerialPortClose, EndsPendingReadsAndWaitsFromAnotherThread) {
    tarvik::testing::PtyBoard board;
    sf::SerialPort port(std::chrono::seconds(30));
    port.open(board.path());
    auto read = std::async(std::launch::async, [&] { return port.read_line(); });
    auto wait = std::async(std::launch::async, [&] { return port.wait(30s); });
    std::this_thread::sleep_for(100ms);
    port.shut();
    // Bounded waits come before get(), so a call that the close did not wake is reported as a
    // failure here.
    ASSERT_EQ(read.wait_for(5s), std::future_status::ready);
    ASSERT_EQ(wait.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(read.get(), std::nullopt);
    // false tells a wait cut short by the close from one that ran its full time.
    EXPECT_FALSE(wait.get());
    EXPECT_THROW(port.write_all("x"), sf::PortError);
    EXPECT_THROW(port.open(board.path()), sf::PortError);  // never opens again
    port.shut();

    // shut() is also allowed on a port that was never opened.
    sf::SerialPort never_opened;
    never_opened.shut();
    EXPECT_FALSE(never_opened.is_open());
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(board.received(), "");
}

TEST_F(SerialLink, CloseDuringThePairGapEndsTheSendAtOnce) {
    open_board();
    std::atomic<Clock::time_point> returned_at{};
    std::thread worker([&] {
        sf::Envia_Serial("LED_ON", "LED");
        returned_at = Clock::now();
    });
    // The first text has arrived and the mapped one is at least 0.1 s behind it, so the close
    // falls into the gap between them.
    ASSERT_TRUE(board_.wait_for("LED_ON", 2s));
    auto closed_at = Clock::now();
    sf::close_port();
    worker.join();
    EXPECT_LT(returned_at.load() - closed_at, 500ms);
    // Longer than the gap, so a mapped text that was merely late would still be caught.
    std::this_thread::sleep_for(150ms);
    EXPECT_EQ(board_.received(), "LED_ON");
    EXPECT_TRUE(lines().empty());
}

// Linux gives this value in KiB. It is the peak since the program started and never falls, so a
// difference of two calls shows only growth beyond the earlier peak.
long max_rss_kib() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

TEST_F(SerialLink, FloodWithoutLineBreakIsCutAndItsRestDroppedUpToTheLineFeed) {
    open_board();
    const long rss_before = max_rss_kib();
    std::atomic<bool> flooding{true};
    // A plain variable is enough: the flood thread writes it and the test reads it only after the
    // join.
    std::size_t flooded = 0;
    std::thread flood([&] {
        flooded = board_.flood('x', 2s);
        // The first LF ends the overlong line; "#OK" then has to come through as a line of its
        // own, without any of the dropped bytes.
        board_.write("\n#OK\r\n");
        flooding = false;
    });
    // The cut line has no line feed to escape, so the four characters lost are x's: 4096 - 4 =
    // 4092 remain.
    const std::string cut(sf::SerialPort::kMaxLine - 4, 'x');
    std::vector<std::string> replies;
    Clock::duration longest{};
    // The flood lasts 2 s and a read about 1 s at most, so "#OK" comes well within ten reads; the
    // limit keeps a lost line from looping for good.
    for (int i = 0; i < 10; ++i) {
        const auto start = Clock::now();
        const std::optional<std::string> line = sf::Le_Serial();
        longest = std::max(longest, Clock::now() - start);
        ASSERT_TRUE(line.has_value());
        replies.push_back(*line);
        if (*line == "#OK") break;
    }
    flood.join();
    ASSERT_GE(replies.size(), 2u);
    EXPECT_EQ(replies.front(), cut);  // 4096 bytes, less the last four characters
    EXPECT_EQ(replies.back(), "#OK");
    // The reads between the cut line and "#OK" run out of time while the rest is being dropped,
    // and each gives an empty string. The dropped bytes must not turn up as further lines.
    for (std::size_t i = 1; i + 1 < replies.size(); ++i) EXPECT_EQ(replies[i], "") << i;
    EXPECT_LT(longest, 1700ms);  // the 1 s time-out holds while the flood goes on
    const std::vector<std::string> console = lines();
    // The notice appears once for the overlong line, although dropping its rest spans several
    // reads.
    EXPECT_EQ(std::count(console.begin(), console.end(),
                         "Linha da placa cortada em 4096 bytes; o resto ate a quebra de linha e "
                         "descartado"),
              1);
    // Every flooded byte was read and dropped, none kept.
    EXPECT_LT(max_rss_kib() - rss_before, 32 * 1024) << flooded << " bytes flooded";
    EXPECT_FALSE(flooding);
}

TEST_F(SerialLink, CloseDuringAFloodEndsTheReadAtOnce) {
    open_board();
    std::thread flood([&] { board_.flood('x', 1500ms); });
    // This read takes the cut line, so the next one starts in the middle of dropping the rest. It
    // then has bytes arriving all the time and must notice the close even so.
    EXPECT_EQ(sf::Le_Serial().value().size(), sf::SerialPort::kMaxLine - 4);
    auto reader = std::async(std::launch::async, [] {
        auto line = sf::Le_Serial();
        return std::make_pair(line, Clock::now());
    });
    std::this_thread::sleep_for(200ms);
    const auto closed_at = Clock::now();
    sf::close_port();
    auto [line, returned_at] = reader.get();
    flood.join();
    EXPECT_EQ(line, std::nullopt);
    EXPECT_LT(returned_at - closed_at, 500ms);
}

TEST_F(SerialLink, BoardThatStopsReadingFailsTheSendAndThePortUntilItReopens) {
    open_board();
    board_.set_reading(false);
    // The text has to exceed what the terminal buffers, or the write would finish although nobody
    // reads.
    const std::string more_than_the_pty_holds(256 * 1024, 'c');
    const auto start = Clock::now();
    sf::Envia_Serial(more_than_the_pty_holds, "LED");
    const auto took = Clock::now() - start;
    // The send gives up once no byte has been taken for 2 s. The upper bound is wide because that
    // time starts only when the buffers are full.
    EXPECT_GE(took, 1900ms);
    EXPECT_LT(took, 10s);
    EXPECT_EQ(lines(), std::vector<std::string>{"Erro: String enviada errada"});
    try {
        // The failed write marks the port as failed, so the next read throws at once with the
        // reason of the write instead of waiting for a line.
        sf::Le_Serial();
        ADD_FAILURE() << "no PortFailure";
    } catch (const sf::PortFailure& e) {
        EXPECT_STREQ(e.what(), "the device has taken no byte for 2 s");
    }
    // Reading resumes before the reopen so that the pair sent afterwards can get through.
    board_.set_reading(true);
    ASSERT_EQ(sf::reopen_port().outcome, sf::Reopen::Outcome::opened);
    sf::Envia_Serial("A", "LED");
    EXPECT_TRUE(board_.wait_for("AON", 2s));
}

TEST_F(SerialLink, CloseEndsAWriteToABoardThatStopsReadingSilently) {
    open_board();
    board_.set_reading(false);
    std::atomic<Clock::time_point> returned_at{};
    std::thread worker([&] {
        sf::Envia_Serial(std::string(256 * 1024, 'c'), "LED");
        returned_at = Clock::now();
    });
    // By now the write is stuck on full buffers, yet still well short of the 2 s after which it
    // would fail by itself and print its error line.
    std::this_thread::sleep_for(500ms);
    const auto closed_at = Clock::now();
    sf::close_port();
    worker.join();
    EXPECT_LT(returned_at.load() - closed_at, 500ms);
    // A send ended by a requested close prints nothing, unlike the same stuck write left to its
    // time limit.
    EXPECT_TRUE(lines().empty());
}

}  // namespace

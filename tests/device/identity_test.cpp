// The board found again by its identity, against pty boards and the links udev would keep for
// them in a private /dev/serial (see tests/support/devserial): a board back under another node, a
// stranger at the old node, a socket, no identity, a by-id name carried by two boards, the check
// before the first write, and the terminal's exclusive mode. In every case a board that is not the
// identity's receives nothing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/console.h"
#include "device/Serial_Func.h"
#include "device/identity.h"
#include "device/serial_port.h"
#include "tests/device/exclusive_mode.h"
#include "tests/device/link_fixture.h"
#include "tests/support/devserial/dev_serial.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace sf = Serial_Func;
using Outcome = sf::Reopen::Outcome;
using tarvik::testing::UdevBoard;

class BoardIdentity : public device_test::LinkTest {
  protected:
    BoardIdentity() : LinkTest("identity", "{'LED': 'ON'}") {}

    void SetUp() override {
        tarvik::testing::clear_dev_serial();
        LinkTest::SetUp();
    }

    // After an unplug: the read sees the failure, as the relay's would.
    static void expect_failure() { EXPECT_THROW(sf::Le_Serial(), sf::PortFailure); }

    // A command pair sent now reaches `board` (and so nothing else).
    static void expect_reaches(UdevBoard& board, const std::string& command) {
        const std::size_t before = board.pty().received().size();
        sf::Envia_Serial(command, "LED");
        EXPECT_TRUE(board.pty().wait_for_bytes(before + command.size() + 2, 2s));
        EXPECT_TRUE(board.pty().received().ends_with(command + "ON"));
    }
};

constexpr const char* kUno = "usb-Arduino_Uno_8573531-if00";
constexpr const char* kSocket1 = "pci-0000:00:14.0-usb-0:1:1.0";
constexpr const char* kSocket2 = "pci-0000:00:14.0-usb-0:2:1.0";

TEST_F(BoardIdentity, IsTheByIdLinkElseTheByPathLinkElseNone) {
    struct Case {
        const char* by_id;
        const char* by_path;
        enum { node, id_link, path_link } opened_as;
        sf::IdentityKind kind;
        bool link_is_by_path;
    };
    const std::vector<Case> cases = {
        {kUno, kSocket1, Case::node, sf::IdentityKind::by_id, false},
        {kUno, kSocket1, Case::id_link, sf::IdentityKind::by_id, false},
        {kUno, kSocket1, Case::path_link, sf::IdentityKind::by_path, true},  // the socket chosen
        {"", kSocket1, Case::node, sf::IdentityKind::by_path, true},
        {"", "", Case::node, sf::IdentityKind::none, false},
    };
    for (const Case& c : cases) {
        tarvik::testing::clear_dev_serial();
        UdevBoard board(c.by_id, c.by_path);
        UdevBoard other("usb-Other_1-if00", kSocket2);  // links of other boards are not taken
        const std::string opened = c.opened_as == Case::node      ? board.node()
                                   : c.opened_as == Case::id_link ? board.by_id()
                                                                  : board.by_path();
        const sf::Identity identity = sf::identify(opened, *sf::device_number(board.node()));
        SCOPED_TRACE(opened);
        EXPECT_EQ(identity.kind, c.kind);
        const std::string expected = c.kind == sf::IdentityKind::none ? ""
                                     : c.link_is_by_path              ? board.by_path()
                                                                      : board.by_id();
        EXPECT_EQ(identity.link, expected);
        EXPECT_EQ(identity.by_path, board.by_path());
        EXPECT_EQ(identity.node, board.node());
    }
    // A name given for a board absent at start is its identity all the same.
    EXPECT_EQ(sf::named_identity("/dev/serial/by-id/usb-X-if00").kind, sf::IdentityKind::by_id);
    EXPECT_EQ(sf::named_identity("/dev/serial/by-path/pci-1").kind, sf::IdentityKind::by_path);
    EXPECT_EQ(sf::named_identity("/dev/ttyACM0").kind, sf::IdentityKind::none);
}

TEST_F(BoardIdentity, BoardsOfTheListAreTheirIdentitiesAsTheOpenRecordsThem) {
    UdevBoard uno(kUno, kSocket1);
    UdevBoard socket_only("", kSocket2);
    UdevBoard bare("", "");
    const std::vector<std::string> texts = {
        uno.node() + " - Arduino Uno (2341:0043) 8573531",  // the device is the text's first word
        socket_only.node(),
        bare.node(),
        uno.by_path(),  // a socket chosen by its link stays the socket
        uno.by_id(),
        "/dev/serial/by-id/usb-Gone_1-if00",  // names no device now
    };
    EXPECT_EQ(sf::boards_of(texts),
              (std::vector<std::string>{uno.by_id(), socket_only.by_path(), bare.node(),
                                        uno.by_path(), uno.by_id(), ""}));
    EXPECT_EQ(sf::board_name(), "");  // nothing opened yet
    sf::Ligar_Serial(texts[0], uno.by_id());
    EXPECT_EQ(sf::board_name(), uno.by_id());
}

TEST_F(BoardIdentity, OpenExpectingABoardRefusesAnotherAtItsNode) {
    UdevBoard uno(kUno, kSocket1);
    const std::string node = uno.node();
    const std::string listed = sf::boards_of({node}).front();
    uno.unplug();
    UdevBoard stranger("usb-Other_77-if00", kSocket1);  // even in the same socket
    ASSERT_EQ(stranger.node(), node);
    try {
        sf::Ligar_Serial(node, listed);
        ADD_FAILURE() << "opened another board";
    } catch (const sf::BoardChanged& changed) {
        EXPECT_EQ(changed.board(), uno.by_id());
        EXPECT_EQ(changed.device(), node);
    }
    EXPECT_FALSE(sf::port_is_open());
    EXPECT_TRUE(lines().empty());
    sf::Envia_Serial("cmd", "LED");
    EXPECT_EQ(stranger.pty().received(), "");

    // Expected where it is, the board opens; a board known only by its node is not checked.
    UdevBoard bare("", "");
    sf::Ligar_Serial(stranger.node(), stranger.by_id());
    EXPECT_EQ(sf::board_name(), stranger.by_id());
    sf::read_map_and_list_ports();
    sf::Ligar_Serial(bare.node(), bare.node());
    EXPECT_TRUE(sf::port_is_open());
}

TEST_F(BoardIdentity, BoardBackUnderAnotherNodeIsFoundThroughItsById) {
    UdevBoard board(kUno, kSocket1);
    sf::Ligar_Serial(board.node());
    const std::string old_node = board.node();
    board.unplug();
    expect_failure();
    board.plug();  // the port still holds the old number: the board comes back under a new one
    ASSERT_NE(board.node(), old_node);
    const sf::Reopen look = sf::reopen_port();
    EXPECT_EQ(look.outcome, Outcome::opened);
    EXPECT_EQ(look.board, board.by_id());
    EXPECT_EQ(look.node, board.node());
    expect_reaches(board, "one");
    // And again from there: the identity follows the board, not the node it was first found at.
    board.plug_elsewhere();
    expect_failure();
    EXPECT_EQ(sf::reopen_port().outcome, Outcome::opened);
    expect_reaches(board, "two");
}

TEST_F(BoardIdentity, AnotherBoardAtTheOldNodeReceivesNothingUntilTheRightOneIsBack) {
    UdevBoard board(kUno, kSocket1);
    sf::Ligar_Serial(board.node());
    const std::string old_node = board.node();
    board.unplug();
    expect_failure();
    EXPECT_EQ(sf::reopen_port().outcome, Outcome::absent);  // closes the old descriptor

    // A stranger takes the freed node: first with no link yet, then with a name of its own.
    UdevBoard stranger("", "");
    ASSERT_EQ(stranger.node(), old_node);
    sf::Reopen look = sf::reopen_port();
    EXPECT_EQ(look.outcome, Outcome::other_board);
    EXPECT_EQ(look.board, board.by_id());
    EXPECT_EQ(look.node, old_node);
    EXPECT_EQ(look.owner, "");
    tarvik::testing::make_link("by-id", "usb-Other_77-if00", stranger.node());
    EXPECT_EQ(sf::reopen_port().owner, "/dev/serial/by-id/usb-Other_77-if00");
    EXPECT_FALSE(sf::port_is_open());
    sf::Envia_Serial("cmd", "LED");  // the relay would not send now; if it did, nothing may go

    board.plug();
    ASSERT_NE(board.node(), old_node);
    EXPECT_EQ(sf::reopen_port().outcome, Outcome::opened);
    expect_reaches(board, "cmd");
    EXPECT_EQ(stranger.pty().received(), "");
}

TEST_F(BoardIdentity, BoardAbsentAtStartIsLookedForThroughTheNameGiven) {
    const std::string name = std::string(sf::kByIdDir) + "/" + kUno;
    EXPECT_THROW(sf::Ligar_Serial(name), sf::PortError);
    UdevBoard stranger("", "");  // at a node, without the name: not the board
    EXPECT_EQ(sf::reopen_port().outcome, Outcome::absent);
    EXPECT_EQ(sf::board_device(), std::nullopt);
    UdevBoard board(kUno, kSocket1);
    EXPECT_EQ(sf::board_device(), sf::device_number(board.node()));
    const sf::Reopen look = sf::reopen_port();
    EXPECT_EQ(look.outcome, Outcome::opened);
    EXPECT_EQ(look.board, name);
    expect_reaches(board, "cmd");
    EXPECT_EQ(stranger.pty().received(), "");
}

TEST_F(BoardIdentity, BoardAbsentAtStartAtItsNodeIsFollowedByItsIdentityOnceFound) {
    std::string node;
    {
        UdevBoard earlier("", "");
        node = earlier.node();
    }  // unplugged: nothing at the node when the port is opened
    try {
        sf::Ligar_Serial(node);
        ADD_FAILURE() << "opened " << node;
    } catch (const sf::PortError& e) {
        EXPECT_EQ(e.cause(), sf::PortError::Cause::absent) << e.what();
    }
    UdevBoard board(kUno, kSocket1);
    ASSERT_EQ(board.node(), node);
    sf::Reopen look = sf::reopen_port();
    EXPECT_EQ(look.outcome, Outcome::opened);
    EXPECT_EQ(look.board, node);
    expect_reaches(board, "one");
    // From then on it is the board that is followed, as if it had been there at the start.
    board.plug_elsewhere();
    ASSERT_NE(board.node(), node);
    expect_failure();
    look = sf::reopen_port();
    EXPECT_EQ(look.outcome, Outcome::opened);
    EXPECT_EQ(look.board, board.by_id());
    expect_reaches(board, "two");
}

TEST_F(BoardIdentity, ByPathIdentityTakesWhateverBoardIsInTheSocket) {
    UdevBoard board("", kSocket1);
    sf::Ligar_Serial(board.node());
    board.unplug();
    expect_failure();
    EXPECT_EQ(sf::reopen_port().outcome, Outcome::absent);
    {
        // A board in another socket at the old node is not this one.
        UdevBoard elsewhere("", kSocket2);
        EXPECT_EQ(sf::reopen_port().outcome, Outcome::other_board);
        EXPECT_EQ(elsewhere.pty().received(), "");
    }
    UdevBoard same_socket("usb-Other_77-if00", kSocket1);
    EXPECT_EQ(sf::reopen_port().outcome, Outcome::opened);
    expect_reaches(same_socket, "cmd");
}

TEST_F(BoardIdentity, PortWithoutIdentityReopensItsNodeAsBefore) {
    UdevBoard board("", "");
    sf::Ligar_Serial(board.node());
    const std::string old_node = board.node();
    board.unplug();
    expect_failure();
    EXPECT_EQ(sf::reopen_port().outcome, Outcome::absent);
    UdevBoard next("", "");  // whatever comes at that node is taken: nothing tells boards apart
    ASSERT_EQ(next.node(), old_node);
    const sf::Reopen look = sf::reopen_port();
    EXPECT_EQ(look.outcome, Outcome::opened);
    EXPECT_EQ(look.board, old_node);
    expect_reaches(next, "cmd");
}

TEST_F(BoardIdentity, NothingIsWrittenWhenTheLinkLeadsElsewhereAtTheFirstWrite) {
    UdevBoard board(kUno, kSocket1);
    UdevBoard other("", kSocket2);
    for (const bool after_reopen : {false, true}) {
        SCOPED_TRACE(after_reopen ? "after a reopen" : "after the first open");
        tarvik::testing::make_link("by-id", kUno, board.node());
        if (after_reopen) {
            board.plug_elsewhere();
            expect_failure();
            ASSERT_EQ(sf::reopen_port().outcome, Outcome::opened);
        } else {
            sf::Ligar_Serial(board.node());
        }
        // Between the open and the first write the name moves to another board.
        tarvik::testing::make_link("by-id", kUno, other.node());
        const std::size_t lines_before = lines().size();
        sf::Envia_Serial("cmd", "LED");
        ASSERT_EQ(lines().size(), lines_before + 1);
        EXPECT_EQ(lines().back(), "Erro: String enviada errada");
        try {
            sf::Le_Serial();
            ADD_FAILURE() << "no PortFailure";
        } catch (const sf::PortFailure& e) {
            EXPECT_EQ(std::string(e.what()),
                      "the board " + board.by_id() + " is no longer at " + board.node());
        }
        std::this_thread::sleep_for(100ms);
        EXPECT_EQ(board.pty().received(), "");
        EXPECT_EQ(other.pty().received(), "");
    }
}

TEST_F(BoardIdentity, ByIdNameOfTwoBoardsIsGivenUpForTheSocketAndNeverFollowed) {
    UdevBoard board("usb-1a86_USB_Serial-if00", kSocket1);  // no serial number
    sf::Ligar_Serial(board.node());
    EXPECT_EQ(sf::identity_notice(), std::nullopt);

    // A second board of the same kind comes: udev gives the shared name to the newer one.
    UdevBoard twin("usb-1a86_USB_Serial-if00", kSocket2);
    ASSERT_EQ(fs::read_symlink(board.by_id()), twin.node());
    const std::optional<sf::IdentityNotice> notice = sf::identity_notice();
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->shared, board.by_id());
    EXPECT_EQ(notice->now, board.by_path());
    EXPECT_EQ(sf::identity_notice(), std::nullopt);  // said once
    expect_reaches(board, "still");

    // The board goes: the shared name still leads to the twin, which is never opened.
    board.unplug();
    expect_failure();
    EXPECT_EQ(sf::reopen_port().outcome, Outcome::absent);
    EXPECT_EQ(sf::reopen_port().outcome, Outcome::absent);
    EXPECT_EQ(twin.pty().received(), "");

    board.plug();  // back in its socket
    EXPECT_EQ(sf::reopen_port().outcome, Outcome::opened);
    expect_reaches(board, "back");
    EXPECT_EQ(twin.pty().received(), "");
    EXPECT_EQ(sf::identity_notice(), std::nullopt);
}

TEST_F(BoardIdentity, ExclusiveModeKeepsOtherProgramsOffAndEndsWithTheClose) {
    UdevBoard board("", "");
    bool unreadable = false;
    const auto expect_mode = [&](int expected) {
        const auto mode = device_test::exclusive_mode(board.node());
        unreadable = unreadable || !mode;
        if (mode) {
            EXPECT_EQ(*mode, expected);
        }
    };
    sf::Ligar_Serial(board.node());
    expect_mode(1);

    // Another program (not root: root may open a port in exclusive mode) is told why it cannot.
    ::chmod(board.node().c_str(), 0666);
    std::string refused;
    std::thread other([&] {
        // Only this thread gives up root (the raw call changes the calling thread alone).
        if (::syscall(SYS_setresuid, 65534, 65534, 65534) != 0) return;
        sf::SerialPort port;
        try {
            port.open(board.node());
        } catch (const sf::PortError& e) {
            refused = e.what();
        }
    });
    other.join();
    EXPECT_NE(refused.find("the port is held by another program"), std::string::npos) << refused;

    // Cleared by the close at exit and by the recovery's close: on a pty it would outlive them and
    // refuse the next open.
    sf::close_port();
    expect_mode(0);
    sf::SerialPort port;
    port.open(board.node());
    port.close();
    expect_mode(0);
    if (unreadable) GTEST_SKIP() << device_test::kExclusiveModeUnreadable;
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new tarvik::testing::PrivateDevSerial);
    return RUN_ALL_TESTS();
}

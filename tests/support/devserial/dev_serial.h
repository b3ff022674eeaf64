// A private /dev/serial for tests: the links that udev would keep, made by the test itself.
//
// Usage (as root, as CI runs):
//   int main(int argc, char** argv) {
//       ::testing::InitGoogleTest(&argc, argv);
//       ::testing::AddGlobalTestEnvironment(new tarvik::testing::PrivateDevSerial);
//       return RUN_ALL_TESTS();
//   }
//   tarvik::testing::UdevBoard board("usb-Arduino_Uno_1234-if00", "pci-0000:00:14.0-usb-0:2:1.0");
//   Serial_Func::Ligar_Serial(board.node());     // /dev/pts/0, found again by its links
//   board.unplug();                               // the pty goes, and its links with it
//   board.plug();                                 // a new pty (the lowest free number), new links
//   board.plug_elsewhere();                       // the same, at a number the old node still holds
//
// The environment moves the process into a mount namespace of its own (unshare(CLONE_NEWNS);
// the program then reads the real paths, with no seam in its code): a tmpfs at /dev/serial with
// by-id/ and by-path/, and a devpts instance of its own at /dev/pts, so that pty numbers start at
// 0 and a freed number goes to the next pty opened, as a freed /dev/ttyACM0 goes to the next board,
// whatever other processes on the machine do. The namespace belongs to the thread that sets it up
// and the threads it starts afterwards: set it up before any other thread runs (a global test
// environment does). /dev/serial is made in the real /dev when it is missing (an empty folder).
//
// Threads: UdevBoard's members on one thread. Failures: std::system_error when the namespace
// cannot be set up (not root) or a pty cannot be made.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "tests/support/pty/pty_board.h"

namespace tarvik::testing {

class PrivateDevSerial : public ::testing::Environment {
  public:
    void SetUp() override;
};

// Removes every link under /dev/serial/by-id and by-path.
void clear_dev_serial();

// Makes /dev/serial/<kind>/<name> a link to `target` (replacing one of that name), the way udev
// does: a new link renamed into place.
void make_link(const std::string& kind, const std::string& name, const std::string& target);
void remove_link(const std::string& kind, const std::string& name);

// A USB board as the system sees it: a pty (the device node) and the links that udev keeps for it.
class UdevBoard {
  public:
    // Plugged at once; empty names make no link of that kind.
    UdevBoard(std::string by_id, std::string by_path);
    ~UdevBoard();

    // The pty that plays the board: what it received, across unplugs, and replies.
    PtyBoard& pty() { return pty_; }
    std::string node() const { return pty_.slave_path(); }
    std::string by_id() const;  // full paths of its links ("" when it has none)
    std::string by_path() const;

    // Unplugged: the pty closes and udev removes the links.
    void unplug();
    // Plugged in again: a new pty, then the links. `link_lag` holds the links back that long (udev
    // makes them a moment after the node appears).
    void plug(std::chrono::milliseconds link_lag = std::chrono::milliseconds(0));
    // Unplugged and plugged in again while something still holds the old node, so that the board
    // comes back under another node.
    void plug_elsewhere();

  private:
    void make_links();

    std::string by_id_;
    std::string by_path_;
    PtyBoard pty_;
};

}  // namespace tarvik::testing

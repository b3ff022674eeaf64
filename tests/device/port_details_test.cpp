// Port texts and their order from what the system knows of each port, and two USB boards that
// udev would give one by-id name: pure functions over the details.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "device/port_details.h"

namespace {

namespace sf = Serial_Func;

// The description is the same for each board, so a text that reads "USB serial" shows that
// port_text() fell back on it for want of a product name. A vendor or product of -1 means that the
// id is not known.
sf::PortDetails usb(std::string node, int vendor, int product, std::string name,
                    std::string serial) {
    return {std::move(node), "USB serial",     true, vendor, product,
            std::move(name), std::move(serial)};
}

sf::PortDetails builtin(std::string node, std::string description) {
    return {std::move(node), std::move(description), false, -1, -1, "", ""};
}

TEST(PortDetails, TextBeginsWithTheNodeAndNamesTheBoardAsFarAsKnown) {
    struct Case {
        sf::PortDetails port;
        std::string text;
    };
    // The ids print as four lower-case hex digits with their leading zeros, so 0x0043 gives 0043.
    // A part that is missing takes its separator with it: no serial number leaves no blank at the
    // end, ids of -1 leave no parentheses, and an empty description leaves the bare node without "
    // - ".
    const std::vector<Case> cases = {
        {usb("/dev/ttyACM0", 0x2341, 0x0043, "Arduino Uno", "8573531383035171E0A1"),
         "/dev/ttyACM0 - Arduino Uno (2341:0043) 8573531383035171E0A1"},
        {usb("/dev/ttyUSB0", 0x1a86, 0x7523, "USB2.0-Serial", ""),
         "/dev/ttyUSB0 - USB2.0-Serial (1a86:7523)"},
        {usb("/dev/ttyUSB1", 0x0403, 0x6001, "", "A50285BI"),
         "/dev/ttyUSB1 - USB serial (0403:6001) A50285BI"},  // no product name: the description
        {usb("/dev/ttyACM1", -1, -1, "", ""), "/dev/ttyACM1 - USB serial"},  // nothing known
        {builtin("/dev/ttyS0", "ttyS0"), "/dev/ttyS0 - ttyS0"},
        {builtin("/dev/ttyAMA0", ""), "/dev/ttyAMA0"},
    };
    for (const Case& c : cases) EXPECT_EQ(sf::port_text(c.port), c.text);
}

TEST(PortDetails, UsbBoardsThenNamedPathsThenBuiltInPortsEachInItsOwnOrder) {
    // Built-in ports and boards alternate here, so handing the list through unchanged would fail.
    // ttyUSB0 stands before ttyACM0 because boards keep the order of the listing; sorting by name
    // would swap them.
    const std::vector<sf::PortDetails> listed = {
        builtin("/dev/ttyS0", "ttyS0"),
        usb("/dev/ttyUSB0", 0x1a86, 0x7523, "USB2.0-Serial", ""),
        builtin("/dev/ttyS1", "ttyS1"),
        usb("/dev/ttyACM0", 0x2341, 0x0043, "Arduino Uno", "85"),
    };
    const std::vector<std::string> extra = {"/dev/tarvik-board", "/dev/serial/by-id/usb-B-if00"};
    const std::vector<std::string> texts = sf::port_texts(listed, extra);
    ASSERT_EQ(texts.size(), 6u);
    EXPECT_TRUE(texts[0].starts_with("/dev/ttyUSB0 "));
    EXPECT_TRUE(texts[1].starts_with("/dev/ttyACM0 "));
    EXPECT_EQ(texts[2], extra[0]);
    EXPECT_EQ(texts[3], extra[1]);
    EXPECT_EQ(texts[4], "/dev/ttyS0 - ttyS0");
    EXPECT_EQ(texts[5], "/dev/ttyS1 - ttyS1");
    // With no USB board the named paths still come ahead of the built-in port.
    EXPECT_EQ(sf::port_texts({builtin("/dev/ttyS0", "ttyS0")}, extra),
              (std::vector<std::string>{extra[0], extra[1], "/dev/ttyS0 - ttyS0"}));
    EXPECT_EQ(sf::port_texts({}, extra), extra);
    EXPECT_TRUE(sf::port_texts({}).empty());
}

TEST(PortDetails, ByIdNameIsSharedByTwinsAndSaysLittleWithoutASerialNumber) {
    const std::vector<sf::PortDetails> listed = {
        usb("/dev/ttyUSB0", 0x1a86, 0x7523, "USB2.0-Serial", ""),
        usb("/dev/ttyUSB1", 0x1a86, 0x7523, "USB2.0-Serial", ""),  // same kind, no serial
        usb("/dev/ttyUSB2", 0x0403, 0x6001, "FT232R", "A50285BI"),
        usb("/dev/ttyUSB3", 0x0403, 0x6001, "FT232R", "A50285BI"),  // cloned serial number
        usb("/dev/ttyACM0", 0x2341, 0x0043, "Arduino Uno", "85"),
        usb("/dev/ttyACM1", 0x2341, 0x0043, "Arduino Uno", "86"),  // told apart by serial
        usb("/dev/ttyACM2", 0x2341, 0x8036, "Leonardo", ""),       // alone of its kind
        builtin("/dev/ttyS0", "ttyS0"),
        builtin("/dev/ttyS1", "ttyS1"),
    };
    using Name = sf::ByIdName;
    // A twin outweighs a missing serial number: ttyUSB0 has none, yet it is shared, because
    // ttyUSB1 has the same ids, name and empty serial. ttyACM2 also lacks one but has no twin,
    // which gives no_serial. ttyS0 and ttyS1 agree in ids, name and serial too and still count as
    // telling, so built-in ports must stay out of the comparison.
    const std::vector<std::pair<const char*, Name>> cases = {
        {"/dev/ttyUSB0", Name::shared},    {"/dev/ttyUSB1", Name::shared},
        {"/dev/ttyUSB3", Name::shared},    {"/dev/ttyACM0", Name::telling},
        {"/dev/ttyACM2", Name::no_serial}, {"/dev/ttyS0", Name::telling},
        {"/dev/pts/3", Name::telling},  // not listed: nothing to weigh
    };
    for (const auto& [node, name] : cases) EXPECT_EQ(sf::by_id_name(node, listed), name) << node;
}

}  // namespace

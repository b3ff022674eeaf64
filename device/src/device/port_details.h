// What the system knows of each listed serial port, and the port texts made from it.
//
// A port text is the device node, a blank, and the rest: the node opens the port, so it always
// comes first. For a USB board the rest names it as far as the system knows it: product name, USB
// `vendor:product` and serial number ("/dev/ttyACM0 - Arduino Uno (2341:0043) 8573531383035"); a
// port with nothing of that known keeps the plain form "node - description" (or the node alone).
// USB ports are listed first, then the paths the person named (the extra_ports setting) in their
// order, then the rest in the facility's order, so a built-in UART (/dev/ttyS0, often with no
// device behind it) never comes before a board.
//
// Threads: read_port_details() on any one thread at a time (libserialport keeps no state between
// calls); the rest is pure. Failures: read_port_details() gives the library's reason as text.
#pragma once

#include <string>
#include <variant>
#include <vector>

namespace Serial_Func {

struct PortDetails {
    std::string node;         // the device node, such as /dev/ttyACM0
    std::string description;  // the facility's description ("" when none)
    bool usb = false;
    int vendor_id = -1;  // USB ids, -1 when unknown
    int product_id = -1;
    std::string product;  // USB product name ("" when unknown)
    std::string serial;   // USB serial number ("" when none)

    bool operator==(const PortDetails&) const = default;
};

// The port text of one port.
std::string port_text(const PortDetails& port);

// The port texts in listing order: USB ports first, then `extra` (paths, each its own text), then
// the other ports; each group in its order.
std::vector<std::string> port_texts(const std::vector<PortDetails>& ports,
                                    const std::vector<std::string>& extra = {});

// What the listing says of the by-id name of the port at `node`:
//   - shared: another listed USB port carries the same vendor, product and serial number (or lack
//     of one): two boards that udev gives one by-id name;
//   - no_serial: a USB port without a serial number, whose by-id name tells only what kind of
//     board it is (any board of that kind carries it): its socket tells it apart better;
//   - telling: otherwise (also for a port the listing does not know, such as a pty).
enum class ByIdName { telling, no_serial, shared };
ByIdName by_id_name(const std::string& node, const std::vector<PortDetails>& ports);

// The computer's serial ports as the facility lists them, or the reason it could not.
std::variant<std::vector<PortDetails>, std::string> read_port_details();

}  // namespace Serial_Func

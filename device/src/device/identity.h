// The board's identity: the udev link that names the board wherever it is plugged.
//
// udev keeps two kinds of symbolic links to a serial device's node: /dev/serial/by-id/<name>
// (vendor, product and serial number: the board itself, whichever socket it is in) and
// /dev/serial/by-path/<name> (the USB socket: any board plugged there). A device node, by
// contrast, is only a number the kernel hands out: once a board is unplugged, its /dev/ttyACM0 goes
// to the next board plugged in. So the port remembers its board by a link, chosen when it opens:
// the by-id link that leads to the opened device, else the by-path link, else none (a built-in
// UART, a pseudo-terminal), and after a failure it looks for the board through that link alone.
// (Serial_Func weighs the by-id name against the port listing: for a board without a serial
// number, or two boards with one name, the socket is the identity instead.)
//
// Threads: plain functions over the file system; any thread. Failures: none thrown; a link that
// is missing or broken leads nowhere.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Serial_Func {

inline constexpr const char* kByIdDir = "/dev/serial/by-id";
inline constexpr const char* kByPathDir = "/dev/serial/by-path";

enum class IdentityKind { none, by_id, by_path };

struct Identity {
    IdentityKind kind = IdentityKind::none;
    std::string link;          // the link that names the board; empty for none
    std::string by_path;       // the by-path link of the node it was last found at, if any: what
                               // names the board when its by-id name turns out to be shared
    std::string node;          // the device node it was last found at (links resolved)
    std::uint64_t device = 0;  // that node's device number (st_rdev); 0 when never found

    bool operator==(const Identity&) const = default;
};

// The device number of the character device at `path`, links followed; nullopt when there is none.
std::optional<std::uint64_t> device_number(const std::string& path);

// The links in `dir` that lead to the character device `device`, sorted by name.
std::vector<std::string> links_to(const std::string& dir, std::uint64_t device);

// The identity of the device opened as `opened` (the path as given, perhaps itself a link), whose
// device number is `device`. A by-id or by-path link given as the path is the identity itself
// (a socket chosen by its by-path link stays the socket).
Identity identify(const std::string& opened, std::uint64_t device);

// The identity that `path` names on its own: a link in the by-id or by-path directory, whether or
// not it leads anywhere now (a board absent at start); none for any other path.
Identity named_identity(const std::string& path);

// What one look through an identity finds.
struct Whereabouts {
    std::optional<std::uint64_t> device;  // where the identity's link leads now, if anywhere
    std::string node;                     // that device's node (links resolved)
    // When the link leads nowhere: whether the identity's old node is there all the same (another
    // board has it, or the returning board before udev has made its link), and the by-id or
    // by-path link that names that node's board ("" when it has none yet).
    bool old_node_present = false;
    std::string old_node_owner;
};
Whereabouts locate(const Identity& identity);

// What names `identity` in messages: its link, or its node when it has none.
std::string identity_name(const Identity& identity);

}  // namespace Serial_Func

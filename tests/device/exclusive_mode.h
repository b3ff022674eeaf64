// A terminal's exclusive mode (the TIOCEXCL that the serial link sets) read back through
// TIOCGEXCL, for the serial link's tests. Some systems cannot answer: qemu-user 7.2 passes
// TIOCEXCL on but does not implement TIOCGEXCL (ENOSYS). There the reading is empty, and a test
// checks all else it can and then skips itself with kExclusiveModeUnreadable.
// Any thread; no state.
#pragma once

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>

namespace device_test {

inline constexpr const char* kExclusiveModeUnreadable =
    "TIOCGEXCL is not implemented here (ENOSYS, as under qemu-user 7.2): the terminal's exclusive "
    "mode could not be read back; the rest of the test ran";

// 1 or 0 for the terminal at `node` (opened and closed here; root passes the mode), -1 when it
// cannot be opened or asked, std::nullopt when the system has no TIOCGEXCL.
inline std::optional<int> exclusive_mode(const std::string& node) {
    const int fd = ::open(node.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    int on = -1;
    const bool asked = ::ioctl(fd, TIOCGEXCL, &on) == 0;
    const int error = errno;
    ::close(fd);
    if (!asked) return error == ENOSYS ? std::nullopt : std::optional<int>(-1);
    return on;
}

}  // namespace device_test

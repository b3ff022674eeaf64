/*
 * Sends the service manager one short text datagram per call. The first call of any kind reads
 * NOTIFY_SOCKET and opens the socket; later calls reuse both, so a later change to the variable
 * has no effect. Without a usable socket, messages are dropped before any system call.
 */
#include "service/notify.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/text.h"

namespace tarvik::service {
namespace {

// The manager's socket: NOTIFY_SOCKET holds a file path, or an abstract name written with a
// leading '@'. Each message is one datagram to it.
struct Socket {
    int fd = -1;
    sockaddr_un address{};
    socklen_t length = 0;

    Socket() {
        const char* name = std::getenv("NOTIFY_SOCKET");
        if (name == nullptr) return;
        const std::size_t size = std::strlen(name);
        // A bare "/" or "@" names nothing, and a name that fills sun_path is refused, so the copy
        // below leaves a zero byte.
        if (size < 2 || size >= sizeof(address.sun_path) || (name[0] != '/' && name[0] != '@')) {
            return;
        }
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, name, size);
        if (name[0] == '@') address.sun_path[0] = '\0';
        // Abstract names are told apart by length, not by a terminator: "@ab" counts sun_path's
        // offset plus 3.
        length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + size);
        fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    }
};

const Socket& manager() {
    static const Socket socket;
    return socket;
}

void send(const std::string& message) {
    const Socket& s = manager();
    if (s.fd < 0) return;
    ::sendto(s.fd, message.data(), message.size(), MSG_NOSIGNAL,
             reinterpret_cast<const sockaddr*>(&s.address), s.length);
}

std::string status_field(std::string_view text) {
    return "STATUS=" +
           tarvik::text::shortened(text.substr(0, text.find_first_of("\r\n")), kMaxStatus);
}

}  // namespace

bool active() {
    return manager().fd >= 0;
}

void ready() {
    send("READY=1");
}

void status(std::string_view text) {
    send(status_field(text));
}

void watchdog() {
    send("WATCHDOG=1");
}

void stopping() {
    send("STOPPING=1");
}

}  // namespace tarvik::service

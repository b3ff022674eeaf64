/*
 * Reports the program's state to the service manager through sd_notify; without NOTIFY_SOCKET at
 * start-up every call does nothing.
 */
#include "app/service_notify.h"

#include <systemd/sd-daemon.h>

#include <cstdlib>
#include <string>

namespace tarvik::service {
namespace {

const bool g_active = std::getenv("NOTIFY_SOCKET") != nullptr;

void send(const std::string& message) {
    if (g_active) sd_notify(0, message.c_str());
}

// Cut at the first line break, since the protocol takes each line as an assignment of its own:
// "a\nREADY=1" sends only STATUS=a.
std::string status_field(std::string_view text) {
    return "STATUS=" + std::string(text.substr(0, text.find_first_of("\r\n")));
}

}  // namespace

bool active() {
    return g_active;
}

void ready(std::string_view text) {
    send("READY=1\n" + status_field(text));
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

// Messages to the service manager (systemd's notify protocol: datagrams to the socket that
// NOTIFY_SOCKET names):
// ready, a one-line status, the watchdog's keep-alive and stopping.
//
// Active only when the manager asked for them (NOTIFY_SOCKET is set); otherwise every call does
// nothing and costs a branch. A status line is cut at its first line break and shortened to
// kMaxStatus bytes (ending in "…"): the manager ignores a datagram of 4 KiB or more.
//
// Threads: any thread, any time; each call is one datagram of its own.
// Failures: none reported; a message the manager cannot take is lost, as the protocol allows.
#pragma once

#include <chrono>
#include <cstddef>
#include <string_view>

namespace tarvik::service {

// Whether the service manager listens (NOTIFY_SOCKET was set when the program started).
bool active();

inline constexpr std::size_t kMaxStatus = 1024;
// How often the service renews its status line and, while it signs in or waits to try again,
// feeds the watchdog.
inline constexpr std::chrono::seconds kTick{2};

void ready();
void status(std::string_view status);
void watchdog();
void stopping();

}  // namespace tarvik::service

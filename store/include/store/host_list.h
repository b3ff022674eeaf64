// Host list: the database servers that db_host names, and which of them the store uses.
//
// db_host is one host or a list "host[:port],host[:port],..." (blanks around the commas are
// ignored). A host is a name, an IPv4 address, or an IPv6 address: in brackets when a port follows
// ("[2001:db8::7]:3306"), with or without brackets otherwise. An entry without a port takes
// db_port. "localhost" is the local Unix socket (a client-library rule) and ignores the port: a
// list may name it once only, and a port it is given (written, or a db_port other than 3306) draws
// a warning at start-up and in the setup dialog's database test, since that port may be another
// server's (127.0.0.1:PORT reaches it; the entry stays the socket, which an account of
// 'user'@'localhost' needs).
//
// Encryption is judged on the whole list: under db_tls "auto" the link is plain only when every
// host is loopback (localhost, 127.0.0.0/8, ::1); otherwise every connection, to any host of
// the list, is verified TLS.
//
// With more than one host the store spreads and fails over: a bridge starts on the host picked
// from its user id (user id modulo the number of hosts, counted from the first), stays on it until
// an operation fails there, and then tries the hosts after that one, wrapping around. A failure
// while connecting (the connect, the handshake, TLS, the login, the session set-up) moves on to the
// next host at once, without a console line; each host gets a connect time-out of 2 s. Only when
// every host of the list has failed does the operation fail, with the last host's failure.
//
// Threads: any thread. Failures: parse_hosts() throws HostListError; check_settings() throws
// tarvik::SettingsError; the others do not throw.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "common/settings.h"

namespace MySQL_Func {

struct Host {
    std::string name;  // as written, without brackets
    std::uint16_t port = tarvik::kDefaultDbPort;

    // "name:port", "[v6]:port"; "localhost" alone (it is the Unix socket).
    std::string text() const;
    bool loopback() const;
    bool operator==(const Host&) const = default;
};

class HostListError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The hosts of a db_host text, in order; `default_port` for entries without one. The error's
// text names the entry (its number and its text) and what is wrong with it.
std::vector<Host> parse_hosts(std::string_view db_host, std::uint16_t default_port);

// Throws the settings error that start-up shows (exit status 2) when db_host is malformed.
void check_settings(const tarvik::Settings& settings);

// The warning, without "Warning: ", for a localhost entry given a port it does not use:
// "db_host: localhost is the local Unix socket, so the port 3307 is not used; write
// 127.0.0.1:3307 to reach that port over TCP". Nothing when there is none or db_host is malformed.
std::optional<std::string> localhost_port_warning(const tarvik::Settings& settings);

// The host the store is connected to, or else the one its next connection tries first, as
// Host::text(); before the first operation, the first host of db_host ("" when it is malformed).
std::string host_in_use();

}  // namespace MySQL_Func

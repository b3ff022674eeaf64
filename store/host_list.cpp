/*
 * Turns the db_host text into a checked list of hosts and judges each host's form. parse_entries()
 * splits the text at commas, hands each piece to parse_entry() and refuses duplicates; the public
 * functions are built on its result. Errors travel as HostListError, and check_settings() turns
 * them into the settings error. Nothing here looks up a name or opens a connection.
 */
#include "store/host_list.h"

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>
#include <optional>

namespace MySQL_Func {
namespace {

// The result is a view into the caller's text. A piece made only of blanks comes back empty, which
// parse_entries() reports as an empty entry.
std::string_view trimmed(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

bool is_ipv6(std::string_view text) {
    // A zone ("fe80::1%eth0") is the client's business; the address before it must be valid.
    const std::string address(text.substr(0, text.find('%')));
    in6_addr v6{};
    return inet_pton(AF_INET6, address.c_str(), &v6) == 1;
}

// An IPv4 address passes as a name too, since digits and dots are allowed; its numbers are not
// checked here.
bool is_name(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '.' || c == '-' || c == '_';
    });
}

// One entry of db_host as written: the host, and whether the entry names its port.
struct Entry {
    Host host;
    // Kept apart from the port's value because localhost_port_warning() must tell "localhost:3306"
    // from a plain "localhost" that took the same default.
    bool port_written = false;
};

// One entry; throws the reason (without the entry, which the caller adds).
Entry parse_entry(std::string_view entry, std::uint16_t default_port) {
    // Starts as the whole entry with the default port, so a bare name or a bare IPv6 address needs
    // no further change.
    Host host{std::string(entry), default_port};
    std::string_view port;
    bool has_port = false;
    if (entry.starts_with('[')) {
        const std::size_t close = entry.find(']');
        if (close == std::string_view::npos) throw HostListError("no closing ']'");
        // For "[::1]:3307" the closing bracket is at index 4, so the name is the 3 characters
        // "::1" and the rest is ":3307".
        host.name = std::string(entry.substr(1, close - 1));
        if (!is_ipv6(host.name)) throw HostListError("not an IPv6 address in the brackets");
        const std::string_view rest = entry.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') throw HostListError("expected ':' and a port after ']'");
            port = rest.substr(1);
            has_port = true;
        }
    } else if (const std::size_t colon = entry.find(':'); colon != std::string_view::npos) {
        if (entry.find(':', colon + 1) != std::string_view::npos) {
            // Two colons or more: an IPv6 address, which takes no port without brackets.
            if (!is_ipv6(entry)) {
                throw HostListError(
                    "not a host; write an IPv6 address with a port as [address]:port");
            }
        } else {
            host.name = std::string(entry.substr(0, colon));
            port = entry.substr(colon + 1);
            has_port = true;
        }
    }
    if (host.name.empty()) throw HostListError("no host before the port");
    // A name that still holds a colon has already passed is_ipv6(). It must skip is_name(), which
    // would refuse its colons and a zone's '%'.
    if (host.name.find(':') == std::string::npos && !is_name(host.name)) {
        throw HostListError("not a host name or address");
    }
    if (has_port) {
        unsigned number = 0;
        const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), number);
        // Comparing `end` with the end of the text refuses trailing characters such as "3306x".
        // The range is checked before the cast below, which would otherwise turn 65536 into 0.
        if (port.empty() || ec != std::errc() || end != port.data() + port.size() || number == 0 ||
            number > 65535) {
            throw HostListError("the port is not a number from 1 to 65535");
        }
        host.port = static_cast<std::uint16_t>(number);
    }
    return {host, has_port};
}

// Ports are already filled in when this runs, so with db_port 3306 the entries "db1" and
// "db1:3306" are equal.
bool same_host(const Host& a, const Host& b) {
    // The client library takes localhost as the Unix socket, whatever the port.
    return a == b || (a.name == "localhost" && b.name == "localhost");
}

std::vector<Entry> parse_entries(std::string_view db_host, std::uint16_t default_port) {
    std::vector<Entry> entries;
    std::size_t number = 0;
    // `<=` lets a trailing comma count as an empty last entry: for "a," the second pass starts at
    // 2, the size, and throws "entry 2 is empty". It also gives the empty text one pass, so the
    // returned list is never empty. After the last entry, start is size + 1 and the loop ends.
    for (std::size_t start = 0; start <= db_host.size(); ++number) {
        std::size_t comma = db_host.find(',', start);
        if (comma == std::string_view::npos) comma = db_host.size();
        const std::string_view entry = trimmed(db_host.substr(start, comma - start));
        start = comma + 1;
        const std::string which =
            "entry " + std::to_string(number + 1) + " '" + std::string(entry) + "'";
        if (entry.empty()) {
            throw HostListError(db_host.find(',') == std::string_view::npos
                                    ? std::string("no host")
                                    : "entry " + std::to_string(number + 1) + " is empty");
        }
        Entry parsed;
        try {
            parsed = parse_entry(entry, default_port);
        } catch (const HostListError& e) {
            throw HostListError(which + ": " + e.what());
        }
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (same_host(entries[i].host, parsed.host)) {
                throw HostListError(which + ": the same host as entry " + std::to_string(i + 1) +
                                    (parsed.host.name == "localhost"
                                         ? " (localhost is the local Unix socket, "
                                           "whatever the port)"
                                         : ""));
            }
        }
        entries.push_back(std::move(parsed));
    }
    return entries;
}

}  // namespace

std::string Host::text() const {
    // No port is shown, as the socket has none. For IPv6 the brackets below keep the address's own
    // colons apart from the one before the port.
    if (name == "localhost") return name;
    const bool v6 = name.find(':') != std::string::npos;
    return (v6 ? "[" + name + "]" : name) + ":" + std::to_string(port);
}

bool Host::loopback() const {
    if (name == "localhost" || name == "::1") return true;
    in_addr v4{};
    return inet_pton(AF_INET, name.c_str(), &v4) == 1 && (ntohl(v4.s_addr) >> 24) == 127;
}

std::vector<Host> parse_hosts(std::string_view db_host, std::uint16_t default_port) {
    std::vector<Host> hosts;
    for (Entry& entry : parse_entries(db_host, default_port))
        hosts.push_back(std::move(entry.host));
    return hosts;
}

std::optional<std::string> localhost_port_warning(const tarvik::Settings& settings) {
    std::vector<Entry> entries;
    try {
        entries = parse_entries(settings.db_host, settings.db_port);
    } catch (const HostListError&) {
        return std::nullopt;  // check_settings() says what is wrong
    }
    for (const Entry& e : entries) {
        const bool default_port = !e.port_written && e.host.port == tarvik::kDefaultDbPort;
        // A written port draws the warning even when it equals the default; an unwritten one does
        // so only when db_port differs from it, as with db_port 3307. Returning at the first match
        // is enough, since parse_entries() refuses a second localhost.
        if (e.host.name != "localhost" || default_port) continue;
        const std::string port = std::to_string(e.host.port);
        return "db_host: localhost is the local Unix socket, so the port " + port +
               " is not used; write 127.0.0.1:" + port + " to reach that port over TCP";
    }
    return std::nullopt;
}

void check_settings(const tarvik::Settings& settings) {
    try {
        // Called only for its exception; the parsed list is dropped.
        parse_hosts(settings.db_host, settings.db_port);
    } catch (const HostListError& e) {
        throw tarvik::SettingsError(std::string("Settings incomplete:\n  db_host: ") + e.what() +
                                    " (write host, host:port or [IPv6]:port, separated by commas)");
    }
}

}  // namespace MySQL_Func

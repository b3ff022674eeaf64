// Connection: the store's thin layer over MariaDB Connector/C (internal to store/).
//
// A Target is where and how to connect, taken from the settings: the hosts of db_host (see
// store/host_list.h) and the login. A Connection is one open connection to one host of a Target
// with the store's options: utf8mb4, autocommit on (every statement is its own transaction),
// connect time-out 10 s for a single host and 2 s for each host of a list, read and write
// time-outs 30 s, and TLS when the Target asks for it: required, with the server's certificate and
// host name verified against the Target's CA file, or the platform's CA store when it names none;
// once connected, a connection that should be encrypted is checked to be (a cipher is in use).
// The login methods a server may ask for are restricted by the link: over one that does not prove
// the server (plain TCP) only mysql_native_password and ed25519, and the sha2 methods when the
// server's public key is configured; over verified TLS or the Unix socket also the sha2 methods,
// mysql_clear_password and dialog (PAM). A method refused is a failure before the password is
// sent.
// On a Galera node (wsrep_on) the session waits for causality before each read
// (wsrep_sync_wait), so a read on any node sees every write committed before it anywhere in the
// cluster. Statements are prepared on first use and kept with the connection. Everything it holds
// is closed when it goes out of scope, whatever happened before.
//
// Threads: a Connection is used by one thread at a time; different ones are independent.
// Failures: every failure of the library throws Failure with the library's error text; a failed
// TLS set-up or a refused login method adds its cause and the setting to change.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/settings.h"
#include "store/MySQL_Func.h"
#include "store/host_list.h"

struct st_mysql;
struct st_mysql_stmt;

namespace MySQL_Func::detail {

struct Failure {
    std::string text;
    unsigned code = 0;  // the library's error number; 0 when the failure is none of its own

    // What the failure means for whoever has to mend it.
    FailureKind kind() const;
};

// Where and how to connect.
struct Target {
    std::vector<Host> hosts;  // at least one
    std::string user;
    std::string password;
    std::string database;
    bool tls = false;               // TLS required and the server verified
    std::string ca;                 // CA file for the verification; empty: the platform's store
    std::string server_public_key;  // the server's RSA key (PEM file) for the sha2 logins

    // db_tls "auto" asks for TLS unless every host of db_host is loopback; the CA is db_tls_ca,
    // else tls_ca_file. A malformed db_host throws Failure naming the entry.
    static Target from(const tarvik::Settings& s);
    bool operator==(const Target&) const = default;
};

// Closes a connection or statement handle.
struct Closer {
    void operator()(st_mysql* m) const;
    void operator()(st_mysql_stmt* s) const;
};

// A value bound to a `?` of a statement.
class Param {
  public:
    Param(std::int64_t whole) : whole_(whole) {}
    Param(const std::string& text) : text_(&text) {}

  private:
    friend class Statement;
    std::int64_t whole_ = 0;
    const std::string* text_ = nullptr;
};

// One row of a result, each column as text or nullopt for NULL.
using Fields = std::vector<std::optional<std::string>>;

class Statement {
  public:
    Statement(st_mysql* mysql, std::string_view sql);

    // Binds the values in order and runs the statement: one round trip.
    void execute(const std::vector<Param>& params);

    // Every row of the result of the last execute(); the result arrived with it.
    std::vector<Fields> fetch_all();

    // Moves to the next result of the last execute() (a procedure's call gives several, and its
    // own status last): true when there is one, false after the last. Everything must be read
    // before the connection runs anything else.
    bool next_result();

  private:
    [[noreturn]] void fail();
    st_mysql* mysql_;
    std::unique_ptr<st_mysql_stmt, Closer> stmt_;
};

class Connection {
  public:
    // Connects to hosts[host] of the target.
    Connection(const Target& target, std::size_t host);

    const Target& target() const { return target_; }
    std::size_t host() const { return host_; }
    // Whether the server is a Galera node and the session waits for causality before reads.
    bool causal_reads() const { return causal_reads_; }

    // The statement for `sql`, prepared on this connection the first time it is asked for.
    Statement& statement(std::string_view sql);

    // The server's version text ("10.11.6-MariaDB-0+deb12u1") and the link's TLS cipher ("" when
    // the link is plain).
    std::string server_version() const;
    std::string cipher() const;

    // True when the server has ended the connection while it lay idle (its time-out, a KILL, a
    // restart): nothing sent on it now would reach the server. Asks the local socket only.
    bool closed_by_server() const;

  private:
    Target target_;
    std::size_t host_;
    bool causal_reads_ = false;
    // Declared before the connection, so the connection is closed first and the statements
    // are then freed without a message each to the server.
    std::map<std::string, std::unique_ptr<Statement>, std::less<>> statements_;
    std::unique_ptr<st_mysql, Closer> mysql_;
};

}  // namespace MySQL_Func::detail

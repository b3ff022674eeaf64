// MySQL_Func: the command store, the program's only access to the MySQL database.
//
// Five operations, each one statement with every value bound, each its own transaction
// (autocommit): every read sees the latest committed row, and a write is committed when it
// returns. The relay's reply write may take the next cycle's row read with it (Envia_MySQL and
// MySQL_Atualiza_String_C with a NextRead): one CALL of the procedure comando_grava_le, one round
// trip, where db_user may call it; else the two statements (procedure_notice() tells which).
// Connection settings: db_host, db_port, db_name, db_user, db_password; utf8mb4; connect time-out
// 10 s, read and write time-outs 30 s. db_host may list several hosts (a cluster): the store then
// spreads users over them, fails over past a failed host, and connects with 2 s per host; see
// store/host_list.h. On a Galera node every read waits for causality.
//
// db_connection "kept" (the default): one connection, opened by the first operation and kept;
// each statement is prepared once on it, so an operation costs one round trip. Before each use
// the kept connection is checked, locally, for having been ended by the server while idle
// (wait_timeout, a KILL, a restart); such a connection is replaced before anything is sent, with
// no console line. A connection that fails in use is dropped; the next operation opens a new one.
// Nothing that was sent is ever sent again. close() ends it (the relay at exit).
// db_connection "per_operation": every operation opens its own connection and closes it before
// it returns.
//
// db_tls "auto" (the default): TLS required, with the server's certificate and host name
// verified, for every db_host that is not loopback (localhost, 127.0.0.0/8, ::1); plain on
// loopback. "required": always TLS, verified. "off": never TLS. The CA is db_tls_ca, else
// tls_ca_file, else the platform's store. A server without TLS or with a certificate that does
// not verify is a failure, never a fall-back to plain text. The login methods a server may ask for
// follow the link (store/src/store/Connection.h): over plain TCP never one that sends the password
// as it is, nor the sha2 methods unless db_server_public_key names the server's key.
//
// Threads: any thread. The kept connection is shared by all threads (the relay worker, the
// sign-in) under one mutex, so operations from two threads take turns on it.
// Failures: every failure of the database library writes the console line
// "Erro ao acessar tabela MySQL" + the library's error text (for TLS and for a refused login
// method, with the cause and the setting to change; with a list of hosts, " (host <host:port>)" at
// the end); the operation then returns with no result. Nothing throws.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/settings.h"
#include "datafiles/literal.h"

namespace MySQL_Func {

// What that failure means for whoever has to mend it (none before any failure).
enum class FailureKind {
    none,
    login_refused,     // db_user / db_password refused
    unknown_database,  // db_name does not exist
    no_rights,         // db_user may not use db_name or its tables, or they are missing
    unknown_host,      // db_host has no address
    unreachable,       // nothing answers at db_host:db_port
    no_answer,         // the server stopped answering
    tls,               // TLS could not be agreed or the certificate did not verify
    unsafe_login,      // the server asked for a login method that would expose the password
    other,
};

// String_A, String_B, String_C of the command row; nullopt for SQL NULL.
struct Row {
    std::optional<std::string> String_A;
    std::optional<std::string> String_B;
    std::optional<std::string> String_C;
};

enum class Status { ok, no_row, failed };

struct ReadResult {
    Status status = Status::failed;  // ok: `row` holds the last row read
    Row row;
};

// Reads every row of `comando` with this id_usuario, printing four lines per row.
ReadResult Le_MySQL(std::int64_t id);

// The three writes return false when the store failed (after its console line), else true.

// Sets String_A; does nothing at all for the empty text.
bool Envia_MySQL(std::int64_t id, const std::string& text);

// Sets String_C (the empty text included).
bool MySQL_Atualiza_String_C(std::int64_t id, const std::string& text);

// The row read of the next cycle, made in the same round trip as the cycle's last write: the
// rows as the read found them, or the read's failure. Its console lines wait for Le_MySQL(next).
struct NextRead {
    std::int64_t id = 0;
    std::vector<std::vector<std::optional<std::string>>> rows;  // String_A..String_D of each row
    bool failed = false;  // the write is done, the read failed
    std::string failure;  // then: the text of its failure line
    FailureKind failure_kind = FailureKind::none;
};

// Envia_MySQL and MySQL_Atualiza_String_C, with the next cycle's read of the rows of `id` joined
// to the write: with the procedure comando_grava_le (sql/schema.sql) callable by db_user, the
// write and the read travel in one round trip, the read after the write is committed. Returns the
// write's outcome as the two-argument forms do (false after the failure line). `next` receives the
// read when it travelled with a write that succeeded (also when the read then failed; its line is
// written by Le_MySQL(next)), and is empty otherwise: without the procedure, for the empty text
// of Envia_MySQL, and after a failed write; the caller then reads with Le_MySQL(id).
bool Envia_MySQL(std::int64_t id, const std::string& text, std::optional<NextRead>& next);
bool MySQL_Atualiza_String_C(std::int64_t id, const std::string& text,
                             std::optional<NextRead>& next);

// Whether the relay runs with one round trip a cycle, as a console line for the relay to write
// once: nullopt while no connection has found out; then, once per process, the line that says
// the procedure comando_grava_le is missing or not granted and how to add it, or "" when it is
// callable or the line was given already.
std::optional<std::string> procedure_notice();

// The commands with which the database's owner adds the procedure for `user` in `database`.
std::string procedure_commands(const std::string& database, const std::string& user);

// What Le_MySQL(next.id) would have given at the moment of the write that `next` travelled with:
// its console lines (the row's four lines each, or the failure line) written now, and its result.
ReadResult Le_MySQL(const NextRead& next);

// Sets String_D to text_form(value).
bool MySQL_Atualiza_String_D(std::int64_t id, const datafiles::LiteralValue& value);

// Inserts one usuarios row: sobrenome = email, data_ultimo_login = local "%Y-%m-%d %H:%M",
// nome = "IoT". False when the store failed (after its console line).
bool MySQL_Login(const std::string& email);

// Closes the kept connection and forgets the place in the host list and whether the procedure
// is callable; the next operation opens a new connection, on the host picked from its user id.
// Does nothing when none is open. It waits for an operation in progress on another thread, so the
// relay calls it on its own worker as the worker ends.
void close();

// The library's error text of the last failure of an operation on the calling thread, with its
// host as in the console line ("" before any).
std::string last_failure();

FailureKind last_failure_kind();

// What a check of database settings found: the server that answered, or why none did.
struct ServerCheck {
    bool ok = false;
    std::string host;             // the host that answered, as Host::text() ("127.0.0.1:3306")
    std::string version;          // the server's version text ("10.11.6-MariaDB-0+deb12u1")
    std::string cipher;           // the link's TLS cipher; "" when it is plain
    bool one_round_trip = false;  // db_user may call comando_grava_le: a cycle's write and
                                  // the next read go in one round trip (else two statements)
    bool cluster = false;         // a Galera node: two statements whatever the procedure
    FailureKind kind = FailureKind::none;  // why not, when !ok
    std::string failure;                   // the library's text (with its host), when !ok
};

// Connects with `settings` exactly as the store would (the host list from its first host, TLS,
// time-outs), prepares the relay's statements on the tables (so the tables and the rights on them
// are checked too, and nothing is run), asks whether the procedure can be called, and disconnects.
// Writes no console line and touches neither the kept connection nor the place in the host list.
// Takes up to the connect time-out of each host; meant for a thread of its own.
ServerCheck check_server(const tarvik::Settings& settings);

// The local clock used by MySQL_Login; tests pin it. An empty function restores the real clock.
void set_local_clock(std::function<std::tm()> clock);

}  // namespace MySQL_Func

// db_rig: the tests' handle on the throwaway MariaDB server started by `mariadb-rig`.
//
// Use from CMake (any tests/<module>/CMakeLists.txt; the function is global):
//     add_executable(test_relay ...)
//     target_link_libraries(test_relay PRIVATE tarvik_relay GTest::gtest_main)
//     tarvik_require_mariadb(test_relay PROPERTIES LABELS tsan)
// It links tarvik_db_rig and discovers the GoogleTest cases with FIXTURES_REQUIRED mariadb,
// RESOURCE_LOCK mariadb and ENVIRONMENT MARIADB_RIG_DIR=<rig dir>, so CTest starts the server
// before the first such test and stops it after the last (also with `ctest -L tsan` or `-R`).
// Script tests use tarvik_require_mariadb_tests(<test name>...) and `. $MARIADB_RIG_DIR/env`.
//
// Use from a test:
//     tarvik::db_rig::use_rig_settings();            // settings() now point at the rig
//     tarvik::db_rig::reset();                       // empty comando and usuarios
//     tarvik::db_rig::insert_comando(7, "a", "b", std::nullopt, "d");
//     auto rows = tarvik::db_rig::query("SELECT String_A FROM comando WHERE id_usuario = ?",
//                                       {"7"});
//     tarvik::db_rig::halt(); ... tarvik::db_rig::resume();  // database outage, same port
//
// The bridge's own connection (settings) uses a user limited to SELECT, UPDATE on comando and
// INSERT on usuarios; the functions here work as the server's root user over its Unix socket,
// each on a connection of its own.
// Threads: any thread; calls share nothing but the environment file they read.
// Failures: every function throws RigError with the server's or the script's message.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "common/settings.h"

namespace tarvik::db_rig {

class RigError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

using Value = std::optional<std::string>;  // nullopt is SQL NULL
using Row = std::vector<Value>;

// The rig directory: $MARIADB_RIG_DIR, else the build tree's rig directory.
std::filesystem::path directory();

// The bridge's connection settings from <dir>/env (db_host, db_port, db_name, db_user,
// db_password; db_connection from $TARVIK_DB_CONNECTION when set, so a whole test run can take
// either connection mode; other fields keep their defaults).
Settings settings();

// The same for the server of another rig directory.
Settings settings_of(const std::filesystem::path& dir);

// settings() installed as the process-wide settings (tarvik::set_settings).
void use_rig_settings();

// Runs one statement with `params` bound in order to its `?` marks; returns the affected rows.
std::uint64_t exec(std::string_view sql, const std::vector<Value>& params = {});

// Runs one query; every column comes back as text (or nullopt for NULL).
std::vector<Row> query(std::string_view sql, const std::vector<Value>& params = {});

// The same two as the root user of the server of another rig directory: a Server's (its
// directory), or a node of the Galera rig (its node directory).
std::uint64_t exec_in(const std::filesystem::path& dir, std::string_view sql,
                      const std::vector<Value>& params = {});
std::vector<Row> query_in(const std::filesystem::path& dir, std::string_view sql,
                          const std::vector<Value>& params = {});

// Number of rows of `table`, optionally restricted by `where` (SQL after WHERE) and its params.
std::uint64_t count_rows(std::string_view table, std::string_view where = {},
                         const std::vector<Value>& params = {});

// Empties comando and usuarios and drops the triggers a test may have left.
void reset();

// Inserts one comando row.
void insert_comando(std::int64_t id_usuario, Value a, Value b, Value c, Value d);

// Stops the server (same data and port kept) and starts it again.
void halt();
void resume();

// A server of a test's own beside the shared one, started in `dir` (a second or two) and
// stopped, its data deleted, with the object. With `tls` it speaks TLS with a certificate for
// IP:127.0.0.1 and DNS:localhost; without, it cannot do TLS at all.
class Server {
  public:
    Server(std::filesystem::path dir, bool tls);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    Settings settings() const;                     // the bridge's connection to it
    void sql(const std::string& statement) const;  // one statement as its root user
    std::string ca_file() const;                   // tls only: the CA that signed its certificate
    std::string other_ca_file() const;             // tls only: a CA that did not
    const std::filesystem::path& dir() const { return dir_; }  // for exec_in() and query_in()

  private:
    std::filesystem::path dir_;
};

// A TCP port on 127.0.0.1 with nothing listening on it (just released by the kernel).
std::uint16_t unused_port();

}  // namespace tarvik::db_rig

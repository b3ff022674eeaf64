// galera_rig: the tests' handle on the three-node Galera cluster started by `galera-rig`.
//
// Use from CMake (global function; the tests are registered only in a build without sanitizers,
// where the cluster's time is spent once):
//     add_executable(relay_cluster_tests cluster_test.cpp)
//     tarvik_require_galera(relay_cluster_tests)
// It links tarvik_galera_rig and discovers the GoogleTest cases with FIXTURES_REQUIRED galera,
// RESOURCE_LOCK galera and LABELS cluster, so CTest starts the cluster before the first such test
// and stops it after the last (`ctest -L cluster` runs them alone).
//
// Use from a test:
//     namespace galera = tarvik::galera_rig;
//     galera::all_up();                        // every node running and Synced (resumes others)
//     tarvik::set_settings(galera::settings()); // db_host lists the three nodes
//     tarvik::db_rig::exec_in(galera::node_dir(2), "UPDATE ...");   // as root on node 2
//     galera::kill(1); galera::halt(2); galera::resume(1);
//
// Threads: any thread. Failures: every function throws db_rig::RigError with the script's
// message.
#pragma once

#include <filesystem>
#include <string>

#include "common/settings.h"
#include "tests/support/mariadb/db_rig.h"

namespace tarvik::galera_rig {

// The rig directory: $GALERA_RIG_DIR, else the build tree's.
std::filesystem::path directory();

// The bridge's settings: db_host is "127.0.0.1:P1,127.0.0.1:P2,127.0.0.1:P3"; the rest as the
// MariaDB rig's settings (least-privilege user, kept connection).
Settings settings();

// Node n (1 to 3): its directory (for db_rig::exec_in and query_in) and its entry in db_host.
std::filesystem::path node_dir(int n);
std::string host(int n);
// The node whose entry is `host_text` ("127.0.0.1:P"), or 0.
int node_of(const std::string& host_text);

void kill(int n);    // SIGKILL, returns once the process is gone
void halt(int n);    // clean shutdown
void resume(int n);  // start again and wait until Synced (IST; bootstraps when no node runs)
bool synced(int n);
// Resumes every node that is not Synced.
void all_up();

}  // namespace tarvik::galera_rig

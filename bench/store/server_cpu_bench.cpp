// The database server's CPU for a relay cycle's store work, back to back on one kept connection:
// the reply's write and the next read as two statements, and as one call of comando_grava_le.
// The two take turns in rounds; prints the server's CPU time per cycle (from /proc of mariadbd)
// and the wall time per cycle of each. Run against a rig whose bridge user may call the
// procedure: MARIADB_RIG_DIR=<rig dir> server_cpu_bench [CYCLES [ROUNDS]].
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "common/console.h"
#include "store/MySQL_Func.h"
#include "tests/support/mariadb/db_rig.h"

namespace {

namespace rig = tarvik::db_rig;
using Clock = std::chrono::steady_clock;

// CPU seconds (user + system) of a process so far.
double cpu_seconds(long pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string skip;
    for (int i = 0; i < 11; ++i) fields >> skip;  // state .. cmajflt
    double user = 0, system = 0;
    fields >> user >> system;
    return (user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

long server_pid() {
    std::ifstream env(rig::directory() / "env");
    for (std::string line; std::getline(env, line);) {
        if (line.starts_with("MARIADB_RIG_PID=")) return std::stol(line.substr(16));
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const int cycles = argc > 1 ? std::atoi(argv[1]) : 3000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    rig::use_rig_settings();
    rig::reset();
    rig::insert_comando(7, "cmd", "b", std::nullopt, std::nullopt);
    tarvik::console::set_sink([](const std::string&) {});
    const long pid = server_pid();
    std::printf("%d cycles a turn; server CPU and wall time per cycle, in microseconds\n", cycles);
    for (int round = 0; round < rounds; ++round) {
        for (const bool joined : {false, true}) {
            std::optional<MySQL_Func::NextRead> next;
            const double cpu_before = cpu_seconds(pid);
            const auto begin = Clock::now();
            for (int i = 0; i < cycles; ++i) {
                const std::string reply = "#" + std::to_string(i);
                if (joined) {
                    if (next)
                        MySQL_Func::Le_MySQL(*next);
                    else
                        MySQL_Func::Le_MySQL(7);
                    MySQL_Func::MySQL_Atualiza_String_C(7, reply, next);
                } else {
                    MySQL_Func::Le_MySQL(7);
                    MySQL_Func::MySQL_Atualiza_String_C(7, reply);
                }
            }
            const double wall = std::chrono::duration<double>(Clock::now() - begin).count();
            const double cpu = cpu_seconds(pid) - cpu_before;
            std::printf("%-28s server CPU %7.1f  wall %7.1f\n",
                        joined ? "one call (comando_grava_le)" : "two statements",
                        1e6 * cpu / cycles, 1e6 * wall / cycles);
        }
    }
    tarvik::console::set_sink({});
    return 0;
}

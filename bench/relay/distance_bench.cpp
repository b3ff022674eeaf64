// The relay's cost of distance to the database; run by bench/relay/distance.
//
// Usage: distance_bench CYCLES DELAY_MS=PORT...
// Each DELAY_MS=PORT names a delay proxy on 127.0.0.1:PORT in front of the rig's server
// ($MARIADB_RIG_DIR, started with TLS) that holds every byte DELAY_MS in each direction. For
// every proxy, both connection modes and TLS on (required, verified) and off, it runs CYCLES
// relay cycles with a board that answers at once and a reply that is written back every cycle,
// and prints the overhead per cycle beyond the fixed 0.1 s (median, p95) and, counted by the
// server, the statements (Questions) and new connections per cycle.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "common/console.h"
#include "common/setting_table.h"
#include "common/settings.h"
#include "common/user.h"
#include "device/Serial_Func.h"
#include "relay/Relay.h"
#include "store/MySQL_Func.h"
#include "tests/support/mariadb/db_rig.h"
#include "tests/support/pty/pty_board.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace db = tarvik::db_rig;
using tarvik::testing::PtyBoard;

constexpr std::int64_t kUser = 1;

double quantile(std::vector<double> v, double q) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[static_cast<std::size_t>(q * static_cast<double>(v.size() - 1))];
}

struct Counts {
    double questions = 0;
    double connections = 0;
};

// The server's counters, read as root over its socket.
Counts server_counts() {
    Counts c;
    for (const auto& row : db::query("SHOW GLOBAL STATUS WHERE Variable_name IN "
                                     "('Questions', 'Connections')")) {
        const double value = std::stod(row[1].value());
        (row[0] == "Questions" ? c.questions : c.connections) = value;
    }
    return c;
}

struct Config {
    int delay_ms;
    std::uint16_t port;
    const char* mode;
    bool tls;
};

void run(const Config& config, int cycles, const Counts& counting_cost, PtyBoard& board) {
    auto s = db::settings();
    s.db_port = config.port;
    s.db_connection = *tarvik::choice_value<tarvik::DbConnection>("db_connection", config.mode);
    s.db_tls = config.tls ? tarvik::DbTls::required : tarvik::DbTls::off;
    s.db_tls_ca = std::getenv("MARIADB_RIG_TLS_CA") ? std::getenv("MARIADB_RIG_TLS_CA") : "";
    tarvik::set_settings(s);
    MySQL_Func::close();
    db::reset();
    db::insert_comando(kUser, "cmd", "b", std::nullopt, std::nullopt);

    const auto cycle = [&] {
        board.write("#ok\r\n");  // the answer waits in the port: the board answers at once
        const auto begin = Clock::now();
        relay::Rotina_Atualizar();
        return std::chrono::duration<double, std::milli>(Clock::now() - begin).count() - 100.0;
    };
    for (int i = 0; i < 3; ++i) cycle();  // the kept connection is open from here on
    std::vector<double> overhead;
    const Counts before = server_counts();
    for (int i = 0; i < cycles; ++i) overhead.push_back(cycle());
    const Counts after = server_counts();

    const double n = cycles;
    std::printf("%6d %-14s %-4s %9.2f %9.2f %11.2f %12.2f\n", config.delay_ms, config.mode,
                config.tls ? "on" : "off", quantile(overhead, 0.5), quantile(overhead, 0.95),
                (after.questions - before.questions - counting_cost.questions) / n,
                (after.connections - before.connections - counting_cost.connections) / n);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: distance_bench CYCLES DELAY_MS=PORT...\n");
        return 2;
    }
    const int cycles = std::atoi(argv[1]);
    std::vector<std::pair<int, std::uint16_t>> proxies;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        const auto eq = arg.find('=');
        proxies.emplace_back(std::stoi(arg.substr(0, eq)),
                             static_cast<std::uint16_t>(std::stoi(arg.substr(eq + 1))));
    }
    const auto dir = std::filesystem::temp_directory_path() /
                     ("tarvik-distance-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    std::filesystem::current_path(dir);
    std::ofstream("String_B2Microcontrolador.txt") << "{'b': '<B>'}\n";
    tarvik::usuario.user_id = kUser;
    tarvik::console::set_sink([](const std::string&) {});
    Serial_Func::read_map_and_list_ports();
    PtyBoard board;
    Serial_Func::Ligar_Serial(board.path());

    // Reading the counters is itself counted: measure that once, with nothing else running.
    const Counts a = server_counts();
    const Counts b = server_counts();
    const Counts counting_cost{b.questions - a.questions, b.connections - a.connections};

    std::printf(
        "%d cycles each; overhead beyond the fixed 0.1 s, in ms; per cycle: one read and "
        "one write-back\n",
        cycles);
    std::printf("%6s %-14s %-4s %9s %9s %11s %12s\n", "ms/way", "connection", "TLS", "median",
                "p95", "statements", "connections");
    for (const auto& [delay, port] : proxies) {
        for (const char* mode : {"kept", "per_operation"}) {
            for (const bool tls : {true, false})
                run({delay, port, mode, tls}, cycles, counting_cost, board);
        }
    }
    MySQL_Func::close();
    Serial_Func::close_port();
    tarvik::console::set_sink({});
    std::filesystem::current_path("/");
    std::filesystem::remove_all(dir);
    return 0;
}

// Each store operation against a running MariaDB server in both connection modes: "kept" (one
// statement on the open connection) and "per_operation" (connect, prepare, execute, close). The
// operations and modes take turns, so that all are measured side by side. Prints the median and
// the 99th percentile of each. Run through bench/store/run.sh, which starts and stops a
// throwaway server; the connection comes from $MARIADB_RIG_DIR/env.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "common/console.h"
#include "common/setting_table.h"
#include "store/MySQL_Func.h"
#include "tests/support/mariadb/db_rig.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Operation {
    std::string name;
    std::function<void()> run;
    std::vector<double> micros;
};

double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    const auto index = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
    return v[index];
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 2000;
    namespace rig = tarvik::db_rig;
    rig::use_rig_settings();
    rig::reset();
    rig::insert_comando(7, "liga motor", "B1", "#ok", "pronto");
    std::size_t lines = 0;
    tarvik::console::set_sink([&](const std::string&) { ++lines; });

    const auto mensagem = datafiles::LiteralValue::text("Temperatura alta");
    const std::vector<Operation> each = {
        {"Le_MySQL (one row)", [] { MySQL_Func::Le_MySQL(7); }, {}},
        {"Le_MySQL (no row)", [] { MySQL_Func::Le_MySQL(8); }, {}},
        {"Envia_MySQL", [] { MySQL_Func::Envia_MySQL(7, "leitura 23.5"); }, {}},
        {"MySQL_Atualiza_String_C", [] { MySQL_Func::MySQL_Atualiza_String_C(7, "#T1"); }, {}},
        {"MySQL_Atualiza_String_D", [&] { MySQL_Func::MySQL_Atualiza_String_D(7, mensagem); }, {}},
        {"MySQL_Login", [] { MySQL_Func::MySQL_Login("ana@example.com"); }, {}},
    };
    // Every operation in each mode; the mode is set before each call.
    std::vector<Operation> ops;
    for (const char* mode : {"kept", "per_operation"}) {
        auto settings = rig::settings();
        settings.db_connection = *tarvik::choice_value<tarvik::DbConnection>("db_connection", mode);
        for (const auto& op : each) {
            ops.push_back({op.name + ", " + mode,
                           [settings, run = op.run] {
                               tarvik::set_settings(settings);
                               run();
                           },
                           {}});
        }
    }
    for (int warm = 0; warm < 20; ++warm) {
        for (auto& op : ops) op.run();
    }
    const std::size_t warm_lines = lines;
    for (int r = 0; r < rounds; ++r) {
        for (auto& op : ops) {
            const auto start = Clock::now();
            op.run();
            const std::chrono::duration<double, std::micro> took = Clock::now() - start;
            op.micros.push_back(took.count());
        }
    }
    tarvik::console::set_sink({});
    // Only the reads of the one row speak (four lines each): anything else is a failure line.
    if (lines - warm_lines != static_cast<std::size_t>(rounds) * 4 * 2) {
        std::fprintf(stderr, "bench_store: unexpected console lines (a failing operation?)\n");
        return 1;
    }
    std::printf("%-41s %10s %10s   (%d rounds, microseconds)\n", "operation, mode", "median", "p99",
                rounds);
    for (const auto& op : ops) {
        std::printf("%-41s %10.0f %10.0f\n", op.name.c_str(), percentile(op.micros, 0.5),
                    percentile(op.micros, 0.99));
    }
    return 0;
}

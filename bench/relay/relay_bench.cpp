// Relay figures against the MariaDB rig and the pty board; run by bench/relay/run.
//
// Prints: the relay's overhead per cycle beyond the fixed 0.1 s of the command pair (board that
// answers at once) in both connection modes with the statements and new connections per cycle
// that the server counts, with nobody listening to the relay's events and then with a status
// board that folds them; the write-back alone after 0.1 s idle and back to back; CPU use while
// the board is silent, RSS growth over many cycles, and the time from the database / the board
// coming back to the next completed cycle.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

#include "bench/relay/moments.h"
#include "common/console.h"
#include "common/setting_table.h"
#include "common/user.h"
#include "device/Serial_Func.h"
#include "relay/Relay.h"
#include "relay/events.h"
#include "relay/status.h"
#include "store/MySQL_Func.h"
#include "tests/support/mariadb/db_rig.h"
#include "tests/support/pty/pty_board.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace db = tarvik::db_rig;
using tarvik::testing::PtyBoard;

constexpr std::int64_t kUser = 1;

double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}
double quantile(std::vector<double> v, double q) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[static_cast<std::size_t>(q * static_cast<double>(v.size() - 1))];
}

long rss_kib() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
    }
    return 0;
}

double cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Console lines are counted, not printed: "Serial = " marks a reply read, the step before the
// routing write that ends a cycle.
struct ReplyWatch : relay_bench::Moments {
    void install() {
        tarvik::console::set_sink([this](const std::string& line) {
            if (line.starts_with("Serial = ")) add(Clock::now());
        });
    }
};

void fresh_row() {
    db::reset();
    db::insert_comando(kUser, "cmd", "b", std::nullopt, std::nullopt);
}

// The server's count of statements (Questions) and of new connections, read as root.
std::pair<double, double> server_counts() {
    std::pair<double, double> c;
    for (const auto& row : db::query("SHOW GLOBAL STATUS WHERE Variable_name IN "
                                     "('Questions', 'Connections')")) {
        (row[0] == "Questions" ? c.first : c.second) = std::stod(row[1].value());
    }
    return c;
}

// `listening`: the relay's events feed a status board, as under the window or a service manager.
void cycles(int count, int warmup, const char* mode, bool listening) {
    auto settings = db::settings();
    settings.db_connection = *tarvik::choice_value<tarvik::DbConnection>("db_connection", mode);
    tarvik::set_settings(settings);
    MySQL_Func::close();
    relay::StatusBoard status("bench");
    if (listening) {
        relay::set_listener([&status](const relay::Event& event) { status.on_event(event); });
    }
    fresh_row();
    Serial_Func::read_map_and_list_ports();
    PtyBoard board;
    Serial_Func::Ligar_Serial(board.path());
    std::vector<double> overhead;
    long rss_start = 0;
    std::pair<double, double> before;
    for (int i = 0; i < warmup + count; ++i) {
        if (i == warmup) {
            rss_start = rss_kib();
            before = server_counts();
        }
        board.write("#ok\r\n");  // the answer waits in the port: the board answers at once
        const auto begin = Clock::now();
        relay::Rotina_Atualizar();
        if (i >= warmup) overhead.push_back(ms(Clock::now() - begin) - 100.0);
    }
    const auto after = server_counts();
    const long rss_end = rss_kib();
    relay::stop();
    relay::set_listener({});
    std::printf("cycles with an instant board, db_connection = %s, %s: %d (after %d warm-up)\n",
                mode, listening ? "events to a status board" : "nobody listening", count, warmup);
    std::printf(
        "  overhead per cycle beyond 0.1 s: median %.2f ms, p95 %.2f ms, max %.2f ms"
        " (goals: median <= 1 ms, p95 <= 3 ms)\n",
        median(overhead), quantile(overhead, 0.95), quantile(overhead, 1.0));
    // The two readings of the counters add one connection and two statements of their own.
    std::printf("  per cycle: %.2f statements, %.2f new connections\n",
                (after.first - before.first - 2) / count,
                (after.second - before.second - 1) / count);
    std::printf("  RSS: %ld KiB -> %ld KiB, growth %ld KiB over %d cycles (goal <= 1024 KiB)\n",
                rss_start, rss_end, rss_end - rss_start, count);
}

// The write-back alone, as the cycle sends it after the pair's 0.1 s pause, and back to back: the
// difference is the time the server (and, on a virtual machine, its idle processor) takes to wake.
void write_after_idle(int count) {
    fresh_row();
    std::vector<double> after_idle;
    std::vector<double> back_to_back;
    for (int i = 0; i < count; ++i) {
        std::this_thread::sleep_for(100ms);
        auto begin = Clock::now();
        MySQL_Func::MySQL_Atualiza_String_C(kUser, "#ok");
        after_idle.push_back(ms(Clock::now() - begin));
        begin = Clock::now();
        MySQL_Func::MySQL_Atualiza_String_C(kUser, "#ok");
        back_to_back.push_back(ms(Clock::now() - begin));
    }
    std::printf(
        "the write-back alone, kept connection: median %.2f ms after 0.1 s idle, %.2f ms "
        "back to back (%d each)\n",
        median(after_idle), median(back_to_back), count);
}

void silent_board(int seconds) {
    fresh_row();
    Serial_Func::read_map_and_list_ports();
    PtyBoard board;  // never answers: every read waits its 1 s
    relay::Inicio(board.path());
    std::this_thread::sleep_for(500ms);
    const double cpu_begin = cpu_seconds();
    const auto begin = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const double cpu = cpu_seconds() - cpu_begin;
    const double wall = std::chrono::duration<double>(Clock::now() - begin).count();
    relay::stop();
    std::printf("silent board over %.0f s: CPU %.3f s = %.3f %% of a core (goal <= 0.1 %%)\n", wall,
                cpu, 100.0 * cpu / wall);
}

// A board that answers each command pair at once.
void answer_pairs(PtyBoard& board) {
    board.set_responder(
        [](const std::string& m) -> std::optional<std::string> {
            if (m.ends_with("<B>")) return "#ok\r\n";
            return std::nullopt;
        },
        2ms);
}

// Runs the relay on `board`, takes something away (`outage`) for a little longer each trial,
// gives it back (`restore`), and prints the time from then to the next completed cycle.
void recovery(const char* what, double goal_ms, int trials, ReplyWatch& watch, PtyBoard& board,
              std::chrono::milliseconds step, const std::function<void()>& outage,
              const std::function<void()>& restore) {
    fresh_row();
    answer_pairs(board);
    relay::Inicio(board.path());
    std::vector<double> times;
    for (int i = 0; i < trials; ++i) {
        std::this_thread::sleep_for(1500ms);
        outage();
        std::this_thread::sleep_for(2s + step * i);
        restore();
        const auto back = Clock::now();
        if (const auto t = watch.first_after(back, 30s)) times.push_back(ms(*t - back));
    }
    relay::stop();
    std::printf(
        "%s -> next completed cycle, %d trials: median %.0f ms, max %.0f ms"
        " (goal <= %.0f ms)\n",
        what, trials, median(times), quantile(times, 1.0), goal_ms);
}

void database_back(int trials, ReplyWatch& watch) {
    Serial_Func::read_map_and_list_ports();
    PtyBoard board;
    recovery("database back", 2000, trials, watch, board, 300ms, db::halt, db::resume);
}

void board_back(int trials, ReplyWatch& watch, const std::filesystem::path& dir) {
    Serial_Func::read_map_and_list_ports();
    PtyBoard board(dir / "ttyBENCH");
    recovery(
        "board back", 3000, trials, watch, board, 450ms, [&] { board.unplug(); },
        [&] {
            board.replug();
            answer_pairs(board);
        });
}

}  // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::atoi(argv[1]) : 2000;
    const int silent = argc > 2 ? std::atoi(argv[2]) : 30;
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("tarvik-relay-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    std::filesystem::current_path(dir);
    std::ofstream("String_B2Microcontrolador.txt") << "{'b': '<B>'}\n";
    db::use_rig_settings();
    tarvik::usuario.user_id = kUser;

    ReplyWatch watch;
    watch.install();
    cycles(count, 50, "per_operation", false);
    cycles(count, 50, "kept", false);
    cycles(count, 50, "kept", true);  // the default, kept for what follows
    write_after_idle(std::min(count, 300));
    silent_board(silent);
    database_back(5, watch);
    board_back(5, watch, dir);
    tarvik::console::set_sink({});
    std::filesystem::current_path("/");
    std::filesystem::remove_all(dir);
    return 0;
}

// The board's return to the relay through its identity, against the MariaDB rig and pty boards
// named by links in a private /dev/serial (as root; run by bench/relay/identity).
//
// Prints, for each way a board comes back, the time from its return (its node appearing) to the
// next completed cycle, median and worst over the trials, taking turns between the ways in each
// round and shifting the return across the relay's 2 s between looks:
//   - no identity (a board without links, back at its node: the recovery as it was before),
//   - through its by-id link, back at the same node,
//   - through its by-id link, back under another node,
//   - through its by-id link, back at the same node with the link made 50 ms after the node (as
//     udev does), which the look 0.2 s later catches,
//   - through its by-id link, back under another node while a stranger holds the old one.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "bench/relay/moments.h"
#include "common/console.h"
#include "common/user.h"
#include "device/Serial_Func.h"
#include "relay/Relay.h"
#include "relay/events.h"
#include "tests/support/devserial/dev_serial.h"
#include "tests/support/mariadb/db_rig.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace db = tarvik::db_rig;
using tarvik::testing::UdevBoard;

constexpr std::int64_t kUser = 1;
constexpr const char* kById = "usb-Arduino_Uno_8573531-if00";
constexpr const char* kByPath = "pci-0000:00:14.0-usb-0:1:1.0";

// Completed cycles, from the relay's events.
class Cycles : public relay_bench::Moments {
  public:
    Cycles() {
        relay::set_listener([this](const relay::Event& event) {
            if (event.kind == relay::EventKind::cycle_completed) add(event.at);
        });
    }
    ~Cycles() { relay::set_listener({}); }
};

void answer_pairs(UdevBoard& board) {
    board.pty().set_responder(
        [](const std::string& m) -> std::optional<std::string> {
            if (m.ends_with("<B>")) return "#ok\r\n";
            return std::nullopt;
        },
        2ms);
}

struct Way {
    const char* name;
    bool named;  // the board has links
    // Brings the board back; gives the moment it came back (its node appeared).
    std::function<Clock::time_point(UdevBoard&)> back;
};

// Back at the lowest free pty number: the old node, once the relay has let it go.
Clock::time_point plug(UdevBoard& board) {
    const auto at = Clock::now();
    board.plug();
    return at;
}

Clock::time_point plug_with_link_lag(UdevBoard& board) {
    const auto at = Clock::now();
    board.plug(50ms);
    return at;
}

// Back under another node: something holds the old number meanwhile.
Clock::time_point plug_elsewhere(UdevBoard& board) {
    tarvik::testing::PtyBoard holder;  // takes the old number, then goes
    const auto at = Clock::now();
    board.plug();
    return at;
}

Clock::time_point plug_beside_a_stranger(UdevBoard& board) {
    UdevBoard stranger("", "");
    std::this_thread::sleep_for(2500ms);  // the relay sees it and waits by name
    const auto at = Clock::now();
    board.plug();
    return at;
}

std::optional<double> trial(const Way& way, Clock::duration away, Cycles& cycles) {
    tarvik::testing::clear_dev_serial();
    db::reset();
    db::insert_comando(kUser, "cmd", "b", std::nullopt, std::nullopt);
    Serial_Func::read_map_and_list_ports();
    UdevBoard board(way.named ? kById : "", way.named ? kByPath : "");
    answer_pairs(board);
    relay::Inicio(board.node());
    if (!cycles.first_after(Clock::now(), 10s)) return std::nullopt;
    board.unplug();
    std::this_thread::sleep_for(away);
    const Clock::time_point back = way.back(board);
    answer_pairs(board);
    const std::optional<Clock::time_point> cycle = cycles.first_after(back, 30s);
    relay::stop();
    if (!cycle) return std::nullopt;
    return std::chrono::duration<double, std::milli>(*cycle - back).count();
}

}  // namespace

int main(int argc, char** argv) {
    const int trials = argc > 1 ? std::atoi(argv[1]) : 8;
    tarvik::testing::PrivateDevSerial().SetUp();
    const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                      ("tarvik-identity-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    std::filesystem::current_path(dir);
    std::ofstream("String_B2Microcontrolador.txt") << "{'b': '<B>'}\n";
    db::use_rig_settings();
    tarvik::usuario.user_id = kUser;
    tarvik::console::set_sink([](const std::string&) {});

    const std::vector<Way> ways = {
        {"no identity, back at its node", false, plug},
        {"by-id, back at the same node", true, plug},
        {"by-id, back under another node", true, plug_elsewhere},
        {"by-id, link 50 ms after the node", true, plug_with_link_lag},
        {"by-id, another node, stranger at the old one", true, plug_beside_a_stranger},
    };
    std::vector<std::vector<double>> times(ways.size());
    Cycles cycles;
    for (int round = 0; round < trials; ++round) {
        // The return shifted across the 2 s between looks, round by round.
        const auto away = 2s + 2000ms * round / trials;
        for (std::size_t i = 0; i < ways.size(); ++i) {
            const std::size_t w = (i + static_cast<std::size_t>(round)) % ways.size();
            if (const auto t = trial(ways[w], away, cycles)) times[w].push_back(*t);
        }
    }
    std::printf("board back -> next completed cycle, %d rounds (goal <= 3000 ms):\n", trials);
    for (std::size_t w = 0; w < ways.size(); ++w) {
        std::vector<double>& v = times[w];
        std::sort(v.begin(), v.end());
        const double median = v.empty() ? 0.0 : v[v.size() / 2];
        const double worst = v.empty() ? 0.0 : v.back();
        std::printf("  %-46s median %5.0f ms, worst %5.0f ms (%zu of %d)\n", ways[w].name, median,
                    worst, v.size(), trials);
    }
    tarvik::console::set_sink({});
    std::filesystem::current_path("/");
    std::filesystem::remove_all(dir);
    return 0;
}

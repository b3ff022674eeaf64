// The relay on a real three-node Galera cluster, db_host listing the three nodes: nodes killed,
// stopped, rejoined and all down while the relay runs, and a second writer on another node.
//
// The board answers every command N with N+1, which the relay writes back into String_A; the next
// cycle reads it and sends it. So every cycle proves that the previous write is readable: after a
// cycle reported as completed with reply R, the next command must be R (a write lost, or a read on
// a node that has not yet applied it, would show an older number).
#include <gtest/gtest.h>

#include <cctype>
#include <charconv>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/console.h"
#include "common/settings.h"
#include "common/user.h"
#include "device/Serial_Func.h"
#include "relay/Relay.h"
#include "relay/events.h"
#include "relay/status.h"
#include "store/Connection.h"
#include "store/MySQL_Func.h"
#include "store/host_list.h"
#include "tests/relay/relay_fixture.h"
#include "tests/support/galera/galera_rig.h"
#include "tests/support/pty/pty_board.h"

namespace {

namespace galera = tarvik::galera_rig;
namespace db = tarvik::db_rig;
using namespace std::chrono_literals;
using relay_test::Console;
using relay_test::eventually;

constexpr std::int64_t kUser = 7;  // 7 mod 3: the relay starts on node 2
constexpr auto kFailOver = 60s;    // a freeze (about 4 s with the rig's time-outs) and reconnects

// What the board received and what the relay reported, in one ordered log.
std::optional<long> number(std::string_view text) {
    long n = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return n;
}

class Ledger {
  public:
    void command(long n) {
        std::lock_guard lock(mutex_);
        if (expected_ && n != *expected_) {
            lost_.push_back("after a completed cycle that wrote " + std::to_string(*expected_) +
                            " the board got " + std::to_string(n));
        }
        expected_.reset();
    }
    void completed(const std::string& reply) {
        std::lock_guard lock(mutex_);
        ++completed_;
        expected_ = number(reply);  // a cycle without a reply wrote nothing
    }
    void failed() {
        std::lock_guard lock(mutex_);
        ++failed_;
    }
    int completed_count() const {
        std::lock_guard lock(mutex_);
        return completed_;
    }
    int failed_count() const {
        std::lock_guard lock(mutex_);
        return failed_;
    }
    std::vector<std::string> lost() const {
        std::lock_guard lock(mutex_);
        return lost_;
    }

  private:
    mutable std::mutex mutex_;
    std::optional<long> expected_;  // the reply of the last completed cycle, until the next command
    int completed_ = 0;
    int failed_ = 0;
    std::vector<std::string> lost_;
};

class ClusterTest : public testing::Test {
  protected:
    void SetUp() override {
        galera::all_up();
        previous_dir_ = std::filesystem::current_path();
        std::string pattern =
            (std::filesystem::temp_directory_path() / "tarvik-cluster-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        std::filesystem::current_path(dir_);
        relay_test::write_file("String_B2Microcontrolador.txt", relay_test::kStringBMap);

        tarvik::set_settings(galera::settings());
        db::exec_in(galera::node_dir(1), "DELETE FROM comando");
        db::exec_in(galera::node_dir(1),
                    "INSERT INTO comando (id_usuario, String_A, String_B, String_D) "
                    "VALUES (7, '1', 'b', '0')");
        tarvik::usuario.user_id = kUser;
        Serial_Func::read_map_and_list_ports();
        MySQL_Func::close();

        // A command pair is "N", then "<B>" 0.1 s later (one message, when read late).
        board_.set_responder([this](const std::string& message) -> std::optional<std::string> {
            std::string_view command = message;
            const bool pair_end = command.ends_with("<B>");
            if (pair_end) command.remove_suffix(3);
            if (const auto n = number(command)) {
                last_command_ = *n;
                ledger_.command(*n);
            }
            if (!pair_end) return std::nullopt;
            return std::to_string(last_command_ + 1) + "\r\n";
        });
        relay::set_listener([this](const relay::Event& e) {
            status_.on_event(e);
            if (e.kind == relay::EventKind::cycle_completed) ledger_.completed(e.reply);
            if (e.kind == relay::EventKind::database_failed) ledger_.failed();
        });
    }

    void TearDown() override {
        relay::stop();
        relay::set_listener({});
        MySQL_Func::close();
        EXPECT_TRUE(ledger_.lost().empty()) << ledger_.lost().front();
        std::filesystem::current_path(previous_dir_);
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }

    void start_relay() {
        relay::Inicio(board_.path());
        ASSERT_TRUE(more_cycles(3, 30s)) << "the relay does not cycle";
    }

    // Waits until `count` more cycles have completed.
    bool more_cycles(int count, std::chrono::milliseconds timeout) {
        const int target = ledger_.completed_count() + count;
        return eventually([&] { return ledger_.completed_count() >= target; }, timeout);
    }

    // The node the relay's connection is on.
    static int relay_node() { return galera::node_of(MySQL_Func::host_in_use()); }

    Console console_;
    Ledger ledger_;
    relay::StatusBoard status_{"board"};  // what the window's panel and the service's status show
    tarvik::testing::PtyBoard board_;
    long last_command_ = 0;  // on the board's reader thread only
    std::filesystem::path dir_;

  private:
    std::filesystem::path previous_dir_;
};

TEST_F(ClusterTest, EveryConnectionToANodeWaitsForCausalityBeforeReads) {
    const auto target = MySQL_Func::detail::Target::from(tarvik::settings());
    for (std::size_t host = 0; host < 3; ++host) {
        EXPECT_TRUE(MySQL_Func::detail::Connection(target, host).causal_reads());
    }
}

TEST_F(ClusterTest, RelayKeepsCyclingThroughKillsStopsAndRejoins) {
    start_relay();
    const int first = relay_node();
    ASSERT_EQ(first, 2);  // user 7 of three hosts
    const auto after = [](int node) { return node % 3 + 1; };

    galera::kill(first);  // a crash: the relay moves on to the node after it
    ASSERT_TRUE(more_cycles(10, kFailOver)) << "no cycles after the kill";
    EXPECT_EQ(relay_node(), after(first));

    const int second = relay_node();
    galera::halt(second);  // a clean stop of the node it moved to
    ASSERT_TRUE(more_cycles(10, kFailOver)) << "no cycles after the clean stop";
    const int third = relay_node();
    EXPECT_EQ(third, after(second));

    // The killed node rejoins (by IST), and the stopped one too, so that the cluster keeps a
    // majority when the relay's node fails next; the node after it is the one that rejoined.
    galera::resume(first);
    galera::resume(second);
    ASSERT_EQ(after(third), first);
    galera::kill(third);
    ASSERT_TRUE(more_cycles(10, kFailOver)) << "no cycles on the node that rejoined";
    EXPECT_EQ(relay_node(), first);
    // No failure is required: a node that dies between two operations costs only the silent
    // reconnect of a kept connection found closed; one that dies during an operation costs a
    // failed cycle. Either way nothing is lost (checked at tear-down).
}

// A conflict with another node's write can end the procedure's call after its rows with the
// update undone, so on a Galera node the reply's write and the next read go as two statements,
// and the setup dialog's check says so, although the procedure is there and granted.
TEST_F(ClusterTest, AGaleraNodeKeepsTheWriteAndTheReadApart) {
    const MySQL_Func::ServerCheck check = MySQL_Func::check_server(galera::settings());
    ASSERT_TRUE(check.ok) << check.failure;
    EXPECT_TRUE(check.cluster);
    EXPECT_FALSE(check.one_round_trip);
}

TEST_F(ClusterTest, AnotherWriterOnAnotherNodeCostsFailedOperationsAndLosesNothing) {
    start_relay();
    const int relay_at = relay_node();
    const int other = relay_at % 3 + 1;
    // The other software increments String_D of the same row on another node, as fast as it can,
    // until the relay has met a conflict (Galera's certification refuses one of two writes to
    // the same row made on two nodes at once), within bounds of count and time.
    long done = 0;
    long refused = 0;
    const auto deadline = std::chrono::steady_clock::now() + 90s;
    const auto conflicts = [&] { return console_.starting("Erro ao acessar tabela MySQL").size(); };
    for (int i = 0; i < 20000 && conflicts() == 0 && std::chrono::steady_clock::now() < deadline;
         ++i) {
        try {
            db::exec_in(galera::node_dir(other),
                        "UPDATE comando SET String_D = String_D + 1 WHERE id_usuario = 7");
            ++done;
        } catch (const db::RigError&) {
            ++refused;  // refused by a conflict: not applied
        }
    }
    ASSERT_GT(conflicts(), 0u) << "no conflict seen in " << done << " writes";
    for (std::string line : console_.starting("Erro ao acessar tabela MySQL")) {
        for (char& c : line) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        EXPECT_NE(line.find("deadlock"), std::string::npos) << line;  // error 1213
    }
    ASSERT_TRUE(more_cycles(10, kFailOver)) << "the relay does not go on after the conflict";
    // Every write of the other software that was reported done is in the row, exactly once.
    const auto d = db::query_in(galera::node_dir(relay_at),
                                "SELECT String_D FROM comando WHERE id_usuario = 7");
    EXPECT_EQ(d.at(0).at(0), std::to_string(done)) << refused << " refused";
}

TEST_F(ClusterTest, EveryNodeDownGivesFailureLinesAndTheRelayResumesWhenOneComesBack) {
    start_relay();
    const int last = relay_node();
    for (int n = 1; n <= 3; ++n) {
        if (n != last) galera::halt(n);
    }
    galera::halt(last);  // the last to leave holds the newest state and restarts the cluster
    console_.clear();
    const int before = ledger_.completed_count();
    ASSERT_TRUE(eventually(
        [&] { return console_.starting("Erro ao acessar tabela MySQL").size() >= 3; }, 30s));
    EXPECT_EQ(ledger_.completed_count(), before);
    for (const auto& line : console_.starting("Erro ao acessar tabela MySQL")) {
        EXPECT_NE(line.find(" (host 127.0.0.1:"), std::string::npos) << line;
    }
    const std::string status = relay::summary(status_.snapshot());
    EXPECT_NE(status.find("; database: "), std::string::npos) << status;
    EXPECT_NE(status.find(" (host 127.0.0.1:"), std::string::npos) << status;

    galera::resume(last);
    ASSERT_TRUE(more_cycles(10, kFailOver)) << "no cycles after the cluster came back";
    EXPECT_EQ(relay_node(), last);
}

}  // namespace

// Shared set-up of the relay tests: a fresh working directory with the data files, the MariaDB
// rig's settings and an empty store with one command row, a log of every write to that row, the
// port object reset, and the console lines captured.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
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
#include "tests/support/mariadb/db_rig.h"
#include "tests/support/pty/pty_board.h"

namespace relay_test {

namespace db = tarvik::db_rig;
using namespace std::chrono_literals;

constexpr std::int64_t kUser = 7;

// The String_B map of every test: String_B "b" sends "<B>", so the end of a pair is visible.
constexpr const char* kStringBMap = "{'b': '<B>', 'vazio': ''}\n";

inline void write_file(const std::filesystem::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// Console lines, from any thread.
class Console {
  public:
    Console() {
        tarvik::console::set_sink([this](const std::string& line) {
            std::lock_guard lock(mutex_);
            lines_.push_back(line);
        });
    }
    ~Console() { tarvik::console::set_sink({}); }

    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        lines_.clear();
    }
    // Lines that begin with `prefix`.
    std::vector<std::string> starting(const std::string& prefix) const {
        std::vector<std::string> found;
        for (const auto& line : lines()) {
            if (line.starts_with(prefix)) found.push_back(line);
        }
        return found;
    }
    // Waits until a line beginning with `prefix` has been written.
    bool wait_for(const std::string& prefix, std::chrono::milliseconds timeout) const {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            if (!starting(prefix).empty()) return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

// Polls `condition` until it holds or `timeout` passes.
template <typename Condition>
bool eventually(Condition condition, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(20ms);
    }
    return condition();
}

// The relay's events, in order, from the worker.
class EventLog {
  public:
    EventLog() {
        relay::set_listener([this](const relay::Event& event) {
            std::lock_guard lock(mutex_);
            events_.push_back(event);
        });
    }
    ~EventLog() { relay::set_listener({}); }

    std::vector<relay::Event> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    // The index of the first event of `kind` at or after `from`, once there is one.
    std::optional<std::size_t> wait_for(relay::EventKind kind, std::size_t from = 0) const {
        std::optional<std::size_t> found;
        eventually(
            [&] {
                const auto all = events();
                for (std::size_t i = from; i < all.size(); ++i) {
                    if (all[i].kind == kind) return (found = i).has_value();
                }
                return false;
            },
            20s);
        return found;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<relay::Event> events_;
};

class RelayTest : public ::testing::Test {
  protected:
    void SetUp() override {
        previous_dir_ = std::filesystem::current_path();
        std::string pattern =
            (std::filesystem::temp_directory_path() / "tarvik-relay-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        std::filesystem::current_path(dir_);
        write_file("String_B2Microcontrolador.txt", kStringBMap);

        db::use_rig_settings();
        db::reset();
        // Every UPDATE of the row leaves its new String_C and String_D here, in order.
        db::exec(
            "CREATE TABLE IF NOT EXISTS row_writes (n INT AUTO_INCREMENT PRIMARY KEY, "
            "c TEXT NULL, d TEXT NULL, a TEXT NULL)");
        db::exec("TRUNCATE TABLE row_writes");
        db::exec(
            "CREATE TRIGGER log_row_writes AFTER UPDATE ON comando FOR EACH ROW "
            "INSERT INTO row_writes (c, d, a) VALUES (NEW.String_C, NEW.String_D, "
            "NEW.String_A)");
        tarvik::usuario.user_id = kUser;
        Serial_Func::read_map_and_list_ports();
        relay::start = now() - 61.0;
    }

    void TearDown() override {
        relay::stop();
        std::filesystem::current_path(previous_dir_);
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }

    static double now() {
        return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    }

    static void insert_row(db::Value a, db::Value b, db::Value c, db::Value d) {
        db::insert_comando(kUser, std::move(a), std::move(b), std::move(c), std::move(d));
    }

    // One column of the user's row.
    static db::Value column(const std::string& name) {
        const auto rows = db::query("SELECT " + name + " FROM comando WHERE id_usuario = ?",
                                    {std::to_string(kUser)});
        return rows.empty() ? std::nullopt : rows.front().front();
    }

    // The writes to the row so far: the chosen column's value after each UPDATE.
    static std::vector<db::Value> writes(const std::string& column) {
        std::vector<db::Value> values;
        for (const auto& row : db::query("SELECT " + column + " FROM row_writes ORDER BY n")) {
            values.push_back(row.front());
        }
        return values;
    }

    static std::uint64_t write_count() { return db::count_rows("row_writes"); }

    Console console_;
    std::filesystem::path dir_;

  private:
    std::filesystem::path previous_dir_;
};

// The worker's tests: a board that counts its answers, and the count in the row.
class WorkerTest : public RelayTest {
  protected:
    // A board that answers every command pair with "!<n>", n counting from 1.
    void answer_with_count(tarvik::testing::PtyBoard& board) {
        board.set_responder([this](const std::string& message) -> std::optional<std::string> {
            if (!message.ends_with("<B>")) return std::nullopt;
            return "!" + std::to_string(++answers_) + "\r\n";
        });
    }

    // The counter that the row holds now (0 when none).
    static int row_count() {
        const auto c = column("String_C");
        return c && c->starts_with("!") ? std::stoi(c->substr(1)) : 0;
    }

    std::atomic<int> answers_{0};
};

}  // namespace relay_test

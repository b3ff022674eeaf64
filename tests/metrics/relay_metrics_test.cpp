#include "metrics/relay_metrics.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using relay::Event;
using relay::EventKind;

// The sample lines of `text` (no comments), for exact comparison.
std::vector<std::string> samples(const std::string& text, const std::string& name) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with(name + "{") || line.starts_with(name + " ")) out.push_back(line);
    }
    return out;
}

std::string sample(const std::string& text, const std::string& name) {
    const auto found = samples(text, name);
    return found.size() == 1 ? found[0] : "(" + std::to_string(found.size()) + " samples)";
}

Event cycle(std::chrono::steady_clock::duration took) {
    Event event{EventKind::cycle_completed};
    event.began = event.at - took;
    return event;
}

TEST(RelayMetrics, CountsWhatTheEventsSay) {
    metrics::RelayMetrics figures("board1");
    figures.on_event(cycle(102ms));   // 2 ms beyond the pause
    figures.on_event(cycle(1200ms));  // a silent board: the 1 s read time-out, and more
    figures.on_event(cycle(50ms));    // no pause (the send failed): counted as nothing beyond
    for (EventKind kind :
         {EventKind::database_failed, EventKind::database_failed, EventKind::database_back,
          EventKind::board_lost, EventKind::board_still_lost, EventKind::board_still_lost,
          EventKind::board_waiting, EventKind::board_back, EventKind::email_sent,
          EventKind::email_failed, EventKind::notifier_resting, EventKind::message_file_error,
          EventKind::map_failed, EventKind::map_failed}) {
        figures.on_event(Event{kind});
    }
    relay::StatusSnapshot status;
    status.light = relay::Light::green;
    const double before =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    const std::string text = figures.text(status);

    const std::vector<std::pair<std::string, std::string>> expected = {
        {"tarvik_cycles_completed_total", "{board=\"board1\"} 3"},
        {"tarvik_database_failures_total", "{board=\"board1\"} 2"},
        {"tarvik_database_returns_total", "{board=\"board1\"} 1"},
        {"tarvik_board_losses_total", "{board=\"board1\"} 1"},
        {"tarvik_board_returns_total", "{board=\"board1\"} 1"},
        {"tarvik_emails_sent_total", "{board=\"board1\"} 1"},
        {"tarvik_emails_failed_total", "{board=\"board1\"} 1"},
        {"tarvik_message_file_errors_total", "{board=\"board1\"} 1"},
        {"tarvik_map_failures_total", "{board=\"board1\"} 2"},
        {"tarvik_board_waiting", "{board=\"board1\"} 0"},
        {"tarvik_board_connected", "{board=\"board1\"} 1"},
        {"tarvik_database_ok", "{board=\"board1\"} 1"},
        {"tarvik_cycle_overhead_seconds_count", "{board=\"board1\"} 3"},
        {"tarvik_build_info", "{board=\"board1\",version=\"" TARVIK_VERSION "\"} 1"},
    };
    for (const auto& [name, rest] : expected) EXPECT_EQ(sample(text, name), name + rest);

    const std::vector<std::string> buckets = samples(text, "tarvik_cycle_overhead_seconds_bucket");
    ASSERT_EQ(buckets.size(), 16u) << text;
    EXPECT_EQ(buckets[0], "tarvik_cycle_overhead_seconds_bucket{board=\"board1\",le=\"0.001\"} 1");
    EXPECT_EQ(buckets[1], "tarvik_cycle_overhead_seconds_bucket{board=\"board1\",le=\"0.0025\"} 2");
    EXPECT_EQ(buckets[9], "tarvik_cycle_overhead_seconds_bucket{board=\"board1\",le=\"1\"} 2");
    EXPECT_EQ(buckets[10], "tarvik_cycle_overhead_seconds_bucket{board=\"board1\",le=\"1.5\"} 3");
    EXPECT_EQ(buckets[15], "tarvik_cycle_overhead_seconds_bucket{board=\"board1\",le=\"+Inf\"} 3");

    const std::string last = sample(text, "tarvik_last_cycle_timestamp_seconds");
    const double when = std::stod(last.substr(last.rfind(' ') + 1));
    EXPECT_NEAR(when, before, 5.0) << last;
    EXPECT_NE(text.find("# TYPE tarvik_cycle_overhead_seconds histogram"), std::string::npos);
    EXPECT_NE(text.find("# TYPE tarvik_cycles_completed_total counter"), std::string::npos);
}

TEST(RelayMetrics, TheLightAndTheBoardComeFromTheStatusOfNow) {
    metrics::RelayMetrics figures("/dev/ttyACM0 \"left\"");
    relay::StatusSnapshot status;
    status.light = relay::Light::red;
    status.board_connected = false;
    status.waiting_for = "/dev/serial/by-id/usb-Arduino_1234-if00";
    status.database_ok = false;
    const std::string text = figures.text(status);
    const std::string board = "board=\"/dev/ttyACM0 \\\"left\\\"\"";
    std::vector<std::string> light = samples(text, "tarvik_light");
    std::sort(light.begin(), light.end());
    EXPECT_EQ(light, (std::vector<std::string>{"tarvik_light{" + board + ",state=\"amber\"} 0",
                                               "tarvik_light{" + board + ",state=\"green\"} 0",
                                               "tarvik_light{" + board + ",state=\"red\"} 1"}));
    EXPECT_EQ(sample(text, "tarvik_board_connected"), "tarvik_board_connected{" + board + "} 0");
    EXPECT_EQ(sample(text, "tarvik_board_waiting"), "tarvik_board_waiting{" + board + "} 1");
    EXPECT_EQ(sample(text, "tarvik_database_ok"), "tarvik_database_ok{" + board + "} 0");
    // No cycle yet: the start, so an alert on the age of the last cycle waits as the light does.
    const std::string last = sample(text, "tarvik_last_cycle_timestamp_seconds");
    EXPECT_NEAR(
        std::stod(last.substr(last.rfind(' ') + 1)),
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count(),
        5.0)
        << last;
}

}  // namespace

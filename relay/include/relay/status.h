// The relay's state at a glance, folded from its events: what the running screen shows and what
// the headless bridge hands to the service manager as its status line.
//
// The light: red when no cycle has completed for 10 s (counted from the start when none has);
// otherwise amber while the board is being reconnected (or waited for by name while another board
// holds its old node), the database retried, the String_B map gives no text to send (until a
// cycle sends its pair again), or before the first cycle; otherwise green.
//
// Threads: on_event() from the relay worker (as the relay's listener), snapshot() from any other
// thread; a mutex guards the state. Failures: none.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

#include "relay/events.h"

namespace relay {

enum class Light { green, amber, red };

struct StatusSnapshot {
    Light light = Light::amber;
    std::string port;  // the port text the relay was started with
    bool board_connected = true;
    std::string board_error;  // why the board was lost (first line), while not connected
    std::string board_node;   // the node the board came back at ("" until it has come back)
    std::string waiting_for;  // while another board holds the old node: what names the board
    std::string shared_name;  // the board's by-id name, when two boards turned out to carry it
    bool database_ok = true;
    std::string database_error;  // the last failure's first line, while not ok
    std::string last_command;    // String_A of the last completed cycle
    std::string last_reply;      // its reply line ("" when none came)
    std::string reply_column;    // where it was written ("" when not written)
    bool any_cycle = false;
    int cycles_last_minute = 0;
    double seconds_since_cycle = 0;  // since the last completed cycle, or since the start
    std::string email;               // the notifier's last news ("" when none)
    std::string map_problem;  // why the map gave no text for String_B ("" once a pair went out)

    bool operator==(const StatusSnapshot&) const = default;
};

class StatusBoard {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds kQuiet{10};  // no cycle for this long: red

    explicit StatusBoard(std::string port, Clock::time_point started = Clock::now());

    void on_event(const Event& event);
    StatusSnapshot snapshot(Clock::time_point now = Clock::now()) const;

  private:
    mutable std::mutex mutex_;
    StatusSnapshot state_;  // light, counts and ages are worked out on reading
    Clock::time_point started_;
    std::optional<Clock::time_point> last_cycle_;
    mutable std::deque<Clock::time_point> cycles_;  // completed cycles of the last minute
};

// One line for a status display: "running; board /dev/ttyACM0 connected; database ok; ...".
// Before the first cycle, with the board not there, it begins "waiting for the board". The
// command and the reply are cut at kShownText bytes (with "…"), so the line stays short whatever
// the row holds.
std::string summary(const StatusSnapshot& status);
inline constexpr std::size_t kShownText = 100;

// "green", "amber", "red".
const char* light_name(Light light);

}  // namespace relay

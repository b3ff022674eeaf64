/*
 * Folds the relay's events into one state under a mutex and turns it into a light and a line of
 * text. on_event() stores facts as they arrive; snapshot() copies them and works out what depends
 * on the time of reading. summary() then needs only that copy, so it takes no lock.
 */
#include "relay/status.h"

#include <cstdio>

#include "common/text.h"

namespace relay {
namespace {

using tarvik::text::shortened;

constexpr std::chrono::seconds kMinute{60};

std::string seconds_text(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", seconds);
    return text;
}

}  // namespace

StatusBoard::StatusBoard(std::string port, Clock::time_point started) : started_(started) {
    state_.port = std::move(port);
}

void StatusBoard::on_event(const Event& event) {
    std::lock_guard lock(mutex_);
    switch (event.kind) {
        case EventKind::cycle_completed:
            state_.board_connected = true;
            state_.database_ok = true;
            state_.database_error.clear();
            // A cycle can complete without its pair being sent; the map problem then stays and
            // keeps the light amber.
            if (event.pair_sent) state_.map_problem.clear();
            state_.last_command = event.command;
            state_.last_reply = event.reply;
            state_.reply_column = event.column;
            state_.any_cycle = true;
            last_cycle_ = event.at;
            // The trimming that follows works from the front, so it relies on times arriving in
            // rising order. An entry exactly 60 s old stays.
            cycles_.push_back(event.at);
            while (!cycles_.empty() && event.at - cycles_.front() > kMinute) cycles_.pop_front();
            break;
        case EventKind::board_lost:
            state_.board_error = event.text;
            // Both events mark the board as gone, but only board_lost stores a reason, so failed
            // reopen attempts leave the first one standing.
            [[fallthrough]];
        case EventKind::board_still_lost:
            state_.board_connected = false;
            break;
        case EventKind::board_back:
            state_.board_connected = true;
            state_.board_error.clear();
            state_.waiting_for.clear();
            // An event without a node keeps the last known one.
            if (!event.text.empty()) state_.board_node = event.text;
            break;
        case EventKind::board_waiting:
            state_.board_connected = false;
            state_.waiting_for = event.text;
            break;
        case EventKind::board_name_shared:
            state_.shared_name = event.text;
            break;
        case EventKind::database_failed:
            state_.database_ok = false;
            state_.database_error = event.text;
            break;
        case EventKind::database_back:
            state_.database_ok = true;
            state_.database_error.clear();
            break;
        case EventKind::email_sent:
            state_.email = "sent for key " + event.text;
            break;
        case EventKind::email_failed:
            state_.email = "failed: " + event.text;
            break;
        case EventKind::notifier_resting:
            // Appended, so the failure stays readable before the rest, as in "failed: timeout
            // (resting 60 s)". The next sent or failed event replaces the whole text.
            state_.email += " (resting " + event.text + ")";
            break;
        case EventKind::message_file_error:
            break;  // the console line says it; String_D simply stays
        case EventKind::map_failed:
            state_.map_problem = event.text;
            break;
    }
}

StatusSnapshot StatusBoard::snapshot(Clock::time_point now) const {
    std::lock_guard lock(mutex_);
    // Derived values go into this copy only. Old cycles are dropped here as well as in on_event(),
    // so the count falls to zero even when no more events come; that is why cycles_ is mutable.
    StatusSnapshot out = state_;
    while (!cycles_.empty() && now - cycles_.front() > kMinute) cycles_.pop_front();
    out.cycles_last_minute = static_cast<int>(cycles_.size());
    // Before the first cycle the age counts from the start, so a relay that never completes one
    // also turns red.
    const auto since = now - last_cycle_.value_or(started_);
    out.seconds_since_cycle = std::chrono::duration<double>(since).count();
    // Tested first, so red outranks the amber causes: with the board lost, a last cycle 4 s ago
    // gives amber, and one 10 s ago or more gives red.
    if (since >= kQuiet) {
        out.light = Light::red;
    } else if (!out.board_connected || !out.database_ok || !out.any_cycle ||
               !out.map_problem.empty()) {
        out.light = Light::amber;
    } else {
        out.light = Light::green;
    }
    return out;
}

const char* light_name(Light light) {
    switch (light) {
        case Light::green:
            return "green";
        case Light::amber:
            return "amber";
        case Light::red:
            return "red";
    }
    return "?";
}

namespace {

// The summary's first words: what the relay is doing.
std::string headline(const StatusSnapshot& s) {
    // Comes before the light, so a board absent since the start still reads as waiting after 10 s,
    // when the light is red and the answer would otherwise be "stalled".
    if (!s.any_cycle && !s.board_connected) return "waiting for the board";
    switch (s.light) {
        case Light::green:
            return "running";
        case Light::amber:
            // The map problem gets the headline only when board and database are both fine;
            // otherwise their trouble is named first.
            if (s.board_connected && s.database_ok && !s.map_problem.empty()) {
                return "pair not sent";
            }
            return s.any_cycle ? "reconnecting" : "starting";
        case Light::red:
            return "stalled";
    }
    return "";
}

}  // namespace

std::string summary(const StatusSnapshot& s) {
    std::string line = headline(s);
    line += "; board " + s.port;
    if (!s.board_node.empty()) line += " (now " + s.board_node + ")";
    if (s.board_connected) {
        line += " connected";
    } else if (!s.waiting_for.empty()) {
        // The awaited name takes precedence over board_error, which is shown only in the branch
        // below.
        line += " lost, waiting for " + s.waiting_for + " (another board holds its old node)";
    } else {
        line += s.any_cycle ? " lost, reconnecting" : " not there yet";
        if (!s.board_error.empty()) line += " (" + s.board_error + ")";
    }
    if (!s.shared_name.empty()) line += "; two boards carry the name " + s.shared_name;
    line += s.database_ok ? "; database ok" : "; database: " + s.database_error;
    if (!s.map_problem.empty()) line += "; map: " + s.map_problem;
    if (s.any_cycle) {
        line += "; sent \"" + shortened(s.last_command, kShownText) + "\"";
        line += s.last_reply.empty() ? "; no reply"
                                     : "; reply \"" + shortened(s.last_reply, kShownText) +
                                           "\" -> " + s.reply_column;
    }
    line += "; " + std::to_string(s.cycles_last_minute) + " cycles in the last minute";
    // Without a cycle the seconds count from the start, so "none" is written in place of a
    // misleading age.
    line += "; last cycle " + (s.any_cycle ? seconds_text(s.seconds_since_cycle) + " ago" : "none");
    if (!s.email.empty()) line += "; e-mail " + s.email;
    return line;
}

}  // namespace relay

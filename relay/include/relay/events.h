// Relay events: what the relay worker reports about its work, for whoever shows it (the running
// screen, the service manager). No window toolkit here.
//
// One listener at a time, set by its one owner (the window or the headless bridge), which hands
// each event on to whatever it folds them into (a status board, the metrics). Every event
// comes from the thread that runs the cycle (the relay worker), synchronously: the listener must
// return quickly and must not call set_listener(). Each cycle ends in exactly one outcome event
// (cycle_completed, database_failed or board_lost); each attempt to reopen a lost board ends in
// board_back or board_still_lost. The others are side events.
// When nobody listens, reporting costs one relaxed atomic load and builds nothing.
//
// Threads: set_listener() from any thread; after it returns, the earlier listener is never called
// again. Failures: none; an exception thrown by a listener is the listener's bug (std::terminate).
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

namespace relay {

enum class EventKind {
    cycle_completed,     // command, reply, column
    board_lost,          // text: the first line of the port's failure
    board_still_lost,    // one reopen attempt failed
    board_back,          // the board's port is open again; text: the device node now open
    database_failed,     // text: the first line of the error (or that the row is missing)
    database_back,       // the first store operation that succeeded after a failure
    email_sent,          // text: the command key
    email_failed,        // text: the first line of the failure
    notifier_resting,    // the notifier rests after a failure; text: how long
    message_file_error,  // text: the first line of the failure
    board_waiting,       // another board holds the old node; text: what names the awaited board
    board_name_shared,   // two boards carry the board's by-id name; text: that name (the board is
                         // followed through its socket from then on)
    map_failed,          // the String_B map gave no text to send; text: the value and the file
};

struct Event {
    explicit Event(EventKind k,
                   std::chrono::steady_clock::time_point when = std::chrono::steady_clock::now())
        : kind(k), at(when) {}

    EventKind kind;
    std::chrono::steady_clock::time_point at;
    std::chrono::steady_clock::time_point began;  // cycle_completed: when its row read began
    std::string command;    // cycle_completed: String_A as sent ("" for NULL)
    std::string reply;      // cycle_completed: the reply line ("" when nothing came)
    std::string column;     // cycle_completed: "String_A", "String_C" or "" (not written)
    bool pair_sent = true;  // cycle_completed: the command pair reached the board
    std::string text;
};

using Listener = std::function<void(const Event&)>;

// Replaces the listener; an empty function removes it.
void set_listener(Listener listener);

// Whether a listener is set (a hint: it may change right after).
bool listening();

// Hands the event to the listener, if any.
void report(const Event& event);

// The first line of a failure text.
std::string first_line(std::string_view text);

}  // namespace relay

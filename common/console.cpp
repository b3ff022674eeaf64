/*
 * Writes console lines to standard output or a sink, with one process-wide lock around the mode,
 * the folder and the output. Lines are joined before the lock is taken, then written directly or,
 * for failures and warnings in `changes`, passed through the folder. State lines are compared with
 * the last set kept for their topic. A detached timer thread shares the lock and writes what the
 * folder owes when a repeating line stops. Functions ending in _locked expect the caller to hold
 * the lock.
 */
#include "common/console.h"

#include <pthread.h>

#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <thread>

#include "common/line_fold.h"

namespace tarvik::console {
namespace {

// Everything behind the console's lock. Never destroyed: the timer thread may still wait on it
// while the program ends.
struct Console {
    std::mutex mutex;
    std::function<void(const std::string&)> sink;
    CycleLines mode = CycleLines::every;
    std::map<std::string, std::vector<std::string>, std::less<>> shown;  // per state topic
    LineFolder folder;
    std::condition_variable folder_changed;
    bool timer_running = false;
};

Console& console();

// A child made by fork() copies the lock as it was: never while another thread holds it.
Console* make_console() {
    // The first handler takes the lock before the fork; the other two release it afterwards, one
    // in the parent and one in the child, which has its own copy.
    pthread_atfork([] { console().mutex.lock(); }, [] { console().mutex.unlock(); },
                   [] { console().mutex.unlock(); });
    return new Console;
}

Console& console() {
    static Console* const c = make_console();
    return *c;
}

void write_locked(Console& c, const std::string& text) {
    if (c.sink) {
        c.sink(text);
        return;
    }
    const std::string out = text + '\n';
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
}

void write_all_locked(Console& c, const std::vector<std::string>& lines) {
    for (const std::string& text : lines) write_locked(c, text);
}

// Writes the "stopped" lines as they fall due; sleeps while nothing is held.
[[noreturn]] void run_timer() {
    Console& c = console();
    std::unique_lock lock(c.mutex);
    for (;;) {
        // The due time is asked for again on every pass and the wait releases the lock, so an
        // early or spurious wake-up is harmless: expire() gets the current time and the loop waits
        // again.
        if (const auto next = c.folder.next_due()) {
            c.folder_changed.wait_until(lock, *next);
        } else {
            c.folder_changed.wait(lock);
        }
        write_all_locked(c, c.folder.expire(Moment::now()));
    }
}

void start_timer_locked(Console& c) {
    if (c.timer_running) return;
    c.timer_running = true;
    // The new thread blocks on the lock its starter still holds, and enters its loop once that is
    // released.
    std::thread(run_timer).detach();
}

void fold_locked(Console& c, const std::string& text) {
    write_all_locked(c, c.folder.offer(text, Moment::now()));
    start_timer_locked(c);
    // The timer may be sleeping without a limit, or until a moment that no longer fits; waking it
    // makes it ask next_due() again.
    c.folder_changed.notify_one();
}

// How a line is written in `changes`: as it comes, or folded when it repeats.
enum class Kind { plain, folded };

void write_line(std::string text, Kind kind) {
    Console& c = console();
    std::lock_guard lock(c.mutex);
    if (c.mode == CycleLines::changes && kind == Kind::folded) {
        fold_locked(c, text);
    } else {
        write_locked(c, text);
    }
}

}  // namespace

std::string join(std::initializer_list<std::string_view> pieces) {
    std::string out;
    bool first = true;
    for (std::string_view piece : pieces) {
        if (!first) out += ' ';
        out += piece;
        first = false;
    }
    return out;
}

void line(std::initializer_list<std::string_view> pieces) {
    write_line(join(pieces), Kind::plain);
}

void failure(std::initializer_list<std::string_view> pieces) {
    write_line(join(pieces), Kind::folded);
}

void warning(std::initializer_list<std::string_view> pieces) {
    write_line(join(pieces), Kind::folded);
}

void state(std::string_view topic, const std::vector<std::string>& lines) {
    Console& c = console();
    std::lock_guard lock(c.mutex);
    if (c.mode == CycleLines::every) return write_all_locked(c, lines);
    // Only the last set is kept for a topic: A, A, B, A writes A, B, A.
    auto shown = c.shown.find(topic);
    if (shown == c.shown.end()) {
        shown = c.shown.emplace(std::string(topic), std::vector<std::string>{}).first;
    } else if (shown->second == lines) {
        return;
    }
    write_all_locked(c, lines);
    shown->second = lines;
}

void set_cycle_lines(CycleLines mode) {
    Console& c = console();
    std::lock_guard lock(c.mutex);
    c.mode = mode;
    c.shown.clear();
    c.folder.clear();
}

void set_sink(std::function<void(const std::string&)> sink) {
    Console& c = console();
    std::lock_guard lock(c.mutex);
    c.sink = std::move(sink);
}

}  // namespace tarvik::console

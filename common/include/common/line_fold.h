// Folding of repeated console lines: a failure that lasts says so once, then once a minute.
//
// A line that comes again is written the first time; its repeats are counted, and it is written
// again at most once a minute with the number of repeats since ("... (repeated 57 times in the
// last minute)"). Once it has stopped coming, one more line says when it last came ("... (stopped
// at 14:03:07 after 12 more repeats)"). A line counts as stopped when it has not come for three
// times the longest gap seen between its repeats, and at least 5 s; a line that came only once is
// simply forgotten after ten minutes. Lines are told apart by their whole text.
//
// The folder is plain state: the caller passes the time and writes what it returns
// (common/console.h does, under its lock, with a timer for expire()).
// Threads: one thread at a time. Failures: none; at most kMaxLines texts are held, and a new text
// beyond that is written every time, unfolded.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace tarvik::console {

// The two clocks of one moment: the steady one measures, the wall one is shown.
struct Moment {
    std::chrono::steady_clock::time_point steady;
    std::chrono::system_clock::time_point wall;

    static Moment now() {
        return {std::chrono::steady_clock::now(), std::chrono::system_clock::now()};
    }
};

class LineFolder {
  public:
    using Steady = std::chrono::steady_clock;
    static constexpr std::chrono::seconds kReportEvery{60};
    static constexpr std::chrono::seconds kMinQuiet{5};
    static constexpr int kQuietGaps = 3;
    static constexpr std::chrono::minutes kForgetSingle{10};
    static constexpr std::size_t kMaxLines = 64;

    // The lines to write now for `text`: the text itself when it is new, its report when a
    // minute has passed since it was last written, else nothing (the repeat is counted).
    std::vector<std::string> offer(const std::string& text, Moment now);

    // The "stopped" lines due by `now`; forgets the lines that stopped.
    std::vector<std::string> expire(Moment now);

    // When expire() has work next; nullopt when no line is held.
    std::optional<Steady::time_point> next_due() const;

    // Forgets every line, owing nothing.
    void clear() { lines_.clear(); }

  private:
    struct Held {
        std::string text;
        Steady::time_point written;  // when the text or its last report was written
        Steady::time_point seen;     // when it last came
        std::chrono::system_clock::time_point seen_wall;
        Steady::duration longest_gap{};
        long pending = 0;       // repeats not yet reported
        bool repeated = false;  // it came more than once: a "stopped" line is owed
    };

    static Steady::time_point due(const Held& held);

    std::vector<Held> lines_;  // few at a time: searched in order
};

}  // namespace tarvik::console

#include "common/line_fold.h"

#include <algorithm>
#include <ctime>

namespace tarvik::console {
namespace {

std::string times(long count, const char* one, const char* many) {
    return count == 1 ? one : std::to_string(count) + many;
}

// "14:03:07" in local time.
std::string clock_text(std::chrono::system_clock::time_point when) {
    const std::time_t t = std::chrono::system_clock::to_time_t(when);
    std::tm local{};
    localtime_r(&t, &local);
    char text[16];
    const std::size_t n = std::strftime(text, sizeof text, "%H:%M:%S", &local);
    return std::string(text, n);
}

std::string report(const std::string& text, long repeats, LineFolder::Steady::duration span) {
    const auto minutes = std::max<long>(
        1, static_cast<long>(std::chrono::duration_cast<std::chrono::minutes>(span).count()));
    return text + " (repeated " + times(repeats, "once", " times") + " in the last " +
           (minutes == 1 ? std::string("minute") : std::to_string(minutes) + " minutes") + ")";
}

std::string stopped(const std::string& text, long repeats,
                    std::chrono::system_clock::time_point at) {
    std::string out = text + " (stopped at " + clock_text(at);
    if (repeats > 0) out += " after " + times(repeats, "1 more repeat", " more repeats");
    return out + ")";
}

}  // namespace

LineFolder::Steady::time_point LineFolder::due(const Held& held) {
    if (!held.repeated) return held.seen + kForgetSingle;
    return held.seen + std::max<Steady::duration>(kMinQuiet, kQuietGaps * held.longest_gap);
}

std::vector<std::string> LineFolder::offer(const std::string& text, Moment now) {
    const auto held =
        std::find_if(lines_.begin(), lines_.end(), [&](const Held& h) { return h.text == text; });
    if (held == lines_.end()) {
        if (lines_.size() < kMaxLines) {
            lines_.push_back(Held{text, now.steady, now.steady, now.wall});
        }
        return {text};
    }
    held->longest_gap = std::max(held->longest_gap, now.steady - held->seen);
    held->seen = now.steady;
    held->seen_wall = now.wall;
    held->repeated = true;
    ++held->pending;
    if (now.steady - held->written < kReportEvery) return {};
    std::string line = report(text, held->pending, now.steady - held->written);
    held->written = now.steady;
    held->pending = 0;
    return {std::move(line)};
}

std::vector<std::string> LineFolder::expire(Moment now) {
    std::vector<std::string> out;
    std::erase_if(lines_, [&](const Held& held) {
        if (now.steady < due(held)) return false;
        if (held.repeated) out.push_back(stopped(held.text, held.pending, held.seen_wall));
        return true;
    });
    return out;
}

std::optional<LineFolder::Steady::time_point> LineFolder::next_due() const {
    std::optional<Steady::time_point> next;
    for (const Held& held : lines_) {
        const auto at = due(held);
        if (!next || at < *next) next = at;
    }
    return next;
}

}  // namespace tarvik::console

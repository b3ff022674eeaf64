#include "common/console.h"

#include <cstdio>
#include <mutex>

namespace tarvik::console {
namespace {
std::mutex g_mutex;
std::function<void(const std::string&)> g_sink;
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
    std::string text = join(pieces);
    std::lock_guard lock(g_mutex);
    if (g_sink) {
        g_sink(text);
        return;
    }
    text += '\n';
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

void set_sink(std::function<void(const std::string&)> sink) {
    std::lock_guard lock(g_mutex);
    g_sink = std::move(sink);
}

}  // namespace tarvik::console

#include "common/command_line.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace tarvik::command_line {
namespace {

int refuse(const Program& program, const std::string& what) {
    std::fflush(stdout);
    std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(program.name.size()), program.name.data(),
                 what.c_str());
    std::fwrite(program.usage.data(), 1, program.usage.size(), stderr);
    return 2;
}

}  // namespace

std::string_view version() {
    return TARVIK_VERSION;
}

std::optional<int> answer(const Program& program, int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fwrite(program.usage.data(), 1, program.usage.size(), stdout);
            return std::fflush(stdout) == 0 ? 0 : 1;
        }
        if (arg == "--version") {
            std::printf("%.*s %.*s\n", static_cast<int>(program.name.size()), program.name.data(),
                        static_cast<int>(version().size()), version().data());
            return std::fflush(stdout) == 0 ? 0 : 1;
        }
    }
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        const bool taken =
            std::find(program.options.begin(), program.options.end(), arg) != program.options.end();
        if (taken) continue;
        if (arg.size() > 1 && arg.front() == '-') {
            return refuse(program, "unknown option " + std::string(arg));
        }
        if (!program.takes_operands)
            return refuse(program, "unexpected argument " + std::string(arg));
    }
    return std::nullopt;
}

}  // namespace tarvik::command_line

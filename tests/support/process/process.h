// Whole programs run the way a person or a script runs them, for the tests of the programs:
// through the shell in a folder, standard output and error kept apart; and the command-line
// answers every program gives (--help, -h, --version, an unknown option).
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace tarvik::test {

// No display at all: neither variable nor platform.
inline constexpr const char* kNoDisplay =
    "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM timeout 60 ";

struct Split {
    int status = -1;
    std::string out, err;
};

// Runs `command` in `dir` through the shell; standard output and error apart.
inline Split run_split(const std::filesystem::path& dir, const std::string& command) {
    const auto slurp = [](const std::filesystem::path& file) {
        std::ifstream in(file);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    const std::string full = "cd '" + dir.string() + "' && " + command + " >.out 2>.err";
    const int status = std::system(full.c_str());
    Split run;
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = slurp(dir / ".out");
    run.err = slurp(dir / ".err");
    std::filesystem::remove(dir / ".out");
    std::filesystem::remove(dir / ".err");
    return run;
}

// The program at `path`, called `name`, answers --help, -h and --version and refuses an unknown
// option, run in `empty` (no settings, no data files) with no display.
inline void expect_command_line_answers(const std::string& name, const std::string& path,
                                        const std::filesystem::path& empty,
                                        const std::string& version) {
    SCOPED_TRACE(name);
    const std::string program = std::string(kNoDisplay) + "'" + path + "'";
    for (const char* help : {"--help", "-h"}) {
        const Split run = run_split(empty, program + " " + help);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_TRUE(run.out.starts_with("usage: " + name)) << run.out;
        EXPECT_NE(run.out.find("String_B2Microcontrolador.txt"), std::string::npos);
        EXPECT_EQ(run.err, "");
    }
    Split run = run_split(empty, program + " --version");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, name + " " + version + "\n");

    run = run_split(empty, program + " --frobnicate");
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(run.err.starts_with(name + ": unknown option --frobnicate\nusage: ")) << run.err;
}

}  // namespace tarvik::test

// The service and tarvik-check as whole processes, started directly: no window program, no
// display, no window toolkit needed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "tests/support/process/process.h"

namespace {

namespace fs = std::filesystem;

class Program : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/tarvik-service-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        std::ofstream(dir_ / "String_B2Microcontrolador.txt") << "{'LED': 'L1'}\n";
        std::ofstream(dir_ / "settings.toml") << "db_host = \"127.0.0.1\"\n"
                                                 "db_name = \"tarvik\"\n"
                                                 "db_user = \"tarvik\"\n"
                                                 "db_password = \"x\"\n"
                                                 "sheet_key = \"k\"\n"
                                                 "service_account_key = \"key.json\"\n";
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path dir_;
};

// Both answer --help and --version, and refuse an unknown option, with no display, no settings
// and no data files.
TEST_F(Program, AnswersItsCommandLineWithoutADisplayOrSettings) {
    const fs::path empty = dir_ / "empty";
    fs::create_directory(empty);
    tarvik::test::expect_command_line_answers("tarvik-iot-headless", TARVIK_HEADLESS_PROGRAM, empty,
                                              TARVIK_VERSION);
    tarvik::test::expect_command_line_answers("tarvik-check", TARVIK_CHECK_PROGRAM, empty,
                                              TARVIK_VERSION);
}

// The service started directly (not through tarvik-iot --headless) ignores SIGPIPE itself: its
// first console line (a secret-file warning) meets a pipe whose reader has gone, and it goes on
// to the malformed map file's status instead of dying by the signal.
TEST_F(Program, OutlivesAClosedStandardOutput) {
    std::ofstream(dir_ / "settings.toml", std::ios::app) << "port = \"/dev/tarvik-none\"\n";
    fs::permissions(dir_ / "settings.toml", fs::perms::others_read, fs::perm_options::add);
    std::ofstream(dir_ / "String_B2Microcontrolador.txt") << "{'a': \n";
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    ::close(out[0]);  // no reader, from the start
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDERR_FILENO);
        if (::chdir(dir_.c_str()) == 0) {
            ::signal(SIGPIPE, SIG_DFL);
            ::unsetenv("TARVIK_DB_HOST");
            ::execl(TARVIK_HEADLESS_PROGRAM, TARVIK_HEADLESS_PROGRAM, static_cast<char*>(nullptr));
        }
        ::_exit(127);
    }
    ::close(out[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_FALSE(WIFSIGNALED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 4);
}

}  // namespace

// board-sim answers the commands of its script on a pty reached through its link.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "device/serial_port.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

TEST(BoardSim, AnswersScriptedCommandsThroughItsLink) {
    fs::path dir = fs::temp_directory_path() / ("tarvik-board-sim-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::ofstream(dir / "script.txt") << "a comment line\nLED_ON => #OK\nTEMP => T=25\n";
    fs::path link = dir / "ttyBOARD";
    std::string script = (dir / "script.txt").string();
    std::string link_arg = link.string();
    char* argv[] = {const_cast<char*>(BOARD_SIM), script.data(), link_arg.data(), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(::posix_spawn(&pid, BOARD_SIM, nullptr, nullptr, argv, environ), 0);
    for (int i = 0; i < 500 && !fs::is_symlink(link); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(fs::is_symlink(link));

    {
        Serial_Func::SerialPort port(1s);
        port.open(link.string());
        port.write_all("LED_ON");
        EXPECT_EQ(port.read_line().value().bytes, "#OK\r\n");
        port.write_all("TEMPunknown");  // not a command of the script: no answer
        EXPECT_EQ(port.read_line().value().bytes, "");
        port.write_all("ONTEMP");  // a command glued to the tail of an earlier send
        EXPECT_EQ(port.read_line().value().bytes, "T=25\r\n");
    }

    ::kill(pid, SIGTERM);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
    fs::remove_all(dir);
}

}  // namespace

// The program as a whole process: start-up failures end it before any window with a console line
// and their exit status; a complete start-up shows the window.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Outcome {
    int status = -1;
    std::string output;
};

// Runs tarvik-iot in `dir` on the offscreen platform, told to end once its window is shown.
Outcome run_program(const fs::path& dir) {
    const std::string command = "cd '" + dir.string() +
                                "' && env -u TARVIK_DB_HOST QT_QPA_PLATFORM=offscreen "
                                "TARVIK_QUIT_WHEN_SHOWN=1 timeout 60 '" TARVIK_PROGRAM "' 2>&1";
    Outcome run;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return run;
    std::array<char, 4096> buffer{};
    std::size_t n = 0;
    while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
        run.output.append(buffer.data(), n);
    const int status = pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

class StartUp : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/tarvik-startup-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        fs::create_directory(dir_ / "Templates");
        for (const auto& f : fs::directory_iterator(fs::path(TARVIK_SOURCE_DIR) / "Templates")) {
            if (f.path().extension() == ".png") fs::copy(f.path(), dir_ / "Templates");
        }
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

TEST_F(StartUp, CompleteStartUpShowsTheWindow) {
    const Outcome run = run_program(dir_);
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("Janela mostrada"), std::string::npos) << run.output;
}

TEST_F(StartUp, FailuresEndBeforeAnyWindow) {
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> spoil;
        int status;
        const char* line;
    };
    const std::vector<Case> cases = {
        {"no settings file", [](const fs::path& d) { fs::remove(d / "settings.toml"); }, 2,
         "settings.toml"},
        // The settings come first: with neither file, the settings' status.
        {"no settings and no map",
         [](const fs::path& d) {
             fs::remove(d / "settings.toml");
             fs::remove(d / "String_B2Microcontrolador.txt");
         },
         2, "db_host"},
        {"no map file", [](const fs::path& d) { fs::remove(d / "String_B2Microcontrolador.txt"); },
         1, "String_B2Microcontrolador.txt"},
        {"malformed map file",
         [](const fs::path& d) {
             std::ofstream(d / "String_B2Microcontrolador.txt") << "{'a': \n";
         },
         1, "String_B2Microcontrolador.txt: line"},
        {"no start image", [](const fs::path& d) { fs::remove(d / "Templates/img0.png"); }, 1,
         "Templates/img0.png"},
        {"unreadable background",
         [](const fs::path& d) {
             std::ofstream(d / "Templates/background_limpo.png") << "not a png";
         },
         1, "Templates/background_limpo.png"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        c.spoil(dir_);
        const Outcome run = run_program(dir_);
        EXPECT_EQ(run.status, c.status) << run.output;
        EXPECT_NE(run.output.find(c.line), std::string::npos) << run.output;
        EXPECT_EQ(run.output.find("Janela mostrada"), std::string::npos) << run.output;
    }
}

TEST_F(StartUp, WarnsAboutSecretFilesOthersCanReadAndStillStarts) {
    std::ofstream(dir_ / "email.txt") << "[{'Usuario': 'a@b.c', 'Senha': 'x'}]\n";
    std::ofstream(dir_ / "key.json") << "{\"private_key\": \"k\"}\n";
    fs::permissions(dir_ / "settings.toml", fs::perms::owner_read | fs::perms::owner_write |
                                                fs::perms::group_read | fs::perms::others_read);
    // Its group is the program's own: no line.
    fs::permissions(dir_ / "email.txt",
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    fs::permissions(dir_ / "key.json", fs::perms::owner_read | fs::perms::owner_write);
    Outcome run = run_program(dir_);
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("Warning: settings.toml holds secrets and can be read by every "
                              "user; make it private with: chmod 600 settings.toml"),
              std::string::npos)
        << run.output;
    EXPECT_EQ(run.output.find("email.txt"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("key.json"), std::string::npos) << run.output;

    fs::permissions(dir_ / "settings.toml", fs::perms::owner_read | fs::perms::owner_write);
    fs::permissions(dir_ / "email.txt", fs::perms::owner_read | fs::perms::others_read);
    fs::remove(dir_ / "key.json");  // a missing file: other lines say so, no warning
    run = run_program(dir_);
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("Warning: email.txt holds secrets and can be read by every user"),
              std::string::npos)
        << run.output;
    EXPECT_EQ(run.output.find("settings.toml"), std::string::npos) << run.output;
}

TEST_F(StartUp, ClosedStandardOutputDoesNotEndTheProgram) {
    // `true` ends at once, so every console line meets a pipe with no reader.
    const std::string command = "cd '" + dir_.string() +
                                "' && QT_QPA_PLATFORM=offscreen TARVIK_QUIT_WHEN_SHOWN=1 "
                                "bash -c '\"$0\" | true; "
                                "exit ${PIPESTATUS[0]}' '" TARVIK_PROGRAM "'";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);  // 141 would be death by SIGPIPE
}

// The headless program started directly (not through tarvik-iot --headless) ignores SIGPIPE
// itself: its first console line (a secret-file warning) meets a pipe whose reader has gone, and
// it goes on to the malformed map file's status instead of dying by the signal.
TEST_F(StartUp, HeadlessProgramStartedDirectlyOutlivesAClosedStandardOutput) {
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
            ::execl(TARVIK_HEADLESS, TARVIK_HEADLESS, static_cast<char*>(nullptr));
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

// The program as a whole process: start-up failures end it before any window with a console line
// and their exit status; a complete start-up shows the window.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/process/process.h"

namespace {

namespace fs = std::filesystem;

struct Outcome {
    int status = -1;
    std::string output;
};

// Runs tarvik-iot in `dir` on the offscreen platform, told to end once its window (or the setup
// dialog, which then counts as cancelled) is shown.
Outcome run_program(const fs::path& dir, const std::string& options = "") {
    const std::string command = "cd '" + dir.string() +
                                "' && env -u TARVIK_DB_HOST QT_QPA_PLATFORM=offscreen "
                                "TARVIK_QUIT_WHEN_SHOWN=1 timeout 60 '" TARVIK_PROGRAM "' " +
                                options + " 2>&1";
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

using tarvik::test::kNoDisplay;
using tarvik::test::run_split;
using tarvik::test::Split;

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
         4, "String_B2Microcontrolador.txt: line"},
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
        const Outcome run = run_program(dir_, "--no-setup");
        EXPECT_EQ(run.status, c.status) << run.output;
        EXPECT_NE(run.output.find(c.line), std::string::npos) << run.output;
        EXPECT_EQ(run.output.find("Janela mostrada"), std::string::npos) << run.output;
    }
}

// The same start-up failure ends both programs with the same status and the same line: the
// window's on its console, the service's on standard error after its name.
TEST_F(StartUp, BothProgramsEndAlikeOnTheSameStartUpFailure) {
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> spoil;
        int status;
        const char* fault;
    };
    const std::vector<Case> cases = {
        {"malformed map file",
         [](const fs::path& d) {
             std::ofstream(d / "String_B2Microcontrolador.txt") << "{'a': \n";
         },
         4, "String_B2Microcontrolador.txt: line 1: '{' is never closed"},
        {"unreadable map file",
         [](const fs::path& d) {
             fs::remove(d / "String_B2Microcontrolador.txt");
             fs::create_directory(d / "String_B2Microcontrolador.txt");
         },
         1, "String_B2Microcontrolador.txt: cannot be read"},
        {"incomplete settings",
         [](const fs::path& d) {
             std::ofstream(d / "settings.toml") << "db_name = \"tarvik\"\nport = \"/dev/x\"\n";
         },
         2, "missing setting db_host"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        std::ofstream(dir_ / "settings.toml", std::ios::app) << "port = \"/dev/tarvik-none\"\n";
        c.spoil(dir_);
        const Outcome window = run_program(dir_, "--no-setup");
        const Split service =
            run_split(dir_, "env -u TARVIK_DB_HOST '" TARVIK_HEADLESS_PROGRAM "'");
        EXPECT_EQ(window.status, c.status) << window.output;
        EXPECT_EQ(service.status, c.status) << service.err;
        const std::string prefix = "tarvik-iot --headless: ";
        ASSERT_TRUE(service.err.starts_with(prefix)) << service.err;
        const std::string line = service.err.substr(prefix.size());
        EXPECT_NE(line.find(c.fault), std::string::npos) << line;
        EXPECT_NE(window.output.find(line), std::string::npos) << window.output << line;
    }
}

// Settings missing or incomplete open the setup dialog; cancelled, the program ends as before.
// --setup opens it whatever the settings; cancelled with settings that serve, the window follows.
TEST_F(StartUp, SetupDialogComesFirstWhenTheSettingsDoNotServeOrWhenAsked) {
    struct Case {
        const char* what;
        const char* options;
        bool complete;
        int status;
        std::vector<const char*> lines;  // in this order
    };
    const Case cases[] = {
        {"incomplete",
         "",
         false,
         2,
         {"Settings incomplete:", "missing setting sheet_key", "Configuração mostrada",
          "Setup cancelled"}},
        {"asked for", "--setup", true, 0, {"Configuração mostrada", "Janela mostrada"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        if (!c.complete) std::ofstream(dir_ / "settings.toml") << "db_host = \"127.0.0.1\"\n";
        const Outcome run = run_program(dir_, c.options);
        EXPECT_EQ(run.status, c.status) << run.output;
        std::size_t at = 0;
        for (const char* line : c.lines) {
            at = run.output.find(line, at);
            EXPECT_NE(at, std::string::npos) << line << " in\n" << run.output;
        }
        EXPECT_EQ(run.output.find("Settings saved"), std::string::npos) << run.output;
    }
    // The two ways exclude each other, and the window's options are not the headless bridge's.
    for (const char* options : {"--setup --no-setup", "--headless --setup"}) {
        const Split run =
            run_split(dir_, std::string(kNoDisplay) + "'" TARVIK_PROGRAM "' " + options);
        EXPECT_EQ(run.status, 2) << options;
        EXPECT_NE(run.err.find("usage: tarvik-iot"), std::string::npos) << run.err;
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

// The window program answers --help and --version, and refuses an unknown option, with no
// display, no settings and no data files (the service and tarvik-check: tests/service).
TEST_F(StartUp, AnswersItsCommandLineWithoutADisplayOrSettings) {
    const fs::path empty = dir_ / "empty";
    fs::create_directory(empty);
    tarvik::test::expect_command_line_answers("tarvik-iot", TARVIK_PROGRAM, empty, TARVIK_VERSION);
    // An argument where the window takes none.
    const Split run =
        run_split(empty, std::string(kNoDisplay) + "'" TARVIK_PROGRAM "' settings.toml");
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("unexpected argument settings.toml"), std::string::npos) << run.err;
}

// Without a display the window program says so in one line and suggests --headless, whether no
// display is named or the one named cannot be reached.
TEST_F(StartUp, WithoutADisplayOneLineAndStatusTwo) {
    for (const std::string& prefix :
         {std::string(kNoDisplay), std::string("env -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "
                                               "DISPLAY=:4242 timeout 60 ")}) {
        SCOPED_TRACE(prefix);
        const Split run = run_split(dir_, prefix + "'" TARVIK_PROGRAM "'");
        EXPECT_EQ(run.status, 2) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_TRUE(run.err.starts_with("tarvik-iot: no display to open the window on")) << run.err;
        EXPECT_NE(run.err.find("tarvik-iot --headless"), std::string::npos) << run.err;
    }
}

// localhost is the Unix socket, so a port given to it is not used: both programs say so at
// start-up and start all the same; a list that names localhost twice is a settings error.
TEST_F(StartUp, APortGivenToLocalhostIsWarnedAboutByBothPrograms) {
    const std::string line =
        "Warning: db_host: localhost is the local Unix socket, so the port 3307 is not used; write "
        "127.0.0.1:3307 to reach that port over TCP";
    std::ofstream(dir_ / "settings.toml") << "db_host = \"localhost:3307\"\n"
                                             "db_name = \"tarvik\"\n"
                                             "db_user = \"tarvik\"\n"
                                             "db_password = \"x\"\n"
                                             "sheet_key = \"k\"\n"
                                             "service_account_key = \"key.json\"\n";
    const Outcome window = run_program(dir_);
    EXPECT_EQ(window.status, 0) << window.output;
    EXPECT_NE(window.output.find(line), std::string::npos) << window.output;

    // The headless program goes on to the map file, which here ends it.
    std::ofstream(dir_ / "settings.toml", std::ios::app) << "port = \"/dev/tarvik-none\"\n";
    std::ofstream(dir_ / "String_B2Microcontrolador.txt") << "{'a': \n";
    const Split headless = run_split(dir_, "env -u TARVIK_DB_HOST '" TARVIK_HEADLESS_PROGRAM "'");
    EXPECT_EQ(headless.status, 4) << headless.out << headless.err;
    EXPECT_NE(headless.out.find(line), std::string::npos) << headless.out;

    const Split twice = run_split(
        dir_, "TARVIK_DB_HOST=localhost:3306,localhost:3307 '" TARVIK_HEADLESS_PROGRAM "'");
    EXPECT_EQ(twice.status, 2) << twice.out << twice.err;
    EXPECT_NE((twice.out + twice.err)
                  .find("entry 2 'localhost:3307': the same host as entry 1 (localhost is the "
                        "local Unix socket, whatever the port)"),
              std::string::npos)
        << twice.out << twice.err;
}

TEST_F(StartUp, UnknownSettingIsNamedWithTheNearestKnownOne) {
    std::ofstream(dir_ / "settings.toml", std::ios::app) << "db_prot = 3307\n";
    const Outcome run = run_program(dir_);
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("Warning: settings.toml: unknown setting db_prot; did you mean "
                              "db_port?"),
              std::string::npos)
        << run.output;
}

}  // namespace

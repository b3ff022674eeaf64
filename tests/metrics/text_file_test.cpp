#include "metrics/text_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "common/console.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class TextFileTest : public testing::Test {
  protected:
    void SetUp() override {
        dir = fs::path(testing::TempDir()) / ("text_file_" + std::to_string(getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override {
        tarvik::console::set_sink({});
        fs::remove_all(dir);
    }

    static std::string read(const fs::path& path) {
        std::ifstream in(path);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    fs::path dir;
};

TEST_F(TextFileTest, WritesWholeTextsAndLeavesNoTemporaryBehind) {
    const fs::path path = dir / "board1.prom";
    EXPECT_EQ(metrics::write_atomically(path, "first 1\n"), std::nullopt);
    EXPECT_EQ(metrics::write_atomically(path, "second 2\n"), std::nullopt);
    EXPECT_EQ(read(path), "second 2\n");
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u);  // the collector runs as another user
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);

    const auto failure = metrics::write_atomically(dir / "missing" / "board1.prom", "x\n");
    ASSERT_TRUE(failure.has_value());
    EXPECT_NE(failure->find("missing/board1.prom: No such file or directory"), std::string::npos)
        << *failure;
}

// In a folder others may write, a link planted where a temporary could go is not followed: the
// file it names keeps its content, and the link is left alone.
TEST_F(TextFileTest, APlantedLinkBesideTheFileIsNotFollowed) {
    const fs::path path = dir / "board1.prom";
    const fs::path victim = dir / "victim";
    std::ofstream(victim) << "precious\n";
    for (const char* planted : {"board1.prom.tmp", ".board1.prom.tmp"}) {
        fs::create_symlink(victim, dir / planted);
    }
    EXPECT_EQ(metrics::write_atomically(path, "x 1\n"), std::nullopt);
    EXPECT_EQ(read(victim), "precious\n");
    EXPECT_EQ(read(path), "x 1\n");
    EXPECT_FALSE(fs::is_symlink(path));
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u);
    EXPECT_TRUE(fs::is_symlink(dir / "board1.prom.tmp"));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 4);
}

TEST_F(TextFileTest, RewritesEveryPeriodAndIsRemovedWhenAsked) {
    const fs::path path = dir / "board1.prom";
    std::atomic<int> made{0};
    metrics::TextFile file(
        path, [&] { return "made " + std::to_string(++made) + "\n"; }, 20ms);
    EXPECT_EQ(read(path), "made 1\n");  // at once
    for (int i = 0; i < 500 && made < 3; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_GE(made.load(), 3);
    file.stop(true);
    EXPECT_FALSE(fs::exists(path));
    const int after = made;
    std::this_thread::sleep_for(60ms);
    EXPECT_EQ(made.load(), after);  // the thread has ended
}

TEST_F(TextFileTest, AFailedWriteIsAConsoleLineAndTheNextPeriodTriesAgain) {
    std::vector<std::string> lines;
    std::mutex mutex;
    tarvik::console::set_sink([&](const std::string& line) {
        std::lock_guard lock(mutex);
        lines.push_back(line);
    });
    const fs::path path = dir / "later" / "board1.prom";
    metrics::TextFile file(
        path, [] { return std::string("x 1\n"); }, 20ms);
    fs::create_directories(path.parent_path());
    for (int i = 0; i < 500 && !fs::exists(path); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(fs::exists(path));
    file.stop(false);
    EXPECT_EQ(read(path), "x 1\n");
    std::lock_guard lock(mutex);
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(lines[0].starts_with("Erro ao gravar as métricas: ")) << lines[0];
    EXPECT_NE(lines[0].find("later/board1.prom: No such file or directory"), std::string::npos);
}

}  // namespace

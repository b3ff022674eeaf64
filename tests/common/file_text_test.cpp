#include "common/file_text.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "common/settings.h"
#include "tests/support/pty/ending_terminal.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kSettings =
    "db_host = \"h\"\ndb_name = \"n\"\ndb_user = \"u\"\ndb_password = \"\"\n";

TEST(FileText, ReadsAWholeFileOrSaysWhyNot) {
    const fs::path file = fs::path(testing::TempDir()) / ("file_text_" + std::to_string(getpid()));
    for (const std::string& text :
         {std::string(), std::string("a\0b\n", 4), std::string(70000, 'x')}) {
        std::ofstream(file, std::ios::binary) << text;
        EXPECT_EQ(tarvik::read_file_text(file), text);
    }
    fs::remove(file);
    try {
        tarvik::read_file_text(file);
        ADD_FAILURE() << "a missing file was read";
    } catch (const tarvik::FileReadError& e) {
        EXPECT_EQ(e.code(), ENOENT);
        EXPECT_EQ(std::string(e.what()),
                  file.string() + ": cannot be read (No such file or directory)");
    }
}

// A file that gives part of its text and then fails (here a terminal whose other side closes) is a
// failure, not a shorter text.
TEST(FileText, AReadThatFailsPartWayIsAFailure) {
    tarvik::testing::EndingTerminal terminal(kSettings);
    try {
        const std::string part = tarvik::read_file_text(terminal.path());
        ADD_FAILURE() << "read as a whole: " << part;
    } catch (const tarvik::FileReadError& e) {
        EXPECT_EQ(e.code(), EIO);
        EXPECT_NE(std::string(e.what()).find(": cannot be read (Input/output error"),
                  std::string::npos)
            << e.what();
    }
}

// The settings read the same way: a part of the file is never taken for the whole.
TEST(FileText, SettingsThatFailPartWayAreAFailure) {
    tarvik::testing::EndingTerminal terminal(kSettings);
    const tarvik::GivenSettings given = tarvik::given_settings(
        terminal.path(), [](const std::string&) { return std::optional<std::string>(); }, {});
    EXPECT_NE(given.failure.find(terminal.path() + ": cannot be read (Input/output error"),
              std::string::npos)
        << given.failure;
    EXPECT_EQ(given.settings.db_host, "");
}

}  // namespace

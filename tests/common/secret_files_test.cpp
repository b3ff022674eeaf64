#include "common/secret_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;

TEST(SecretFiles, WarnsOnlyForFilesThatGroupOrOthersCanRead) {
    const fs::path dir = fs::path(testing::TempDir()) / "secret_files_test";
    fs::create_directories(dir);
    struct Case {
        const char* name;
        int mode;  // -1: the file does not exist
        const char* warning;
    };
    const Case cases[] = {
        {"private.toml", 0600, nullptr},
        {"owner_only_ro.toml", 0400, nullptr},
        {"group.toml", 0640, "can be read by its group"},
        {"world.toml", 0644, "can be read by every user"},
        {"others_only.toml", 0604, "can be read by every user"},
        {"missing.toml", -1, nullptr},
        {"it's here.json", 0644, "chmod 600 '"},
    };
    for (const Case& c : cases) {
        const fs::path file = dir / c.name;
        fs::remove(file);
        if (c.mode >= 0) {
            std::ofstream(file) << "db_password = \"x\"\n";
            ASSERT_EQ(::chmod(file.c_str(), static_cast<mode_t>(c.mode)), 0);
        }
        const auto warnings = tarvik::readable_by_others(file);
        if (c.warning == nullptr) {
            EXPECT_TRUE(warnings.empty()) << c.name;
            continue;
        }
        ASSERT_EQ(warnings.size(), 1u) << c.name;
        EXPECT_NE(warnings[0].find(c.warning), std::string::npos) << warnings[0];
        EXPECT_NE(warnings[0].find(c.name), std::string::npos) << warnings[0];
        EXPECT_NE(warnings[0].find("chmod 600"), std::string::npos) << warnings[0];
        EXPECT_EQ(warnings[0].find("db_password"), std::string::npos) << warnings[0];
    }
    fs::remove_all(dir);
}

}  // namespace

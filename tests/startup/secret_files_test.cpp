// Start-up's rules of which files hold secrets, on disk, with the warnings they draw (who may
// read or change a file is common/secret_files' judgement, tested in tests/common).
#include "startup/secret_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/secret_files.h"
#include "common/settings.h"

namespace {

namespace fs = std::filesystem;

class SecretFilesOnDisk : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/tarvik-secret-files-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
        previous_ = fs::current_path();
        fs::current_path(dir_);  // email.txt is looked for in the working directory
    }
    void TearDown() override {
        fs::current_path(previous_);
        fs::remove_all(dir_);
    }
    static void write(const char* name, const char* text, mode_t mode) {
        std::ofstream(name) << text;
        ASSERT_EQ(::chmod(name, mode), 0);
    }
    fs::path dir_;
    fs::path previous_;
};

// The lines start-up gives: from the settings as their load read settings.toml.
std::vector<std::string> warnings() {
    const auto no_env = [](const std::string&) -> std::optional<std::string> {
        return std::nullopt;
    };
    tarvik::Settings settings = tarvik::given_settings("settings.toml", no_env, {}).settings;
    settings.service_account_key = "key.json";
    return tarvik::startup::secret_file_warnings("settings.toml", settings);
}

// Only files that hold a secret are judged; a missing file gets no line.
TEST_F(SecretFilesOnDisk, OnlyFilesThatHoldASecretAreJudged) {
    if (::geteuid() != 0) GTEST_SKIP() << "the expected lines are those of root";
    struct Case {
        const char* settings;
        const char* email;  // null: no email.txt
        const char* key;
        std::vector<std::string> warned;  // the files named by a line, in order
    };
    const Case cases[] = {
        {"db_host = \"h\"\n", "[{'Usuario': 'a@b.c', 'Senha': ''}]\n", "{\"type\": \"x\"}", {}},
        {"db_password = \"x\"\n",
         "[{'Usuario': 'a@b.c', 'Senha': 'pw'}]\n",
         "{\"private_key\": \"k\"}",
         {"settings.toml", "email.txt", "key.json"}},
        {"login_password = \"x\"\n", nullptr, "{}", {"settings.toml"}},
        {"db_password = \"\"\n",
         "[{'Usuario': 'a@b.c', 'Senha': 'pw'}, \n",
         "{}",
         {"email.txt"}},  // a file that cannot be parsed is judged
        {"not toml = = \n", "[]\n", "{}", {"settings.toml"}},
    };
    for (const Case& c : cases) {
        fs::remove("email.txt");
        write("settings.toml", c.settings, 0644);
        if (c.email != nullptr) write("email.txt", c.email, 0604);
        write("key.json", c.key, 0644);
        const std::vector<std::string> lines = warnings();
        ASSERT_EQ(lines.size(), c.warned.size()) << c.settings;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            EXPECT_EQ(lines[i], "Warning: " + c.warned[i] +
                                    " holds secrets and can be read by every user; make it "
                                    "private with: chmod 600 " +
                                    c.warned[i]);
        }
    }
    // Private again: no line.
    for (const char* name : {"settings.toml", "email.txt", "key.json"}) ::chmod(name, 0600);
    EXPECT_TRUE(warnings().empty());
}

// The program run as a service's user reads files of others: judged on the real file system by a
// thread that takes that user's identity (raw system calls change the calling thread's only).
TEST_F(SecretFilesOnDisk, AnotherUsersFileOrOneOthersMayChangeIsWarnedAbout) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the files other owners";
    constexpr uid_t kServiceUser = 64998, kOtherUser = 64999;
    constexpr gid_t kServiceGroup = 64997;
    ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
    const auto make = [](const char* name, const char* text, uid_t owner, mode_t mode) {
        write(name, text, mode);
        ASSERT_EQ(::chown(name, owner, kServiceGroup), 0);
    };
    make("settings.toml", "db_password = \"x\"\n", kOtherUser, 0640);
    make("email.txt", "[{'Usuario': 'a@b.c', 'Senha': 'pw'}]\n", 0, 0662);
    make("key.json", "{\"private_key\": \"k\"}", 0, 0640);  // the recipe: no line

    std::vector<std::string> lines;
    std::thread as_service([&] {
        if (::syscall(SYS_setgroups, 0, nullptr) != 0 ||
            ::syscall(SYS_setresgid, kServiceGroup, kServiceGroup, kServiceGroup) != 0 ||
            ::syscall(SYS_setresuid, kServiceUser, kServiceUser, kServiceUser) != 0) {
            lines = {"cannot take the service's identity"};
            return;
        }
        lines = warnings();
    });
    as_service.join();

    const std::string other = tarvik::user_name(kOtherUser);
    const std::string group = tarvik::group_name(kServiceGroup);
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "Warning: settings.toml holds secrets and belongs to the user " + other +
                             " (who may read and change it); make it private with: chown root:" +
                             group + " settings.toml && chmod 640 settings.toml",
                         "Warning: email.txt holds secrets and can be changed by every user; make "
                         "it private with: chmod 640 email.txt",
                     }));
}

}  // namespace

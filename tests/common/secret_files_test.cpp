#include "common/secret_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

namespace {

namespace fs = std::filesystem;
using tarvik::FileFacts;
using tarvik::judge_secret_file;
using tarvik::Runner;

// The service's user tarvik (uid 998, group tarvik 997), root, and another user with a group of
// its own.
const Runner kService{998, 997, "tarvik", "tarvik"};
const Runner kRoot{0, 0, "root", "root"};
const Runner kAlice{1000, 1000, "alice", "alice"};

TEST(SecretFiles, JudgedByWhoBesidesTheProgramsUserAndGroupCanRead) {
    struct Case {
        const char* what;
        Runner runner;
        uid_t owner;
        gid_t group;
        const char* group_name;
        mode_t mode;
        const char* warning;  // null: none
    };
    const Case cases[] = {
        // The service's recipe: root:tarvik 0640, read by tarvik through its group.
        {"recipe", kService, 0, 997, "tarvik", 0640, nullptr},
        {"recipe, also for the group", kService, 0, 997, "tarvik", 0660, nullptr},
        {"owned by the program", kService, 998, 997, "tarvik", 0600, nullptr},
        {"owned by the program, its group", kService, 998, 997, "tarvik", 0640, nullptr},
        {"every user, root's", kService, 0, 997, "tarvik", 0644,
         "Warning: settings.toml holds secrets and can be read by every user; make it private "
         "with: chmod 640 settings.toml"},
        {"every user, the program's", kService, 998, 997, "tarvik", 0604,
         "Warning: settings.toml holds secrets and can be read by every user; make it private "
         "with: chmod 600 settings.toml"},
        {"every user, another group", kService, 0, 0, "root", 0644,
         "Warning: settings.toml holds secrets and can be read by every user; make it private "
         "with: chgrp tarvik settings.toml && chmod 640 settings.toml"},
        {"another group", kService, 0, 20, "dialout", 0640,
         "Warning: settings.toml holds secrets and can be read by the group dialout; make it "
         "private with: chgrp tarvik settings.toml && chmod 640 settings.toml"},
        {"another group, the program's file", kService, 998, 20, "dialout", 0640,
         "Warning: settings.toml holds secrets and can be read by the group dialout; make it "
         "private with: chmod 600 settings.toml"},
        {"a user's own file", kAlice, 1000, 1000, "alice", 0600, nullptr},
        {"a user's file, every user", kAlice, 1000, 1000, "alice", 0644,
         "Warning: settings.toml holds secrets and can be read by every user; make it private "
         "with: chmod 600 settings.toml"},
        // Root reads every file anyway: the service's group keeps its access.
        {"root and the recipe", kRoot, 0, 997, "tarvik", 0640, nullptr},
        {"root, every user, a service's group", kRoot, 0, 997, "tarvik", 0644,
         "Warning: settings.toml holds secrets and can be read by every user; make it private "
         "with: chmod 640 settings.toml"},
        {"root, every user", kRoot, 0, 0, "root", 0644,
         "Warning: settings.toml holds secrets and can be read by every user; make it private "
         "with: chmod 600 settings.toml"},
        // Whoever may change the file may send the password elsewhere (db_host): the owner, if
        // it is another user, every user, or a group other than the program's.
        {"another user's, the recipe's group and mode", kService, 1000, 997, "tarvik", 0640,
         "Warning: settings.toml holds secrets and belongs to the user alice (who may read and "
         "change it); make it private with: chown root:tarvik settings.toml && chmod 640 "
         "settings.toml"},
        {"every user may change it", kService, 0, 997, "tarvik", 0662,
         "Warning: settings.toml holds secrets and can be changed by every user; make it "
         "private with: chmod 640 settings.toml"},
        {"another group may change it", kService, 998, 20, "dialout", 0620,
         "Warning: settings.toml holds secrets and can be changed by the group dialout; make it "
         "private with: chmod 600 settings.toml"},
        {"every user may read and change it", kAlice, 1000, 1000, "alice", 0666,
         "Warning: settings.toml holds secrets and can be read and changed by every user; make "
         "it private with: chmod 600 settings.toml"},
        {"root, another user's", kRoot, 1000, 1000, "alice", 0600,
         "Warning: settings.toml holds secrets and belongs to the user alice (who may read and "
         "change it); make it private with: chown root settings.toml && chmod 600 settings.toml"},
        {"root, another group may change it", kRoot, 0, 20, "dialout", 0664,
         "Warning: settings.toml holds secrets and can be read by every user and can be changed "
         "by the group dialout; make it private with: chmod 640 settings.toml"},
    };
    for (const Case& c : cases) {
        const char* owner = c.owner == 0 ? "root" : c.owner == 998 ? "tarvik" : "alice";
        const FileFacts facts{c.owner, c.group, c.group_name, c.mode, owner};
        const std::optional<std::string> warning =
            judge_secret_file("settings.toml", facts, c.runner);
        if (c.warning == nullptr) {
            EXPECT_EQ(warning, std::nullopt) << c.what;
        } else {
            EXPECT_EQ(warning, std::optional<std::string>(c.warning)) << c.what;
        }
    }
}

TEST(SecretFiles, PermissionDeniedNamesTheUserAndTheFix) {
    EXPECT_EQ(
        tarvik::permission_denied("settings.toml", FileFacts{0, 0, "root", 0600, "root"}, kService),
        "settings.toml cannot be read by the user tarvik that runs the program (permission "
        "denied); let it read the file with: chgrp tarvik settings.toml && chmod 640 "
        "settings.toml");
    EXPECT_EQ(tarvik::permission_denied("it's.json", FileFacts{998, 997, "tarvik", 0200, "tarvik"},
                                        kService),
              "it's.json cannot be read by the user tarvik that runs the program (permission "
              "denied); let it read the file with: chmod 600 'it'\\''s.json'");
    EXPECT_EQ(tarvik::permission_denied("key.json", std::nullopt, kService),
              "key.json cannot be read by the user tarvik that runs the program (permission "
              "denied)");
}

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
        const std::vector<std::string> lines =
            tarvik::secret_file_warnings("settings.toml", "key.json");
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
    EXPECT_TRUE(tarvik::secret_file_warnings("settings.toml", "key.json").empty());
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
        lines = tarvik::secret_file_warnings("settings.toml", "key.json");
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

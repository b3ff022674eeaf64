/*
 * Checks the warnings about files that hold secrets and the message for a file that cannot be
 * read. Both are worked out from plain facts (owner, group, names and mode) and from the user who
 * runs the program, so the tests need no real files, owners or root rights. The texts are compared
 * whole, because the commands they suggest must fit the case as exactly as the finding.
 */
#include "common/secret_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

namespace {

namespace fs = std::filesystem;
using tarvik::FileFacts;
using tarvik::judge_secret_file;
using tarvik::Runner;

// The service's user tarvik (uid 998, group tarvik 997), root, and another user with a group of
// its own.
const Runner kService{998, 997, "tarvik", "tarvik"};
// Root needs no permission bits to read a file, so its cases differ from the service's in the
// suggested command even where the file is the same.
const Runner kRoot{0, 0, "root", "root"};
const Runner kAlice{1000, 1000, "alice", "alice"};

// The suggested mode depends on how the program reaches the file. With root:tarvik 0644 the
// service reads through its group, so 640 keeps that access; with its own file at 0604 the owner
// bits are enough, so 600 is suggested. A file of root's in a foreign group needs chgrp first, or
// 640 would shut the service out.
TEST(SecretFiles, JudgedByWhoBesidesTheProgramsUserAndGroupCanRead) {
    struct Case {
        const char* what;
        Runner runner;
        uid_t owner;
        gid_t group;
        // Goes into the warning's text, as in "the group dialout".
        const char* group_name;
        // Octal permission bits: in 0662 the last digit lets every user write but not read, so the
        // warning says "changed" and not "read".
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
    // One row may break two rules at once: 0664 with the group dialout, run by root, is readable
    // by every user and changeable by that group, and a single warning names both.
    for (const Case& c : cases) {
        // The table uses only the owners 0, 998 and 1000, so whatever is neither of the first two
        // is alice. A row with a new owner needs a name here as well.
        const char* owner = c.owner == 0 ? "root" : c.owner == 998 ? "tarvik" : "alice";
        const FileFacts facts{c.owner, c.group, c.group_name, c.mode, owner};
        const std::optional<std::string> warning =
            judge_secret_file("settings.toml", facts, c.runner);
        if (c.warning == nullptr) {
            EXPECT_EQ(warning, std::nullopt) << c.what;
        } else {
            // The expected text is wrapped in an optional, so a missing warning fails the
            // comparison instead of being dereferenced.
            EXPECT_EQ(warning, std::optional<std::string>(c.warning)) << c.what;
        }
    }
}

TEST(SecretFiles, PermissionDeniedNamesTheUserAndTheFix) {
    // A root:root file with mode 0600 gives the service nothing, neither as owner nor through its
    // group. It therefore needs both commands: chgrp makes its group the file's, and 640 lets that
    // group read.
    EXPECT_EQ(
        tarvik::permission_denied("settings.toml", FileFacts{0, 0, "root", 0600, "root"}, kService),
        "settings.toml cannot be read by the user tarvik that runs the program (permission "
        "denied); let it read the file with: chgrp tarvik settings.toml && chmod 640 "
        "settings.toml");
    // The program owns this file but 0200 lacks the read bit, so chmod alone is enough. The
    // apostrophe would end a quoted shell word, so the command closes the quotes, adds an escaped
    // apostrophe and opens them again; the name at the start of the message stays as it is.
    EXPECT_EQ(tarvik::permission_denied("it's.json", FileFacts{998, 997, "tarvik", 0200, "tarvik"},
                                        kService),
              "it's.json cannot be read by the user tarvik that runs the program (permission "
              "denied); let it read the file with: chmod 600 'it'\\''s.json'");
    // Without facts about the file no command can be worked out, so the message ends after the
    // reason.
    EXPECT_EQ(tarvik::permission_denied("key.json", std::nullopt, kService),
              "key.json cannot be read by the user tarvik that runs the program (permission "
              "denied)");
}

}  // namespace

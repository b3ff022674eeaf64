/*
 * Checks how settings are changed in the text of a TOML file and how that text is written to disk.
 * The editing tests work on strings alone, and one of them reads the result back through the
 * settings reader to prove that the escaping holds. The writing tests each get a fresh folder and
 * look at content, mode, owner, links and leftover files. Those that depend on foreign owners need
 * root, and are skipped or check less without it.
 */
#include "common/settings_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <optional>

#include "common/settings.h"

namespace {

namespace fs = std::filesystem;
using tarvik::edit_settings_text;
using tarvik::SettingValue;

// Reports every variable as unset, so the values read back come from the file alone, whatever the
// environment of the test run holds.
tarvik::Environment no_environment() {
    return [](const std::string&) -> std::optional<std::string> { return std::nullopt; };
}

// Takes the bytes unchanged, line ends and blanks included. A file that cannot be opened reads as
// an empty text.
std::string read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(SettingsFileEdit, ChangesValuesWhereTheyStandAndKeepsEverythingElse) {
    struct Case {
        const char* what;
        const char* text;
        // Each holds a key and its new value, a text or a 64-bit number. A third member of false
        // means that the key is changed where it stands but not added when absent.
        std::vector<SettingValue> values;
        const char* expected;
    };
    // Only keys before the first section count as settings: `db_host` under [extra] or [s] stays,
    // and new keys go above the section. Where the text is not TOML, the unquoted `db_host =
    // db.example.com # oops` is written anew with quotes and loses its comment, while the
    // well-formed `db_name` line keeps its own.
    const Case cases[] = {
        {"comments, unknown keys, order and sections stay; a new key follows the last setting",
         "# The server\ndb_host = \"old\"  # ours\ncolour = \"blue\"\n\n[extra]\ndb_host = \"x\"\n",
         {{"db_host", "new"}, {"db_name", "iot"}},
         "# The server\ndb_host = \"new\"  # ours\ncolour = \"blue\"\ndb_name = \"iot\"\n\n"
         "[extra]\ndb_host = \"x\"\n"},
        {"an unchanged value keeps its writing",
         "db_host = 'h' # literal\ndb_port = 3306\n",
         {{"db_host", "h"}, {"db_port", std::int64_t{3306}}},
         "db_host = 'h' # literal\ndb_port = 3306\n"},
        {"a value over several lines is replaced whole",
         "db_password = \"\"\"a\nb\"\"\"  # x\nextra_ports = [\n  \"/dev/a\",\n]\n",
         {{"db_password", "c"}},
         "db_password = \"c\"  # x\nextra_ports = [\n  \"/dev/a\",\n]\n"},
        {"columns count characters, not bytes",
         "\"açaí\" = \"€\"\nlogin_email = \"éé@x\" # ü\n",
         {{"login_email", "ana@example.com"}},
         "\"açaí\" = \"€\"\nlogin_email = \"ana@example.com\" # ü\n"},
        {"a byte-order mark is no character of the first line",
         "\xEF\xBB\xBF"
         "db_host = \"a\" # c\n",
         {{"db_host", "bbb"}},
         "\xEF\xBB\xBF"
         "db_host = \"bbb\" # c\n"},
        {"a byte-order mark before a text that is not TOML",
         "\xEF\xBB\xBF"
         "db_host = a # c\n",
         {{"db_host", "bbb"}},
         "\xEF\xBB\xBF"
         "db_host = \"bbb\"\n"},
        {"a port written as a text becomes a number",
         "db_port = \"3306\"\n",
         {{"db_port", std::int64_t{3307}}},
         "db_port = 3307\n"},
        {"a key not to add is only changed where it is",
         "smtp_server = \"smtp.example\"\n",
         {{"smtp_server", ""}, {"login_email", "", false}},
         "smtp_server = \"\"\n"},
        {"no line feed at the end",
         "db_host = \"h\"",
         {{"db_name", "n"}},
         "db_host = \"h\"\ndb_name = \"n\"\n"},
        {"the file's line ends are kept",
         "db_host = \"h\"\r\n# end\r\n",
         {{"db_name", "n"}},
         "db_host = \"h\"\r\ndb_name = \"n\"\r\n# end\r\n"},
        {"only sections: new keys go before the first",
         "# mine\n[section]\nkey = 1\n",
         {{"db_host", "h"}},
         "# mine\ndb_host = \"h\"\n[section]\nkey = 1\n"},
        {"an empty file", "", {{"db_host", "h"}}, "db_host = \"h\"\n"},
        {"a text that is not TOML is mended line by line",
         "# hand-written\ndb_host = db.example.com # oops\ndb_name = \"iot\" # fine\n"
         "db_tls = off\n[s]\ndb_host = 1\n",
         {{"db_host", "db.example.com"}, {"db_name", "iot2"}, {"db_user", "u"}},
         "# hand-written\ndb_host = \"db.example.com\"\ndb_name = \"iot2\" # fine\n"
         "db_tls = off\ndb_user = \"u\"\n[s]\ndb_host = 1\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(edit_settings_text(c.text, c.values), c.expected);
    }
}

TEST(SettingsFileEdit, AnyTextIsWrittenSoItReadsBackTheSame) {
    const fs::path file = fs::path(testing::TempDir()) / "settings_file_escapes.toml";
    // Mixes what a quoted TOML string must escape (quote, backslash, line feed, control
    // characters) with signs that mean something outside one. The blank after \x01 matters:
    // without it C++ would read the f as a further hex digit.
    const std::string odd = "a\"b\\c\nd\te\x01 f\x7f ção # [x] = 'y'";
    // The empty start makes the edit add the password; the other makes it replace an existing one
    // in front of a comment.
    for (const std::string start : {"", "db_password = \"old\" # keep\n"}) {
        std::ofstream(file, std::ios::binary)
            << edit_settings_text(start, {{"db_password", odd}, {"db_host", "[::1]:3306,h"}});
        const tarvik::GivenSettings given = tarvik::given_settings(file, no_environment(), {});
        EXPECT_EQ(given.settings.db_password, odd);
        EXPECT_EQ(given.settings.db_host, "[::1]:3306,h");
        // Only the word "line" is looked for, so a failure text of another kind would not fail
        // this check.
        EXPECT_EQ(given.failure.find("line"), std::string::npos) << given.failure;
    }
    fs::remove(file);
}

// Gives each test a folder of its own, so the listing of its entries shows exactly what the write
// left behind.
class SettingsFileWrite : public testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp puts the real name over the six X characters, so this must be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/tarvik-settings-file-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }

    // The folder's entries besides `expected`: no temporary file is left.
    void expect_only(const std::vector<std::string>& expected) const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir_)) {
            names.push_back(entry.path().filename().string());
        }
        // A directory is listed in no fixed order, so the names are sorted; callers must pass
        // `expected` sorted too.
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, expected);
    }

    fs::path dir_;
};

TEST_F(SettingsFileWrite, NewFileIsPrivate) {
    const fs::path file = dir_ / "settings.toml";
    // With a mask of 0 nothing is taken from the mode the writer asks for, so too wide a mode
    // would show. The mask belongs to the whole process and is put back right after the write.
    const mode_t old_mask = ::umask(0);  // whatever the umask, the file is 0600
    tarvik::write_settings_file(file, "db_host = \"h\"\n");
    ::umask(old_mask);
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    // Masks off the file-type bits of `st_mode` and keeps the permissions with the set-id and
    // sticky bits.
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_EQ(read(file), "db_host = \"h\"\n");
    expect_only({"settings.toml"});
}

TEST_F(SettingsFileWrite, ExistingFileKeepsOwnerGroupAndModeWithoutOthers) {
    const fs::path file = dir_ / "settings.toml";
    std::ofstream(file) << "old\n";
    // Set explicitly, because the mode of a file made by ofstream depends on the umask. From 0664
    // the write must give 0660: the group keeps its write bit and others lose their read bit.
    ASSERT_EQ(::chmod(file.c_str(), 0664), 0);
    // Only root may give a file to another user, so without root just the mode and content are
    // checked. The ids are plain numbers and need no accounts.
    const bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::chown(file.c_str(), 4321, 8765), 0);
    }
    tarvik::write_settings_file(file, "new\n");
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0660u);
    if (root) {
        EXPECT_EQ(info.st_uid, 4321u);
        EXPECT_EQ(info.st_gid, 8765u);
    }
    EXPECT_EQ(read(file), "new\n");
    expect_only({"settings.toml"});
}

TEST_F(SettingsFileWrite, LinkStaysAndTheFileItNamesIsReplaced) {
    fs::create_directory(dir_ / "real");
    std::ofstream(dir_ / "real" / "settings.toml") << "old\n";
    // A relative target is resolved from the link's own folder, not from the working directory of
    // the test.
    fs::create_symlink("real/settings.toml", dir_ / "settings.toml");
    tarvik::write_settings_file(dir_ / "settings.toml", "new\n");
    EXPECT_TRUE(fs::is_symlink(dir_ / "settings.toml"));
    EXPECT_EQ(read(dir_ / "real" / "settings.toml"), "new\n");
    expect_only({"real", "settings.toml"});
}

// Root saving through a link another user planted would replace a file of a third: such a link is
// refused, naming it and its removal, and the file it names is left as it was. A link of the
// saving user's own, or (for root) one to a file of the link's own owner, is followed.
TEST_F(SettingsFileWrite, OnlyALinkTheSavingUserMayTrustIsFollowed) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the files other owners";
    constexpr uid_t kOther = 4321;
    struct Case {
        const char* what;
        uid_t link_owner;
        std::optional<uid_t> file_owner;  // nullopt: the link names no file
        bool followed;
    };
    const Case cases[] = {
        {"another user's link to root's file", kOther, 0, false},
        {"another user's link to a file of a third", kOther, 8765, false},
        {"another user's link to nothing", kOther, std::nullopt, false},
        {"another user's link to that user's file", kOther, kOther, true},
        {"root's own link to another user's file", 0, kOther, true},
    };
    // All cases use the same two paths, so the link and the file of the previous case are removed
    // first. fs::remove deletes a link itself, not the file it names, and a missing path is no
    // error.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path file = dir_ / "settings.toml";
        const fs::path named = dir_ / "etc" / "named.toml";
        fs::create_directories(named.parent_path());
        fs::remove(named);
        fs::remove(file);
        if (c.file_owner) {
            std::ofstream(named) << "old\n";
            // A replaced file would lose the read bit for others, so finding 0644 afterwards also
            // shows that a refused write did not touch the file.
            ASSERT_EQ(::chmod(named.c_str(), 0644), 0);
            ASSERT_EQ(::chown(named.c_str(), *c.file_owner, 0), 0);
        }
        fs::create_symlink(named, file);
        // lchown changes the owner of the link itself. chown would follow it and change the named
        // file, or fail where the link names nothing.
        ASSERT_EQ(::lchown(file.c_str(), c.link_owner, 0), 0);
        try {
            tarvik::write_settings_file(file, "new\n");
            // Reached only when the write did not throw, so a case that expects a refusal fails
            // here.
            EXPECT_TRUE(c.followed) << "an untrusted link was followed";
            EXPECT_EQ(read(named), "new\n");
        } catch (const tarvik::SettingsError& e) {
            EXPECT_FALSE(c.followed) << e.what();
            const std::string what = e.what();
            EXPECT_NE(what.find("symbolic link " + file.string() + " belongs to the user 4321"),
                      std::string::npos)
                << what;
            EXPECT_NE(what.find("remove the link (rm " + file.string() + ")"), std::string::npos)
                << what;
            // For a link to nothing, the refusal must not have created the file either.
            EXPECT_EQ(fs::exists(named), c.file_owner.has_value());
            if (c.file_owner) {
                EXPECT_EQ(read(named), "old\n");
                struct stat info {};
                ASSERT_EQ(::stat(named.c_str(), &info), 0);
                EXPECT_EQ(info.st_mode & 07777, 0644u);
                EXPECT_EQ(info.st_uid, *c.file_owner);
            }
        }
        // Holds for both outcomes: a followed link has its target replaced, and a refused one is
        // left for the user to remove.
        EXPECT_TRUE(fs::is_symlink(file));
        expect_only({"etc", "settings.toml"});
    }
}

// A chain is judged link by link: root's own link to another user's link to root's file.
TEST_F(SettingsFileWrite, EveryLinkOfAChainIsJudged) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the files other owners";
    const fs::path named = dir_ / "named.toml";
    std::ofstream(named) << "old\n";
    fs::create_symlink(named, dir_ / "planted");
    ASSERT_EQ(::lchown((dir_ / "planted").c_str(), 4321, 0), 0);
    // The chain is settings.toml (root's) to planted (user 4321's) to named.toml (root's). Looking
    // only at the first link, or only at the two ends, would find nothing but root's and let the
    // write through.
    fs::create_symlink("planted", dir_ / "settings.toml");
    EXPECT_THROW(tarvik::write_settings_file(dir_ / "settings.toml", "new\n"),
                 tarvik::SettingsError);
    EXPECT_EQ(read(named), "old\n");
}

TEST_F(SettingsFileWrite, FailureNamesTheFileAndLeavesItAsItWas) {
    // The parent folder does not exist, which makes the write fail for root as well, whom
    // permission bits would not stop.
    const fs::path file = dir_ / "missing-folder" / "settings.toml";
    try {
        tarvik::write_settings_file(file, "new\n");
        ADD_FAILURE() << "no SettingsError";
    } catch (const tarvik::SettingsError& e) {
        EXPECT_NE(std::string(e.what()).find("cannot write " + file.string()), std::string::npos)
            << e.what();
        EXPECT_NE(std::string(e.what()).find("No such file or directory"), std::string::npos);
    }
    // The folder is still empty: the failed write neither created the missing parent nor left a
    // temporary file.
    expect_only({});
}

}  // namespace

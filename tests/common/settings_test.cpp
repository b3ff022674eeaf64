/*
 * Checks how settings are put together from a TOML file and environment variables, and how the
 * failures read. A test writes text to one temporary file, fills a map of variables, and passes
 * both to load_settings, which returns a Settings or throws a SettingsError whose message is then
 * searched. A variable wins over the file, and the file over the defaults. given_settings is
 * tested as the form that hands back the failure as text beside whatever could be read, and
 * parse_settings as the form that takes the text itself. The last test needs no fixture: it
 * compares the example file in the source tree with the table of keys.
 */
#include "common/settings.h"
#include "common/setting_table.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

namespace {

using tarvik::Environment;
using tarvik::load_settings;
using tarvik::SettingsError;

// GoogleTest builds a new fixture object for each test, so vars starts empty every time. The path
// is the same for all of them, which is why TearDown has to remove the file.
class SettingsTest : public testing::Test {
  protected:
    std::filesystem::path file = std::filesystem::path(testing::TempDir()) / "settings_test.toml";
    std::map<std::string, std::string> vars;

    // The stream is a temporary that is flushed and closed at the end of the statement, so
    // load_settings can read the text at once. Opening it truncates the file: a second write
    // replaces the first text and does not add to it.
    void write(const std::string& text) { std::ofstream(file) << text; }
    // The lookup reads vars when it is called, through the captured this, and never the real
    // environment. It keeps "not set" (nullopt) apart from "set but empty" (""), a difference that
    // the tests of empty variables depend on. The return type is spelled out because the two
    // returns have different types.
    Environment env() const {
        return [this](const std::string& name) -> std::optional<std::string> {
            auto it = vars.find(name);
            if (it == vars.end()) return std::nullopt;
            return it->second;
        };
    }
    // A lookup function cannot be listed, so the names go to the loader separately; without them a
    // mistyped variable could not be noticed. The map yields them in sorted order.
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& [name, value] : vars) out.push_back(name);
        return out;
    }
    // Removing a file that is not there is no error, so this also suits tests that never write one
    // or have already removed it.
    void TearDown() override { std::filesystem::remove(file); }
};

// The six keys that have no default, and nothing else. The text ends with a line break and opens
// no table, so a test can append further top-level keys to it.
const char* kComplete = R"(
db_host = "db.example"
db_name = "iot"
db_user = "bridge"
db_password = "s3cret-db"
sheet_key = "abc"
service_account_key = "key.json"
)";

TEST_F(SettingsTest, ReadsFileDefaultsAndTypes) {
    write(std::string(kComplete) + "db_port = 3307\nextra_ports = [\"/dev/pts/7\", \"/tmp/b\"]\n");
    tarvik::Settings s = load_settings(file, env());
    EXPECT_EQ(s.db_host, "db.example");
    // 3307 differs from the default of 3306, so a loader that ignored the file would be caught.
    EXPECT_EQ(s.db_port, 3307);
    EXPECT_EQ(s.extra_ports, (std::vector<std::string>{"/dev/pts/7", "/tmp/b"}));
    EXPECT_EQ(s.sheets_api_url, "https://sheets.googleapis.com/v4");
    // An optional text given nowhere reads as empty and is not reported as missing.
    EXPECT_EQ(s.login_email, "");
    EXPECT_EQ(s.tls_ca_file, "");
}

TEST_F(SettingsTest, EnvironmentOverridesEveryKind) {
    write(kComplete);
    // One variable for each conversion: a plain text that replaces the file's value, a number, and
    // a list.
    vars = {{"TARVIK_DB_PASSWORD", "from-env"},
            {"TARVIK_DB_PORT", "13306"},
            {"TARVIK_EXTRA_PORTS", "/dev/pts/3,/dev/serial/by-id/usb-x:1"}};
    tarvik::Settings s = load_settings(file, env());
    EXPECT_EQ(s.db_password, "from-env");
    EXPECT_EQ(s.db_port, 13306);
    // The list is split at commas alone; the colon in the second path stays part of it.
    EXPECT_EQ(s.extra_ports, (std::vector<std::string>{"/dev/pts/3", "/dev/serial/by-id/usb-x:1"}));
}

TEST_F(SettingsTest, CycleLinesTakesItsTwoChoicesAndTheMetricsKeysTheirPaths) {
    write(kComplete);
    tarvik::Settings s = load_settings(file, env());
    EXPECT_EQ(s.cycle_lines, std::nullopt);  // each program has its own default
    EXPECT_EQ(s.metrics_file, "");
    write(std::string(kComplete) + "cycle_lines = \"changes\"\n");
    // Assigning to vars replaces the whole map, so variables of an earlier step do not carry over.
    vars = {{"TARVIK_METRICS_FILE", "/run/tarvik-iot/board1.prom"}, {"TARVIK_INSTANCE", "board1"}};
    s = load_settings(file, env());
    EXPECT_EQ(s.cycle_lines, tarvik::console::CycleLines::changes);
    EXPECT_EQ(s.metrics_file, "/run/tarvik-iot/board1.prom");
    EXPECT_EQ(s.instance, "board1");
    // The file still says "changes" here, so reading "every" shows the variable winning.
    vars = {{"TARVIK_CYCLE_LINES", "every"}};
    EXPECT_EQ(load_settings(file, env()).cycle_lines, tarvik::console::CycleLines::every);
    // The message names the key, cycle_lines, even though the bad value came from the variable.
    vars = {{"TARVIK_CYCLE_LINES", "quiet"}};
    try {
        load_settings(file, env());
        // FAIL() records the failure and returns from the test; it is reached when nothing was
        // thrown.
        FAIL() << "expected SettingsError";
    } catch (const SettingsError& e) {
        EXPECT_NE(std::string(e.what()).find(
                      "cycle_lines: expected \"every\" or \"changes\", not \"quiet\""),
                  std::string::npos)
            << e.what();
    }
}

TEST_F(SettingsTest, NamesEveryMissingKeyAndNoSecret) {
    // Two of the six required keys are given, which leaves four for a single message to list
    // together.
    write("db_host = \"h\"\ndb_password = \"s3cret-db\"\n");
    try {
        load_settings(file, env());
        FAIL() << "expected SettingsError";
    } catch (const SettingsError& e) {
        std::string msg = e.what();
        for (const char* key : {"db_name", "db_user", "sheet_key", "service_account_key"}) {
            EXPECT_NE(msg.find(key), std::string::npos) << key;
        }
        // The variable that could supply the value is named as well as the key.
        EXPECT_NE(msg.find("TARVIK_DB_NAME"), std::string::npos);
        // A key that was given must not appear among the missing ones.
        EXPECT_EQ(msg.find("db_host"), std::string::npos);
        EXPECT_EQ(msg.find("s3cret"), std::string::npos);
    }
}

TEST_F(SettingsTest, MissingFileAndBadValuesFail) {
    // This has to come before the first write, while the path does not exist yet.
    EXPECT_THROW(load_settings(file, env()), SettingsError);  // no file written
    // 70000 is a valid TOML integer but lies above 65535, the highest port.
    write(std::string(kComplete) + "db_port = 70000\n");
    EXPECT_THROW(load_settings(file, env()), SettingsError);
    write("db_host = \n");
    EXPECT_THROW(load_settings(file, env()), SettingsError);  // not TOML
}

// The accepted range is 0 to 60000, both ends included, and the default is 1000.
TEST_F(SettingsTest, BoardSettleTimeIsWholeMillisecondsUpToAMinute) {
    write(kComplete);
    EXPECT_EQ(load_settings(file, env()).board_settle_ms, 1000);
    write(std::string(kComplete) + "board_settle_ms = 2500\n");
    EXPECT_EQ(load_settings(file, env()).board_settle_ms, 2500);
    // Zero is a real value here: it replaces the file's 2500 and is not taken as "not set".
    vars = {{"TARVIK_BOARD_SETTLE_MS", "0"}};
    EXPECT_EQ(load_settings(file, env()).board_settle_ms, 0);
    // The first two lie one step outside the range. The last two begin with a valid digit, so a
    // parser that stopped after the "1" would wrongly accept them.
    for (const char* bad : {"-1", "60001", "1.5", "1s"}) {
        vars = {{"TARVIK_BOARD_SETTLE_MS", bad}};
        try {
            load_settings(file, env());
            // ADD_FAILURE() does not return, so the remaining bad values are still tried.
            ADD_FAILURE() << bad;
        } catch (const SettingsError& e) {
            EXPECT_NE(std::string(e.what()).find("board_settle_ms: expected a whole number"),
                      std::string::npos)
                << e.what();
        }
    }
}

TEST_F(SettingsTest, EmptyRequiredValueIsMissingButAnEmptyDatabasePasswordIsAValue) {
    // db_name and db_password are both empty, yet the first counts as missing and the second does
    // not.
    write(R"(
db_host = "db.example"
db_name = ""
db_user = "bridge"
db_password = ""
sheet_key = "abc"
service_account_key = "key.json"
)");
    try {
        load_settings(file, env());
        FAIL() << "expected SettingsError";
    } catch (const SettingsError& e) {
        const std::string msg = e.what();
        EXPECT_NE(msg.find("missing setting db_name"), std::string::npos) << msg;
        EXPECT_EQ(msg.find("db_password"), std::string::npos) << msg;
    }
    // The variable fills the gap left by the empty db_name, so loading succeeds and the empty
    // password can be seen in the result.
    vars = {{"TARVIK_DB_NAME", "iot"}};
    EXPECT_EQ(load_settings(file, env()).db_password, "");
    // Given nowhere, the password is still missing; an empty one from the environment is a value.
    write(
        "db_host = \"h\"\ndb_name = \"n\"\ndb_user = \"u\"\nsheet_key = \"k\"\n"
        "service_account_key = \"f\"\n");
    // vars still holds just the database name, so no source gives a password.
    EXPECT_THROW(load_settings(file, env()), SettingsError);
    vars = {{"TARVIK_DB_PASSWORD", ""}};
    EXPECT_EQ(load_settings(file, env()).db_password, "");
    vars = {{"TARVIK_DB_HOST", ""}, {"TARVIK_DB_PASSWORD", "pw"}};
    EXPECT_EQ(load_settings(file, env()).db_host, "h");  // an empty variable is no value
}

TEST_F(SettingsTest, AnEmptyVariableMeansNotSetExceptForTheDatabasePassword) {
    // The values in the file differ from the defaults, so an empty variable that reset a setting
    // would show up below.
    write(std::string(kComplete) +
          "db_tls = \"required\"\nport = \"/dev/ttyACM0\"\nextra_ports = [\"/dev/pts/7\"]\n"
          "tls_ca_file = \"ca.pem\"\nlogin_email = \"a@b.c\"\n");
    vars = {{"TARVIK_DB_TLS", ""},      {"TARVIK_PORT", ""},        {"TARVIK_EXTRA_PORTS", ""},
            {"TARVIK_TLS_CA_FILE", ""}, {"TARVIK_LOGIN_EMAIL", ""}, {"TARVIK_DB_PORT", ""},
            {"TARVIK_DB_PASSWORD", ""}};
    const tarvik::Settings s = load_settings(file, env());
    EXPECT_EQ(s.db_tls, tarvik::DbTls::required);  // not turned back into "auto"
    EXPECT_EQ(s.port, "/dev/ttyACM0");
    EXPECT_EQ(s.extra_ports, std::vector<std::string>{"/dev/pts/7"});
    EXPECT_EQ(s.tls_ca_file, "ca.pem");
    EXPECT_EQ(s.login_email, "a@b.c");
    // The file gives no db_port, so with the variable empty the default applies.
    EXPECT_EQ(s.db_port, 3306);
    EXPECT_EQ(s.db_password, "");  // an empty database password is a real one
}

// The file is root's own (0600) and the loading runs as the user nobody, in a child process.
TEST_F(SettingsTest, AFileTheProgramMayNotOpenSaysPermissionDeniedAndNamesItsUser) {
    // Root passes file permission checks, so the refusal can be seen only after switching to
    // another user, and that switch itself needs root.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a child as another user";
    write(kComplete);
    std::filesystem::permissions(
        file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    // Looked up before the fork, so the child already has the ids it switches to.
    const passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // A child does the switch because root cannot be regained after setuid, and the test process
    // still has to remove the file and run further tests.
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        // This text is also sent if the switch of user fails or the file loads, so the
        // expectations in the parent then fail and print it.
        std::string message = "no failure";
        // The group goes first: once the user id is no longer root's, the process may not change
        // its group.
        if (::setgid(nobody->pw_gid) == 0 && ::setuid(nobody->pw_uid) == 0) {
            try {
                load_settings(file, env());
            } catch (const SettingsError& e) {
                message = e.what();
            }
        }
        // The message goes to the parent because a failed expectation in the child would not reach
        // the parent's results. _exit then ends the child without running exit handlers or
        // flushing buffers copied from the parent.
        [[maybe_unused]] auto written = ::write(fds[1], message.data(), message.size());
        ::_exit(0);
    }
    ::close(fds[1]);
    // The parent has closed its own write end by now; while that stayed open, read would never
    // report the end of the data.
    std::string message;
    char buffer[1024];
    // A pipe may deliver the message in pieces, so reading goes on until 0 (the writer has closed)
    // or an error. Waiting for the child comes after this, so it cannot hang on a full pipe.
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) message.append(buffer, n);
    ::close(fds[0]);
    ::waitpid(child, nullptr, 0);
    EXPECT_NE(message.find("settings_test.toml cannot be read by the user nobody that runs the "
                           "program (permission denied); let it read the file with: chgrp "),
              std::string::npos)
        << message;
    EXPECT_NE(message.find("&& chmod 640 "), std::string::npos) << message;
    // A file that cannot be opened has no position in its text, so none may be reported.
    EXPECT_EQ(message.find("column 0"), std::string::npos) << message;
}

TEST_F(SettingsTest, FileThatIsNotTomlIsReportedByPositionWithoutItsText) {
    struct Case {
        const char* text;
        const char* where;       // line and column
        const char* what;        // what the parser expected, or found wrong
        const char* plain = "";  // what it means, in plain words
    };
    // Columns count from 1. In the first case "db_password = " takes 14 characters, so the
    // unquoted value begins at column 15. Faults found while a value is being read lie further on,
    // such as the bad escape at column 23.
    const Case cases[] = {
        {"db_host = \"h\"\ndb_password = s3cretPW\n", "line 2, column 15",
         "Error while parsing value: could not determine value type",
         "a text must be written in double quotes"},
        {"db_tls = off\n", "line 1, column 10", "could not determine value type",
         "a text must be written in double quotes (db_tls = \"off\")"},
        {"db_host = \"a\"\ndb_host = \"s3cret\"\n", "line 2, column 11", "cannot redefine",
         "db_host is given twice"},
        {"db_host \"s3cret\"\n", "line 1, column 9", "expected '='",
         "a setting is written as key = value"},
        {"extra_ports = [\"/dev/a\" \"/dev/b\"]\n", "line 1, column 25",
         "expected comma or closing ']'", "separated by commas"},
        {"db_password = \"s3cret\\qPW\"\n", "line 1, column 23",
         "Error while parsing string: unknown escape sequence"},
        {"db_password = \"s3cretPW\n", "line 1, column 24",
         "Error while parsing string: unescaped control characters", "its closing \" is missing"},
        {"db_password = 12s3cretPW\n", "line 1, column 17", "expected decimal digit"},
        {"db_password = 99999999999999999999999\n", "line 1, column 38",
         "Error while parsing decimal integer: the value is not representable in 64 bits"},
        {"db_password = 's3cret' PW\n", "line 1, column 24", "expected a comment or whitespace"},
        {"s3cretPW\n", "line 1, column 9", "expected '='"},
        {"db_password = s3cr\n", "line 1, column 15", "could not determine value type"},
        {"db_password = tru\n", "line 1, column 18", "expected 'true'"},
    };
    for (const Case& c : cases) {
        write(c.text);
        try {
            load_settings(file, env());
            ADD_FAILURE() << "no SettingsError for " << c.text;
        } catch (const SettingsError& e) {
            const std::string msg = e.what();
            EXPECT_TRUE(msg.starts_with(file.string() + ": " + c.where + ": ")) << msg;
            EXPECT_NE(msg.find(c.what), std::string::npos) << msg;
            // Rows that leave plain empty pass here, since an empty text is found in any message.
            EXPECT_NE(msg.find(c.plain), std::string::npos) << msg;
            // These are fragments and not whole values, so a message that quotes a part of the
            // input is caught too.
            for (const char* secret : {"s3c", "cret", "PW", "9999", "saw"}) {
                EXPECT_EQ(msg.find(secret), std::string::npos) << msg;
            }
        }
    }
}

TEST_F(SettingsTest, ValueOfTheWrongKindNamesTheKeyAndTheKindItTakes) {
    struct Case {
        const char* line;
        const char* message;
    };
    // The kind decides and not the value: 3306.0 is refused although it equals a whole number.
    // List items are counted from 1, so the 7 is item 2.
    const Case cases[] = {
        {"db_port = 3306.0",
         "db_port: expected a whole number (a port, 1 to 65535), not a "
         "fraction number"},
        {"db_tls = false",
         "db_tls: expected a text in double quotes (\"auto\", \"required\" or "
         "\"off\"), not true or false"},
        {"smtp_server = [\"a\", \"b\"]",
         "smtp_server: expected a text in double quotes, not a list"},
        {"extra_ports = 5", "extra_ports: expected a list of texts, not a whole number"},
        {"extra_ports = [\"/dev/a\", 7]",
         "extra_ports: expected a list of texts, not a whole number (item 2 of the list)"},
        {"login_email = 2024-01-01", "login_email: expected a text in double quotes, not a date"},
    };
    for (const Case& c : cases) {
        // The other settings are complete, so the wrong kind is the one thing that can stop the
        // loading.
        write(std::string(kComplete) + c.line + "\n");
        try {
            load_settings(file, env(), names());
            ADD_FAILURE() << "no SettingsError for " << c.line;
        } catch (const SettingsError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
    // A whole number where a text goes, and a text that holds a port, are taken as ever.
    write(std::string(kComplete) + "db_port = \"3307\"\nlogin_password = 1234\n");
    const tarvik::Settings s = load_settings(file, env(), names());
    EXPECT_EQ(s.db_port, 3307);
    EXPECT_EQ(s.login_password, "1234");
}

TEST_F(SettingsTest, UnknownKeysAndVariablesWarnWithTheNearestKnownName) {
    // The keys stand in a different order here than in the expected warnings, which list them
    // alphabetically.
    write(std::string(kComplete) +
          "db_prot = 3307\ndb_tsl = \"off\"\npassword = \"x\"\ncolour = \"blue\"\n");
    vars = {{"TARVIK_DB_PROT", "3307"},
            {"TARVIK_SHEETKEY", "k"},
            {"TARVIK_DB_PORT", "3308"},        // a setting
            {"TARVIK_QUIT_WHEN_SHOWN", "1"}};  // read by the program itself
    const tarvik::Settings s = load_settings(file, env(), names());
    EXPECT_EQ(s.db_port, 3308);  // the unknown key changed nothing
    const std::string f = file.string();
    // Comparing the whole list also proves that the last two variables cause no warning. Warnings
    // about the file come before those about variables, and "colour", close to no known name, gets
    // a pointer to the example file in place of a suggestion.
    EXPECT_EQ(s.warnings,
              (std::vector<std::string>{
                  f + ": unknown setting colour (it is not read; settings.example.toml lists "
                      "the known ones)",
                  f + ": unknown setting db_prot; did you mean db_port?",
                  f + ": unknown setting db_tsl; did you mean db_tls?",
                  f + ": unknown setting password; did you mean db_password?",
                  "unknown variable TARVIK_DB_PROT; did you mean TARVIK_DB_PORT?",
                  "unknown variable TARVIK_SHEETKEY; did you mean TARVIK_SHEET_KEY?"}));

    // A mistyped required key: the failure names the missing key and the typo beside it.
    write(
        "db_hots = \"h\"\ndb_name = \"n\"\ndb_user = \"u\"\ndb_password = \"\"\n"
        "sheet_key = \"k\"\nservice_account_key = \"f\"\n");
    // Leftover variables would add their own warnings to the message.
    vars.clear();
    try {
        load_settings(file, env(), names());
        FAIL() << "expected SettingsError";
    } catch (const SettingsError& e) {
        const std::string msg = e.what();
        EXPECT_NE(msg.find("missing setting db_host"), std::string::npos) << msg;
        // After a throw there is no Settings to carry warnings, so the message itself has to hold
        // them.
        EXPECT_NE(msg.find("unknown setting db_hots; did you mean db_host?"), std::string::npos)
            << msg;
    }
}

}  // namespace

namespace {

// What a setup starts from: every value that can be read, where it came from, and the failure
// that start-up would report.
TEST_F(SettingsTest, GivenSettingsReadWhatThereIsWithoutRequiringAnything) {
    write("db_host = \"h\"\ndb_port = 3307\ndb_user = \"file-user\"\ncolour = 1\n");
    vars = {{"TARVIK_DB_USER", "env-user"}, {"TARVIK_SHEET_KEY", "k"}};
    tarvik::GivenSettings given = tarvik::given_settings(file, env(), names());
    EXPECT_EQ(given.settings.db_host, "h");
    EXPECT_EQ(given.settings.db_port, 3307);
    EXPECT_EQ(given.settings.db_user, "env-user");
    EXPECT_EQ(given.settings.sheet_key, "k");
    // db_user is set in both places: the variable supplies the value, and the key is listed under
    // both sources. The unknown key colour appears in neither list.
    EXPECT_EQ(given.from_environment, (std::vector<std::string>{"db_user", "sheet_key"}));
    EXPECT_EQ(given.in_file, (std::vector<std::string>{"db_host", "db_port", "db_user"}));
    // Missing settings do not throw here; the start-up message comes back as text, beginning with
    // db_name because db_host was given.
    EXPECT_TRUE(given.failure.starts_with("Settings incomplete:\n  missing setting db_name"))
        << given.failure;
    EXPECT_NE(given.failure.find("unknown setting colour"), std::string::npos);
    EXPECT_EQ(given.settings.warnings.size(), 1u);

    // Not TOML: the start-up's message, and the lines that are settings on their own.
    write(
        "db_host = \"h\"\ndb_name = iot\ndb_user = \"u\"\ndb_user = \"twice\"\n[s]\n"
        "db_password = \"p\"\n");
    // With no variables left, the values below can come only from the broken file or the defaults.
    vars.clear();
    given = tarvik::given_settings(file, env(), names());
    EXPECT_TRUE(given.failure.starts_with(file.string() + ": line 2, column ")) << given.failure;
    EXPECT_EQ(given.settings.db_host, "h");
    // The unquoted iot is no valid value, so this line is passed over while its neighbours are
    // still read.
    EXPECT_EQ(given.settings.db_name, "");
    // Of two lines for the same key, the first one stands.
    EXPECT_EQ(given.settings.db_user, "u");
    // The password follows the [s] header, so it belongs to that table and is not the top-level
    // setting.
    EXPECT_EQ(given.settings.db_password, "");

    // No file: the start-up's message, defaults.
    std::filesystem::remove(file);
    // The variables are still empty, so everything returned is a default.
    given = tarvik::given_settings(file, env(), names());
    EXPECT_TRUE(
        given.failure.starts_with("Settings incomplete:\n  " + file.string() + " not found"))
        << given.failure;
    EXPECT_EQ(given.settings.db_port, 3306);
    EXPECT_TRUE(given.in_file.empty());

    // A text checked before it is written: the same rules as the file's.
    EXPECT_EQ(tarvik::parse_settings(kComplete, file, env(), names()).db_host, "db.example");
    // The file no longer exists at this point, so the text must come from the argument. Unlike
    // given_settings, this call throws on missing keys.
    EXPECT_THROW(tarvik::parse_settings("db_host = \"h\"\n", file, env(), names()), SettingsError);
}

}  // namespace

// settings.example.toml shows every key, set or commented out, in the order of the keys' table:
// a new setting cannot be left out of it.
TEST(SettingsExample, ListsEveryKeyInTheTablesOrder) {
    std::ifstream example(std::filesystem::path(TARVIK_SOURCE_DIR) / "settings.example.toml");
    // Without this check, an unreadable file would look like one that lists no keys.
    ASSERT_TRUE(example.is_open());
    // Matches "db_port = 3306" and "# db_port = 3306" alike and captures db_port. A prose comment
    // has a space after its first word but no "=" next, so it is skipped.
    const std::regex setting(R"(^(?:# )?([a-z_]+) = )");
    std::vector<std::string> listed;
    for (std::string line; std::getline(example, line);) {
        std::smatch match;
        if (std::regex_search(line, match, setting)) listed.push_back(match[1]);
    }
    std::vector<std::string> keys;
    for (std::string_view key : tarvik::setting_keys()) keys.emplace_back(key);
    // Both order and count matter: a key that is absent, repeated, unknown or out of place makes
    // the lists differ.
    EXPECT_EQ(listed, keys);
}

// The setup form without its window: how Save reads the file it edits, and the line the database
// test adds for a localhost entry with a port.
#include "startup/setup_form.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tests/support/pty/ending_terminal.h"

namespace {

tarvik::Environment no_environment() {
    return [](const std::string&) { return std::optional<std::string>(); };
}

// Every field a new user must fill in; the database cannot be reached, which these tests need not.
setup::Values filled(const std::string& db_host) {
    return {{"db_host", db_host},
            {"db_port", "3306"},
            {"db_name", "tarvik"},
            {"db_user", "bridge"},
            {"db_password", "secret"},
            {"sheet_key", "abc123"},
            {"service_account_key", "key.json"}};
}

// Save edits the file in place: a read that fails part-way must not be taken for the whole file,
// or the rest of the settings would be lost when it is written back.
TEST(SetupForm, SaveRefusesAFileThatFailsPartWay) {
    const setup::Initial initial = setup::initial("missing-settings.toml", no_environment(), {});
    tarvik::testing::EndingTerminal terminal("db_host = \"h\"\nlogin_password = \"kept\"\n");
    const setup::Saved saved =
        setup::save(terminal.path(), initial, filled("127.0.0.1"), no_environment(), {});
    EXPECT_FALSE(saved.ok);
    EXPECT_NE(saved.problem.find(terminal.path() + ": cannot be read (Input/output error"),
              std::string::npos)
        << saved.problem;
}

// The database test says what start-up says of a port given to localhost, whatever it finds.
TEST(SetupForm, DatabaseTestWarnsOfAPortGivenToLocalhost) {
    const setup::Initial initial = setup::initial("missing-settings.toml", no_environment(), {});
    setup::Values values = filled("localhost:3307");
    const setup::Outcome outcome = setup::test_database(initial, values);
    EXPECT_NE(outcome.message.text.find(
                  "\nWarning: db_host: localhost is the local Unix socket, so the port 3307 is "
                  "not used; write 127.0.0.1:3307 to reach that port over TCP"),
              std::string::npos)
        << outcome.message.text;
    values["db_host"] = "127.0.0.1:1";
    EXPECT_EQ(setup::test_database(initial, values).message.text.find("Warning"),
              std::string::npos);
}

}  // namespace

// The one table of exit statuses (startup/exit_status.h) against the texts that name them: the
// service's usage, the window's usage, the manual pages, deploy.md's table and the unit's
// RestartPreventExitStatus.
#include "startup/exit_status.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "tests/support/process/process.h"

namespace {

namespace fs = std::filesystem;
using tarvik::startup::code;
using tarvik::startup::kExitStatuses;

std::string slurp(const fs::path& file) {
    std::ifstream in(file);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::set<int> all_statuses() {
    std::set<int> codes;
    for (const auto& row : kExitStatuses) codes.insert(code(row.status));
    return codes;
}

// The numbers that `pattern`'s first group matches in `text`.
std::set<int> numbers(const std::string& text, const std::string& pattern) {
    std::set<int> found;
    const std::regex re(pattern);
    for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator();
         ++it) {
        found.insert(std::stoi((*it)[1]));
    }
    return found;
}

// The part of `text` from `from` up to `to` (or the end).
std::string section(const std::string& text, const std::string& from, const std::string& to) {
    const auto start = text.find(from);
    if (start == std::string::npos) return {};
    const auto end = text.find(to, start + from.size());
    return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

TEST(ExitStatus, EveryStatusIsNamedWhereOperatorsReadThem) {
    const fs::path empty = fs::temp_directory_path();
    const tarvik::test::Split usage =
        tarvik::test::run_split(empty, "'" TARVIK_HEADLESS_PROGRAM "' --help");
    const std::string listed = section(usage.out, "Exit status:", "\n\n");
    ASSERT_FALSE(listed.empty()) << usage.out;
    EXPECT_EQ(numbers(listed, R"((?:: |, |\n)(\d+) [a-z])"), all_statuses()) << listed;

    for (const char* page : {"tarvik-iot-headless.1", "tarvik-iot.1"}) {
        SCOPED_TRACE(page);
        const std::string text = slurp(fs::path(TARVIK_SOURCE_DIR) / "packaging/man" / page);
        const std::string listed = section(text, ".SH EXIT STATUS", "\n.SH ");
        EXPECT_EQ(numbers(listed, R"(\.B (\d+)\n)"), all_statuses()) << listed;
    }

    const std::string deploy = slurp(fs::path(TARVIK_SOURCE_DIR) / "docs/deploy.md");
    const std::string table = section(deploy, "| Status | Meaning", "\n\n");
    EXPECT_EQ(numbers(table, R"(\n\| (\d+) \|)"), all_statuses()) << table;
}

// The unit does not restart the service after a status that waits for an edit.
TEST(ExitStatus, TheUnitRestartsOnlyWhereARestartMayMend) {
    std::set<int> wait_for_an_edit;
    for (const auto& row : kExitStatuses) {
        if (!row.restart_may_mend && row.status != tarvik::startup::ExitStatus::stopped) {
            wait_for_an_edit.insert(code(row.status));
        }
    }
    const std::string unit =
        slurp(fs::path(TARVIK_SOURCE_DIR) / "packaging/tarvik-iot@.service.in");
    std::smatch line;
    ASSERT_TRUE(
        std::regex_search(unit, line, std::regex(R"(\nRestartPreventExitStatus=([^\n]*))")));
    std::istringstream listed(line[1].str());
    std::set<int> prevented;
    for (int status = 0; listed >> status;) prevented.insert(status);
    EXPECT_EQ(prevented, wait_for_an_edit);
}

}  // namespace

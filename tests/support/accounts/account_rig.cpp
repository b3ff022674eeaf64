/*
 * Runs a Python service as a child process and steers it through files in one directory. The
 * constructor spawns the child and polls for a "ready" file, whose text is the port. After that
 * the setters write sheet.json and control.json, and the counts are read back from counts.json.
 * Failures and the delay live in the object, and each change to them writes control.json anew in
 * full. The destructor stops the child before it removes a directory the constructor made.
 */
#include "tests/support/accounts/account_rig.h"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace tarvik::test {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

std::string read_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The text goes to a file beside the target and is renamed over it, so a process that opens the
// target meanwhile finds the old text or the new, not half of one. Both names share a directory
// because a rename cannot cross file systems.
void write_atomic(const fs::path& file, const std::string& text) {
    const fs::path tmp = file.string() + ".rig.tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << text;
        // Flushed by hand: the stream's destructor would swallow a write error, and the rename
        // would then put a cut file in place.
        if (!out.flush()) throw std::runtime_error("Cannot write " + tmp.string());
    }
    fs::rename(tmp, file);
}

fs::path make_temp_dir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/tarvik-accounts-XXXXXX";
    // mkdtemp overwrites the six X's in the string itself, so afterwards pattern holds the real
    // name.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("Cannot make a temporary directory");
    return pattern;
}

const char* kind_name(AccountService::Kind kind) {
    switch (kind) {
        case AccountService::Kind::token:
            return "token";
        case AccountService::Kind::spreadsheet:
            return "spreadsheet";
        case AccountService::Kind::values:
            return "values";
        case AccountService::Kind::cell:
            return "cell";
    }
    return "other";
}

// HTTP failures become JSON numbers and a drop becomes a string, e.g. http404 gives 404 and drop
// gives "drop".
json failure_value(AccountService::Failure failure) {
    switch (failure) {
        case AccountService::Failure::http403:
            return 403;
        case AccountService::Failure::http404:
            return 404;
        case AccountService::Failure::http500:
            return 500;
        case AccountService::Failure::drop:
            return "drop";
    }
    return 500;
}

// Waits up to `limit` for the child to end; true when it has.
bool reap(pid_t pid, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (true) {
        int status = 0;
        const pid_t r = waitpid(pid, &status, WNOHANG);
        // ECHILD means there is no such child left to wait for, so it counts as ended. The
        // deadline is checked after this, so even a zero limit looks once.
        if (r == pid || (r < 0 && errno == ECHILD)) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace

AccountService::AccountService(fs::path dir) : dir_(std::move(dir)) {
    if (dir_.empty()) {
        dir_ = make_temp_dir();
        own_dir_ = true;
    }
    fs::create_directories(dir_);
    // canonical() needs an existing path, so it comes after create_directories().
    dir_ = fs::canonical(dir_);
    // Leftovers of an earlier run in the same directory must go before the spawn: an old "ready"
    // would end the wait below at once with an old port, and an old control.json would disagree
    // with the empty failures_.
    fs::remove(dir_ / "ready");
    fs::remove(dir_ / "control.json");

    const std::string python = "/usr/bin/python3";
    const std::string script = TARVIK_ACCOUNT_SERVICE_SCRIPT;
    const std::string dir_text = dir_.string();
    const std::string log = (dir_ / "service.log").string();
    // These pointers lead into the strings above, which must stay alive and unchanged until
    // posix_spawn returns.
    std::vector<char*> argv = {const_cast<char*>(python.c_str()), const_cast<char*>(script.c_str()),
                               const_cast<char*>(dir_text.c_str()),
                               const_cast<char*>("--exit-with-parent"), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The actions run in the order they were added, so stderr is copied from stdout once that
    // already leads to the log.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    const int rc = posix_spawn(&pid_, python.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number itself, and pid_ has no defined value after a failure.
    if (rc != 0) {
        pid_ = -1;
        throw std::runtime_error("Cannot start " + python + " " + script);
    }

    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!fs::exists(dir_ / "ready")) {
        int status = 0;
        // This waitpid also reaps the child, so pid_ is cleared to keep a later stop() from
        // signalling a number that may be reused.
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            throw std::runtime_error("The account service ended at start-up:\n" + read_file(log));
        }
        if (std::chrono::steady_clock::now() >= end) {
            // A constructor that throws gets no destructor call, so the running child is ended
            // here.
            stop();
            throw std::runtime_error("The account service did not start within 30 s:\n" +
                                     read_file(log));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    port_ = static_cast<std::uint16_t>(std::stoi(read_file(dir_ / "ready")));
}

AccountService::~AccountService() {
    stop();
    // The variable keeps the directory whatever its value, even an empty one. A directory passed
    // in by the caller always stays.
    if (own_dir_ && !std::getenv("ACCOUNT_RIG_KEEP_DIR")) {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
}

void AccountService::stop() {
    // The guard matters beyond repeated calls: kill() with -1 would signal every process the user
    // may signal, and with 0 the whole process group.
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    if (!reap(pid_, std::chrono::seconds(5))) {
        kill(pid_, SIGKILL);
        reap(pid_, std::chrono::seconds(5));
    }
    pid_ = -1;
}

std::string AccountService::api_url() const {
    return "https://127.0.0.1:" + std::to_string(port_) + "/v4";
}

std::string AccountService::token_uri() const {
    return "https://127.0.0.1:" + std::to_string(port_) + "/token";
}

void AccountService::apply(Settings& settings) const {
    settings.service_account_key = key_file().string();
    settings.sheet_key = sheet_key();
    settings.sheets_api_url = api_url();
    settings.tls_ca_file = ca_file().string();
}

void AccountService::set_sheet(const std::string& title, const Rows& rows) {
    set_sheets({{title, rows}});
}

void AccountService::set_sheets(const std::vector<std::pair<std::string, Rows>>& sheets) {
    json list = json::array();
    // The nested braces of string-keyed pairs become a JSON object, so each sheet is {"title":
    // ..., "rows": [[...]]}, in the order given.
    for (const auto& [title, rows] : sheets) list.push_back({{"title", title}, {"rows", rows}});
    write_atomic(dir_ / "sheet.json", json{{"sheets", list}}.dump(2));
}

// A kind holds one failure at a time: a second call for it replaces the first, while other kinds
// keep theirs.
void AccountService::fail(Kind kind, Failure failure) {
    failures_[kind] = failure;
    write_control();
}

// The delay is untouched and is written out again with the empty failure list.
void AccountService::clear_failures() {
    failures_.clear();
    write_control();
}

void AccountService::set_delay(double seconds) {
    delay_ = seconds;
    write_control();
}

void AccountService::write_control() const {
    json fail = json::object();
    for (const auto& [kind, failure] : failures_) fail[kind_name(kind)] = failure_value(failure);
    // Both settings go out together because the file is replaced whole. After fail(cell, http500)
    // with no delay it holds {"delay":0.0,"fail":{"cell":500}}.
    write_atomic(dir_ / "control.json", json{{"fail", fail}, {"delay", delay_}}.dump());
}

AccountService::Counts AccountService::read_counts() const {
    const json j = json::parse(read_file(dir_ / "counts.json"));
    Counts c;
    c.token = j.value("token", 0);
    c.spreadsheet = j.value("spreadsheet", 0);
    c.values = j.value("values", 0);
    c.cell = j.value("cell", 0);
    c.other = j.value("other", 0);
    c.total = j.value("total", 0);
    return c;
}

// The file's counts are not reset; the baseline is subtracted instead. With 7 token requests at
// reset_counts() and 9 in the file now, token is 2.
AccountService::Counts AccountService::counts() const {
    Counts c = read_counts();
    c.token -= baseline_.token;
    c.spreadsheet -= baseline_.spreadsheet;
    c.values -= baseline_.values;
    c.cell -= baseline_.cell;
    c.other -= baseline_.other;
    c.total -= baseline_.total;
    return c;
}

void AccountService::reset_counts() {
    baseline_ = read_counts();
}

}  // namespace tarvik::test

/*
 * Runs a Python SMTP server as a child process and reads back what it recorded. Results come
 * through a temporary directory: the server's output goes to a log there, a ready file reports its
 * port, and JSON line files hold the messages and connections. The constructor returns once the
 * ready file exists; the accessors parse the record files afresh on each call, and the destructor
 * stops the child before deleting the directory.
 */
#include "tests/support/smtp/smtp_rig.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

extern char** environ;

namespace tarvik::test {
namespace {

std::filesystem::path make_temp_dir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tarvik-smtp-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("smtp rig: mkdtemp failed");
    return pattern;
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::vector<nlohmann::json> read_lines(const std::filesystem::path& path) {
    std::vector<nlohmann::json> records;
    // A file not there yet gives no lines and so an empty result.
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        // A line still being written has no LF yet and fails to parse: stop there.
        try {
            records.push_back(nlohmann::json::parse(line));
        } catch (const nlohmann::json::parse_error&) {
            break;
        }
    }
    return records;
}

std::string text(const nlohmann::json& record, const char* key) {
    const auto it = record.find(key);
    // Absent and null both become an empty string; a value of another type throws.
    return it == record.end() || it->is_null() ? std::string() : it->get<std::string>();
}

}  // namespace

SmtpRig::SmtpRig(Options options) : options_(std::move(options)), dir_(make_temp_dir()) {
    std::vector<std::string> args = {"/usr/bin/python3",
                                     TARVIK_SMTP_SERVER_SCRIPT,
                                     "--dir",
                                     dir_.string(),
                                     "--host",
                                     options_.host,
                                     "--port",
                                     std::to_string(options_.port)};
    for (const auto& [login, password] : options_.users) {
        args.push_back("--user");
        args.push_back(login + ":" + password);
    }
    if (!options_.starttls) args.push_back("--no-starttls");
    if (!options_.auth) args.push_back("--no-auth");
    // Pointers are taken only now that args is complete: growing the vector could move the strings
    // they point into.
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);

    const std::string log = (dir_ / "server.log").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Runs after the open above, so errors land in the same log, which becomes the exception text
    // if the server does not start.
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    const int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn() returns its error instead of setting errno. The destructor does not run after
    // a throw here, so the directory is removed by hand.
    if (rc != 0) {
        pid_ = -1;
        std::filesystem::remove_all(dir_);
        throw std::runtime_error("smtp rig: cannot start /usr/bin/python3");
    }

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (!std::filesystem::exists(dir_ / "ready")) {
        int status = 0;
        // Notices a server that died at once instead of waiting out the 15 s, and reaps it.
        const bool ended = waitpid(pid_, &status, WNOHANG) == pid_;
        if (ended || std::chrono::steady_clock::now() > deadline) {
            if (!ended) {
                kill(pid_, SIGKILL);
                waitpid(pid_, nullptr, 0);
            }
            pid_ = -1;
            const std::string output = read_file(log);
            std::filesystem::remove_all(dir_);
            throw std::runtime_error("smtp rig: server did not start: " + output);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The port the server reports, not the requested one, is what server() hands out.
    port_ = std::stoi(read_file(dir_ / "ready"));
}

std::string SmtpRig::server() const {
    const bool ipv6 = options_.host.find(':') != std::string::npos;
    // "::1" with port 2525 gives "[::1]:2525"; without brackets the port could not be told from
    // the address.
    return (ipv6 ? "[" + options_.host + "]" : options_.host) + ":" + std::to_string(port_);
}

SmtpRig::~SmtpRig() {
    // kill() with -1 would signal every process the user may signal.
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        int status = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    std::error_code ignored;
    // The error_code form reports a failure without throwing, as a destructor must not throw.
    std::filesystem::remove_all(dir_, ignored);
}

std::vector<SmtpMessage> SmtpRig::messages() const {
    std::vector<SmtpMessage> result;
    for (const auto& record : read_lines(dir_ / "messages.jsonl")) {
        SmtpMessage m;
        m.connection = record.value("connection", 0);
        m.tls = record.value("tls", false);
        m.auth_user = text(record, "auth_user");
        m.mail_from = text(record, "mail_from");
        // at() throws when the key is missing, unlike value() and text(), which fall back to a
        // default.
        for (const auto& to : record.at("rcpt_tos")) m.rcpt_tos.push_back(to.get<std::string>());
        m.data = text(record, "data");
        m.subject = text(record, "subject");
        m.from = text(record, "from");
        m.to = text(record, "to");
        m.date = text(record, "date");
        m.message_id = text(record, "message_id");
        m.content_type = text(record, "content_type");
        m.body = text(record, "body");
        result.push_back(std::move(m));
    }
    return result;
}

int SmtpRig::connections() const {
    // Counts the lines that parse, so one still being written is left out until it is complete.
    return static_cast<int>(read_lines(dir_ / "connections.jsonl").size());
}

}  // namespace tarvik::test

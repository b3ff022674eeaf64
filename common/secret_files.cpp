#include "common/secret_files.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <toml++/toml.h>

#include <cerrno>
#include <fstream>
#include <iterator>

#include "datafiles/literal.h"

namespace tarvik {
namespace {

// The name as a shell word: quoted when it holds anything but plain path characters.
std::string shell_word(const std::string& name) {
    const bool plain = name.find_first_not_of(
                           "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                           "0123456789._/-+") == std::string::npos;
    if (plain) return name;
    std::string out = "'";
    for (char c : name) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

std::string user_name(uid_t uid) {
    passwd entry{};
    passwd* found = nullptr;
    char buffer[4096];
    if (getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr)
        return found->pw_name;
    return std::to_string(uid);
}

std::optional<FileFacts> facts_of(const std::filesystem::path& file) {
    struct stat info {};
    if (file.empty() || ::stat(file.c_str(), &info) != 0) return std::nullopt;
    return FileFacts{info.st_uid, info.st_gid, group_name(info.st_gid), info.st_mode & 07777};
}

// The command that leaves the file readable by the runner's user, and its group, alone.
std::string fix_command(const std::string& name, const FileFacts& f, const Runner& runner) {
    const std::string file = shell_word(name);
    if (runner.uid == 0) {
        // Root reads it anyway: a group that may read it keeps that.
        return (f.mode & S_IRGRP) != 0 && f.group != 0 ? "chmod 640 " + file : "chmod 600 " + file;
    }
    if (f.owner == runner.uid) return "chmod 600 " + file;
    if (f.group == runner.gid) return "chmod 640 " + file;
    return "chgrp " + shell_word(runner.group) + " " + file + " && chmod 640 " + file;
}

std::string whole_file(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool non_empty_text(const toml::table& table, const char* key) {
    const toml::node* node = table.get(key);
    if (node == nullptr) return false;
    const toml::value<std::string>* text = node->as_string();
    return text == nullptr || !text->get().empty();
}

// Whether a settings file holds a password.
bool settings_hold_secret(const std::filesystem::path& file) {
    try {
        const toml::table table = toml::parse_file(file.string());
        return non_empty_text(table, "db_password") || non_empty_text(table, "login_password");
    } catch (const toml::parse_error&) {
        return true;
    }
}

// Whether email.txt's account entry holds a password (Senha).
bool email_file_holds_secret(const std::filesystem::path& file) {
    try {
        const datafiles::LiteralValue list = datafiles::read_literal_file(file);
        if (list.kind() != datafiles::Kind::list || list.size() == 0) return false;
        const datafiles::LiteralValue account = list.at(0);
        if (account.kind() != datafiles::Kind::map) return false;
        const std::optional<datafiles::LiteralValue> senha = account.find("Senha");
        return senha && (senha->kind() != datafiles::Kind::text || !senha->as_text().empty());
    } catch (const std::exception&) {
        return true;
    }
}

// A service-account key record holds its private key in the field private_key.
bool key_file_holds_secret(const std::filesystem::path& file) {
    return whole_file(file).find("\"private_key\"") != std::string::npos;
}

using HoldsSecret = bool (*)(const std::filesystem::path&);

std::optional<std::string> check(const std::filesystem::path& file, HoldsSecret holds_secret,
                                 const Runner& runner) {
    if (std::optional<std::string> denied = permission_problem(file)) return "Warning: " + *denied;
    const std::optional<FileFacts> facts = facts_of(file);
    if (!facts || !holds_secret(file)) return std::nullopt;
    return judge_secret_file(file.string(), *facts, runner);
}

}  // namespace

std::string group_name(gid_t gid) {
    group entry{};
    group* found = nullptr;
    char buffer[4096];
    if (getgrgid_r(gid, &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr)
        return found->gr_name;
    return std::to_string(gid);
}

Runner running_as() {
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    return Runner{uid, gid, user_name(uid), group_name(gid)};
}

std::optional<std::string> judge_secret_file(const std::string& name, const FileFacts& facts,
                                             const Runner& runner) {
    std::string readers;
    if ((facts.mode & S_IROTH) != 0) {
        readers = "every user";
    } else if ((facts.mode & S_IRGRP) != 0 && facts.group != runner.gid && runner.uid != 0) {
        readers = "the group " + facts.group_name;
    } else {
        return std::nullopt;
    }
    return "Warning: " + name + " holds secrets and can be read by " + readers +
           "; make it private with: " + fix_command(name, facts, runner);
}

std::string permission_denied(const std::string& name, const std::optional<FileFacts>& facts,
                              const Runner& runner) {
    std::string line = name + " cannot be read by the user " + runner.user +
                       " that runs the program (permission denied)";
    if (facts) line += "; let it read the file with: " + fix_command(name, *facts, runner);
    return line;
}

std::optional<std::string> permission_problem(const std::filesystem::path& file) {
    if (file.empty()) return std::nullopt;
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd >= 0) {
        ::close(fd);
        return std::nullopt;
    }
    if (errno != EACCES) return std::nullopt;
    return permission_denied(file.string(), facts_of(file), running_as());
}

std::vector<std::string> secret_file_warnings(const std::filesystem::path& settings_file,
                                              const std::string& service_account_key) {
    const Runner runner = running_as();
    const struct {
        std::filesystem::path file;
        HoldsSecret holds_secret;
    } files[] = {
        {settings_file, settings_hold_secret},
        {"email.txt", email_file_holds_secret},
        {service_account_key, key_file_holds_secret},
    };
    std::vector<std::string> warnings;
    for (const auto& f : files) {
        if (std::optional<std::string> warning = check(f.file, f.holds_secret, runner))
            warnings.push_back(std::move(*warning));
    }
    return warnings;
}

}  // namespace tarvik

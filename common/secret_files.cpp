#include "common/secret_files.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/text.h"

namespace tarvik {
namespace {

std::optional<FileFacts> facts_of(const std::filesystem::path& file) {
    struct stat info {};
    if (file.empty() || ::stat(file.c_str(), &info) != 0) return std::nullopt;
    return FileFacts{info.st_uid, info.st_gid, group_name(info.st_gid), info.st_mode & 07777,
                     user_name(info.st_uid)};
}

// Whether the file belongs to someone else than the runner's user and root.
bool foreign_owner(const FileFacts& f, const Runner& runner) {
    return f.owner != runner.uid && f.owner != 0;
}

// The command that leaves the file to the runner's user or root, readable by them and the
// runner's group alone, and writable by no one else.
std::string fix_command(const std::string& name, const FileFacts& f, const Runner& runner) {
    const std::string file = text::shell_word(name);
    const std::string group = text::shell_word(runner.group);
    if (runner.uid == 0) {
        // Root reads it anyway: a group that may read it keeps that.
        const std::string mode =
            (f.mode & S_IRGRP) != 0 && f.group != 0 ? "chmod 640 " : "chmod 600 ";
        return (foreign_owner(f, runner) ? "chown root " + file + " && " : "") + mode + file;
    }
    if (f.owner == runner.uid) return "chmod 600 " + file;
    if (foreign_owner(f, runner))
        return "chown root:" + group + " " + file + " && chmod 640 " + file;
    if (f.group == runner.gid) return "chmod 640 " + file;
    return "chgrp " + group + " " + file + " && chmod 640 " + file;
}

// Who besides the runner's user and group may read (`read`) or change the file: every user,
// another group, or nobody (""). Root reads every file anyway, so a group's reading is left to it.
std::string others_who_may(const FileFacts& f, const Runner& runner, bool read) {
    if ((f.mode & (read ? S_IROTH : S_IWOTH)) != 0) return "every user";
    const bool group = (f.mode & (read ? S_IRGRP : S_IWGRP)) != 0 && f.group != runner.gid;
    if (group && (!read || runner.uid != 0)) return "the group " + f.group_name;
    return "";
}

}  // namespace

std::string user_name(uid_t uid) {
    passwd entry{};
    passwd* found = nullptr;
    char buffer[4096];
    if (getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr)
        return found->pw_name;
    return std::to_string(uid);
}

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
    std::vector<std::string> found;
    if (foreign_owner(facts, runner)) {
        const std::string owner =
            facts.owner_name.empty() ? std::to_string(facts.owner) : facts.owner_name;
        found.push_back("belongs to the user " + owner + " (who may read and change it)");
    }
    const std::string readers = others_who_may(facts, runner, true);
    const std::string writers = others_who_may(facts, runner, false);
    if (!readers.empty() && readers == writers) {
        found.push_back("can be read and changed by " + readers);
    } else {
        if (!readers.empty()) found.push_back("can be read by " + readers);
        if (!writers.empty()) found.push_back("can be changed by " + writers);
    }
    if (found.empty()) return std::nullopt;
    std::string line = "Warning: " + name + " holds secrets";
    for (const std::string& f : found) line += " and " + f;
    return line + "; make it private with: " + fix_command(name, facts, runner);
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
    const int fd = ::open(file.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd >= 0) {
        ::close(fd);
        return std::nullopt;
    }
    if (errno != EACCES) return std::nullopt;
    return permission_denied(file.string(), facts_of(file), running_as());
}

std::optional<std::string> secret_file_warning(const std::filesystem::path& file,
                                               const HoldsSecret& holds_secret,
                                               const Runner& runner) {
    if (std::optional<std::string> denied = permission_problem(file)) return "Warning: " + *denied;
    const std::optional<FileFacts> facts = facts_of(file);
    if (!facts || !holds_secret(file)) return std::nullopt;
    return judge_secret_file(file.string(), *facts, runner);
}

}  // namespace tarvik

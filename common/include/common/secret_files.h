// Secret files: who may read and change a file that holds secrets; which files hold them, and
// when, is start-up's (startup/secret_files.h). A file must be readable by the program and by
// nobody else than the user and the group it runs as, and changeable by nobody else.
//
// settings.toml (when it holds db_password or login_password), email.txt (when its account entry
// holds a Senha) and the service-account key file (when it holds a private_key) are judged by
// who besides the program's own user and group can read them, and who can change them (whoever
// may rewrite db_host or smtp_server can send the password elsewhere). A service's recipe, the
// file owned by root with the program's group and mode 0640 (root:tarvik 0640 read by the user
// tarvik), is right and gets no line. A file that belongs to a user other than the program's and
// root, that every user can read or change, or that a group other than the program's can read or
// change, gets one warning line that names it, what is wrong, and the command that fixes that
// case: `chmod 600` when the program's user owns the file, else `chmod 640` (with a `chgrp` to the
// program's group first when the file has another group, and a `chown root:<group>` when it
// belongs to another user). The program still starts. When it runs as root, which reads every
// file anyway, a group's reading is left as it is; a file of another user, one that every user
// can read, and one that every user or another group can change are warned about. A file that the
// program may not open gets a line that says "permission denied", names the user it runs as and
// gives the command that lets it read the file. A file that does not exist gets no line: the
// lines about the missing file say enough. A file that cannot be parsed is judged as if it held a
// secret.
//
// Threads: functions of the file system and the user database; any thread.
// Failures: none; a file whose mode cannot be read is skipped.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tarvik {

// Who the program runs as: its effective user and group, by name (by number when the system has
// no name for it).
struct Runner {
    uid_t uid = 0;
    gid_t gid = 0;
    std::string user;
    std::string group;
};
Runner running_as();

// The name of a user or a group (its number when the system has no name for it).
std::string user_name(uid_t uid);
std::string group_name(gid_t gid);

// What the judgement needs to know of a file.
struct FileFacts {
    uid_t owner = 0;
    gid_t group = 0;
    std::string group_name;  // the name of `group`
    mode_t mode = 0;         // its permission bits
    std::string owner_name;  // the name of `owner`; its number when empty
};

// The warning for a file that holds secrets, or nothing when it belongs to the runner's user or
// root and only they and the runner's group may read and change it.
std::optional<std::string> judge_secret_file(const std::string& name, const FileFacts& facts,
                                             const Runner& runner);

// The line for a file that the runner may not open: "NAME cannot be read by the user U that runs
// the program (permission denied)", and the command that lets it read the file when its facts
// are known.
std::string permission_denied(const std::string& name, const std::optional<FileFacts>& facts,
                              const Runner& runner);

// permission_denied() for `file` when the program may not open it (EACCES), else nothing.
std::optional<std::string> permission_problem(const std::filesystem::path& file);

// Whether a file holds a secret (the rules of each file are start-up's: startup/secret_files.h).
using HoldsSecret = std::function<bool(const std::filesystem::path&)>;

// The warning for `file`, beginning "Warning: ": permission_denied() when the program may not
// open it, else judge_secret_file() when `holds_secret` says it holds one; nothing for a file
// that does not exist or is right.
std::optional<std::string> secret_file_warning(const std::filesystem::path& file,
                                               const HoldsSecret& holds_secret,
                                               const Runner& runner);

}  // namespace tarvik

/*
 * Reports on the key file that a setting names, and gives the program a copy of it with mode 0600.
 * key_facts only looks; private_copy changes the disk, through write_new_private, which tells a
 * taken name apart from a real failure so that the next name can be tried. Problems come back to
 * the caller as text, most with the system's reason from errno.
 */
#include "startup/setup_key.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "account/Sheets_Func.h"
#include "common/secret_files.h"

namespace setup {
namespace {

namespace fs = std::filesystem;

// Reads errno, so it must run before a call that may change it, such as the close() and unlink()
// in write_new_private.
std::string system_error(const std::string& what, const fs::path& file) {
    return what + " " + file.string() + ": " + std::strerror(errno);
}

// Writes `content` into a new file `target` that only its owner may read; false when the name is
// taken, which is not a failure.
bool write_new_private(const fs::path& target, const std::string& content, std::string& problem) {
    // O_EXCL makes the test for the name and the creation one step, so an existing file or link is
    // not written over. The mode is set at creation, which leaves no moment when others could open
    // the file.
    const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (errno != EEXIST) problem = system_error("Cannot create", target);
        return false;
    }
    std::size_t done = 0;
    while (done < content.size()) {
        // write() may take less than it is given: if 1500 of 2000 bytes go first, the next call
        // sends 500 from offset 1500.
        const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    const bool written = done == content.size() && ::fsync(fd) == 0;
    if (!written) problem = system_error("Cannot write", target);
    ::close(fd);
    // A partial file left here would hold the name, and a later attempt would skip to the next
    // one.
    if (!written) ::unlink(target.c_str());
    return written;
}

}  // namespace

KeyFacts key_facts(const std::string& setting) {
    KeyFacts facts;
    if (setting.empty()) return facts;
    try {
        facts.client_email = Sheets_Func::key_client_email(setting);
    } catch (const std::exception& e) {
        // The problem is kept and the function goes on, so the file's mode is judged even when the
        // key gives no email.
        facts.problem = e.what();
    }
    struct stat info {};
    if (::stat(setting.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
        const tarvik::FileFacts file{info.st_uid, info.st_gid, tarvik::group_name(info.st_gid),
                                     static_cast<mode_t>(info.st_mode & 07777),
                                     tarvik::user_name(info.st_uid)};
        facts.exposed = tarvik::judge_secret_file(setting, file, tarvik::running_as()).has_value();
    }
    return facts;
}

Copied private_copy(const std::string& setting, const fs::path& directory) {
    std::error_code ec;
    // Both paths are resolved the same way, links included, so a relative path or a link compares
    // by its real directory.
    const fs::path source = fs::weakly_canonical(fs::absolute(setting, ec), ec);
    const fs::path here = fs::weakly_canonical(directory, ec);
    if (source.parent_path() == here) {
        // Already beside the program: made private where it is.
        if (::chmod(source.c_str(), 0600) != 0) {
            return {false, "", system_error("Cannot change the mode of", source)};
        }
        return {true, source.filename().string(), ""};
    }
    std::ifstream in(source, std::ios::binary);
    if (!in.is_open()) return {false, "", system_error("Cannot read", source)};
    const std::string content((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
    if (in.bad()) return {false, "", "Cannot read " + source.string()};

    const std::string stem = source.stem().string();
    const std::string extension = source.extension().string();
    // For key.json the names tried are key.json, key-2.json and so on to key-99.json; only a taken
    // name, which leaves problem empty, leads to the next.
    for (int n = 1; n < 100; ++n) {
        const std::string name =
            n == 1 ? source.filename().string() : stem + "-" + std::to_string(n) + extension;
        std::string problem;
        if (write_new_private(here / name, content, problem)) return {true, name, ""};
        if (!problem.empty()) return {false, "", problem};
    }
    return {false, "", "No free name for the copy in " + here.string()};
}

}  // namespace setup

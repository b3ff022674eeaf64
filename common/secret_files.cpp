#include "common/secret_files.h"

#include <sys/stat.h>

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

}  // namespace

std::vector<std::string> readable_by_others(const std::filesystem::path& file) {
    struct stat info {};
    if (file.empty() || ::stat(file.c_str(), &info) != 0) return {};
    if ((info.st_mode & (S_IRGRP | S_IROTH)) == 0) return {};
    const std::string name = file.string();
    return {"Warning: " + name + " holds secrets and can be read by " +
            ((info.st_mode & S_IROTH) != 0 ? "every user" : "its group") +
            "; make it private with: chmod 600 " + shell_word(name)};
}

std::vector<std::string> secret_file_warnings(const std::filesystem::path& settings_file,
                                              const std::string& service_account_key) {
    std::vector<std::string> warnings;
    for (const std::filesystem::path& file : {settings_file, std::filesystem::path("email.txt"),
                                              std::filesystem::path(service_account_key)}) {
        for (std::string& warning : readable_by_others(file))
            warnings.push_back(std::move(warning));
    }
    return warnings;
}

}  // namespace tarvik

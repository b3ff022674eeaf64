// Secret files: the start-up check that the files holding secrets are private to their owner.
//
// settings.toml (passwords may be written there), email.txt (the SMTP password) and the
// service-account key file (the private key) should be readable by their owner alone. A file that
// its group or others may read gets one warning line that names it and the chmod that fixes it;
// the program still starts. A file that does not exist gets no warning: the lines about the
// missing file say enough.
//
// Threads: pure functions of the file system; any thread.
// Failures: none; a file whose mode cannot be read is skipped.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tarvik {

// The warning for `file`, or nothing when it is private or missing.
std::vector<std::string> readable_by_others(const std::filesystem::path& file);

// The warnings for settings.toml, email.txt and the key file named by `service_account_key`
// (relative names from the working directory), in this order.
std::vector<std::string> secret_file_warnings(const std::filesystem::path& settings_file,
                                              const std::string& service_account_key);

}  // namespace tarvik

// Which of the program's files hold secrets, and the start-up's warnings about them: settings.toml
// when it holds db_password or login_password, email.txt when its account entry holds a Senha,
// the service-account key file when it holds a private_key. Who may read or change such a file is
// judged by common/secret_files.h; a file that cannot be parsed is judged as if it held a secret.
//
// Threads: any thread. Failures: none; a file that does not exist gets no line.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tarvik::startup {

// The lines for settings.toml, email.txt and the key file named by `service_account_key`
// (relative names from the working directory), in this order; each warning begins "Warning: ".
std::vector<std::string> secret_file_warnings(const std::filesystem::path& settings_file,
                                              const std::string& service_account_key);

}  // namespace tarvik::startup

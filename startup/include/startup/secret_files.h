// Which of the program's files hold secrets, and the start-up's warnings about them: settings.toml
// when it holds a secret setting (db_password, login_password: the secret rows of
// common/setting_table.h) with a value, as the settings' load found it (Settings::secrets_in_file;
// the file is not read again), email.txt when its account entry holds a Senha,
// the service-account key file when it holds a private_key. Who may read or change such a file is
// judged by common/secret_files.h; a file that cannot be parsed is judged as if it held a secret.
//
// Threads: any thread. Failures: none; a file that does not exist gets no line.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "common/settings.h"

namespace tarvik::startup {

// The lines for `settings_file` (the file `settings` were loaded from), email.txt and the key file
// named by settings.service_account_key (relative names from the working directory), in this
// order; each warning begins "Warning: ".
std::vector<std::string> secret_file_warnings(const std::filesystem::path& settings_file,
                                              const Settings& settings);

}  // namespace tarvik::startup

// Setup key: what the setup dialog tells about the service-account key file chosen, and the
// private copy it offers to keep.
//
// key_facts() reads the key's client_email (the address the account sheet is shared with) and
// judges who besides the program's user and group can read the file, as start-up does
// (common/secret_files.h). private_copy() copies the key into the working directory as a file
// only its owner may read (0600), under the key's own name or, when that name is taken by another
// file, the first free "NAME-2.json", "NAME-3.json", ...; a key already in the working directory
// is not copied but made private where it is.
//
// Threads: any; they read and write files only.
// Failures: none throws; a failure is in the result, in words for the person at the dialog.
#pragma once

#include <filesystem>
#include <string>

namespace setup {

struct KeyFacts {
    std::string client_email;  // "" when the file is no usable key
    std::string problem;       // why there is no client_email; "" when there is one
    bool exposed = false;      // others than the program's user and group may read it
};

// `setting` as the setting service_account_key names it (relative to the working directory).
KeyFacts key_facts(const std::string& setting);

struct Copied {
    bool ok = false;
    std::string setting;  // what service_account_key names now: the copy, relative
    std::string problem;  // why not, when !ok
};

// Keeps a private copy of the key `setting` names in `directory` (the working directory).
Copied private_copy(const std::string& setting, const std::filesystem::path& directory);

}  // namespace setup

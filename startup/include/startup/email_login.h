// E-mail login: the SMTP login (also the e-mails' sender) and its password, as the setup dialog
// shows and saves them, and their test.
//
// They live in email.txt, the values of `Usuario` and `Senha` in its first entry (the account).
// edit_email_account() changes those two values in the text where they stand, in the file's own
// notation (datafiles/literal.h): comments, the other entries, the way every other value is
// written (a text between three quotes too) stay as they are; a key the entry lacks is added at
// its start. The result is read back and must hold the new values and otherwise the same
// entries, or nothing is written. A file that cannot be read in the notation is never written.
// write_email_file() replaces the file atomically (common/settings_file.h) and keeps it readable
// by its owner only (0600) when the program's user owns it. test_email_server() logs in at the
// SMTP server of the fields and sends nothing (relay/smtp_login.h).
//
// Threads: any; test_email_server() waits on the network and belongs on a thread of its own.
// Failures: none throws; a failure is in the result, in words for the person at the dialog, and
// never quotes email.txt (it holds a password).
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "startup/setup_form.h"

namespace setup {

struct EmailAccount {
    bool exists = false;
    std::string login;     // Usuario
    std::string password;  // Senha
    std::string problem;   // why the file cannot be read, without its content; "" when it can
};
EmailAccount read_email_account(const std::filesystem::path& file);

// The text with the account's two values replaced, or the reason it cannot be edited.
struct EmailEdit {
    std::optional<std::string> text;
    std::string problem;
};
EmailEdit edit_email_account(const std::string& text, const std::string& login,
                             const std::string& password);

// The text of a new email.txt that holds only the account.
std::string new_email_text(const std::string& login, const std::string& password);

// Writes the account into `file` (made when missing); the problem, or "".
std::string write_email_account(const std::filesystem::path& file, const std::string& login,
                                const std::string& password);

// Checks what write_email_account() would write, without writing: the problem, or "".
std::string check_email_account(const std::filesystem::path& file, const std::string& login,
                                const std::string& password);

Outcome test_email_server(const Initial& initial, const Values& values, const std::string& login,
                          const std::string& password);

}  // namespace setup

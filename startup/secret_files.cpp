/*
 * Gathers the start-up warnings about files that hold a password or a private key.
 * secret_file_warnings() pairs each of three files with a test for a secret and hands both to
 * secret_file_warning(), together with the user the program runs as. An empty answer adds nothing
 * to the list.
 */
#include "startup/secret_files.h"

#include <exception>
#include <fstream>
#include <iterator>
#include <optional>

#include "common/secret_files.h"
#include "datafiles/literal.h"

namespace tarvik::startup {
namespace {

std::string whole_file(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Whether email.txt's account entry holds a password (Senha).
bool email_file_holds_secret(const std::filesystem::path& file) {
    try {
        const datafiles::LiteralValue list = datafiles::read_literal_file(file);
        if (list.kind() != datafiles::Kind::list || list.size() == 0) return false;
        const datafiles::LiteralValue account = list.at(0);
        if (account.kind() != datafiles::Kind::map) return false;
        const std::optional<datafiles::LiteralValue> senha = account.find("Senha");
        // An empty Senha is no secret, but a value of another kind, such as a number, counts as
        // one.
        return senha && (senha->kind() != datafiles::Kind::text || !senha->as_text().empty());
    } catch (const std::exception&) {
        // A file that cannot be read or parsed counts as holding a password, so that doubt leans
        // towards a warning.
        return true;
    }
}

// A service-account key record holds its private key in the field private_key.
bool key_file_holds_secret(const std::filesystem::path& file) {
    // This is a plain text search, so the record need not parse; a file that cannot be opened
    // reads as "" and counts as holding no key.
    return whole_file(file).find("\"private_key\"") != std::string::npos;
}

}  // namespace

std::vector<std::string> secret_file_warnings(const std::filesystem::path& settings_file,
                                              const Settings& settings) {
    // What the settings' load found in the file: it is not read again.
    const bool settings_hold_secret = !settings.secrets_in_file.empty();
    const Runner runner = running_as();
    const struct {
        std::filesystem::path file;
        HoldsSecret holds_secret;
    } files[] = {
        {settings_file, [&](const std::filesystem::path&) { return settings_hold_secret; }},
        {"email.txt", email_file_holds_secret},
        {settings.service_account_key, key_file_holds_secret},
    };
    std::vector<std::string> warnings;
    for (const auto& f : files) {
        if (std::optional<std::string> warning =
                secret_file_warning(f.file, f.holds_secret, runner))
            warnings.push_back(std::move(*warning));
    }
    return warnings;
}

}  // namespace tarvik::startup

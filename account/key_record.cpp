#include "account/key_record.h"

#include "account/Sheets_Func.h"

#include <openssl/crypto.h>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

namespace Sheets_Func::detail {
namespace {

std::string quoted(const std::filesystem::path& file) {
    return "'" + file.string() + "'";
}

void wipe(std::string& secret) {
    if (!secret.empty()) OPENSSL_cleanse(secret.data(), secret.size());
    secret.clear();
}

std::string read_whole(const std::filesystem::path& file) {
    if (file.empty()) throw SheetsError("No service-account key file is set (service_account_key)");
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        throw SheetsError("Cannot read the service-account key file " + quoted(file) + ": " +
                          std::strerror(errno));
    }
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        throw SheetsError("Cannot read the service-account key file " + quoted(file) + ": " +
                          std::strerror(errno));
    }
    return text;
}

std::string text_field(const nlohmann::json& record, const char* name,
                       const std::filesystem::path& file, bool required) {
    auto it = record.find(name);
    if (it != record.end() && it->is_string() && !it->get_ref<const std::string&>().empty()) {
        return it->get<std::string>();
    }
    if (!required) return {};
    throw SheetsError("The service-account key file " + quoted(file) + " has no text field \"" +
                      name + "\"");
}

}  // namespace

KeyRecord::~KeyRecord() {
    wipe(private_key);
}

KeyRecord read_key_record(const std::filesystem::path& file) {
    std::string text = read_whole(file);
    nlohmann::json record;
    try {
        record = nlohmann::json::parse(text);
    } catch (const nlohmann::json::parse_error& e) {
        wipe(text);
        // The parser's own message quotes the text it last read, which may be part of the key:
        // only the position is passed on.
        throw SheetsError("The service-account key file " + quoted(file) +
                          " is not valid JSON (error near byte " + std::to_string(e.byte) + ")");
    }
    wipe(text);
    if (!record.is_object()) {
        throw SheetsError("The service-account key file " + quoted(file) +
                          " does not hold a JSON object");
    }
    KeyRecord key;
    key.file = file;
    key.client_email = text_field(record, "client_email", file, true);
    key.private_key = text_field(record, "private_key", file, true);
    key.token_uri = text_field(record, "token_uri", file, true);
    key.private_key_id = text_field(record, "private_key_id", file, false);
    if (auto it = record.find("private_key"); it != record.end() && it->is_string()) {
        wipe(it->get_ref<std::string&>());
    }
    return key;
}

}  // namespace Sheets_Func::detail

/*
 * Reads a service-account key file into a KeyRecord, or throws a SheetsError whose cause is
 * key_file. read_key_record() loads the whole file, parses it as JSON and copies out four text
 * fields, of which private_key_id may be missing. The file's text is overwritten once it is
 * parsed, and the parsed private key once it is copied. When parsing fails, position() and
 * reason() make up a message that tells the place and the kind of error.
 */
#include "account/key_record.h"

#include "account/Sheets_Func.h"

#include <openssl/crypto.h>
#include <nlohmann/json.hpp>

#include <algorithm>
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

// Every failure to read the key file is of the same sort: the file is to be mended.
SheetsError key_file_error(const std::string& text) {
    return SheetsError(text, SheetsError::Cause::key_file);
}

void wipe(std::string& secret) {
    // A plain memset just before the text is dropped could be optimised away; OPENSSL_cleanse is
    // not. It must come before clear(), after which size() is 0.
    if (!secret.empty()) OPENSSL_cleanse(secret.data(), secret.size());
    secret.clear();
}

std::string read_whole(const std::filesystem::path& file) {
    if (file.empty())
        throw key_file_error("No service-account key file is set (service_account_key)");
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        throw key_file_error("Cannot read the service-account key file " + quoted(file) + ": " +
                             std::strerror(errno));
    }
    // Stream buffer iterators take the bytes as they are, blanks and line ends included, which
    // position() relies on for its counting.
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        throw key_file_error("Cannot read the service-account key file " + quoted(file) + ": " +
                             std::strerror(errno));
    }
    return text;
}

std::string text_field(const nlohmann::json& record, const char* name,
                       const std::filesystem::path& file, bool required) {
    auto it = record.find(name);
    // A field that is absent, is not a string or is an empty string is treated alike: an error
    // when required, otherwise an empty result.
    if (it != record.end() && it->is_string() && !it->get_ref<const std::string&>().empty()) {
        return it->get<std::string>();
    }
    if (!required) return {};
    throw key_file_error("The service-account key file " + quoted(file) + " has no text field \"" +
                         name + "\"");
}

// Where the parser stopped, as "line L, column C" (both from 1), counted in `text`.
std::string position(const std::string& text, std::size_t byte) {
    const std::size_t end = std::min(byte == 0 ? 0 : byte - 1, text.size());
    std::size_t line = 1;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < end; ++i) {
        if (text[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    }
    return "line " + std::to_string(line) + ", column " + std::to_string(end - line_start + 1);
}

// What the parser found wrong and what it expected, without the text it last read: the parser's
// message quotes that text ("last read: '...'"), which may be part of the private key.
std::string reason(const nlohmann::json::parse_error& e) {
    // These are the parser's own names for what it expected. Taking the expectation from a fixed
    // list means no text from the file can come along with it.
    static constexpr const char* kTokens[] = {"'[', '{', or a literal",
                                              "string literal",
                                              "number literal",
                                              "true literal",
                                              "false literal",
                                              "null literal",
                                              "end of input",
                                              "'['",
                                              "'{'",
                                              "']'",
                                              "'}'",
                                              "':'",
                                              "','"};
    std::string what = e.what();
    // The first ": " ends the parser's prefix with its own line and column, which the caller
    // already gives through position().
    const std::size_t start = what.find(": ");
    std::string text = start == std::string::npos ? std::string() : what.substr(start + 2);
    std::string expected;
    for (const char* token : kTokens) {
        if (text.ends_with(std::string("; expected ") + token)) expected = token;
    }
    // The expectation follows the quoted text, so it is looked up before the cut and put back
    // after it: "invalid literal; last read: 'x'; expected string literal" becomes "invalid
    // literal; expected string literal".
    if (const std::size_t quote = text.find("; last read: "); quote != std::string::npos) {
        text.resize(quote);
        if (!expected.empty()) text += "; expected " + expected;
    }
    wipe(what);
    return text;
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
        const std::string where = position(text, e.byte);
        wipe(text);
        throw key_file_error("The service-account key file " + quoted(file) +
                             " is not valid JSON: " + where + ": " + reason(e));
    }
    wipe(text);
    // Valid JSON such as [1] gets this far, and is refused here with a message of its own instead
    // of one about a missing field.
    if (!record.is_object()) {
        throw key_file_error("The service-account key file " + quoted(file) +
                             " does not hold a JSON object");
    }
    KeyRecord key;
    key.file = file;
    key.client_email = text_field(record, "client_email", file, true);
    key.private_key = text_field(record, "private_key", file, true);
    key.token_uri = text_field(record, "token_uri", file, true);
    key.private_key_id = text_field(record, "private_key_id", file, false);
    // The record still holds its own copy of the private key. It is wiped in place through a
    // reference, after text_field() has copied it into the result.
    if (auto it = record.find("private_key"); it != record.end() && it->is_string()) {
        wipe(it->get_ref<std::string&>());
    }
    return key;
}

}  // namespace Sheets_Func::detail

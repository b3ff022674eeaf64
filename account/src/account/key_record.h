// The service-account key record: the JSON key file that Google issues for a service account.
//
// Only the fields the token exchange needs are kept. The private key stays in memory only for
// the duration of one account check and is wiped when the record is destroyed.
//
// Threads: plain values; no shared state.
// Failures: read_key_record() throws SheetsError naming the file (missing, unreadable, not JSON
// with the line, the column and what the parser expected there, a required field missing or not a
// text). No text ever quotes the file's content.
#pragma once

#include <filesystem>
#include <string>

namespace Sheets_Func::detail {

struct KeyRecord {
    std::filesystem::path file;  // where it was read from, for error texts
    std::string client_email;
    std::string private_key;     // PEM, PKCS#8
    std::string private_key_id;  // may be empty
    std::string token_uri;

    KeyRecord() = default;
    KeyRecord(const KeyRecord&) = delete;
    KeyRecord& operator=(const KeyRecord&) = delete;
    KeyRecord(KeyRecord&&) = default;
    KeyRecord& operator=(KeyRecord&&) = default;
    ~KeyRecord();
};

KeyRecord read_key_record(const std::filesystem::path& file);

}  // namespace Sheets_Func::detail

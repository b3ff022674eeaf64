// HTTPS requests of one account check, over one libcurl handle (so one check reuses its
// connections; nothing outlives the check).
//
// Only https URLs are accepted; the peer's certificate and host name are always verified,
// against `ca_file` when it is set, else the platform's store. Every request has a 15 s
// time-out. Redirects are not followed.
//
// Threads: one object per thread. libcurl is loaded while an object lives
// (common/curl_library.h).
// Failures: a request that gets no HTTP reply throws SheetsError "Could not reach <URL without
// its query>: <reason>". Any HTTP status is returned to the caller. Header values (the bearer
// token) and request bodies (the assertion) never appear in any text.
#pragma once

#include <string>
#include <string_view>

#include "common/curl_library.h"

namespace Sheets_Func::detail {

struct Response {
    long status = 0;
    std::string body;
};

class Http {
  public:
    explicit Http(const std::string& ca_file);
    ~Http();
    Http(const Http&) = delete;
    Http& operator=(const Http&) = delete;

    Response get(const std::string& url, const std::string& bearer_token);
    Response post_form(const std::string& url, const std::string& form_body);

    // Percent-encodes every byte outside the unreserved set (for a path segment or a form value).
    std::string escape(std::string_view text) const;

  private:
    Response perform(const std::string& url, curl_slist* headers);
    void check(CURLcode code, const char* what) const;

    tarvik::Curl curl_;  // declared first: the handle goes before the lease
    CURL* handle_;
};

}  // namespace Sheets_Func::detail

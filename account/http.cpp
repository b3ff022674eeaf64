#include "account/http.h"

#include "account/Sheets_Func.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace Sheets_Func::detail {
namespace {

constexpr long kTimeoutSeconds = 15;
constexpr std::size_t kMaxReplyBytes = 64u << 20;

CURL* curl(void* handle) {
    return static_cast<CURL*>(handle);
}

void global_init() {
    static std::once_flag once;
    static CURLcode result = CURLE_OK;
    std::call_once(once, [] { result = curl_global_init(CURL_GLOBAL_DEFAULT); });
    if (result != CURLE_OK) {
        throw SheetsError(std::string("Could not start the HTTPS client: ") +
                          curl_easy_strerror(result));
    }
}

std::size_t collect(char* data, std::size_t size, std::size_t count, void* user) {
    auto* body = static_cast<std::string*>(user);
    const std::size_t n = size * count;
    if (body->size() + n > kMaxReplyBytes) return 0;  // ends the transfer with a write error
    body->append(data, n);
    return n;
}

std::string without_query(const std::string& url) {
    return url.substr(0, url.find('?'));
}

struct SlistFree {
    void operator()(curl_slist* p) const { curl_slist_free_all(p); }
};

void check(CURLcode code, const char* what) {
    if (code != CURLE_OK) {
        throw SheetsError(std::string("Could not set up the HTTPS client (") + what +
                          "): " + curl_easy_strerror(code));
    }
}

}  // namespace

Http::Http(const std::string& ca_file) : handle_(nullptr) {
    global_init();
    CURL* h = curl_easy_init();
    if (!h) throw SheetsError("Could not start the HTTPS client");
    handle_ = h;
    try {
        check(curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https"), "protocols");
        check(curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L), "peer verification");
        check(curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L), "host verification");
        if (!ca_file.empty()) check(curl_easy_setopt(h, CURLOPT_CAINFO, ca_file.c_str()), "CA");
        check(curl_easy_setopt(h, CURLOPT_TIMEOUT, kTimeoutSeconds), "time-out");
        check(curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L), "signals");
        check(curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L), "redirects");
        check(curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, ""), "encoding");
        check(curl_easy_setopt(h, CURLOPT_USERAGENT, "Tarvik.IoT/1.6"), "user agent");
        check(curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect), "reply handler");
    } catch (...) {
        curl_easy_cleanup(h);
        throw;
    }
}

Http::~Http() {
    curl_easy_cleanup(curl(handle_));
}

std::string Http::escape(std::string_view text) const {
    char* out = curl_easy_escape(curl(handle_), text.data(), static_cast<int>(text.size()));
    if (!out) throw SheetsError("Out of memory while building a request");
    std::string result(out);
    curl_free(out);
    return result;
}

Response Http::get(const std::string& url, const std::string& bearer_token) {
    std::string header = "Authorization: Bearer " + bearer_token;
    std::unique_ptr<curl_slist, SlistFree> headers(curl_slist_append(nullptr, header.c_str()));
    if (!headers) throw SheetsError("Out of memory while building a request");
    curl_easy_setopt(curl(handle_), CURLOPT_HTTPGET, 1L);
    return perform(url, headers.get());
}

Response Http::post_form(const std::string& url, const std::string& form_body) {
    CURL* h = curl(handle_);
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(form_body.size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, form_body.c_str());  // sends the form content type
    return perform(url, nullptr);
}

Response Http::perform(const std::string& url, curl_slist* headers) {
    CURL* h = curl(handle_);
    Response response;
    char error[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &response.body);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
    const CURLcode code = curl_easy_perform(h);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, nullptr);
    if (code != CURLE_OK) {
        std::string reason = error[0] != '\0' ? error : curl_easy_strerror(code);
        if (code == CURLE_WRITE_ERROR) reason = "the reply is larger than 64 MiB";
        throw SheetsError("Could not reach " + without_query(url) + ": " + reason);
    }
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
    return response;
}

}  // namespace Sheets_Func::detail

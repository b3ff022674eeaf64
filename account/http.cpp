/*
 * Performs HTTPS GET and form POST requests over one libcurl handle and turns a transfer that
 * fails into a SheetsError. The constructor takes the libcurl lease, creates the handle and sets
 * the options that later requests share. get() and post_form() then set the method with the header
 * or the body and hand over to perform(), which lends the handle its local buffers, runs the
 * transfer while collect() gathers the reply, and takes the borrowed header, form and error
 * pointers back. An HTTP error status is an ordinary return, left to the caller to judge.
 */
#include "account/http.h"

#include "account/Sheets_Func.h"
#include "common/command_line.h"

#include <memory>
#include <stdexcept>

namespace Sheets_Func::detail {
namespace {

constexpr long kTimeoutSeconds = 15;
constexpr std::size_t kMaxReplyBytes = 64u << 20;

// A lease on libcurl, or SheetsError when it cannot be loaded.
tarvik::Curl lease_curl() {
    try {
        // The loader's exception is translated so that callers meet one error type; cause and
        // retry keep their defaults, other and never.
        return tarvik::Curl();
    } catch (const std::runtime_error& error) {
        throw SheetsError(std::string("Could not start the HTTPS client: ") + error.what());
    }
}

// libcurl calls this once per piece of the reply, so the body grows over several calls. A return
// value other than the number of bytes offered makes the transfer fail.
std::size_t collect(char* data, std::size_t size, std::size_t count, void* user) {
    auto* body = static_cast<std::string*>(user);
    const std::size_t n = size * count;
    // Tested before the append, so the body stays within the limit: exactly 67108864 bytes pass,
    // one more is refused.
    if (body->size() + n > kMaxReplyBytes) return 0;  // ends the transfer with a write error
    body->append(data, n);
    return n;
}

// A transfer that failed may succeed later (no network or name yet, a refused or timed-out
// connection, a TLS handshake that failed, which a clock not yet set at boot also makes); a
// request that the settings make impossible, or a reply too large, will not.
SheetsError::Retry transfer_retry(CURLcode code) {
    switch (code) {
        case CURLE_UNSUPPORTED_PROTOCOL:
        case CURLE_URL_MALFORMAT:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_WRITE_ERROR:
        case CURLE_OUT_OF_MEMORY:
            return SheetsError::Retry::never;
        default:
            return SheetsError::Retry::later;
    }
}

// With no "?" find() gives npos and the whole text is kept; "values/D7?majorDimension=ROWS"
// becomes "values/D7".
std::string without_query(const std::string& url) {
    return url.substr(0, url.find('?'));
}

// A request that got no HTTP reply, sorted by why.
SheetsError::Cause transport_cause(CURLcode code) {
    switch (code) {
        case CURLE_OPERATION_TIMEDOUT:
        case CURLE_GOT_NOTHING:
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR:
            return SheetsError::Cause::no_answer;
        // These two share a cause but not a retry: transfer_retry() gives later for a failed
        // verification and never for a CA file that cannot be used.
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CACERT_BADFILE:
            return SheetsError::Cause::certificate;
        // This comes from collect() refusing an oversized reply, so the service was reached and
        // did answer.
        case CURLE_WRITE_ERROR:
            return SheetsError::Cause::service_failed;
        default:
            return SheetsError::Cause::unreachable;
    }
}

}  // namespace

void Http::check(CURLcode code, const char* what) const {
    if (code != CURLE_OK) {
        throw SheetsError(std::string("Could not set up the HTTPS client (") + what +
                          "): " + curl_->easy_strerror(code));
    }
}

Http::Http(const std::string& ca_file) : curl_(lease_curl()), handle_(nullptr) {
    CURL* h = curl_->easy_init();
    if (!h) throw SheetsError("Could not start the HTTPS client");
    handle_ = h;
    try {
        // A URL with another scheme is accepted here but fails in perform() with
        // CURLE_UNSUPPORTED_PROTOCOL, which is not worth a retry.
        check(curl_->easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https"), "protocols");
        check(curl_->easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L), "peer verification");
        check(curl_->easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L), "host verification");
        if (!ca_file.empty()) check(curl_->easy_setopt(h, CURLOPT_CAINFO, ca_file.c_str()), "CA");
        check(curl_->easy_setopt(h, CURLOPT_TIMEOUT, kTimeoutSeconds), "time-out");
        // Keeps libcurl from using signals for its time-outs, which would affect the whole process
        // and not just the calling thread.
        check(curl_->easy_setopt(h, CURLOPT_NOSIGNAL, 1L), "signals");
        // A 3xx reply therefore comes back as it is, and parse_reply() reports it as a failure.
        check(curl_->easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L), "redirects");
        check(curl_->easy_setopt(h, CURLOPT_ACCEPT_ENCODING, ""), "encoding");
        // libcurl keeps a copy of the text.
        const std::string agent = "Tarvik.IoT/" + std::string(tarvik::command_line::version());
        check(curl_->easy_setopt(h, CURLOPT_USERAGENT, agent.c_str()), "user agent");
        check(curl_->easy_setopt(h, CURLOPT_WRITEFUNCTION, collect), "reply handler");
    } catch (...) {
        // A destructor does not run for an object whose constructor throws, so the handle must be
        // released here.
        curl_->easy_cleanup(h);
        throw;
    }
}

Http::~Http() {
    curl_->easy_cleanup(handle_);
}

std::string Http::escape(std::string_view text) const {
    char* out = curl_->easy_escape(handle_, text.data(), static_cast<int>(text.size()));
    if (!out) throw SheetsError("Out of memory while building a request");
    std::string result(out);
    curl_->free(out);
    return result;
}

Response Http::get(const std::string& url, const std::string& bearer_token) {
    std::string header = "Authorization: Bearer " + bearer_token;
    // The list has to live until perform() returns, because the handle keeps just a pointer to it;
    // the deleter frees it also when perform() throws.
    std::unique_ptr<curl_slist, tarvik::CurlListFree> headers(
        curl_->slist_append(nullptr, header.c_str()), tarvik::CurlListFree{&curl_.functions()});
    if (!headers) throw SheetsError("Out of memory while building a request");
    // Setting CURLOPT_POSTFIELDS, even to null as perform() does, puts the handle in POST mode, so
    // a GET has to switch it back.
    curl_->easy_setopt(handle_, CURLOPT_HTTPGET, 1L);
    return perform(url, headers.get());
}

Response Http::post_form(const std::string& url, const std::string& form_body) {
    CURL* h = handle_;
    // With the size given, libcurl does not look for a terminating zero to find the end of the
    // body.
    curl_->easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(form_body.size()));
    curl_->easy_setopt(h, CURLOPT_POSTFIELDS, form_body.c_str());  // sends the form content type
    return perform(url, nullptr);
}

Response Http::perform(const std::string& url, curl_slist* headers) {
    CURL* h = handle_;
    Response response;
    char error[CURL_ERROR_SIZE] = {};
    curl_->easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_->easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    curl_->easy_setopt(h, CURLOPT_WRITEDATA, &response.body);
    curl_->easy_setopt(h, CURLOPT_ERRORBUFFER, error);
    const CURLcode code = curl_->easy_perform(h);
    // Done before the result is examined, so that neither the return nor the throw leaves the
    // handle pointing at the caller's headers or form, or at the error buffer on this stack frame.
    curl_->easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
    curl_->easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
    curl_->easy_setopt(h, CURLOPT_POSTFIELDS, nullptr);
    if (code != CURLE_OK) {
        // libcurl may leave the buffer empty, in which case the general text for the code is used.
        std::string reason = error[0] != '\0' ? error : curl_->easy_strerror(code);
        if (code == CURLE_WRITE_ERROR) reason = "the reply is larger than 64 MiB";
        throw SheetsError("Could not reach " + without_query(url) + ": " + reason,
                          transport_cause(code), without_query(url), {}, transfer_retry(code));
    }
    curl_->easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
    return response;
}

}  // namespace Sheets_Func::detail

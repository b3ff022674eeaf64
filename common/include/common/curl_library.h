// libcurl, loaded while a request is under way and unloaded when the last user is done.
//
// The bridge makes requests only to sign in and to send an e-mail. Keeping libcurl mapped the
// whole time, with the two dozen TLS, compression, name and directory libraries it pulls in,
// would cost about 4 MB of resident memory: more than the rest of the headless bridge. A `Curl`
// object is a lease on the library: the first lease loads libcurl.so.4 and runs its global
// set-up; the library stays while any lease lives; the last lease to go runs the global
// clean-up and unloads it. The lease hands out libcurl's own functions (`curl->easy_init()`),
// with the signatures of <curl/curl.h>.
//
// Threads: any thread may take and drop leases; loading and unloading are serialised. Every
// handle and list made through a lease must be freed before that lease goes.
// Failures: the constructor throws std::runtime_error naming the library and the loader's or
// libcurl's reason when libcurl cannot be loaded or set up.
#pragma once

#include <curl/curl.h>

namespace tarvik {

// The libcurl functions the bridge calls.
struct CurlFunctions {
    decltype(&::curl_global_init) global_init;
    decltype(&::curl_global_cleanup) global_cleanup;
    decltype(&::curl_easy_init) easy_init;
    decltype(&::curl_easy_setopt) easy_setopt;
    decltype(&::curl_easy_perform) easy_perform;
    decltype(&::curl_easy_getinfo) easy_getinfo;
    decltype(&::curl_easy_cleanup) easy_cleanup;
    decltype(&::curl_easy_strerror) easy_strerror;
    decltype(&::curl_easy_escape) easy_escape;
    decltype(&::curl_free) free;
    decltype(&::curl_slist_append) slist_append;
    decltype(&::curl_slist_free_all) slist_free_all;
};

// Frees a list made through a lease, for std::unique_ptr<curl_slist, CurlListFree>.
struct CurlListFree {
    const CurlFunctions* curl;
    void operator()(curl_slist* list) const { curl->slist_free_all(list); }
};

class Curl {
  public:
    Curl();
    ~Curl();
    Curl(const Curl&) = delete;
    Curl& operator=(const Curl&) = delete;

    const CurlFunctions& functions() const { return *functions_; }
    const CurlFunctions* operator->() const { return functions_; }

  private:
    const CurlFunctions* functions_;
};

}  // namespace tarvik

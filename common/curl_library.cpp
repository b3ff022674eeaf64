/*
 * Keeps one process-wide copy of libcurl behind a count of leases. The first Curl object opens the
 * library, fills the function table and runs the global set-up; later ones only raise the count
 * and point at the same table. The last one to go undoes this in reverse, all under one mutex.
 */
#include "common/curl_library.h"

#include <dlfcn.h>

#include <mutex>
#include <stdexcept>
#include <string>

namespace tarvik {
namespace {

// The name the OpenSSL build of libcurl 4 is installed under (Debian's libcurl4).
constexpr const char* kLibrary = "libcurl.so.4";

struct Loaded {
    std::mutex mutex;
    int leases = 0;
    void* library = nullptr;
    CurlFunctions functions{};
};

Loaded& loaded() {
    static Loaded state;
    return state;
}

std::runtime_error load_error(const std::string& reason) {
    return std::runtime_error(std::string("could not load ") + kLibrary + ": " + reason);
}

template <typename Function>
void resolve(void* library, const char* name, Function& out) {
    void* symbol = ::dlsym(library, name);
    if (symbol == nullptr) throw load_error(std::string("no symbol ") + name);
    out = reinterpret_cast<Function>(symbol);
}

CurlFunctions resolve_all(void* library) {
    CurlFunctions f{};
    resolve(library, "curl_global_init", f.global_init);
    resolve(library, "curl_global_cleanup", f.global_cleanup);
    resolve(library, "curl_easy_init", f.easy_init);
    resolve(library, "curl_easy_setopt", f.easy_setopt);
    resolve(library, "curl_easy_perform", f.easy_perform);
    resolve(library, "curl_easy_getinfo", f.easy_getinfo);
    resolve(library, "curl_easy_cleanup", f.easy_cleanup);
    resolve(library, "curl_easy_strerror", f.easy_strerror);
    resolve(library, "curl_easy_escape", f.easy_escape);
    resolve(library, "curl_free", f.free);
    resolve(library, "curl_slist_append", f.slist_append);
    resolve(library, "curl_slist_free_all", f.slist_free_all);
    return f;
}

// Loads the library and runs its global set-up; the caller holds the mutex.
void load(Loaded& state) {
    // RTLD_NOW makes a library with unresolved functions fail here rather than at a later call;
    // RTLD_LOCAL keeps its symbols from resolving those of libraries loaded afterwards.
    void* library = ::dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) throw load_error(::dlerror());
    try {
        state.functions = resolve_all(library);
        const CURLcode code = state.functions.global_init(CURL_GLOBAL_DEFAULT);
        // The text from easy_strerror() lies inside the library, so it is copied into the
        // exception before the handler below unloads it.
        if (code != CURLE_OK) throw load_error(state.functions.easy_strerror(code));
    } catch (...) {
        ::dlclose(library);
        throw;
    }
    state.library = library;
}

}  // namespace

Curl::Curl() {
    Loaded& state = loaded();
    std::lock_guard lock(state.mutex);
    // The count rises only after load() succeeds. If it throws, the count stays 0, no destructor
    // runs for this object, and the next lease tries again.
    if (state.leases == 0) load(state);
    ++state.leases;
    functions_ = &state.functions;
}

Curl::~Curl() {
    Loaded& state = loaded();
    std::lock_guard lock(state.mutex);
    // With two leases, the first to go leaves 1 and returns; the second reaches 0 and unloads.
    if (--state.leases > 0) return;
    state.functions.global_cleanup();
    ::dlclose(state.library);
    state.library = nullptr;
    state.functions = {};
}

}  // namespace tarvik

#pragma once

// Internal to the GitHub package: libcurl, opened on first use rather than linked
// (see CMakeLists.txt), and the few calls of its URL API the package makes.

#include <string>

#include <curl/curl.h>

#include "support/error.hpp"

namespace orvanta::github::detail {

/// The libcurl entry points the package calls, resolved when libcurl is loaded.
struct CurlFns {
    decltype(&::curl_global_init) globalInit = nullptr;
    decltype(&::curl_easy_init) easyInit = nullptr;
    decltype(&::curl_easy_cleanup) easyCleanup = nullptr;
    decltype(&::curl_easy_setopt) easySetopt = nullptr;
    decltype(&::curl_easy_getinfo) easyGetinfo = nullptr;
    decltype(&::curl_easy_strerror) easyStrerror = nullptr;
    decltype(&::curl_slist_append) slistAppend = nullptr;
    decltype(&::curl_slist_free_all) slistFreeAll = nullptr;
    decltype(&::curl_url) urlNew = nullptr;
    decltype(&::curl_url_cleanup) urlCleanup = nullptr;
    decltype(&::curl_url_set) urlSet = nullptr;
    decltype(&::curl_url_get) urlGet = nullptr;
    decltype(&::curl_free) freeString = nullptr;
    decltype(&::curl_multi_init) multiInit = nullptr;
    decltype(&::curl_multi_cleanup) multiCleanup = nullptr;
    decltype(&::curl_multi_setopt) multiSetopt = nullptr;
    decltype(&::curl_multi_add_handle) multiAdd = nullptr;
    decltype(&::curl_multi_remove_handle) multiRemove = nullptr;
    decltype(&::curl_multi_perform) multiPerform = nullptr;
    decltype(&::curl_multi_poll) multiPoll = nullptr;
    decltype(&::curl_multi_info_read) multiInfoRead = nullptr;
    decltype(&::curl_multi_strerror) multiStrerror = nullptr;
    decltype(&::curl_multi_wakeup) multiWakeup = nullptr;
    decltype(&::curl_share_init) shareInit = nullptr;
    decltype(&::curl_share_setopt) shareSetopt = nullptr;
    decltype(&::curl_share_cleanup) shareCleanup = nullptr;
    decltype(&::curl_version_info) versionInfo = nullptr;
};

/// The few OpenSSL calls that let every connection share one certificate store.
/// OpenSSL's types stay opaque here: only pointers to them pass through.
struct TlsStoreFns {
    void* (*storeNew)() = nullptr;
    void (*storeFree)(void* store) = nullptr;
    int (*storeUpRef)(void* store) = nullptr;
    int (*storeLoadFile)(void* store, const char* file) = nullptr;
    int (*storeLoadPath)(void* store, const char* dir) = nullptr;
    void (*ctxSetCertStore)(void* ctx, void* store) = nullptr;
};

/// OpenSSL 3, when the libcurl loaded uses it for TLS (the calls above would not
/// fit another library's contexts); an error otherwise.
const support::Result<TlsStoreFns>& tlsStore();

/// libcurl, loaded and initialised on the first call, once for the whole process.
const support::Result<CurlFns>& curl();

/// Owns a parsed URL of libcurl's URL API.
struct ParsedURL {
    const CurlFns& api;
    CURLU* u;
    explicit ParsedURL(const CurlFns& fns) : api(fns), u(fns.urlNew()) {}
    ~ParsedURL() { api.urlCleanup(u); }
    ParsedURL(const ParsedURL&) = delete;
    ParsedURL& operator=(const ParsedURL&) = delete;

    bool parse(const std::string& url) {
        return u && api.urlSet(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK;
    }
    std::string part(CURLUPart which, unsigned flags = 0) const {
        char* value = nullptr;
        if (api.urlGet(u, which, &value, flags) != CURLUE_OK || value == nullptr) return {};
        std::string out(value);
        api.freeString(value);
        return out;
    }
};

}  // namespace orvanta::github::detail

#pragma once

// Internal to the GitHub package: libcurl, opened on first use rather than linked
// (see CMakeLists.txt), and the few calls of its URL API the package makes.

#include <string>

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include "support/error.hpp"
#include "support/shared_library.hpp"

namespace orvanta::github::detail {

/// The libcurl entry points the package calls: `X(field, symbol)`.
#define ORVANTA_CURL_FNS(X)                  \
    X(globalInit, curl_global_init)          \
    X(easyInit, curl_easy_init)              \
    X(easyCleanup, curl_easy_cleanup)        \
    X(easySetopt, curl_easy_setopt)          \
    X(easyGetinfo, curl_easy_getinfo)        \
    X(easyStrerror, curl_easy_strerror)      \
    X(slistAppend, curl_slist_append)        \
    X(slistFreeAll, curl_slist_free_all)     \
    X(urlNew, curl_url)                      \
    X(urlCleanup, curl_url_cleanup)          \
    X(urlSet, curl_url_set)                  \
    X(urlGet, curl_url_get)                  \
    X(freeString, curl_free)                 \
    X(multiInit, curl_multi_init)            \
    X(multiCleanup, curl_multi_cleanup)      \
    X(multiSetopt, curl_multi_setopt)        \
    X(multiAdd, curl_multi_add_handle)       \
    X(multiRemove, curl_multi_remove_handle) \
    X(multiPerform, curl_multi_perform)      \
    X(multiPoll, curl_multi_poll)            \
    X(multiInfoRead, curl_multi_info_read)   \
    X(multiStrerror, curl_multi_strerror)    \
    X(multiWakeup, curl_multi_wakeup)        \
    X(shareInit, curl_share_init)            \
    X(shareSetopt, curl_share_setopt)        \
    X(shareCleanup, curl_share_cleanup)      \
    X(versionInfo, curl_version_info)

/// The libcurl entry points, resolved when libcurl is loaded.
struct CurlFns {
    ORVANTA_CURL_FNS(ORVANTA_DL_FIELD)
};

/// The few OpenSSL calls that let every connection share one certificate store,
/// from libcrypto and from libssl: `X(field, symbol)`.
#define ORVANTA_CRYPTO_FNS(X)              \
    X(storeNew, X509_STORE_new)            \
    X(storeFree, X509_STORE_free)          \
    X(storeUpRef, X509_STORE_up_ref)       \
    X(storeLoadFile, X509_STORE_load_file) \
    X(storeLoadPath, X509_STORE_load_path)
#define ORVANTA_SSL_FNS(X) X(ctxSetCertStore, SSL_CTX_set_cert_store)

/// The OpenSSL entry points, resolved when the certificate store is first needed.
struct TlsStoreFns {
    ORVANTA_CRYPTO_FNS(ORVANTA_DL_FIELD)
    ORVANTA_SSL_FNS(ORVANTA_DL_FIELD)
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

#include "github/curl_api.hpp"

#include <string_view>

#include "support/shared_library.hpp"

namespace orvanta::github::detail {

using support::Fail;
using support::Result;

namespace {

Result<CurlFns> loadCurl(const char* soname) {
    auto library = support::SharedLibrary::Open(soname, "libcurl");
    if (!library) return Fail(library.error());
    CurlFns f;
    support::SharedLibrary::Binder bind(*library);
    bind("curl_global_init", f.globalInit);
    bind("curl_easy_init", f.easyInit);
    bind("curl_easy_cleanup", f.easyCleanup);
    bind("curl_easy_setopt", f.easySetopt);
    bind("curl_easy_getinfo", f.easyGetinfo);
    bind("curl_easy_strerror", f.easyStrerror);
    bind("curl_slist_append", f.slistAppend);
    bind("curl_slist_free_all", f.slistFreeAll);
    bind("curl_url", f.urlNew);
    bind("curl_url_cleanup", f.urlCleanup);
    bind("curl_url_set", f.urlSet);
    bind("curl_url_get", f.urlGet);
    bind("curl_free", f.freeString);
    bind("curl_multi_init", f.multiInit);
    bind("curl_multi_cleanup", f.multiCleanup);
    bind("curl_multi_setopt", f.multiSetopt);
    bind("curl_multi_add_handle", f.multiAdd);
    bind("curl_multi_remove_handle", f.multiRemove);
    bind("curl_multi_perform", f.multiPerform);
    bind("curl_multi_poll", f.multiPoll);
    bind("curl_multi_info_read", f.multiInfoRead);
    bind("curl_multi_strerror", f.multiStrerror);
    bind("curl_multi_wakeup", f.multiWakeup);
    bind("curl_share_init", f.shareInit);
    bind("curl_share_setopt", f.shareSetopt);
    bind("curl_share_cleanup", f.shareCleanup);
    bind("curl_version_info", f.versionInfo);
    if (!bind.Result()) return Fail(bind.Result().error());
    f.globalInit(CURL_GLOBAL_DEFAULT);
    return f;
}

Result<TlsStoreFns> loadTlsStore() {
    const auto& loaded = curl();
    if (!loaded) return Fail(loaded.error());
    const curl_version_info_data* info = loaded->versionInfo(CURLVERSION_NOW);
    if (info == nullptr || info->ssl_version == nullptr ||
        std::string_view(info->ssl_version).substr(0, 10) != "OpenSSL/3.") {
        return Fail("a libcurl carregada não usa o OpenSSL 3");
    }
    // Already in the process with libcurl: opening them again only finds them.
    auto crypto = support::SharedLibrary::Open("libcrypto.so.3", "libcrypto");
    if (!crypto) return Fail(crypto.error());
    auto ssl = support::SharedLibrary::Open("libssl.so.3", "libssl");
    if (!ssl) return Fail(ssl.error());
    TlsStoreFns f;
    support::SharedLibrary::Binder bindCrypto(*crypto);
    bindCrypto("X509_STORE_new", f.storeNew);
    bindCrypto("X509_STORE_free", f.storeFree);
    bindCrypto("X509_STORE_up_ref", f.storeUpRef);
    bindCrypto("X509_STORE_load_file", f.storeLoadFile);
    bindCrypto("X509_STORE_load_path", f.storeLoadPath);
    if (!bindCrypto.Result()) return Fail(bindCrypto.Result().error());
    support::SharedLibrary::Binder bindSsl(*ssl);
    bindSsl("SSL_CTX_set_cert_store", f.ctxSetCertStore);
    if (!bindSsl.Result()) return Fail(bindSsl.Result().error());
    return f;
}

}  // namespace

const Result<TlsStoreFns>& tlsStore() {
    static const Result<TlsStoreFns> loaded = loadTlsStore();
    return loaded;
}

const Result<CurlFns>& curl() {
    static const Result<CurlFns> loaded = loadCurl("libcurl.so.4");
    return loaded;
}

}  // namespace orvanta::github::detail
